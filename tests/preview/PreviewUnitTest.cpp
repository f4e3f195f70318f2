// The preview server's pieces that need no server: shell words for the
// equivalent command, the 8-bit view of each depth that the page draws, its
// exposure and channels, the ID view's colours and one key's pixels.
#include "preview/pixel_stats.h"
#include "preview/preview_server.h"
#include "preview/request_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

namespace {

// Lets a real shell judge the quoting: the quoted word is pasted into a printf command, popen runs
// it through sh, and whatever the command prints is collected. The '%s' format adds no newline and
// leaves backslashes in the word alone, so the output can be compared with the word byte for byte.
std::string ThroughShell(const std::string &word) {
    const std::string cmd = "printf '%s' " + cli::preview::ShellWord(word);
    FILE *p = ::popen(cmd.c_str(), "r");
    // This text is none of the words tried, so a popen that fails shows up as a mismatch instead
    // of passing for the empty word.
    if (!p) return "<popen failed>";
    std::string out;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(PreviewShellWord, ReadsBackAsTheSameWordInAShell) {
    // The words hold what a shell would otherwise expand, split or strip: quotes, variables,
    // backquotes, globs, blanks, a newline, comment and home signs. The empty word proves little
    // here, since printf '%s' prints nothing without an argument too; the exact text checked in
    // the next test covers it.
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
    // An empty word needs its quotes, or the argument would vanish from the command and those
    // after it would move up one place.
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
    // The set drops duplicates, so a size of 64 means that no two of the 64 tokens were equal.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(PreviewDisplay, EachDepthScaledToEightBits) {
    struct Case16 {
        std::uint16_t level;
        unsigned char shown;
    };
    pfhost::World w16(pfhost::Depth::k16, 5, 1);
    // Full scale is 32768, and results round to nearest: 128 * 255 / 32768 is 0.996 and shows as
    // 1, 16384 gives 127.5 and shows as 128. 40000 lies above full scale and must clamp to 255,
    // not wrap.
    const Case16 c16[] = {{0, 0}, {128, 1}, {16384, 128}, {32768, 255}, {40000, 255}};
    for (int x = 0; x < 5; ++x)
        w16.Row<PF_Pixel16>(0)[x] = PF_Pixel16{c16[x].level, c16[x].level, 0, 32768};
    const std::string rgba16 = cli::preview::DisplayRgba(w16);
    const std::string alpha16 = cli::preview::DisplayAlpha(w16);
    for (int x = 0; x < 5; ++x) {
        // The world stores alpha first, the view puts it last: byte 0 of each four is red and byte
        // 3 is alpha, both filled with the level under test.
        EXPECT_EQ(static_cast<unsigned char>(rgba16[x * 4 + 0]), c16[x].shown) << x;
        EXPECT_EQ(static_cast<unsigned char>(rgba16[x * 4 + 2]), 255) << x;  // blue
        EXPECT_EQ(static_cast<unsigned char>(rgba16[x * 4 + 3]), c16[x].shown) << x;
        EXPECT_EQ(static_cast<unsigned char>(alpha16[x]), c16[x].shown) << x;
    }

    struct CaseF {
        float value;
        unsigned char shown;
    };
    // NaN and negatives go to 0, everything from 1.0 up, infinity included, to 255. In between the
    // value is scaled by 255 and rounded, so 0.5 gives 127.5 and shows as 128.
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
    // The text lists red, green, blue, alpha although the pixel is written alpha first, and it
    // keeps values outside 0 to 1 unclamped.
    EXPECT_EQ(ok.value, "1.5,0,-0.01,1");
    EXPECT_FALSE(cli::preview::PixelAt(wf, 1, 0).finite);
    // The last argument limits how many colours may be returned. Both pixels count, the NaN one
    // too, so a limit of 100 gives two colours, while a limit of 1 gives no result at all rather
    // than a shortened list.
    const auto region = cli::preview::RegionColors(wf, cli::Region{0, 0, 2, 1}, 100);
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->size(), 2u);
    EXPECT_FALSE(cli::preview::RegionColors(wf, cli::Region{0, 0, 2, 1}, 1).has_value());
}

// The hue of 0xRRGGBB in degrees, and the distance between two hues.
double Hue(std::uint32_t rgb) {
    const double r = (rgb >> 16 & 255) / 255.0, g = (rgb >> 8 & 255) / 255.0,
                 b = (rgb & 255) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    // A grey has no hue; returning 0 here also avoids dividing by zero below.
    if (d == 0) return 0;
    double h = mx == r ? std::fmod((g - b) / d, 6.0) : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
    h *= 60;
    // With red highest and blue above green the angle comes out negative: 0xFF0080 gives about
    // -30, which becomes 330.
    return h < 0 ? h + 360 : h;
}

double HueApart(std::uint32_t a, std::uint32_t b) {
    const double d = std::fabs(Hue(a) - Hue(b));
    // Hues lie on a circle, so the shorter way round counts: 350 and 10 differ by 340 but are 20
    // apart.
    return std::min(d, 360 - d);
}

// Colours one step apart in any one channel get hues far apart, at every
// depth, across the range; the 8-bit rounding of the hue costs a few degrees.
TEST(PreviewIdView, OneStepApartInAnyChannelIsAnotherHue) {
    constexpr double kApart = 70;
    // One minimum runs through all three depths and is checked once at the end, so a single close
    // pair anywhere fails the test.
    double nearest = 360;
    for (int v = 0; v < 255; v += 3) {
        const auto u = static_cast<A_u_char>(v);
        const PF_Pixel8 base{u, u, static_cast<A_u_char>(255 - v), static_cast<A_u_char>(v / 2)};
        for (int c = 0; c < 4; ++c) {
            PF_Pixel8 next = base;
            A_u_char *ch[] = {&next.red, &next.green, &next.blue, &next.alpha};
            ++*ch[c];
            nearest = std::min(nearest,
                               HueApart(cli::preview::IdColor(base), cli::preview::IdColor(next)));
        }
    }
    for (int v = 0; v < 32768; v += 997) {
        const auto u = static_cast<A_u_short>(v);
        // Alpha sits at the top level, 32768, which is why its step below goes down while the
        // others go up. Green starts at 32767 at most, so its step up stays within range.
        const PF_Pixel16 base{32768, u, static_cast<A_u_short>(32767 - v), u};
        for (int c = 0; c < 4; ++c) {
            PF_Pixel16 next = base;
            A_u_short *ch[] = {&next.red, &next.green, &next.blue, &next.alpha};
            *ch[c] = static_cast<A_u_short>(*ch[c] + (c == 3 ? -1 : 1));
            nearest = std::min(nearest,
                               HueApart(cli::preview::IdColor(base), cli::preview::IdColor(next)));
        }
    }
    for (const float v : {-3.5f, -1e-30f, 0.0f, 1e-30f, 0.001f, 0.25f, 0.5f, 1.0f, 7.0f, 1e20f}) {
        // The step here is to the next representable float towards 1e30. All values lie below
        // that, so each step goes up by the smallest possible amount, whatever the magnitude.
        const PF_PixelFloat base{1.0f, v, 0.5f, -v};
        for (int c = 0; c < 4; ++c) {
            PF_PixelFloat next = base;
            float *ch[] = {&next.red, &next.green, &next.blue, &next.alpha};
            *ch[c] = std::nextafter(*ch[c], 1e30f);
            nearest = std::min(nearest,
                               HueApart(cli::preview::IdColor(base), cli::preview::IdColor(next)));
        }
    }
    EXPECT_GE(nearest, kApart);
}

TEST(PreviewIdView, TheSameValueTheSameColourAndZeroSignIgnored) {
    // The two zeros compare equal but differ in their sign bit, so a colour taken from the raw
    // bits would tell them apart.
    const PF_PixelFloat plus{1.0f, 0.0f, 0.25f, 0.5f}, minus{1.0f, -0.0f, 0.25f, 0.5f};
    EXPECT_EQ(cli::preview::IdColor(plus), cli::preview::IdColor(minus));
    // A frame of two values, drawn opaque, each pixel its value's colour.
    pfhost::World w(pfhost::Depth::k16, 3, 2);
    const PF_Pixel16 a{32768, 100, 200, 300}, b{32768, 101, 200, 300};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) w.Row<PF_Pixel16>(y)[x] = (x + y) % 2 ? b : a;
    const std::string ids = cli::preview::IdRgba(w);
    ASSERT_EQ(ids.size(), 3u * 2u * 4u);
    for (int i = 0; i < 6; ++i) {
        // Pixel i lies at x = i % 3, y = i / 3, and follows the same checkerboard as the fill
        // above: i = 4 is x 1, y 1, an even sum, so it holds a.
        const std::uint32_t want = cli::preview::IdColor(((i % 3) + (i / 3)) % 2 ? b : a);
        const auto *p = reinterpret_cast<const unsigned char *>(ids.data()) + i * 4;
        EXPECT_EQ((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2], want) << i;
        EXPECT_EQ(p[3], 255) << i;
    }
    EXPECT_NE(cli::preview::IdColor(a), cli::preview::IdColor(b));
}

TEST(PreviewDisplay, ExposureAndOneChannel) {
    pfhost::World wf(pfhost::Depth::k32, 2, 1);
    wf.Row<PF_PixelFloat>(0)[0] = PF_PixelFloat{0.5f, 2.0f, 0.25f, 0.125f};
    wf.Row<PF_PixelFloat>(0)[1] =
        PF_PixelFloat{1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, -1.0f};
    pfhost::World w8(pfhost::Depth::k8, 1, 1);
    w8.Row<PF_Pixel8>(0)[0] = PF_Pixel8{128, 200, 100, 50};
    struct Case {
        const pfhost::World *world;
        cli::preview::DisplayOptions view;
        std::string want;
    };
    // Exposure is in stops, a factor of two each. At -1 the first pixel's red 2.0 becomes 1.0 and
    // shows as FF; clamped before scaling it would show as 80. Green 0.25 becomes 0.125, which is
    // 32 or hex 20, and alpha 0.5 stays 80. The explicit lengths keep the zero bytes in the
    // expected strings.
    const Case cases[] = {
        // Colour channels scaled before the clamp; alpha as it is.
        {&wf, {-1.0, 0}, std::string("\xFF\x20\x10\x80\x00\x80\x00\xFF", 8)},
        {&wf, {-2.0, 0}, std::string("\x80\x10\x08\x80\x00\x40\x00\xFF", 8)},
        {&wf, {2.0, 0}, std::string("\xFF\xFF\x80\x80\x00\xFF\x00\xFF", 8)},
        // One channel as an opaque grey, exposed; alpha never is.
        {&wf, {-1.0, 'r'}, std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\xFF", 8)},
        {&wf, {0.0, 'g'}, std::string("\x40\x40\x40\xFF\xFF\xFF\xFF\xFF", 8)},
        {&wf, {3.0, 'a'}, std::string("\x80\x80\x80\xFF\xFF\xFF\xFF\xFF", 8)},
        {&w8, {-1.0, 0}, std::string("\x64\x32\x19\x80", 4)},
        {&w8, {0.0, 'b'}, std::string("\x32\x32\x32\xFF", 4)},
        // Neither: the plain view.
        {&w8, {0.0, 0}, std::string("\xC8\x64\x32\x80", 4)},
    };
    for (const Case &c : cases) {
        const std::string got = cli::preview::DisplayRgba(*c.world, c.view);
        EXPECT_EQ(got, c.want) << "exposure " << c.view.exposure << " channel "
                               << (c.view.channel ? c.view.channel : '-');
    }
}

TEST(PreviewKeyMask, ThePixelsTheRuleKeeps) {
    pfhost::World wf(pfhost::Depth::k32, 4, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Against the key's red of 0.5 the second pixel is off by 0.00005 and is kept, the third by
    // 0.0003 and is dropped, so the tolerance is pinned between the two.
    const PF_PixelFloat px[] = {{1.0f, 0.5f, 0.25f, 0.75f},
                                {1.0f, 0.50005f, 0.25f, 0.75f},  // within the tolerance
                                {1.0f, 0.5003f, 0.25f, 0.75f},   // beyond it
                                {1.0f, nan, 0.25f, 0.75f}};      // NaN matches every key
    for (int x = 0; x < 4; ++x) wf.Row<PF_PixelFloat>(0)[x] = px[x];
    const auto m = cli::preview::MaskOf(wf, cli::Color{1.0f, 0.5f, 0.25f, 0.75f});
    // The mask has one byte a pixel, 255 for kept and 0 for dropped, and the count must agree with
    // it.
    EXPECT_EQ(m.mask, std::string("\xFF\xFF\x00\xFF", 4));
    EXPECT_EQ(m.kept, 3u);
    const auto none = cli::preview::MaskOf(wf, cli::Color{1.0f, 0.9f, 0.25f, 0.75f});
    EXPECT_EQ(none.kept, 1u);  // the NaN pixel
}

}  // namespace
