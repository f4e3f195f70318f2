// End-to-end runs of the built pfhost for finding and giving keys: colors
// and probe against an independent count at every depth, the colours they
// print passed back as keys, key lists and how they combine with --project
// and --set, per-key stats, the warnings for the usual key mistakes, --quiet,
// --strict and help.
#include "CliTestSupport.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>

namespace clitest {
namespace {

using OIIO::TypeDesc;
using json = nlohmann::json;

class KeysTest : public ::testing::Test {
protected:
    TempDir dir;
};

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::vector<json> StatsLines(const std::string &out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(json::parse(line));
    return lines;
}

std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}
std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}
std::string Shortest(float f) {
    char b[64];
    auto [end, ec] = std::to_chars(b, b + sizeof b, f);
    (void)ec;
    return std::string(b, end);
}

// A picture of a few flat colours with some pixels one step off, in RGBA
// file values; `step` is the smallest change at the file's type.
template <class T>
Pixels<T> Patches(const std::vector<std::array<T, 4>> &colors, T step) {
    Pixels<T> px;
    px.width = 23;
    px.height = 9;
    px.data.resize(static_cast<std::size_t>(px.width) * px.height * 4);
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const auto &c = colors[static_cast<std::size_t>((x / 4 + y) % colors.size())];
            T *p = px.at(x, y);
            for (int k = 0; k < 4; ++k) p[k] = c[static_cast<std::size_t>(k)];
            if ((x * 7 + y * 3) % 11 == 0) p[(x + y) % 4] = static_cast<T>(p[(x + y) % 4] + step);
        }
    return px;
}

// The colours of a file at the depth it renders at, counted here: 8-bit
// values; 16-bit values grouped by the host levels they read as, each group
// named by the stored value it holds most often (of two as frequent, the one
// that prints lower); floats (from half or float files) by their bits.
template <class T>
std::map<std::string, std::uint64_t> CountHere(const std::string &path) {
    const Pixels<T> px = ReadFile<T>(path);
    std::map<std::string, std::uint64_t> n;
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        std::map<std::string, std::uint64_t> per_level;                    // level -> pixels
        std::map<std::string, std::map<std::string, std::uint64_t>> held;  // level -> stored -> n
        for (int i = 0; i < px.width * px.height; ++i) {
            const T *p = px.data.data() + 4 * i;
            std::string level = "#", stored = "#";
            for (int c = 0; c < 4; ++c) {
                level += Hex4(FileToHost16(p[c]));
                stored += Hex4(p[c]);
            }
            ++per_level[level];
            ++held[level][stored];
        }
        for (const auto &[level, count] : per_level) {
            std::string name;
            std::uint64_t most = 0;
            for (const auto &[stored, k] : held[level])  // in printed order
                if (k > most) name = stored, most = k;
            n[name] = count;
        }
        return n;
    }
    for (int i = 0; i < px.width * px.height; ++i) {
        const T *p = px.data.data() + 4 * i;
        std::string s;
        if constexpr (std::is_same_v<T, std::uint8_t>) {
            s = "#" + Hex2(p[0]) + Hex2(p[1]) + Hex2(p[2]) + Hex2(p[3]);
        } else {
            s = Shortest(p[0]) + "," + Shortest(p[1]) + "," + Shortest(p[2]) + "," + Shortest(p[3]);
        }
        ++n[s];
    }
    return n;
}

// colors --json agrees with the count here, and each colour it prints, given
// back as the only key, keeps exactly the pixels it counted; probe names
// the level of a pixel as colors does.
template <class T>
void CheckColorsRoundTrip(const TempDir &dir, const std::string &in) {
    RunResult r = RunPfhost({"colors", in, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = json::parse(r.out);
    const auto here = CountHere<T>(in);
    ASSERT_EQ(j["distinct"].get<std::size_t>(), here.size());
    std::uint64_t previous = UINT64_MAX, total = 0;
    for (const auto &c : j["colors"]) {
        const std::string text = c["color"];
        const std::uint64_t count = c["count"];
        SCOPED_TRACE(text);
        // At 32 bits every colour prints as floats, transparent black too.
        ASSERT_TRUE(here.count(text)) << "not counted here";
        EXPECT_EQ(here.at(text), count);
        EXPECT_LE(count, previous);
        previous = count;
        total += count;
    }
    EXPECT_EQ(total, j["pixels"].get<std::uint64_t>());
    RunResult p = RunPfhost({"probe", in, "5,3", "--json"});
    ASSERT_EQ(p.code, 0) << p.err;
    const std::string probed = json::parse(p.out)["pixels"][0]["color"];
    // At 16 bits probe shows the pixel's own stored value and colors the one
    // its level holds most often; both name the same level.
    auto level = [](const std::string &text) {
        if (!std::is_same_v<T, std::uint16_t> || text.size() != 17) return text;
        std::string l = "#";
        for (int c = 0; c < 4; ++c)
            l += Hex4(FileToHost16(
                static_cast<std::uint16_t>(std::stoul(text.substr(1 + 4 * c, 4), nullptr, 16))));
        return l;
    };
    bool listed = false;
    for (const auto &c : j["colors"]) listed = listed || level(c["color"]) == level(probed);
    EXPECT_TRUE(listed) << probed;
    // The most frequent ones: every patch colour and some one step off.
    for (std::size_t i = 0; i < j["colors"].size() && i < 6; ++i) {
        const json &c = j["colors"][i];
        const std::string text = c["color"];
        SCOPED_TRACE(text);
        RunResult k = RunPfhost({"render", in, dir / ("k." + in.substr(in.rfind('.') + 1)), "--key",
                                 text, "--stats", "--quiet"});
        ASSERT_EQ(k.code, 0) << k.err;
        const json st = StatsLines(k.out).at(0);
        EXPECT_EQ(st["kept_per_key"][0].get<std::uint64_t>(), c["count"].get<std::uint64_t>());
    }
}

TEST_F(KeysTest, ColorsAgreeWithACountAndTheirColorsKeyExactlyThosePixels) {
    {
        SCOPED_TRACE("8-bit PNG");
        auto px = Patches<std::uint8_t>(
            {{{230, 25, 75, 255}}, {{66, 212, 244, 128}}, {{0, 0, 0, 0}}, {{1, 2, 3, 255}}}, 1);
        WriteFile(dir / "in8.png", px, TypeDesc::UINT8);
        CheckColorsRoundTrip<std::uint8_t>(dir, dir / "in8.png");
    }
    {
        SCOPED_TRACE("16-bit PNG, values between host levels included");
        auto px = Patches<std::uint16_t>({{{0xE6E6, 0x1919, 0x4B4B, 0xFFFF}},
                                          {{1, 3, 65533, 40000}},
                                          {{0x8000, 0x4000, 0x0001, 0xFFFF}}},
                                         1);
        WriteFile(dir / "in16.png", px, TypeDesc::UINT16);
        CheckColorsRoundTrip<std::uint16_t>(dir, dir / "in16.png");
    }
    {
        SCOPED_TRACE("half EXR");
        // Steps of 0.01 keep the colours apart by more than the tolerance.
        auto px = Patches<float>({{{0.90185546875f, 0.0980224609375f, 0.294189453125f, 1.0f}},
                                  {{1.5f, 0.0f, -0.25f, 1.0f}},
                                  {{0.5f, 0.5f, 0.5f, 0.5f}}},
                                 0.01f);
        WriteFile(dir / "inh.exr", px, TypeDesc::HALF);
        CheckColorsRoundTrip<float>(dir, dir / "inh.exr");
    }
    {
        SCOPED_TRACE("float TIFF");
        auto px = Patches<float>({{{0.1f, 0.2f, 0.3f, 1.0f}}, {{4.0f, 2.5f, 1.0f, 1.0f}}}, 0.01f);
        WriteFile(dir / "inf.tif", px, TypeDesc::FLOAT);
        CheckColorsRoundTrip<float>(dir, dir / "inf.tif");
    }
}

TEST_F(KeysTest, ColorsOptions) {
    auto px = Patches<std::uint8_t>({{{230, 25, 75, 255}}, {{66, 212, 244, 128}}}, 1);
    WriteFile(dir / "in.png", px, TypeDesc::UINT8);
    RunResult top = RunPfhost({"colors", dir / "in.png", "--top", "1", "--csv"});
    ASSERT_EQ(top.code, 0) << top.err;
    EXPECT_EQ(std::count(top.out.begin(), top.out.end(), '\n'), 2) << top.out;  // header + 1
    EXPECT_TRUE(Has(top.out, "color,count,share\n#")) << top.out;

    RunResult region = RunPfhost({"colors", dir / "in.png", "--region", "0,0,4,1", "--json"});
    ASSERT_EQ(region.code, 0) << region.err;
    const json j = json::parse(region.out);
    EXPECT_EQ(j["pixels"], 4);
    RunResult min = RunPfhost({"colors", dir / "in.png", "--min-count", "10", "--json"});
    ASSERT_EQ(min.code, 0) << min.err;
    const json mins =
        json::parse(min.out);  // named: a loop over a member of a temporary reads freed memory
    ASSERT_FALSE(mins["colors"].empty()) << min.out;
    for (const auto &c : mins["colors"]) EXPECT_GE(c["count"].get<int>(), 10);
    EXPECT_LT(mins["colors"].size(), mins["distinct"].get<std::size_t>());  // rare ones left out

    struct Bad {
        std::vector<std::string> args;
        const char *says;
    } bad[] = {
        {{"--region", "0,0,100,1"}, "goes beyond"},  {{"--region", "0,0,0,1"}, "X,Y,W,H"},
        {{"--depth", "12"}, "8, 16 or 32"},          {{"--json", "--csv"}, "exclude each other"},
        {{"--frames", "1-2"}, "frame number field"},
    };
    for (const auto &b : bad) {
        std::vector<std::string> args{"colors", dir / "in.png"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        RunResult r = RunPfhost(args);
        EXPECT_EQ(r.code, 2) << b.says;
        EXPECT_TRUE(Has(r.err, b.says)) << r.err;
    }
}

TEST_F(KeysTest, ProbeGivesTheStoredPixelAsAKeyThatKeepsIt) {
    Pixels<std::uint16_t> px;
    px.width = 3;
    px.height = 2;
    px.data = {1, 2, 3, 65535, 0xE6E6, 0x1919, 0x4B4B, 0xFFFF, 0, 0, 0, 0,
               9, 9, 9, 9,     0xE6E6, 0x1919, 0x4B4B, 0xFFFF, 7, 7, 7, 7};
    WriteFile(dir / "in.png", px, TypeDesc::UINT16);
    RunResult r = RunPfhost({"probe", dir / "in.png", "1,0", "0,0", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json j = json::parse(r.out);
    ASSERT_EQ(j["pixels"].size(), 2u);
    // x runs left to right, y top to bottom; 16-bit files read as host levels.
    EXPECT_EQ(j["pixels"][0]["red"], FileToHost16(0xE6E6));
    EXPECT_EQ(j["pixels"][1]["blue"], FileToHost16(3));
    EXPECT_EQ(j["pixels"][1]["alpha"], 32768);
    // A 16-bit value prints as the file stores it, though E6E6 reads as the
    // level whose own file value is E6E5; either keys that level.
    const std::string key = j["pixels"][0]["color"];
    EXPECT_EQ(key, "#E6E619194B4BFFFF");
    ASSERT_NE(HostToFile16(FileToHost16(0xE6E6)), 0xE6E6);  // the case this checks
    RunResult k = RunPfhost({"render", dir / "in.png", dir / "out.png", "--key", key, "--stats"});
    ASSERT_EQ(k.code, 0) << k.err;
    EXPECT_EQ(StatsLines(k.out).at(0)["kept"], 2);

    RunResult text = RunPfhost({"probe", dir / "in.png", "2,1"});
    EXPECT_TRUE(Has(text.out, "--key '#0007000700070007'")) << text.out;
    RunResult outside = RunPfhost({"probe", dir / "in.png", "3,0"});
    EXPECT_EQ(outside.code, 2);
    EXPECT_TRUE(Has(outside.err, "x runs 0 to 2")) << outside.err;
    RunResult bad = RunPfhost({"probe", dir / "in.png", "1;0"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(Has(bad.err, "X,Y")) << bad.err;
}

// ---- key lists ---------------------------------------------------------------

TEST_F(KeysTest, KeyListsAndHowTheyCombineWithTheProjectAndSet) {
    WriteText(dir / "p.json", R"({"params": {"Enabled Color Num": 3, "Color[1]": "#111111",
                                 "Color[2]": "#222222", "Color[3]": "#333333"}})");
    WriteText(dir / "keys.txt", "# discs\n#E6194B  # red\n0.5,0.25,1\n");
    auto value = [](const json &info, int index) {
        for (const auto &p : info["params"])
            if (p["index"] == index) return p["value"];
        return json();
    };
    struct Case {
        std::vector<std::string> args;
        double enabled;
        std::vector<std::string> colors;  // Color[1], Color[2], Color[3]
    } cases[] = {
        // The project alone.
        {{"--project", "@p.json"}, 3, {"#111111FF", "#222222FF", "#333333FF"}},
        // Keys replace Color[1..n] and the count; later slots keep the project's.
        {{"--project", "@p.json", "--key", "#E6194B"}, 1, {"#E6194BFF", "#222222FF", "#333333FF"}},
        // --keys files come first, then each --key.
        {{"--key", "#42D4F480", "--keys", "@keys.txt"},
         3,
         {"#E6194BFF", "0.5,0.25,1,1", "#42D4F480"}},
        // --set comes last and overrides both.
        {{"--project", "@p.json", "--key", "#E6194B", "--key", "#00FF00", "--set",
          "Enabled Color Num=1", "--set", "Color[2]=#0000FF"},
         1,
         {"#E6194BFF", "#0000FFFF", "#333333FF"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"info", "--json"};
        for (const auto &a : c.args) args.push_back(a[0] == '@' ? dir / a.substr(1) : a);
        RunResult r = RunPfhost(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const json j = json::parse(r.out);
        EXPECT_EQ(value(j, 1), c.enabled) << args.back();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(value(j, 2 + k), c.colors[k]) << args.back();
    }

    // The JSON of colors is a key list.
    auto px = Patches<std::uint8_t>({{{230, 25, 75, 255}}, {{66, 212, 244, 128}}}, 1);
    WriteFile(dir / "in.png", px, TypeDesc::UINT8);
    RunResult colors = RunPfhost({"colors", dir / "in.png", "--top", "2", "--json"});
    WriteText(dir / "c.json", colors.out);
    RunResult keyed =
        RunPfhost({"render", dir / "in.png", dir / "out.png", "--keys", dir / "c.json", "--stats"});
    ASSERT_EQ(keyed.code, 0) << keyed.err;
    const json st = StatsLines(keyed.out).at(0);
    const json cj = json::parse(colors.out);
    ASSERT_EQ(st["kept_per_key"].size(), 2u);
    EXPECT_EQ(st["kept_per_key"][0], cj["colors"][0]["count"]);
    EXPECT_EQ(st["kept_per_key"][1], cj["colors"][1]["count"]);

    std::string many;
    for (int i = 0; i < 101; ++i) many += "#0000" + Hex2(static_cast<unsigned>(i)) + "\n";
    WriteText(dir / "many.txt", many);
    WriteText(dir / "empty.txt", "# nothing yet\n");
    WriteText(dir / "bad.txt", "#E6194B\nred\n");
    struct Bad {
        std::vector<std::string> args;
        std::string says;
    } bad[] = {
        {{"--keys", dir / "many.txt"}, "give 101 colours; the effect takes at most 100"},
        {{"--keys", dir / "empty.txt"}, "holds no colour"},
        {{"--keys", dir / "bad.txt"}, "bad.txt line 2: bad colour 'red'"},
        {{"--key", "#E6194"}, "#RRRRGGGGBBBB"},
        {{"--keys", dir / "missing.txt"},
         "cannot read key list " + dir / "missing.txt" + ": No such file or directory"},
        {{"--keys", dir.path().string()},
         "cannot read key list " + dir.path().string() + ": it is a folder"},
    };
    for (const auto &b : bad) {
        std::vector<std::string> args{"render", dir / "in.png", dir / "out2.png"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        RunResult r = RunPfhost(args);
        EXPECT_EQ(r.code, 2) << b.says;
        EXPECT_TRUE(Has(r.err, b.says)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out2.png"));
    }
}

TEST_F(KeysTest, StatsLinesCountWhatEachKeyKept) {
    auto px = Patches<std::uint8_t>({{{230, 25, 75, 255}}, {{66, 212, 244, 128}}}, 1);
    WriteFile(dir / "s.1.png", px, TypeDesc::UINT8);
    WriteFile(dir / "s.2.png", px, TypeDesc::UINT8);
    const auto here = CountHere<std::uint8_t>(dir / "s.1.png");
    // The second key twice: a pixel two keys keep counts for both.
    RunResult r = RunPfhost({"render", dir / "s.#.png", dir / "o.#.png", "--frames", "1-2", "--key",
                             "#E6194B", "--key", "#42D4F480", "--key", "#42D4F480", "--stats"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = StatsLines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto &st : lines) {
        EXPECT_EQ(st["kept_per_key"],
                  json::array({here.at("#E6194BFF"), here.at("#42D4F480"), here.at("#42D4F480")}));
        EXPECT_EQ(st["kept"], here.at("#E6194BFF") + here.at("#42D4F480"));
    }
}

// ---- warnings ------------------------------------------------------------------

// Every mistake gets its own message, and the same pixels as without it.
TEST_F(KeysTest, EachKeyMistakeIsNamed) {
    auto px8 = Patches<std::uint8_t>({{{230, 25, 75, 255}}, {{66, 212, 244, 128}}}, 1);
    WriteFile(dir / "in.png", px8, TypeDesc::UINT8);
    auto pxh = Patches<float>(
        {{{0.90185546875f, 0.0980224609375f, 0.294189453125f, 1.0f}}, {{0.25f, 0.5f, 0.75f, 1.0f}}},
        0.25f);
    WriteFile(dir / "in.exr", pxh, TypeDesc::HALF);
    {
        auto out = OIIO::ImageOutput::create(dir / "in.jpg");
        OIIO::ImageSpec spec(8, 8, 3, TypeDesc::UINT8);
        std::vector<std::uint8_t> grey(8 * 8 * 3, 128);
        ASSERT_TRUE(out && out->open(dir / "in.jpg", spec));
        ASSERT_TRUE(out->write_image(TypeDesc::UINT8, grey.data()));
        out->close();
    }
    {
        auto out = OIIO::ImageOutput::create(dir / "dwa.exr");
        OIIO::ImageSpec spec(8, 8, 4, TypeDesc::HALF);
        spec.attribute("compression", "dwaa");
        std::vector<float> pixels(8 * 8 * 4, 0.5f);
        ASSERT_TRUE(out && out->open(dir / "dwa.exr", spec));
        ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, pixels.data()));
        out->close();
    }
    const std::string png = dir / "in.png", exr = dir / "in.exr";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> says;
        long long kept;  // -1: whatever the lossy file keeps, the same with --quiet
    } cases[] = {
        {"no key", {png}, {"no key colour given", "opaque black (#000000FF)"}, 0},
        {"floats that look like 8-bit levels",
         {png, "--set", "Color[1]=230,25,75"},
         {"Color[1]=230,25,75,1 is read as floats", "write #E6194B"},
         0},
        {"a slot past the enabled count",
         {png, "--set", "Color[2]=#E6194B"},
         {"Color[2] is set but only 1 colour is enabled; raise Enabled Color Num or use --key"},
         0},
        {"an enabled slot left black",
         {png, "--set", "Enabled Color Num=2", "--set", "Color[2]=#E6194B"},
         {"Color[1] is enabled but not set, so it keys the default opaque black"},
         static_cast<long long>(CountHere<std::uint8_t>(png).at("#E6194BFF"))},
        {"a key one level off",
         {png, "--key", "#E6194C"},
         {"Color[1] (#E6194CFF) kept no pixel; the nearest colours in", "#E6194BFF ("},
         0},
        {"a key without its alpha",
         {png, "--key", "#42D4F4"},
         {"Color[1] (#42D4F4FF) kept no pixel; in", "its colour has another alpha: #42D4F480 ("},
         0},
        {"an 8-bit key on a half EXR",
         {exr, "--key", "#E6194B"},
         {"Color[1] (#E6194BFF) kept no pixel", "0.90185547,0.09802246,0.29418945,1 ("},
         0},
        {"a key that wraps at 8 bits",
         {png, "--key", "1.5,0,-0.01"},
         {"red 1.5, blue -0.01, outside 0..1", "at 8 bits it keys #7F00FEFF"},
         0},
        {"a JPEG input", {dir / "in.jpg", "--key", "#808080"}, {"is a JPEG file"}, -1},
        {"a DWAA EXR", {dir / "dwa.exr", "--key", "0.5,0.5,0.5,0.5"}, {"DWAA-compressed"}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = c.args[0];
        const std::string out = dir / ("out" + in.substr(in.rfind('.')));
        std::vector<std::string> args{"render", in, in.ends_with(".jpg") ? dir / "out.png" : out,
                                      "--stats"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        RunResult r = RunPfhost(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto &s : c.says) EXPECT_TRUE(Has(r.err, s)) << r.err;
        const auto kept = StatsLines(r.out).at(0)["kept"].get<long long>();
        if (c.kept >= 0) {
            EXPECT_EQ(kept, c.kept);
        }
        // --quiet: the same pixels, no word.
        args.push_back("--quiet");
        RunResult q = RunPfhost(args);
        ASSERT_EQ(q.code, 0) << q.err;
        EXPECT_EQ(q.err, "");
        EXPECT_EQ(StatsLines(q.out).at(0)["kept"].get<long long>(), kept);
    }
    // A slot left at its default is named once, not again as keeping nothing.
    RunResult unset = RunPfhost({"render", png, dir / "out.png", "--set", "Enabled Color Num=2",
                                 "--set", "Color[2]=#E6194B"});
    EXPECT_FALSE(Has(unset.err, "kept no pixel")) << unset.err;
    // A clean run says nothing.
    RunResult clean = RunPfhost({"render", png, dir / "out.png", "--key", "#E6194B"});
    ASSERT_EQ(clean.code, 0);
    EXPECT_EQ(clean.err, "");
}

TEST_F(KeysTest, StrictFailsWithExitCodeFourOnceTheOutputsAreWritten) {
    auto px = Patches<std::uint8_t>({{{230, 25, 75, 255}}, {{66, 212, 244, 128}}}, 1);
    WriteFile(dir / "in.png", px, TypeDesc::UINT8);
    RunResult r = RunPfhost({"render", dir / "in.png", dir / "out.png", "--key", "#E6194B", "--key",
                             "#010203", "--strict", "--quiet"});
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(Has(r.err, "Color[2] (#010203FF) kept no pixel")) << r.err;
    EXPECT_TRUE(Has(r.err, "1 key kept no pixel (--strict)")) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.png"));
    RunResult ok =
        RunPfhost({"render", dir / "in.png", dir / "out.png", "--key", "#E6194B", "--strict"});
    EXPECT_EQ(ok.code, 0) << ok.err;
}

// ---- the float rule --------------------------------------------------------------

// A float picture whose colours the float rule does not keep apart: a key
// colour with two neighbours within 0.0001, a grey, a pixel with a NaN red,
// one NaN on every channel, and transparent black.
Pixels<float> CloseFloats() {
    Pixels<float> px;
    px.width = 8;
    px.height = 4;
    px.data.resize(8 * 4 * 4);
    auto set = [&](int x, int y, std::array<float, 4> c) {
        std::copy(c.begin(), c.end(), px.at(x, y));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int x = 0; x < 8; ++x) {
        set(x, 0, {0.5f, 0.25f, 0.125f, 1.0f});
        set(x, 1, {0.9f, 0.9f, 0.9f, 1.0f});
        set(x, 2, {0.5f, 0.25f, 0.125f, 1.0f});
        set(x, 3, {0.0f, 0.0f, 0.0f, 0.0f});
    }
    set(0, 0, {0.50005f, 0.25f, 0.125f, 1.0f});
    set(1, 0, {0.50005f, 0.25f, 0.125f, 1.0f});
    set(2, 0, {0.50009f, 0.25f, 0.125f, 1.0f});
    set(0, 1, {nan, 0.9f, 0.9f, 1.0f});
    set(1, 1, {nan, nan, nan, nan});
    return px;
}

TEST_F(KeysTest, RenderSaysWhatTheFloatRuleKept) {
    WriteFile(dir / "in.exr", CloseFloats(), TypeDesc::FLOAT);
    const std::string in = dir / "in.exr", out = dir / "out.exr";
    struct Case {
        const char *name;
        std::vector<std::string> keys;
        std::vector<std::string> says;  // each a warning line's part
        std::vector<std::uint64_t> kept_per_key;
    } cases[] = {
        {"a key that kept its neighbours",
         {"--key", "0.5,0.25,0.125,1"},
         {"Color[1] (0.5,0.25,0.125,1) kept 17 pixels, 3 of them not equal to it: a float key "
          "keeps every colour within 0.0001 of it on every channel; in " +
              in + " it also kept 0.50005,0.25,0.125,1 (2 pixels), 0.50009,0.25,0.125,1 (1 pixel)",
          // The all-NaN pixel is kept by any key.
          "pixels with a NaN channel were kept (1 by Color[1])"},
         {17}},
        {"two keys within the tolerance, and a NaN red",
         {"--key", "0.9,0.9,0.9,1", "--key", "0.90008,0.9,0.9,1"},
         {"Color[1] (0.9,0.9,0.9,1) and Color[2] (0.90008,0.9,0.9,1) are within 0.0001 of each "
          "other on every channel",
          "Color[2] (0.90008,0.9,0.9,1) kept 8 pixels, 6 of them not equal to it",
          "pixels with a NaN channel were kept (2 by Color[1], 2 by Color[2])"},
         {8, 8}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"render", in, out, "--stats"};
        args.insert(args.end(), c.keys.begin(), c.keys.end());
        RunResult r = RunPfhost(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto &s : c.says) {
            EXPECT_TRUE(Has(r.err, "pfhost: warning: ")) << r.err;
            EXPECT_TRUE(Has(r.err, s)) << s << "\n" << r.err;
        }
        EXPECT_EQ(StatsLines(r.out).at(0)["kept_per_key"], json(c.kept_per_key));
        // Once per run, however many frames.
        for (const auto &s : c.says) EXPECT_EQ(r.err.find(s), r.err.rfind(s)) << s;

        args.push_back("--quiet");
        RunResult q = RunPfhost(args);
        ASSERT_EQ(q.code, 0) << q.err;
        EXPECT_EQ(q.err, "");
        args.back() = "--strict";
        RunResult strict = RunPfhost(args);
        EXPECT_EQ(strict.code, 4) << strict.err;
        EXPECT_TRUE(Has(strict.err, "about what float keys kept (--strict)")) << strict.err;
        for (const auto &s : c.says) EXPECT_TRUE(Has(strict.err, s)) << s << "\n" << strict.err;
        EXPECT_TRUE(std::filesystem::exists(out));
    }

    // A key that keeps only its own colour says nothing, and passes --strict.
    Pixels<float> flat;
    flat.width = 4;
    flat.height = 2;
    for (int i = 0; i < 8; ++i) flat.data.insert(flat.data.end(), {0.25f, 0.5f, 0.75f, 1.0f});
    WriteFile(dir / "flat.exr", flat, TypeDesc::FLOAT);
    RunResult clean =
        RunPfhost({"render", dir / "flat.exr", out, "--key", "0.25,0.5,0.75,1", "--strict"});
    EXPECT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

TEST_F(KeysTest, ColorsAndProbeTellTheFloatRule) {
    WriteFile(dir / "in.exr", CloseFloats(), TypeDesc::FLOAT);
    const std::string in = dir / "in.exr";
    RunResult t = RunPfhost({"colors", in});
    ASSERT_EQ(t.code, 0) << t.err;
    // Every stored colour apart, transparent black as floats, and the ones
    // another listed colour's key keeps marked.
    EXPECT_TRUE(Has(t.out, "7 distinct colours")) << t.out;
    EXPECT_TRUE(Has(t.out, "  0,0,0,0 ")) << t.out;
    EXPECT_FALSE(Has(t.out, "#00000000")) << t.out;
    EXPECT_TRUE(
        Has(t.out, "within 0.0001 of it on every channel, and a NaN channel matches every key"))
        << t.out;
    RunResult j = RunPfhost({"colors", in, "--json"});
    ASSERT_EQ(j.code, 0) << j.err;
    std::map<std::string, json> by_color;
    const json listed = json::parse(j.out);
    for (const auto &c : listed["colors"]) by_color[c["color"].get<std::string>()] = c;
    ASSERT_TRUE(by_color.count("0.50009,0.25,0.125,1")) << j.out;
    // Kept by the keys of 0.5,... and 0.50005,... (both within 0.0001), by
    // the all-NaN colour's key (which keeps every value), and not by 0.9's.
    EXPECT_EQ(by_color["0.50009,0.25,0.125,1"]["also_kept_by"],
              json({"0.5,0.25,0.125,1", "0.50005,0.25,0.125,1", "nan,nan,nan,nan"}));
    // The all-NaN pixel: every other listed key keeps it.
    EXPECT_EQ(by_color["nan,nan,nan,nan"]["also_kept_by_count"], 6);
    EXPECT_EQ(by_color["0,0,0,0"]["also_kept_by"], json({"nan,nan,nan,nan"}));
    EXPECT_EQ(by_color["0.9,0.9,0.9,1"]["also_kept_by"],
              json({"nan,0.9,0.9,1", "nan,nan,nan,nan"}));

    // The colours' JSON is a key list --keys takes, NaN keys included, and a
    // NaN key channel matches every value there.
    WriteText(dir / "keys.json", j.out);
    RunResult k = RunPfhost(
        {"render", in, dir / "out.exr", "--keys", dir / "keys.json", "--stats", "--quiet"});
    ASSERT_EQ(k.code, 0) << k.err;
    RunResult p = RunPfhost({"probe", in, "0,1"});
    ASSERT_EQ(p.code, 0) << p.err;
    EXPECT_TRUE(Has(p.out, "as keys: --key 'nan,0.9,0.9,1'")) << p.out;
    RunResult n =
        RunPfhost({"render", in, dir / "out.exr", "--key", "nan,0.9,0.9,1", "--stats", "--quiet"});
    ASSERT_EQ(n.code, 0) << n.err;
    // The grey row, its NaN-red pixel and the all-NaN pixel.
    EXPECT_EQ(StatsLines(n.out).at(0)["kept_per_key"], json({8}));
    // An infinite key channel keeps only that infinity (and NaN): here the
    // all-NaN pixel alone.
    RunResult inf =
        RunPfhost({"render", in, dir / "out.exr", "--key", "inf,0,0,1", "--stats", "--quiet"});
    ASSERT_EQ(inf.code, 0) << inf.err;
    EXPECT_EQ(StatsLines(inf.out).at(0)["kept_per_key"], json({1}));
}

// ---- help ----------------------------------------------------------------------

TEST_F(KeysTest, HelpTeaches) {
    RunResult v = RunPfhost({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_TRUE(v.out.starts_with("pfhost ")) << v.out;
    for (const char *sub : {"list", "info", "render", "colors", "probe", "preview", "layers"}) {
        SCOPED_TRACE(sub);
        RunResult a = RunPfhost({"help", sub});
        RunResult b = RunPfhost({sub, "--help"});
        ASSERT_EQ(a.code, 0);
        ASSERT_EQ(b.code, 0);
        EXPECT_EQ(a.out, b.out);
        for (const char *part : {"Usage: pfhost ", "Exit codes:", "Examples:", "  pfhost "})
            EXPECT_TRUE(Has(a.out, part)) << part;
        // No type or validator texts of the argument library.
        for (const char *artefact : {":{", "UINT", " TEXT", "REQUIRED", "in ["})
            EXPECT_FALSE(Has(a.out, artefact)) << artefact << "\n" << a.out;
    }
    RunResult render = RunPfhost({"help", "render"});
    for (const char *part : {"#RRRRGGGGBBBBAAAA", "r,g,b,a", "PFHOST_PLUGIN_PATH", "--strict",
                             "then each --set", "  4    render --strict"})
        EXPECT_TRUE(Has(render.out, part)) << part;
    RunResult top = RunPfhost({"--help"});
    EXPECT_TRUE(Has(top.out, "pfhost help SUBCOMMAND")) << top.out;
    EXPECT_TRUE(Has(top.out, "colors")) << top.out;

    struct Typo {
        std::vector<std::string> args;
        const char *says;
    } typos[] = {
        {{"rendr", "a.png", "b.png"}, "unknown subcommand 'rendr'; did you mean 'render'?"},
        {{"help", "colours"}, "did you mean 'colors'?"},
        {{"render", "a.png", "b.png", "--stat"}, "unknown option --stat; did you mean --stats?"},
        {{"colors", "a.png", "--jsn"}, "did you mean --json?"},
    };
    for (const auto &t : typos) {
        RunResult r = RunPfhost(t.args);
        EXPECT_EQ(r.code, 2) << t.says;
        EXPECT_TRUE(Has(r.err, t.says)) << r.err;
    }
}

}  // namespace
}  // namespace clitest
