// End-to-end runs of the built pfhost on small images: keying at 8, 16 and
// 32 bits in PNG, TIFF and EXR, fidelity of the colour channels, the error
// paths, list and info.
#include "CliTestSupport.h"
#include "FloatBits.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

namespace clitest {
namespace {

using floatbits::Bits;

using OIIO::TypeDesc;

// A key as the user writes it and the float RGBA it stands for.
struct Key {
    // The text goes on the command line and rgba into the expected result, so both must describe
    // the same colour; nothing compares them.
    std::string text;
    std::array<float, 4> rgba;
};

// Takes #RRGGBB or #RRGGBBAA. Each pair of digits is divided by 255, so #3366CC gives 0.2, 0.4,
// 0.8 and alpha 1. The length test must come before byte(3): with six digits that substring is
// empty and std::stoi would throw.
Key HexKey(const std::string &hex) {
    auto byte = [&](std::size_t i) {
        return static_cast<float>(std::stoi(hex.substr(1 + 2 * i, 2), nullptr, 16)) / 255.0f;
    };
    return {hex, {byte(0), byte(1), byte(2), hex.size() == 9 ? byte(3) : 1.0f}};
}

Key FloatKey(float r, float g, float b, float a, const std::string &text) {
    return {text, {r, g, b, a}};
}

// Sets the slider to the number of keys and then fills the slots from 1. The slider has to be
// raised because only one slot is in use by default, as the info test shows. Two keys give Enabled
// Color Num=2, Color[1] and Color[2].
std::vector<std::string> SetArgs(const std::vector<Key> &keys) {
    std::vector<std::string> args{"--set", "Enabled Color Num=" + std::to_string(keys.size())};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        args.push_back("--set");
        args.push_back("Color[" + std::to_string(i + 1) + "]=" + keys[i].text);
    }
    return args;
}

// Takes the first list by value, so the caller's list is unchanged and can be used for another
// run.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The level at an integer depth that a key channel matches (the test's own
// rule, searched over all levels).
template <class T>
T LevelFor(float key, bool (*match)(T, float), unsigned max) {
    // Searches upwards and returns the lowest matching level. The counter is wider than T on
    // purpose: an 8-bit counter would wrap from 255 to 0 and the loop would not end.
    for (unsigned v = 0; v <= max; ++v)
        if (match(static_cast<T>(v), key)) return static_cast<T>(v);
    // ADD_FAILURE marks the test as failed but does not stop it, so a value still has to be
    // returned.
    ADD_FAILURE() << "no level matches key channel " << key;
    return 0;
}

// GoogleTest builds a new fixture object for each test, so each one has its own TempDir object and
// names such as in.png can be used again.
class CliTest : public ::testing::Test {
protected:
    TempDir dir;
};

// ---- Keying at every depth -------------------------------------------------

struct DepthCase {
    // The extension has no dot; the test adds it when it builds the file names. The same extension
    // appears with several file types, and HALF and FLOAT files both render at depth 32.
    const char *ext;
    TypeDesc::BASETYPE file_type;
    int depth;  // render depth that follows the file
};

// Short names in test listings instead of a byte dump.
void PrintTo(const DepthCase &c, std::ostream *os) { *os << c.ext << " " << c.depth; }

class KeyingTest : public CliTest, public ::testing::WithParamInterface<DepthCase> {};

// An image where most pixels are exactly one of the keys, some miss a key by
// one step in one channel (alpha included), and the rest are arbitrary.
template <class T>
Pixels<T> KeyedPicture(const std::vector<Key> &keys, T (*level)(float), T (*nudge)(T),
                       T (*filler)(std::uint32_t)) {
    // Makes 84 pixels in groups of five per key: three exact matches, one near miss and one filler
    // pixel. The nudged channel moves on with each group. With three keys, pixel 18 is in group 3,
    // so it uses key 0 and has its alpha nudged. The three callbacks are plain function pointers,
    // so the lambdas passed in cannot capture anything.
    Pixels<T> px;
    px.width = 12;
    px.height = 7;
    px.data.resize(12 * 7 * 4);
    for (int i = 0; i < px.width * px.height; ++i) {
        T *p = px.data.data() + 4 * i;
        // Each key gets every kind of pixel.
        const Key &k = keys[static_cast<std::size_t>(i / 5) % keys.size()];
        const int kind = i % 5;
        for (int c = 0; c < 4; ++c)
            p[c] =
                kind == 4 ? filler(Hash(static_cast<std::uint32_t>(i * 4 + c))) : level(k.rgba[c]);
        if (kind == 3) p[(i / 5) % 4] = nudge(p[(i / 5) % 4]);
    }
    return px;
}

// Writes a picture built from the keys, renders it and works out the expected result for each
// pixel with the test's own match functions. The source is read back from the file instead of
// taken from memory, because a half file rounds the values and the module sees only the rounded
// ones.
TEST_P(KeyingTest, KeptPixelsAreExactlyTheKeyedOnes) {
    const DepthCase dc = GetParam();
    std::vector<Key> keys{HexKey("#FF0000"), HexKey("#00FF0080"), HexKey("#3366CC")};
    // These keys exist only at 32 bits because their values, such as 1.5 and -0.01, lie outside
    // the range an integer level can stand for, or are written as floats to cover that syntax.
    if (dc.depth == 32) {
        keys.push_back(FloatKey(1.5f, 0.0f, -0.01f, 1.0f, "1.5,0,-0.01,1"));
        keys.push_back(FloatKey(0.25f, 0.5f, 0.75f, 0.5f, "0.25,0.5,0.75,0.5"));
    }
    const std::string in = dir / (std::string("in.") + dc.ext);
    const std::string out = dir / (std::string("out.") + dc.ext);

    if (dc.depth == 8) {
        // XOR with 1 moves a level by one step and stays inside the byte at both ends: 0 becomes 1
        // and 255 becomes 254.
        auto px = KeyedPicture<std::uint8_t>(
            keys, [](float k) { return LevelFor<std::uint8_t>(k, Match8, 255); },
            [](std::uint8_t v) { return static_cast<std::uint8_t>(v ^ 1); },
            [](std::uint32_t h) { return static_cast<std::uint8_t>(h); });
        WriteFile(in, px, dc.file_type);
    } else if (dc.depth == 16) {
        // Built in host levels, stored as the file values that stand for them.
        auto px = KeyedPicture<std::uint16_t>(
            keys, [](float k) { return LevelFor<std::uint16_t>(k, Match16, 32768); },
            [](std::uint16_t v) { return static_cast<std::uint16_t>(v ^ 1); },
            [](std::uint32_t h) { return static_cast<std::uint16_t>(h % 32769); });
        // The match rule works on host levels from 0 to 32768, while the file stores values up to
        // 65535, so the picture is converted only after the levels have been chosen.
        for (auto &v : px.data) v = HostToFile16(v);
        WriteFile(in, px, dc.file_type);
    } else {
        // A miss is 0.001 off, well beyond the tolerance.
        auto px = KeyedPicture<float>(
            keys, [](float k) { return k; }, [](float v) { return v + 0.001f; },
            [](std::uint32_t h) { return static_cast<float>(h % 2000) / 1000.0f - 0.5f; });
        // The file type is HALF in one of the cases, so what is stored can differ slightly from
        // px.
        WriteFile(in, px, dc.file_type);
    }

    // Keys the half file cannot hold exactly keep nothing, which the command
    // warns of; the warnings have tests of their own.
    RunResult r = RunPfhost(Concat({"render", in, out, "--stats", "--quiet"}, SetArgs(keys)));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // A matching pixel whose source alpha is 0 counts as cleared, because its output alpha is 0
    // either way. The three branches below count in this way, and the totals must equal the
    // numbers the command reports.
    std::size_t kept = 0, cleared = 0;
    TypeDesc out_type;
    if (dc.depth == 8) {
        auto src = ReadFile<std::uint8_t>(in);
        auto dst = ReadFile<std::uint8_t>(out, &out_type);
        EXPECT_EQ(out_type, TypeDesc::UINT8);
        ASSERT_EQ(dst.data.size(), src.data.size());
        for (int i = 0; i < src.width * src.height; ++i) {
            const std::uint8_t *s = src.data.data() + 4 * i, *d = dst.data.data() + 4 * i;
            // A pixel is kept when one key matches in all four channels. Channels matched by
            // different keys do not add up to a match, so the four tests are joined before they
            // are merged into the result.
            bool match = false;
            for (const Key &k : keys)
                match |= Match8(s[0], k.rgba[0]) && Match8(s[1], k.rgba[1]) &&
                         Match8(s[2], k.rgba[2]) && Match8(s[3], k.rgba[3]);
            (match && s[3] != 0 ? kept : cleared) += 1;
            EXPECT_EQ(d[0], s[0]) << i;
            EXPECT_EQ(d[1], s[1]) << i;
            EXPECT_EQ(d[2], s[2]) << i;
            EXPECT_EQ(d[3], match ? s[3] : 0) << i;
        }
    } else if (dc.depth == 16) {
        auto src = ReadFile<std::uint16_t>(in);
        auto dst = ReadFile<std::uint16_t>(out, &out_type);
        EXPECT_EQ(out_type, TypeDesc::UINT16);
        ASSERT_EQ(dst.data.size(), src.data.size());
        for (int i = 0; i < src.width * src.height; ++i) {
            const std::uint16_t *s = src.data.data() + 4 * i, *d = dst.data.data() + 4 * i;
            bool match = false;
            for (const Key &k : keys) {
                bool all = true;
                // Matching is done on the host level, while the checks below compare file values.
                // Two file values that share a level therefore get the same decision, but each
                // must come back as itself.
                for (int c = 0; c < 4; ++c) all &= Match16(FileToHost16(s[c]), k.rgba[c]);
                match |= all;
            }
            (match && s[3] != 0 ? kept : cleared) += 1;
            // The module changes alpha only: every other value comes back as
            // the file had it, not as its host level.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(d[c], s[c]) << i;
            EXPECT_EQ(d[3], match ? s[3] : 0) << i;
        }
    } else {
        auto src = ReadFile<float>(in);
        auto dst = ReadFile<float>(out, &out_type);
        EXPECT_EQ(out_type, TypeDesc(dc.file_type));  // half stays half
        ASSERT_EQ(dst.data.size(), src.data.size());
        for (int i = 0; i < src.width * src.height; ++i) {
            const float *s = src.data.data() + 4 * i, *d = dst.data.data() + 4 * i;
            bool match = false;
            for (const Key &k : keys) {
                bool all = true;
                for (int c = 0; c < 4; ++c) all &= MatchFloat(s[c], k.rgba[c]);
                match |= all;
            }
            (match && s[3] != 0.0f ? kept : cleared) += 1;
            // Compares bit patterns, since a float comparison would accept -0.0 for 0.0 and would
            // reject a NaN that came back unchanged. Half values widen to float exactly, so this
            // also holds for half files.
            for (int c = 0; c < 3; ++c) EXPECT_EQ(Bits(d[c]), Bits(s[c])) << i;
            EXPECT_EQ(Bits(d[3]), Bits(match ? s[3] : 0.0f)) << i;
        }
    }
    // The picture is built so that both outcomes occur; the stats agree.
    EXPECT_GT(kept, 0u);
    EXPECT_GT(cleared, 0u);
    // The whole of standard output must parse as JSON, so this also fails if --stats prints other
    // text there.
    auto stats = nlohmann::json::parse(r.out);
    EXPECT_EQ(stats["kept"].get<std::size_t>(), kept);
    EXPECT_EQ(stats["cleared"].get<std::size_t>(), cleared);
    EXPECT_EQ(stats["depth"].get<int>(), dc.depth);
    // The time differs from run to run, so only its presence and its sign are checked.
    EXPECT_GE(stats["render_ms"].get<double>(), 0.0);
#if defined(__linux__)
    // A count of the process's minor faults during the render; how many is a
    // benchmark's figure, not this test's.
    ASSERT_TRUE(stats.contains("render_faults")) << r.out;
    ASSERT_TRUE(stats["render_faults"].is_number_integer()) << r.out;
    EXPECT_GE(stats["render_faults"].get<long long>(), 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KeyingTest,
    ::testing::Values(DepthCase{"png", TypeDesc::UINT8, 8}, DepthCase{"tif", TypeDesc::UINT8, 8},
                      DepthCase{"png", TypeDesc::UINT16, 16},
                      DepthCase{"tif", TypeDesc::UINT16, 16}, DepthCase{"exr", TypeDesc::HALF, 32},
                      DepthCase{"exr", TypeDesc::FLOAT, 32}, DepthCase{"tif", TypeDesc::FLOAT, 32}),
    [](const ::testing::TestParamInfo<DepthCase> &p) {
        // GoogleTest needs unique names within a suite. Both EXR cases have depth 32, so the
        // suffix separates exr32half from exr32.
        return std::string(p.param.ext) + std::to_string(p.param.depth) +
               (p.param.file_type == TypeDesc::HALF ? "half" : "");
    });

// ---- Fidelity of the colour channels --------------------------------------

TEST_F(CliTest, EightBitAndFloatColorChannelsComeBackBitForBit) {
    // Slider 0 clears every pixel: only alpha may change.
    Pixels<std::uint8_t> p8;
    p8.width = 256;
    p8.height = 2;
    p8.data.resize(256 * 2 * 4);
    // Red and green run through all 256 values in each row, in opposite directions. Alpha does so
    // too: it falls in row 0 and rises in row 1. At x = 255 in row 0 the alpha is 0 while red is
    // 255, so a colour lost under zero alpha would be noticed.
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 2; ++y) {
            std::uint8_t *p = p8.at(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(255 - x);
            p[2] = static_cast<std::uint8_t>(x * 7 + y);
            p[3] = static_cast<std::uint8_t>(y ? x : 255 - x);
        }
    WriteFile(dir / "all.png", p8, TypeDesc::UINT8);
    RunResult r = RunPfhost({"render", dir / "all.png", dir / "all_out.png", "--set", "1=0"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto back8 = ReadFile<std::uint8_t>(dir / "all_out.png");
    ASSERT_EQ(back8.data.size(), p8.data.size());
    // Each fourth byte is alpha and must be 0; the others must be unchanged. ASSERT stops at the
    // first difference, so a broken render does not print up to 2048 failures.
    for (std::size_t i = 0; i < p8.data.size(); ++i)
        ASSERT_EQ(back8.data[i], i % 4 == 3 ? 0 : p8.data[i]) << i;

    Pixels<float> pf;
    pf.width = 4;
    pf.height = 2;
    // Values that a conversion or some arithmetic on the way would change: negative zero, a
    // denormal, NaN, numbers far outside 0 to 1, and numbers such as 0.1 and 65504.5 that half
    // floats cannot hold.
    const float odd[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         1e30f,
                         -5.25f,
                         0.1f,
                         std::numeric_limits<float>::quiet_NaN(),
                         1.0f + 1e-7f,
                         65504.5f,
                         -1e-30f,
                         0.333333343f,
                         2.0f};
    // The 32 values fill 4 x 2 pixels of four channels. Steps of 5 through 12 entries reach all of
    // them, as 5 and 12 share no factor. Entries 3, 7 and 11 fall on alpha, which is cleared; the
    // other nine, NaN and -0.0 among them, fall on colour channels and must survive.
    for (int i = 0; i < 32; ++i) pf.data.push_back(odd[(i * 5) % 12]);
    WriteFile(dir / "odd.exr", pf, TypeDesc::FLOAT);
    r = RunPfhost({"render", dir / "odd.exr", dir / "odd_out.exr", "--set", "1=0"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto backf = ReadFile<float>(dir / "odd_out.exr");
    ASSERT_EQ(backf.data.size(), pf.data.size());
    for (std::size_t i = 0; i < pf.data.size(); ++i)
        ASSERT_EQ(Bits(backf.data[i]), Bits(i % 4 == 3 ? 0.0f : pf.data[i])) << i;
}

TEST_F(CliTest, SixteenBitFilesComeBackExactly) {
    // Every 16-bit file value in each colour channel. The module leaves
    // colour channels alone, so each comes back as the file had it, also the
    // values that lie between two host levels.
    Pixels<std::uint16_t> px;
    px.width = 256;
    px.height = 256;
    px.data.resize(256 * 256 * 4);
    // One pixel for each of the 65536 values, which is why the image is 256 x 256. Subtracting
    // from 65535 and XOR with a constant are both one-to-one, so green and blue also take each
    // value exactly once, in other combinations.
    for (int v = 0; v < 65536; ++v) {
        std::uint16_t *p = px.data.data() + 4 * v;
        p[0] = static_cast<std::uint16_t>(v);
        p[1] = static_cast<std::uint16_t>(65535 - v);
        p[2] = static_cast<std::uint16_t>(v ^ 0x5555);
        p[3] = 65535;
    }
    WriteFile(dir / "all16.png", px, TypeDesc::UINT16);
    // Slider 0: every alpha is cleared, no colour value is touched.
    RunResult r = RunPfhost({"render", dir / "all16.png", dir / "all16_out.tif", "--set", "1=0"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    TypeDesc t;
    auto back = ReadFile<std::uint16_t>(dir / "all16_out.tif", &t);
    EXPECT_EQ(t, TypeDesc::UINT16);
    ASSERT_EQ(back.data.size(), px.data.size());
    // Counts colour values that would change if they were sent through a host level and back. It
    // proves that the picture really contains such values, so the exact comparison in the loop has
    // something to catch.
    std::size_t between_levels = 0;
    for (std::size_t i = 0; i < px.data.size(); ++i) {
        if (i % 4 == 3) {
            ASSERT_EQ(back.data[i], 0) << i;
            continue;
        }
        ASSERT_EQ(back.data[i], px.data[i]) << "file value " << px.data[i];
        between_levels += HostToFile16(FileToHost16(px.data[i])) != px.data[i];
    }
    // Half the file values are not host levels (32767 of 65536 per channel).
    EXPECT_EQ(between_levels, 3u * 32767u);

    // Every alpha value, black; the keys are alphas between two levels. A
    // kept alpha comes back as the file had it, a cleared one as 0.
    for (int v = 0; v < 65536; ++v) {
        std::uint16_t *p = px.data.data() + 4 * v;
        // Colour is black in the pixels and in the keys, so alpha alone decides whether a pixel
        // matches.
        p[0] = p[1] = p[2] = 0;
        p[3] = static_cast<std::uint16_t>(v);
    }
    WriteFile(dir / "alpha16.png", px, TypeDesc::UINT16);
    std::vector<std::string> args{"render", dir / "alpha16.png", dir / "alpha16_out.png", "--set",
                                  "Enabled Color Num=40"};
    // Holds the host levels of the keys, not their file values, since matching happens on levels.
    // The set is the expected result for the loop over all alphas below.
    std::set<std::uint16_t> key_levels;
    for (int k = 0; k < 40; ++k) {
        // The start values are spread over the range: 1 for k = 0, 1638 for k = 1 and 63844 for k
        // = 39. The last one leaves room to move up to a value between levels without passing
        // 65535.
        int a = 1 + 1637 * k;  // the first value from here that is not a host level
        while (HostToFile16(FileToHost16(static_cast<std::uint16_t>(a))) == a) ++a;
        key_levels.insert(FileToHost16(static_cast<std::uint16_t>(a)));
        char hex[32];
        // Writes sixteen hex digits, four per channel: twelve zeros for black, then the alpha.
        // With the # and the final zero byte this takes 18 characters, which fits the buffer.
        std::snprintf(hex, sizeof hex, "#000000000000%04X", a);
        args.push_back("--set");
        args.push_back("Color[" + std::to_string(k + 1) + "]=" + hex);
    }
    r = RunPfhost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto alpha = ReadFile<std::uint16_t>(dir / "alpha16_out.png");
    ASSERT_EQ(alpha.data.size(), px.data.size());
    std::size_t kept = 0;
    for (int v = 0; v < 65536; ++v) {
        const std::uint16_t *p = alpha.data.data() + 4 * v;
        // An alpha is kept when it shares its level with a key, so the neighbours of a key's file
        // value are kept as well as the value itself.
        const bool keep = key_levels.count(FileToHost16(static_cast<std::uint16_t>(v))) > 0;
        ASSERT_EQ(p[3], keep ? v : 0) << v;
        // OR of the three channels is 0 only if each of them is 0, so one check covers the colour.
        ASSERT_EQ(p[0] | p[1] | p[2], 0) << v;
        kept += keep;
    }
    // Forty keys with at least two file values each give the lower bound of 80.
    EXPECT_GE(kept, 80u);  // each key level stands for two or three file values
}

TEST_F(CliTest, DepthFlagConvertsAndTheOutputKeepsTheRenderDepth) {
    Pixels<std::uint8_t> px;
    px.width = 2;
    px.height = 1;
    // Two pixels: an opaque red one that the key matches and one that it does not match.
    px.data = {255, 0, 0, 255, 10, 20, 30, 255};
    WriteFile(dir / "in.png", px, TypeDesc::UINT8);
    RunResult r = RunPfhost(
        {"render", dir / "in.png", dir / "out.exr", "--depth", "32", "--set", "Color[1]=#FF0000"});
    ASSERT_EQ(r.code, 0) << r.err;
    TypeDesc t;
    auto back = ReadFile<float>(dir / "out.exr", &t);
    // The output has no type of its own in the arguments, so it follows the render depth: a 32-bit
    // render of an 8-bit file is stored as FLOAT.
    EXPECT_EQ(t, TypeDesc::FLOAT);
    ASSERT_EQ(back.data.size(), 8u);
    EXPECT_EQ(back.data[0], 1.0f);
    EXPECT_EQ(back.data[3], 1.0f);  // kept
    // Element 5 is the green of the second pixel. Its 8-bit value 20 must become exactly 20 / 255,
    // even though that pixel is cleared.
    EXPECT_EQ(back.data[5], 20 / 255.0f);
    EXPECT_EQ(back.data[7], 0.0f);  // cleared

    // Rendered at 16 bits, the 8-bit file's storage still holds every value.
    r = RunPfhost({"render", dir / "in.png", dir / "out8.png", "--depth", "16"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto b8 = ReadFile<std::uint8_t>(dir / "out8.png", &t);
    EXPECT_EQ(t, TypeDesc::UINT8);
    // No key is given in this run and neither pixel has the default colour, so both alphas become
    // 0. The colours return unchanged after the trip through 16-bit levels.
    EXPECT_EQ(b8.data, std::vector<std::uint8_t>({255, 0, 0, 0, 10, 20, 30, 0}));

    r = RunPfhost(
        {"render", dir / "in.png", dir / "out16.png", "--depth", "16", "--out-type", "uint16"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto b16 = ReadFile<std::uint16_t>(dir / "out16.png", &t);
    EXPECT_EQ(t, TypeDesc::UINT16);
    EXPECT_EQ(b16.data[0], 65535);
    // The expected value follows the two conversions in turn: 20 * 32768 / 255 is about 2570.04,
    // which rounds to host level 2570, and that level is then turned into its file value.
    EXPECT_EQ(b16.data[5],
              HostToFile16(static_cast<std::uint16_t>(std::lround(20 * 32768.0 / 255))));
}

TEST_F(CliTest, SmartAndLegacyRendersGiveTheSamePixels) {
    const std::vector<Key> keys{HexKey("#FF0000"), HexKey("#00FF0080")};
    // Only the integer depths are compared, because --legacy refuses a 32-bit float render; the
    // error cases LegacyAtFloat and LegacyDepth32 check that.
    for (auto type : {TypeDesc::UINT8, TypeDesc::UINT16}) {
        SCOPED_TRACE(type == TypeDesc::UINT8 ? "8-bit" : "16-bit");
        Pixels<std::uint16_t> px;
        px.width = 9;
        px.height = 5;
        for (int i = 0; i < 45; ++i) {
            // Of the 45 pixels, those with i divisible by 3 are noise and the other 30 are exact
            // key colours, red for odd i and half-transparent green for even i.
            const bool key = i % 3 != 0;
            const bool eight = type == TypeDesc::UINT8;
            std::array<std::uint16_t, 4> k = i % 2 ? std::array<std::uint16_t, 4>{255, 0, 0, 255}
                                                   : std::array<std::uint16_t, 4>{0, 255, 0, 128};
            for (int c = 0; c < 4; ++c) {
                std::uint16_t v = key ? k[c]
                                      : static_cast<std::uint16_t>(
                                            Hash(static_cast<std::uint32_t>(i * 4 + c)) & 0xFF);
                // Multiplying by 257 widens 8 bits to 16 without changing the fraction: 255
                // becomes 65535, and 128 becomes 32896, which is still 128 / 255 of the full
                // range. The same keys therefore fit both file types.
                px.data.push_back(eight ? v : static_cast<std::uint16_t>(v * 257));
            }
        }
        const std::string in = dir / "in.png", smart = dir / "smart.png",
                          legacy = dir / "legacy.png";
        if (type == TypeDesc::UINT8) {
            Pixels<std::uint8_t> p8;
            p8.width = px.width;
            p8.height = px.height;
            for (auto v : px.data) p8.data.push_back(static_cast<std::uint8_t>(v));
            WriteFile(in, p8, type);
        } else {
            WriteFile(in, px, type);
        }
        ASSERT_EQ(RunPfhost(Concat({"render", in, smart}, SetArgs(keys))).code, 0);
        RunResult r = RunPfhost(Concat({"render", in, legacy, "--legacy"}, SetArgs(keys)));
        ASSERT_EQ(r.code, 0) << r.err;
        // Both results are read as 16-bit values whatever the file holds, so one comparison serves
        // both passes.
        auto a = ReadFile<std::uint16_t>(smart), b = ReadFile<std::uint16_t>(legacy);
        ASSERT_EQ(a.data.size(), 45u * 4u);
        EXPECT_EQ(a.data, b.data);
        std::size_t cleared = 0;
        // Starts at the first alpha and steps from pixel to pixel. The bounds show that some
        // pixels were cleared and some kept, so two equal but blank pictures would not pass.
        for (std::size_t i = 3; i < a.data.size(); i += 4) cleared += a.data[i] == 0;
        EXPECT_GT(cleared, 0u);
        EXPECT_LT(cleared, 45u);
    }
}

// ---- Errors ------------------------------------------------------------------

struct ErrorCase {
    // The exit code is 2 when arguments, settings or files are refused and 1 when a module command
    // returned an error. The says text has to occur somewhere in the message. The env member has a
    // default, so rows that need no environment can leave it out.
    const char *name;
    std::vector<std::string> args;  // "@" prefixes a file name in the test folder
    int code;
    const char *says;
    std::map<std::string, std::string> env = {};
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class ErrorTest : public CliTest, public ::testing::WithParamInterface<ErrorCase> {};

// Prepares the same set of files for each case, so a row in the table can name any of them without
// setup of its own. It then runs the command once and checks the exit code, the message and the
// state of the folder.
TEST_P(ErrorTest, FailsWithOneLineAndWritesNothing) {
    const ErrorCase &ec = GetParam();
    Pixels<std::uint8_t> p8;
    p8.width = 3;
    p8.height = 2;
    // The value 200 is C8 in hex, so the key #C8C8C8C8 in the table matches each pixel of this
    // image, alpha included.
    p8.data.assign(24, 200);
    WriteFile(dir / "in.png", p8, TypeDesc::UINT8);
    Pixels<float> pf;
    pf.width = 3;
    pf.height = 2;
    pf.data.assign(24, 0.5f);
    WriteFile(dir / "f.exr", pf, TypeDesc::FLOAT);
    WriteText(dir / "garbage.png", "this is not a PNG file\n");
    WriteText(dir / "bad.json", "{\"params\": {\"Color[1]\": \"#12\"}}");
    // The JSON before the NUL byte is complete and valid and 37 bytes long, so the NUL is byte 38,
    // the number the message must give. A reader that stopped at the NUL would accept the project.
    // The byte is added through a std::string because a C string would end there.
    const std::string nul = "{\"params\": {\"Color[1]\": \"#C8C8C8C8\"}}";
    WriteText(dir / "nul.json", nul + std::string(1, '\0') + "{\"params\": 5}");
    // Two times outside the limit: one is far too large for a 32-bit count of time units, the
    // other only just. At 24 fps a second has 99984 units, so -30000 s needs about 3.0e9 units,
    // more than the 2147483648 that a negative 32-bit number can reach.
    WriteText(dir / "far.json", "{\"params\": {\"Color[1]\": [[1e308, \"#C8C8C8C8\"]]}}");
    WriteText(dir / "near.json",
              "{\"frame_rate\": 24, \"params\": {\"Color[1]\": [[-30000, \"#C8C8C8C8\"]]}}");
    // This is plain text and not an image, so the content check at the end would notice a write by
    // the command, even one that left the file name in place.
    WriteText(dir / "out.png", "existing output, to be left alone\n");
    // Frame 3 is left out on purpose; the case MissingFrame asks for 1-4 and must be told about
    // it.
    for (int f : {1, 2, 4})
        WriteFile(dir / ("seq." + std::to_string(f) + ".png"), p8, TypeDesc::UINT8);
    // Must be taken after the last file has been prepared and before the run, since the list is
    // compared again afterwards.
    const std::vector<std::string> before = dir.Names();

    std::vector<std::string> args;
    // Turns @name into a path in the test folder; other arguments, and a lone @, are passed on as
    // they are.
    for (const auto &a : ec.args)
        args.push_back(a.size() > 1 && a[0] == '@' ? dir / a.substr(1) : a);
    RunResult r = RunPfhost(args, ec.env);
    EXPECT_EQ(r.code, ec.code) << r.err;
    EXPECT_NE(r.err.find(ec.says), std::string::npos) << r.err;
    ASSERT_FALSE(r.err.empty());
    // Exactly one newline means one complete line, without an extra warning or a second message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_EQ(r.out, "");
    // The list of names shows new, removed and temporary files, but not an overwritten one, so the
    // content of out.png is compared as well.
    EXPECT_EQ(dir.Names(), before) << "a file was written or removed";
    EXPECT_EQ(ReadText(dir / "out.png"), "existing output, to be left alone\n");
}

// PFHOST_INJECT_ERROR takes OP:NTH:CODE and makes the NTH call of a host operation return CODE; 0
// stands for every call. The counts follow the order of calls: add_param:101 is the last of one
// slider and 100 colours, strcpy:1 copies the slider's name and strcpy:2 the first colour's, and
// command:3 is the render, after global setup and parameter setup. Adding a parameter or a command
// changes these numbers. Parameter indexes run from 1 to 101, so 102 is the first unknown one.
const ErrorCase kErrorCases[] = {
    {"UnknownParameter",
     {"render", "@in.png", "@out.png", "--set", "Colour=#FF0000"},
     2,
     "unknown parameter 'Colour'"},
    {"AmbiguousName",
     {"render", "@in.png", "@out.png", "--set", "Color=#FF0000"},
     2,
     "Color[1] to Color[100]"},
    {"UnknownIndex",
     {"render", "@in.png", "@out.png", "--set", "102=1"},
     2,
     "no parameter with index 102"},
    {"BadHexColour",
     {"render", "@in.png", "@out.png", "--set", "Color[1]=#GG0000"},
     2,
     "bad colour '#GG0000'"},
    {"BadFloatColour",
     {"render", "@in.png", "@out.png", "--set", "Color[1]=1,2"},
     2,
     "r,g,b or r,g,b,a"},
    {"SliderAboveRange",
     {"render", "@in.png", "@out.png", "--set", "Enabled Color Num=101"},
     2,
     "between 0 and 100"},
    {"SliderBelowRange",
     {"render", "@in.png", "@out.png", "--set", "1=-1"},
     2,
     "between 0 and 100"},
    {"NoAssignment", {"render", "@in.png", "@out.png", "--set", "Color[1]"}, 2, "PARAM=VALUE"},
    {"FloatIntoPng", {"render", "@f.exr", "@out.png"}, 2, "PNG cannot hold a 32-bit float render"},
    {"EightBitIntoExr", {"render", "@in.png", "@o.exr"}, 2, "OpenEXR cannot hold a 8-bit"},
    {"OneImageIntoAPattern",
     {"render", "@in.png", "@o.####.png"},
     2,
     "is a frame pattern but INPUT"},
    {"OneImageIntoAPrintfPattern",
     {"render", "@in.png", "@o.%04d.png"},
     2,
     "for one frame give OUTPUT a file name ("},
    {"HoldThatIsNotANumber",
     {"render", "@in.png", "@o.png", "--key", "#C8C8C8C8"},
     2,
     "PFHOST_HOLD_AFTER_FRAMES takes a whole number from 1, not 'soon'",
     {{"PFHOST_HOLD_AFTER_FRAMES", "soon"}}},
    {"OutputIsInput", {"render", "@in.png", "@in.png"}, 2, "is an input file"},
    {"OutputIsInputByAnotherName", {"render", "@in.png", "@./in.png"}, 2, "is an input file"},
    {"MissingInput", {"render", "@nope.png", "@out.png"}, 2, "does not exist"},
    {"NotAnImage", {"render", "@garbage.png", "@out.png"}, 2, "cannot read"},
    {"UnknownOutputFormat", {"render", "@in.png", "@out.xyz"}, 2, "unknown image format"},
    {"OutputWithoutAlpha", {"render", "@in.png", "@out.jpg"}, 2, "not supported for output"},
    {"OutputFolderIsAFile", {"render", "@in.png", "@in.png/out.png"}, 2, "is not a folder"},
    {"LegacyAtFloat", {"render", "@f.exr", "@o.exr", "--legacy"}, 2, "--legacy"},
    {"OutTypeThePngCannotHold",
     {"render", "@in.png", "@o.png", "--out-type", "half"},
     2,
     "PNG cannot hold half"},
    {"OutTypeTheExrCannotHold",
     {"render", "@f.exr", "@o.exr", "--out-type", "uint16"},
     2,
     "OpenEXR cannot hold uint16"},
    {"UnknownOutType",
     {"render", "@in.png", "@o.png", "--out-type", "int8"},
     2,
     "--out-type takes"},
    {"UnknownLayer", {"render", "@f.exr", "@o.exr", "--layer", "id"}, 2, "no layer named id"},
    {"LayersOfAMissingFile", {"layers", "@nope.exr"}, 2, "does not exist"},
    {"LegacyDepth32", {"render", "@in.png", "@o.exr", "--legacy", "--depth", "32"}, 2, "--legacy"},
    {"BadDepth", {"render", "@in.png", "@out.png", "--depth", "12"}, 2, "--depth"},
    {"MissingOutputArgument", {"render", "@in.png"}, 2, "OUTPUT"},
    {"UnknownEffect",
     {"render", "@in.png", "@out.png", "--effect", "Nope"},
     2,
     "no effect named \"Nope\""},
    {"BadProject", {"render", "@in.png", "@out.png", "--project", "@bad.json"}, 2, "bad colour"},
    {"ProjectWithNulByte",
     {"render", "@in.png", "@out.png", "--project", "@nul.json"},
     2,
     "holds a NUL byte at byte 38; a project is JSON text"},
    {"KeyframeTimeFarOut",
     {"render", "@in.png", "@out.png", "--project", "@far.json"},
     2,
     "keyframe time 1e+308 s is beyond the time limit of"},
    // 24 fps counts 99984 units a second: 21478.27... s fit in 32 bits.
    {"KeyframeTimeJustOut",
     {"render", "@in.png", "@out.png", "--project", "@near.json"},
     2,
     "keyframe time -30000 s is beyond the time limit of 21478.2"},
    {"MissingProject",
     {"render", "@in.png", "@out.png", "--project", "@none.json"},
     2,
     "cannot read project"},
    {"FramesWithoutPattern",
     {"render", "@in.png", "@out.png", "--frames", "1-2"},
     2,
     "frame number field"},
    {"PatternWithNoFrameOnDisk", {"render", "@none.#.png", "@o.#.png"}, 2, "--frames"},
    {"TooManyFrames",
     {"render", "@seq.#.png", "@o.#.png", "--frames", "1-999999999"},
     2,
     "more than 1000000 frames"},
    {"EmptyFrameSetItem",
     {"render", "@seq.#.png", "@o.#.png", "--frames", "1,,2"},
     2,
     "empty item"},
    {"SaveProjectFolderMissing",
     {"render", "@in.png", "@out.png", "--save-project", "@nofolder/p.json"},
     2,
     "does not exist"},
    {"OutputNotAPattern",
     {"render", "@seq.#.png", "@o.png", "--frames", "1-2"},
     2,
     "OUTPUT must be a pattern"},
    {"MissingFrame",
     {"render", "@seq.#.png", "@o.#.png", "--frames", "1-4"},
     2,
     "input frame 3 is missing"},
    {"BadFrameRange", {"render", "@seq.#.png", "@o.#.png", "--frames", "4-1"}, 2, "FIRST-LAST"},
    {"TimeWithFrames",
     {"render", "@seq.#.png", "@o.#.png", "--frames", "1-2", "--time", "1"},
     2,
     "--time"},
    {"NoCommand", {}, 2, "pfhost"},
    {"ModuleError",
     {"render", "@in.png", "@out.png"},
     1,
     "returned 4 (PF_Err_OUT_OF_MEMORY)",
     {{"PFHOST_INJECT_ERROR", "iterate:1:4"}}},
    {"ModuleErrorInCheckout",
     {"render", "@in.png", "@out.png", "--legacy"},
     1,
     "returned 512 (PF_Err_INTERNAL_STRUCT_DAMAGED)",
     {{"PFHOST_INJECT_ERROR", "PF_GetFloatingPointColorFromColorDef:1:512"}}},
    {"ModuleErrorInSequence",
     {"render", "@seq.#.png", "@o.#.png", "--frames", "1-2"},
     1,
     "frame 1",
     {{"PFHOST_INJECT_ERROR", "iterate:0:513"}}},
    // Faults count from the module's global setup on.
    {"FirstAddParamFails",
     {"render", "@in.png", "@out.png"},
     1,
     "failed parameter setup: PF_Cmd_PARAMS_SETUP returned 4 (PF_Err_OUT_OF_MEMORY)",
     {{"PFHOST_INJECT_ERROR", "add_param:1:4"}}},
    {"LastAddParamFails",
     {"render", "@in.png", "@out.png"},
     1,
     "PF_Cmd_PARAMS_SETUP returned 513 (PF_Err_INVALID_INDEX)",
     {{"PFHOST_INJECT_ERROR", "add_param:101:513"}}},
    {"AddParamFailsForInfo",
     {"info"},
     1,
     "PF_Cmd_PARAMS_SETUP returned 4 (PF_Err_OUT_OF_MEMORY)",
     {{"PFHOST_INJECT_ERROR", "add_param:0:4"}}},
    // A name the host could not copy is refused by add_param, not kept as a
    // slot without a name.
    {"SliderNameCopyFails",
     {"render", "@in.png", "@out.png"},
     1,
     "PF_Cmd_PARAMS_SETUP returned 516 (PF_Err_BAD_CALLBACK_PARAM)",
     {{"PFHOST_INJECT_ERROR", "strcpy:1:4"}}},
    {"ColorNameCopyFails",
     {"render", "@in.png", "@out.png", "--key", "#C8C8C8C8"},
     1,
     "PF_Cmd_PARAMS_SETUP returned 516 (PF_Err_BAD_CALLBACK_PARAM)",
     {{"PFHOST_INJECT_ERROR", "strcpy:2:4"}}},
    {"SuiteForRegistrationFails",
     {"render", "@in.png", "@out.png"},
     1,
     "failed global setup: PF_Cmd_GLOBAL_SETUP returned 512 (PF_Err_INTERNAL_STRUCT_DAMAGED)",
     {{"PFHOST_INJECT_ERROR", "AcquireSuite:1:4"}}},
    {"GlobalSetupCommandFails",
     {"render", "@in.png", "@out.png"},
     1,
     "failed global setup: PF_Cmd_GLOBAL_SETUP returned 4 (PF_Err_OUT_OF_MEMORY)",
     {{"PFHOST_INJECT_ERROR", "command:1:4"}}},
    {"RenderCommandFails",
     {"render", "@in.png", "@out.png", "--legacy"},
     1,
     "PF_Cmd_RENDER returned -7 (error -7)",
     {{"PFHOST_INJECT_ERROR", "command:3:-7"}}},
    {"InjectedOperationMisspelt",
     {"render", "@in.png", "@out.png"},
     2,
     "no host operation is named 'iterat'; the operations are command, AcquireSuite, "
     "ReleaseSuite, add_param",
     {{"PFHOST_INJECT_ERROR", "iterat:1:4"}}},
    {"InjectedCountBeyondInt",
     {"render", "@in.png", "@out.png"},
     2,
     "NTH must be a whole number from 0 (every call) to 2147483647",
     {{"PFHOST_INJECT_ERROR", "iterate:4294967297:4"}}},
    {"InjectedCountNotWhole",
     {"render", "@in.png", "@out.png"},
     2,
     "NTH must be a whole number",
     {{"PFHOST_INJECT_ERROR", "iterate:1.5:4"}}},
    {"InjectedCountNegative",
     {"render", "@in.png", "@out.png"},
     2,
     "NTH must be a whole number",
     {{"PFHOST_INJECT_ERROR", "iterate:-1:4"}}},
    {"InjectedCodeBeyondInt",
     {"render", "@in.png", "@out.png"},
     2,
     "CODE must be a whole number from -2147483648 to 2147483647",
     {{"PFHOST_INJECT_ERROR", "iterate:1:2147483648"}}},
    {"InjectedWithoutCode",
     {"render", "@in.png", "@out.png"},
     2,
     "PFHOST_INJECT_ERROR takes OP:NTH:CODE",
     {{"PFHOST_INJECT_ERROR", "iterate:1"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase> &p) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and made of letters and digits.
                             return std::string(p.param.name);
                         });

// The module carries on when its registration fails (it then hands the host
// the id the host left it), so the render is the one without the fault.
TEST_F(CliTest, AFailedRegistrationLeavesTheRenderAsItWas) {
    Pixels<std::uint8_t> p8;
    p8.width = 4;
    p8.height = 2;
    // Pixels 0, 2, 5 and 7 are opaque red and match the key; the other four do not.
    p8.data = {255, 0, 0, 255, 1,   2, 3, 4,   255, 0, 0, 255, 9,   9, 9, 9,
               5,   6, 7, 8,   255, 0, 0, 255, 0,   0, 0, 0,   255, 0, 0, 255};
    WriteFile(dir / "in.png", p8, TypeDesc::UINT8);
    const std::vector<std::string> keys = SetArgs({HexKey("#FF0000")});
    ASSERT_EQ(RunPfhost(Concat({"render", dir / "in.png", dir / "plain.png"}, keys)).code, 0);
    RunResult r = RunPfhost(Concat({"render", dir / "in.png", dir / "faulted.png"}, keys),
                            {{"PFHOST_INJECT_ERROR", "AEGP_RegisterWithAEGP:1:4"}});
    // Only the registration call fails here, and the command must still succeed. This differs from
    // the case SuiteForRegistrationFails, where the suite cannot be acquired and global setup
    // fails.
    ASSERT_EQ(r.code, 0) << r.err;
    const auto plain = ReadFile<std::uint8_t>(dir / "plain.png");
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / "faulted.png").data, plain.data);
    // Counts non-zero alphas in the run without a fault. It shows that the keying worked there, so
    // the comparison above is not between two pictures that are both blank.
    std::size_t kept = 0;
    for (std::size_t i = 3; i < plain.data.size(); i += 4) kept += plain.data[i] != 0;
    EXPECT_EQ(kept, 4u);
}

// ---- list and info ---------------------------------------------------------

TEST_F(CliTest, ListShowsTheModuleAndRejectedFiles) {
    std::filesystem::create_directory(dir.path() / "plugins");
    // A text file with a module's extension: it must be listed as rejected, with a reason, while
    // the command still ends with 0.
    WriteText(dir / "plugins/Broken.so", "not a module");
    RunResult r = RunPfhost({"list", "--plugins", dir / "plugins"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The folder passed in holds only Broken.so, yet the real module is expected too, so --plugins
    // adds to the places searched. The version v0.83 is major 0, then minor 8 and bug 3 written
    // together; it has to change here when the version header changes.
    for (const char *s : {"Solvane", "Pelisk Plug-ins", "Pelisk Solvane", "v0.83", "Solvane.so",
                          "rejected: ", "Broken.so"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;

    // The same folder through the environment.
    r = RunPfhost({"list", "--json"},
                  {{"PFHOST_PLUGIN_PATH", "/no/such/folder:" + (dir / "plugins")}});
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    // The search path starts with a folder that does not exist. It must be passed over: one
    // module, one rejected file and exit code 0 are still expected.
    ASSERT_EQ(j["modules"].size(), 1u);
    EXPECT_EQ(j["modules"][0]["match_name"], "Pelisk Solvane");
    EXPECT_EQ(j["modules"][0]["version"], "v0.83");
    EXPECT_EQ(j["modules"][0]["category"], "Pelisk Plug-ins");
    ASSERT_EQ(j["rejected"].size(), 1u);
    EXPECT_NE(j["rejected"][0]["file"].get<std::string>().find("Broken.so"), std::string::npos);
    EXPECT_FALSE(j["rejected"][0]["reason"].get<std::string>().empty());
}

TEST_F(CliTest, InfoShowsExactlyTheColorSlotsInUse) {
    // Runs info with different slider values. Without arguments one colour slot is shown, which
    // fixes the slider's default at 1; 0 and 100 are the ends of its range.
    struct Case {
        std::vector<std::string> extra;
        int shown;  // colour slots shown
    } cases[] = {{{}, 1},
                 {{"--set", "Enabled Color Num=0"}, 0},
                 {{"--set", "1=37"}, 37},
                 {{"--set", "1=100"}, 100}};
    for (const auto &c : cases) {
        RunResult r = RunPfhost(Concat({"info", "--json"}, c.extra));
        ASSERT_EQ(r.code, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["match_name"], "Pelisk Solvane");
        EXPECT_EQ(j["version"], "v0.83");
        // The same flag values as in the version header, written out as numbers so that an
        // accidental change of a flag there fails here.
        EXPECT_EQ(j["out_flags"], 0x02000040);
        EXPECT_EQ(j["out_flags2"], 0x1400);
        // With start position 0, rfind can only match at the beginning, so a result of 0 means
        // that the text starts with this string.
        EXPECT_EQ(j["about"][0].get<std::string>().rfind("Solvane v0.83", 0), 0u);
        ASSERT_EQ(j["params"].size(), 101u);
        EXPECT_EQ(j["params"][0]["name"], "Enabled Color Num");
        EXPECT_EQ(j["params"][0]["type"], "slider");
        EXPECT_EQ(j["params"][0]["min"], 0);
        EXPECT_EQ(j["params"][0]["max"], 100);
        // The JSON array counts from 0 and parameter indexes from 1, with the slider first.
        // Color[1] is therefore array element 1 with index 2, and Color[100] is element 100 with
        // index 101. All the slots share the name Color, which is why the bare name is refused as
        // ambiguous in the error cases.
        for (int i = 1; i <= 100; ++i) {
            const auto &p = j["params"][static_cast<std::size_t>(i)];
            ASSERT_EQ(p["index"], i + 1);
            ASSERT_EQ(p["id"], i + 1);
            ASSERT_EQ(p["name"], "Color");
            ASSERT_EQ(p["shown"], i <= c.shown) << "slot " << i << " with " << c.shown;
        }
    }
    // The text lists the parameters shown (the slider and Color[1]) unless
    // --all asks for every one; Color[2] is set but hidden.
    auto rows = [](const std::string &out, const char *end) {
        std::size_t n = 0;
        // Counts matches; moving one character on after each hit keeps the search from finding the
        // same place again. The newline in the search text limits the count to row ends, so the
        // word shown inside the heading is not counted.
        for (std::size_t at = 0; (at = out.find(end, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    RunResult r = RunPfhost({"info", "--effect", "Solvane", "--set", "Color[2]=1.5,0,-0.01,1"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *s :
         {"v0.83", "0x02000040", "DEEP_COLOR_AWARE", "SUPPORTS_SMART_RENDER", "Enabled Color Num",
          "0..100", "parameters (101, 2 shown; --all lists the 99 hidden too):"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // The slider is still at 1, so the value given to Color[2] is accepted but its row must not
    // appear.
    EXPECT_EQ(r.out.find("1.5,0,-0.01,1"), std::string::npos) << r.out;
    EXPECT_EQ(rows(r.out, "shown\n"), 2u) << r.out;
    EXPECT_EQ(rows(r.out, "hidden\n"), 0u) << r.out;
    RunResult all =
        RunPfhost({"info", "--effect", "Solvane", "--set", "Color[2]=1.5,0,-0.01,1", "--all"});
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_NE(all.out.find("parameters (101):"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("1.5,0,-0.01,1"), std::string::npos) << all.out;
    // With --all the rows add up to the whole list: 2 shown and 99 hidden make 101.
    EXPECT_EQ(rows(all.out, "shown\n"), 2u) << all.out;
    EXPECT_EQ(rows(all.out, "hidden\n"), 99u) << all.out;
}

}  // namespace
}  // namespace clitest
