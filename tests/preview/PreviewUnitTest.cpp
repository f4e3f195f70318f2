// The preview server's pieces that need no server: shell words for the
// equivalent command, and the 8-bit view of each depth that the page draws.
#include "preview/pixel_stats.h"
#include "preview/preview_server.h"
#include "preview/request_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

namespace {

std::string ThroughShell(const std::string &word) {
    const std::string cmd = "printf '%s' " + cli::preview::ShellWord(word);
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(PreviewShellWord, ReadsBackAsTheSameWordInAShell) {
    for (const std::string w :
         {"plain", "Color[1]=#E6194BFF", "Enabled Color Num=2", "it's", "a'b'c", "$HOME", "`id`",
          "back\\slash", "*.png", "tab\there", "new\nline", "semi;colon", "-dash", "", "'",
          "\"quoted\"", "#hash", "~user", "!bang"}) {
        EXPECT_EQ(ThroughShell(w), w) << "word: " << w;
    }
}

TEST(PreviewShellWord, LeavesPlainWordsBare) {
    EXPECT_EQ(cli::preview::ShellWord("examples/idmatte.png"), "examples/idmatte.png");
    EXPECT_EQ(cli::preview::ShellWord("--set"), "--set");
    EXPECT_EQ(cli::preview::ShellWord("a b"), "'a b'");
    EXPECT_EQ(cli::preview::ShellWord(""), "''");
}

TEST(PreviewToken, FreshAndHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string t = cli::preview::NewToken();
        EXPECT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(PreviewDisplay, EachDepthScaledToEightBits) {
    struct Case16 {
        std::uint16_t level;
        unsigned char shown;
    };
    pfhost::World w16(pfhost::Depth::k16, 5, 1);
    const Case16 c16[] = {{0, 0}, {128, 1}, {16384, 128}, {32768, 255}, {40000, 255}};
    for (int x = 0; x < 5; ++x)
        w16.Row<PF_Pixel16>(0)[x] = PF_Pixel16{c16[x].level, c16[x].level, 0, 32768};
    const std::string rgba16 = cli::preview::DisplayRgba(w16);
    const std::string alpha16 = cli::preview::DisplayAlpha(w16);
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(static_cast<unsigned char>(rgba16[x * 4 + 0]), c16[x].shown) << x;
        EXPECT_EQ(static_cast<unsigned char>(rgba16[x * 4 + 2]), 255) << x;  // blue
        EXPECT_EQ(static_cast<unsigned char>(rgba16[x * 4 + 3]), c16[x].shown) << x;
        EXPECT_EQ(static_cast<unsigned char>(alpha16[x]), c16[x].shown) << x;
    }

    struct CaseF {
        float value;
        unsigned char shown;
    };
    const CaseF cf[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                        {-1.0f, 0},
                        {0.5f, 128},
                        {1.0f / 255.0f, 1},
                        {1.0f, 255},
                        {4.0f, 255},
                        {std::numeric_limits<float>::infinity(), 255}};
    pfhost::World wf(pfhost::Depth::k32, 7, 1);
    for (int x = 0; x < 7; ++x)
        wf.Row<PF_PixelFloat>(0)[x] = PF_PixelFloat{cf[x].value, 0.0f, cf[x].value, 0.0f};
    const std::string rgbaf = cli::preview::DisplayRgba(wf);
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(static_cast<unsigned char>(rgbaf[x * 4 + 1]), cf[x].shown) << x;  // green
        EXPECT_EQ(static_cast<unsigned char>(rgbaf[x * 4 + 3]), cf[x].shown) << x;
    }

    // 8 bits: as stored, ARGB reordered to RGBA.
    pfhost::World w8(pfhost::Depth::k8, 1, 1);
    w8.Row<PF_Pixel8>(0)[0] = PF_Pixel8{128, 230, 25, 75};
    EXPECT_EQ(cli::preview::DisplayRgba(w8), std::string("\xE6\x19\x4B\x80", 4));
}

TEST(PreviewPick, NonFiniteFloatsAreNotOfferedAsKeys) {
    pfhost::World wf(pfhost::Depth::k32, 2, 1);
    wf.Row<PF_PixelFloat>(0)[0] = PF_PixelFloat{1.0f, 1.5f, 0.0f, -0.01f};
    wf.Row<PF_PixelFloat>(0)[1] =
        PF_PixelFloat{1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f};
    const auto ok = cli::preview::PixelAt(wf, 0, 0);
    EXPECT_TRUE(ok.finite);
    EXPECT_EQ(ok.value, "1.5,0,-0.01,1");
    EXPECT_FALSE(cli::preview::PixelAt(wf, 1, 0).finite);
    const auto region = cli::preview::RegionColors(wf, cli::Region{0, 0, 2, 1}, 100);
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->size(), 2u);
    EXPECT_FALSE(cli::preview::RegionColors(wf, cli::Region{0, 0, 2, 1}, 1).has_value());
}

}  // namespace
