// Colour syntax at each depth, colour tables, the host's copy of the keep
// rule's equality (checked against the built module's own renders), nearest
// present colours and key list files.
#include "FloatBits.h"
#include "errors.h"
#include "image/pixel_convert.h"
#include "keys/color_count.h"
#include "keys/color_syntax.h"
#include "keys/key_list.h"

#include <gtest/gtest.h>
#include <pfhost/host.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <tuple>

namespace cli {
namespace {

using floatbits::Bits;
using floatbits::ExpectSameFloats;

Color Parsed(const std::string &text) {
    std::string why;
    auto c = ParseColor(text, &why);
    EXPECT_TRUE(c) << text << ": " << why;
    return c.value_or(Color{});
}

// ---- syntax -----------------------------------------------------------------

TEST(ColorForms, SixteenBitFileLevelsMapAsFilesAreRead) {
    struct Case {
        const char *text;
        std::uint16_t file[4];  // r, g, b, a file levels
    } cases[] = {
        {"#FFFF00000000", {65535, 0, 0, 65535}},
        {"#8000400000010002", {0x8000, 0x4000, 1, 2}},
        {"#e6e619194b4b", {0xE6E6, 0x1919, 0x4B4B, 65535}},
        {"#0000000000000000", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Color got = Parsed(c.text);
        const float want[4] = {
            File16ToHost(c.file[0]) / 32768.0f, File16ToHost(c.file[1]) / 32768.0f,
            File16ToHost(c.file[2]) / 32768.0f, File16ToHost(c.file[3]) / 32768.0f};
        ExpectSameFloats(got, Color{want[3], want[0], want[1], want[2]});
        // What the module compares at 16 bits is the level the file reads as.
        EXPECT_EQ(KeyLevel16(got.red), File16ToHost(c.file[0]));
        EXPECT_EQ(KeyLevel16(got.alpha), File16ToHost(c.file[3]));
    }
}

TEST(ColorForms, ErrorsShowTheAcceptedForms) {
    struct Case {
        const char *text;
        const char *says;
    } cases[] = {
        {"#FFF", "not 3"},
        {"#FFFFFFFFFF", "not 10"},
        {"#GG0000", "'G'"},
        {"red", "'red'"},
        {"1,2", "2 numbers"},
        {"1,2,3,4,5", "5 numbers"},
        {"0x1p3,0,0", "'0x1p3'"},
        // Hex levels without their '#' are told how to write them.
        {"E6194B", "for hex levels write #E6194B"},
        {"42d4f480", "write #42d4f480"},
        {"", "no colour"},
        {"#FFFFFFFFFFFFFFFFF", "17"},
        {"230 25 75", "'230 25 75'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(ParseColor(c.text, &why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_NE(why.find(kColorFormsShort), std::string::npos) << why;
    }
}

// Every stored value, printed and read back, is a key that keeps exactly
// that value: checked over every 8-bit and every 16-bit level of a channel.
TEST(ColorForms, PrintedPixelsReadBackToKeysOfThemselves) {
    for (int v = 0; v <= 255; ++v) {
        const auto c = static_cast<A_u_char>(v);
        const PF_Pixel8 p{static_cast<A_u_char>(255 - v), c, static_cast<A_u_char>(v / 2),
                          static_cast<A_u_char>(v ^ 0x5A)};
        const std::string text = FormatPixel(p);
        ASSERT_EQ(text.size(), 9u) << text;
        const Color key = Parsed(text);
        ExpectSameFloats(key, KeyFor(p));
        ASSERT_TRUE(Keeps(key, p)) << text;
        // The next level is not kept: the printed form names one value.
        PF_Pixel8 q = p;
        q.red = static_cast<A_u_char>(q.red + 1);
        EXPECT_FALSE(Keeps(key, q)) << text;
    }
    for (int v = 0; v <= 65535; ++v) {
        const auto h = static_cast<A_u_short>(v);
        const PF_Pixel16 p{static_cast<A_u_short>(v % 32769), static_cast<A_u_short>(v / 2), h,
                           static_cast<A_u_short>(32768 - v / 2)};
        const std::string text = FormatPixel(p);
        const Color key = Parsed(text);
        ExpectSameFloats(key, KeyFor(p));
        ASSERT_TRUE(Keeps(key, p)) << text << " for level " << v;
        if (v <= 32768) {
            EXPECT_EQ(text.size(), 17u) << text;
        }
    }
    const float f = std::numeric_limits<float>::denorm_min();
    for (const PF_PixelFloat &p :
         {PF_PixelFloat{1.0f, 0.90185546875f, 0.0980224609375f, 0.294189453125f},
          PF_PixelFloat{0.5f, 1.5f, -0.01f, 4.0f}, PF_PixelFloat{1.0f, -0.0f, f, 1e30f},
          PF_PixelFloat{128 / 255.0f, 230 / 255.0f, 25 / 255.0f, 75 / 255.0f}}) {
        const std::string text = FormatPixel(p);
        SCOPED_TRACE(text);
        ExpectSameFloats(Parsed(text), KeyFor(p));
        EXPECT_TRUE(Keeps(Parsed(text), p));
    }
    EXPECT_EQ(FormatPixel(PF_Pixel8{128, 0xE6, 0x19, 0x4B}), "#E6194B80");
    EXPECT_EQ(FormatPixel(PF_Pixel16{32768, 32768, 0, 16384}), "#FFFF00008000FFFF");
    EXPECT_EQ(FormatPixel(PF_PixelFloat{1.0f, 0.90185546875f, 0.5f, 0.0f}), "0.90185547,0.5,0,1");
}

TEST(ColorForms, FloatsThatLookLikeEightBitLevels) {
    struct Case {
        Color c;           // alpha, red, green, blue
        const char *want;  // nullptr: not a lookalike
    } cases[] = {
        {{1.0f, 230.0f, 25.0f, 75.0f}, "#E6194B"},
        {{128.0f, 230.0f, 25.0f, 75.0f}, "#E6194B80"},
        {{0.5f, 255.0f, 0.0f, 0.0f}, "#FF000080"},
        {{1.0f, 1.0f, 0.0f, 1.0f}, nullptr},    // a float colour
        {{1.0f, 2.5f, 0.0f, 0.0f}, nullptr},    // not whole
        {{1.0f, 256.0f, 0.0f, 0.0f}, nullptr},  // not a level
        {{1.0f, 1.5f, 0.0f, -0.01f}, nullptr},
    };
    for (const auto &c : cases) {
        auto got = EightBitLookalike(c.c);
        if (c.want) {
            ASSERT_TRUE(got) << c.want;
            EXPECT_EQ(*got, c.want);
        } else {
            EXPECT_FALSE(got) << *got;
        }
    }
}

// ---- the keep rule's equality ----------------------------------------------

TEST(KeyEquality, LevelsOfTheRule) {
    struct Case {
        float v;
        int level8, level16;
    } cases[] = {
        {0.0f, 0, 0},
        {0.25f, 64, 8192},
        {0.5f, 128, 16384},
        {127 / 255.0f, 127, 16320},
        {128 / 255.0f, 128, 16448},
        {0.998f, 254, 32702},
        {0.999f, 255, 32735},
        {1.0f, 255, 32768},
        {1.5f, 127, 49152},
        {2.0f, 254, 0},
        {-0.01f, 254, 65209},
        {0.50392157f, 129, 16513},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},  // low bits of the lowest int
        {1e20f, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(KeyLevel8(c.v), c.level8);
        EXPECT_EQ(KeyLevel16(c.v), c.level16);
    }
    const float tol = kFloatKeyTolerance;
    EXPECT_TRUE(FloatChannelKeys(0.50009f, 0.5f));
    EXPECT_FALSE(FloatChannelKeys(0.5001f, 0.5f));  // 0.00010001659 in single precision
    EXPECT_TRUE(FloatChannelKeys(tol, 0.0f));
    EXPECT_FALSE(FloatChannelKeys(0.00010001f, 0.0f));
    EXPECT_TRUE(FloatChannelKeys(std::numeric_limits<float>::quiet_NaN(), 0.3f));
}

// A world of pixels on and around a set of keys, with runs and noise.
template <class P>
pfhost::World WorldAround(const std::vector<P> &centres, A_long w, A_long h, unsigned seed,
                          A_long rowbytes = 0) {
    pfhost::Depth d = sizeof(P) == 4 ? pfhost::Depth::k8
                                     : (sizeof(P) == 8 ? pfhost::Depth::k16 : pfhost::Depth::k32);
    pfhost::World world(d, w, h, rowbytes);
    std::mt19937 rng(seed);
    for (A_long y = 0; y < h; ++y) {
        P *row = world.Row<P>(y);
        for (A_long x = 0; x < w; ++x) {
            P p = centres[rng() % centres.size()];
            const unsigned kind = rng() % 8;
            if constexpr (sizeof(P) == 16) {
                const float offsets[] = {0.0f, 1e-4f, -1e-4f, 1.0001e-4f, 3e-5f, -2e-4f, 0.5f};
                const float o = offsets[rng() % 7];
                float *chan[] = {&p.alpha, &p.red, &p.green, &p.blue};
                if (kind < 4) *chan[rng() % 4] += o;
            } else {
                using C = decltype(p.red);
                C *chan[] = {&p.alpha, &p.red, &p.green, &p.blue};
                if (kind < 3) *chan[rng() % 4] = static_cast<C>(*chan[rng() % 4] + 1);
            }
            // Runs: most pixels repeat their left neighbour.
            if (x > 0 && kind >= 5) p = row[x - 1];
            row[x] = p;
        }
    }
    return world;
}

// An independent count: every pixel against every key.
template <class P>
std::vector<std::uint64_t> PlainPerKey(const pfhost::World &world, const std::vector<Color> &keys) {
    std::vector<std::uint64_t> n(keys.size(), 0);
    for (A_long y = 0; y < world.height(); ++y)
        for (A_long x = 0; x < world.width(); ++x)
            for (std::size_t k = 0; k < keys.size(); ++k)
                n[k] += Keeps(keys[k], world.At<P>(x, y)) ? 1 : 0;
    return n;
}

// The counter's CountRows over rows [from, to) of a world, `rows` at a time, summed.
std::vector<std::uint64_t> SummedByRows(const KeyCounter &counter, const pfhost::World &world,
                                        A_long from, A_long to, A_long rows) {
    std::vector<std::uint64_t> sum(counter.keys().size(), 0);
    for (A_long y = from; y < to; y += rows) {
        const std::vector<std::uint64_t> part = counter.CountRows(world, y, y + rows);
        for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += part[k];
    }
    return sum;
}

// The built module keys the same worlds, one key at a time: its kept pixels
// must be the ones the host-side test says each key keeps.
class AgainstTheModule : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto info = pfhost::ReadModuleInfo(SOLVANE_MODULE_PATH, &error);
        ASSERT_TRUE(info) << error;
        host_ = std::make_unique<pfhost::Host>(pfhost::HostOptions{.threads = 2});
        ASSERT_TRUE(host_->Load(*info).ok());
        ASSERT_TRUE(host_->GlobalSetup().ok());
        ASSERT_TRUE(host_->ParamsSetup().ok());
    }

    // What the module kept with these keys enabled: the output's pixels with
    // a non-zero alpha (no key here has a level-0 alpha).
    std::uint64_t ModuleKept(const pfhost::World &input, const std::vector<Color> &keys) {
        host_->project().SetSlider(1, static_cast<double>(keys.size()));
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const Color &c = keys[k];
            host_->project().SetColor(static_cast<PF_ParamIndex>(2 + k),
                                      PF_PixelFloat{c.alpha, c.red, c.green, c.blue});
        }
        pfhost::RenderResult r = host_->SmartRender(input);
        EXPECT_TRUE(r.ok()) << r.message;
        return CountNonZeroAlpha(r.output);
    }

    template <class P>
    void Check(const std::vector<P> &pixels, const std::vector<Color> &keys) {
        const pfhost::World input = WorldAround(pixels, 97, 61, 7, 0);
        const std::vector<std::uint64_t> plain = PlainPerKey<P>(input, keys);
        KeyCounter counter(keys, input.depth());
        ASSERT_FALSE(counter.CountsInput());
        // Counted from the input and, as the command does, from the output.
        EXPECT_EQ(counter.Count(input), plain);
        host_->project().SetSlider(1, 0);
        std::uint64_t kept_total = 0;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            SCOPED_TRACE(FormatColor(keys[k]));
            const std::uint64_t kept = ModuleKept(input, {keys[k]});
            EXPECT_EQ(kept, plain[k]);
            kept_total += kept;
        }
        EXPECT_GT(kept_total, 0u);  // the world holds pixels the keys keep
        host_->project().SetSlider(1, static_cast<double>(keys.size()));
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const Color &c = keys[k];
            host_->project().SetColor(static_cast<PF_ParamIndex>(2 + k),
                                      PF_PixelFloat{c.alpha, c.red, c.green, c.blue});
        }
        pfhost::RenderResult all = host_->SmartRender(input);
        ASSERT_TRUE(all.ok());
        std::uint64_t nonzero = 0;
        EXPECT_EQ(counter.Count(all.output, &nonzero), plain);
        EXPECT_EQ(nonzero, CountNonZeroAlpha(all.output));
        // Counted a few rows at a time (in float, a colour table per chunk),
        // the same in sum.
        EXPECT_EQ(SummedByRows(counter, all.output, 0, all.output.height(), 5), plain);
    }

    std::unique_ptr<pfhost::Host> host_;
};

TEST_F(AgainstTheModule, EightBit) {
    // Keys at, between and beyond levels, some wrapping.
    std::vector<Color> keys = {Parsed("#E6194B"),
                               Parsed("#42D4F480"),
                               {1.0f, 1.5f, 0.0f, -0.01f},
                               {0.50392157f, 0.5f, 127 / 255.0f, 0.998f}};
    std::vector<PF_Pixel8> pixels;
    for (const auto &k : keys)
        pixels.push_back(
            {KeyLevel8(k.alpha), KeyLevel8(k.red), KeyLevel8(k.green), KeyLevel8(k.blue)});
    pixels.push_back({255, 1, 2, 3});
    Check(pixels, keys);
}

TEST_F(AgainstTheModule, SixteenBit) {
    std::vector<Color> keys = {Parsed("#E6E619194B4B"),
                               Parsed("#0001000200038000"),
                               {1.0f, 2.0f, 0.25f, 0.999f},
                               {0.7f, 128 / 255.0f, 0.5f, 0.0f}};
    std::vector<PF_Pixel16> pixels;
    for (const auto &k : keys)
        pixels.push_back(
            {KeyLevel16(k.alpha), KeyLevel16(k.red), KeyLevel16(k.green), KeyLevel16(k.blue)});
    Check(pixels, keys);
}

TEST_F(AgainstTheModule, FloatWithinTheTolerance) {
    // Two keys closer than twice the tolerance: some pixels are kept by both.
    std::vector<Color> keys = {{1.0f, 0.5f, 0.5f, 0.5f},
                               {1.0f, 0.5f, 0.50015f, 0.5f},
                               {1.0f, 0.90196079f, 0.098039217f, 0.29411766f},
                               {0.25f, 4.0f, 2.5f, -0.01f}};
    std::vector<PF_PixelFloat> pixels;
    for (const auto &k : keys) pixels.push_back({k.alpha, k.red, k.green, k.blue});
    pixels.push_back({1.0f, 0.90185546875f, 0.0980224609375f, 0.294189453125f});  // a half
    Check(pixels, keys);
}

// ---- colour tables -----------------------------------------------------------

template <class P>
std::map<std::vector<std::uint8_t>, std::uint64_t> PlainTable(const pfhost::World &w,
                                                              const Region &r, bool nonzero) {
    std::map<std::vector<std::uint8_t>, std::uint64_t> m;
    for (A_long y = r.y; y < r.y + r.height; ++y)
        for (A_long x = r.x; x < r.x + r.width; ++x) {
            const P &p = w.At<P>(x, y);
            if (nonzero && p.alpha == 0) continue;
            const auto *b = reinterpret_cast<const std::uint8_t *>(&p);
            ++m[std::vector<std::uint8_t>(b, b + sizeof p)];
        }
    return m;
}

template <class P>
void CheckTable(const pfhost::World &w, const Region &r, bool nonzero) {
    ColorTable<P> t;
    t.AddWorld(w, r, nonzero);
    const auto plain = PlainTable<P>(w, r, nonzero);
    ASSERT_EQ(t.distinct(), plain.size());
    std::uint64_t total = 0;
    for (const auto &e : t.Entries()) {
        const auto *b = reinterpret_cast<const std::uint8_t *>(&e.pixel);
        auto it = plain.find(std::vector<std::uint8_t>(b, b + sizeof e.pixel));
        ASSERT_NE(it, plain.end());
        EXPECT_EQ(e.count, it->second);
        EXPECT_EQ(t.Count(e.pixel), e.count);
        total += e.count;
    }
    EXPECT_EQ(t.total(), total);
    const auto sorted = t.MostFrequent();
    for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i - 1].count, sorted[i].count);
}

TEST(ColorTables, AgreeWithAPlainCount) {
    // Enough distinct colours to make the table grow, rows of odd widths so
    // that blocks end mid-row, padded rows, regions, and the alpha filter.
    std::vector<PF_Pixel8> p8;
    std::vector<PF_Pixel16> p16;
    std::vector<PF_PixelFloat> pf;
    for (int i = 0; i < 300; ++i) {
        p8.push_back({static_cast<A_u_char>(i % 3 == 0 ? 0 : 255), static_cast<A_u_char>(i),
                      static_cast<A_u_char>(i / 3), 7});
        p16.push_back({static_cast<A_u_short>(i % 3 == 0 ? 0 : 32768),
                       static_cast<A_u_short>(i * 100), 3, static_cast<A_u_short>(i)});
        pf.push_back({i % 3 == 0 ? (i % 2 ? -0.0f : 0.0f) : 1.0f, static_cast<float>(i) * 0.01f,
                      -0.0f, i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.5f});
    }
    for (bool nonzero : {false, true}) {
        for (const Region &r :
             {Region{0, 0, 203, 37}, Region{5, 3, 1, 30}, Region{17, 0, 100, 1}}) {
            SCOPED_TRACE(testing::Message() << "region " << r.x << "," << r.y << " " << r.width
                                            << "x" << r.height << " nonzero " << nonzero);
            CheckTable<PF_Pixel8>(WorldAround(p8, 203, 37, 1, 203 * 4 + 12), r, nonzero);
            CheckTable<PF_Pixel16>(WorldAround(p16, 203, 37, 2), r, nonzero);
            CheckTable<PF_PixelFloat>(WorldAround(pf, 203, 37, 3), r, nonzero);
        }
    }
}

TEST(ColorTables, OrderAndMerge) {
    ColorTable<PF_Pixel8> a, b;
    a.Add({255, 1, 0, 0}, 5);
    a.Add({255, 0, 0, 9}, 7);
    a.Add({255, 0, 0, 1}, 5);
    b.Add({255, 1, 0, 0}, 3);
    b.Add({0, 0, 0, 0}, 1);
    a.Merge(b);
    const auto order = a.MostFrequent();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(FormatPixel(order[0].pixel), "#010000FF");  // 8
    EXPECT_EQ(order[0].count, 8u);
    EXPECT_EQ(FormatPixel(order[1].pixel), "#000009FF");  // 7
    EXPECT_EQ(FormatPixel(order[2].pixel), "#000001FF");  // 5
    EXPECT_EQ(FormatPixel(order[3].pixel), "#00000000");  // 1
    EXPECT_EQ(a.total(), 21u);
}

// ---- per-key counts ----------------------------------------------------------

TEST(KeyCounting, AlphaZeroKeysAreCountedFromTheInput) {
    const std::vector<Color> keys = {Parsed("#11223300"), Parsed("#112233")};
    KeyCounter counter(keys, pfhost::Depth::k8);
    EXPECT_TRUE(counter.CountsInput());
    pfhost::World in(pfhost::Depth::k8, 4, 1);
    in.At8(0, 0) = {0, 0x11, 0x22, 0x33};
    in.At8(1, 0) = {0, 0x11, 0x22, 0x33};
    in.At8(2, 0) = {255, 0x11, 0x22, 0x33};
    in.At8(3, 0) = {0, 0x11, 0x22, 0x34};
    EXPECT_EQ(counter.Count(in), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_FALSE(KeyCounter({Parsed("#11223301")}, pfhost::Depth::k8).CountsInput());
    EXPECT_TRUE(KeyCounter({Parsed("0,0,0,0.00005")}, pfhost::Depth::k32).CountsInput());
    EXPECT_FALSE(KeyCounter({Parsed("0,0,0,0.0002")}, pfhost::Depth::k32).CountsInput());
}

// At 8 and 16 bits the counter looks up the keys' own colours instead of
// tabling the frame's: it must agree with every pixel tested against every
// key, and with the count from a table of all the colours, on rows narrower
// and wider than its blocks, with repeated keys, keys no pixel has, and
// keys of alpha 0 (which make it count alpha-0 pixels too).
template <class P>
void CheckIntegerKeyCount(const std::vector<P> &centres, const std::vector<Color> &keys) {
    for (const auto &[w, h, rowbytes] : {std::tuple<A_long, A_long, A_long>{1, 5, 0},
                                         {7, 3, 0},
                                         {8, 4, 0},
                                         {9, 9, 0},
                                         {15, 4, 0},
                                         {16, 5, 0},
                                         {17, 6, 0},
                                         {33, 7, 0},
                                         {203, 37, 0},
                                         {203, 11, 203 * static_cast<A_long>(sizeof(P)) + 40}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " rowbytes " << rowbytes);
        pfhost::World world = WorldAround(centres, w, h, static_cast<unsigned>(w * h), rowbytes);
        // Flat runs of 1 to 40 pixels on every other row, ending anywhere in
        // and across the counter's blocks (a cache line of pixels).
        std::mt19937 rng(static_cast<unsigned>(h));
        for (A_long y = 0; y < h; y += 2) {
            P *row = world.Row<P>(y);
            for (A_long x = 0; x < w;) {
                const A_long run = std::min<A_long>(w - x, 1 + static_cast<A_long>(rng() % 40));
                std::fill(row + x, row + x + run, centres[rng() % centres.size()]);
                x += run;
            }
        }
        // Every eighth row, from the second: one colour broken by pixels of
        // alpha 0 of other colours, as a render leaves a kept region with
        // cleared pixels in it.
        for (A_long y = 1; y < h; y += 8) {
            P *row = world.Row<P>(y);
            const P kept = centres[rng() % centres.size()];
            for (A_long x = 0; x < w; ++x) {
                row[x] = kept;
                if (rng() % 3 == 0) {
                    row[x].alpha = 0;
                    row[x].red = static_cast<decltype(row[x].red)>(rng());
                }
            }
        }
        KeyCounter counter(keys, world.depth());
        std::uint64_t nonzero = 0;
        const std::vector<std::uint64_t> counted = counter.Count(world, &nonzero);
        EXPECT_EQ(counted, PlainPerKey<P>(world, keys));
        EXPECT_EQ(nonzero, CountNonZeroAlpha(world));
        ColorTable<P> table;
        table.AddWorld(world, !counter.CountsInput());
        EXPECT_EQ(counted, counter.CountTable(table));
        // Counted a few rows at a time, the same; rows outside the world count nothing.
        EXPECT_EQ(SummedByRows(counter, world, -2, h + 2, 3), counted);
        if (w * h > 1000) {  // the keys are the world's colours: most keep something
            EXPECT_GT(std::count_if(counted.begin(), counted.end(), [](auto n) { return n > 0; }),
                      static_cast<std::ptrdiff_t>(keys.size() / 2));
        }
    }
}

TEST(KeyCounting, IntegerKeysAgreeWithThePlainCount) {
    std::vector<PF_Pixel8> p8;
    std::vector<PF_Pixel16> p16;
    std::vector<Color> keys, with_alpha_zero;
    for (int i = 0; i < 300; ++i) {
        const A_u_char a = i % 3 == 0 ? 0 : 255;
        p8.push_back({a, static_cast<A_u_char>(i), static_cast<A_u_char>(i / 3), 7});
        p16.push_back({static_cast<A_u_short>(a == 0 ? 0 : 32768), static_cast<A_u_short>(i * 100),
                       3, static_cast<A_u_short>(i)});
    }
    // Keys on every seventh centre of non-zero alpha (as 8-bit levels, which
    // map onto the 16-bit centres only where they coincide), one twice, and
    // one that no pixel has.
    for (int i = 1; i < 300; i += 7)
        if (i % 3 != 0)
            keys.push_back({1.0f, static_cast<float>(i) / 255.0f,
                            static_cast<float>(i / 3) / 255.0f, 7.0f / 255.0f});
    keys.push_back(keys.front());
    keys.push_back(Parsed("#FEFEFE"));
    with_alpha_zero = keys;
    with_alpha_zero.push_back({0.0f, 3.0f / 255.0f, 1.0f / 255.0f, 7.0f / 255.0f});
    std::vector<Color> keys16;
    for (int i = 1; i < 300; i += 5)
        keys16.push_back({i % 3 == 0 ? 0.0f : 1.0f, static_cast<float>(i * 100) / 32768.0f,
                          3.0f / 32768.0f, static_cast<float>(i) / 32768.0f});
    {
        SCOPED_TRACE("8 bits");
        CheckIntegerKeyCount(p8, keys);
    }
    {
        SCOPED_TRACE("8 bits, a key of alpha 0");
        CheckIntegerKeyCount(p8, with_alpha_zero);
    }
    {
        SCOPED_TRACE("16 bits, keys of alpha 0 among them");
        CheckIntegerKeyCount(p16, keys16);
    }
}

// ---- nearest present colours -------------------------------------------------

TEST(NearestPresent, WithinTheWindowNearestFirst) {
    ColorTable<PF_Pixel8> t;
    t.Add({255, 0xE6, 0x19, 0x4B + 1}, 10);     // 1 level off
    t.Add({255, 0xE6 - 3, 0x19, 0x4B}, 500);    // 3 levels off
    t.Add({255, 0xE6 + 1, 0x19 - 1, 0x4B}, 2);  // 1 level off, fewer
    t.Add({255, 0xE6 + 5, 0x19, 0x4B}, 900);    // beyond the window
    const auto near = NearestPresent(t, Parsed("#E6194B"), 10);
    ASSERT_EQ(near.size(), 3u);
    EXPECT_EQ(FormatPixel(near[0].pixel), "#E6194CFF");
    EXPECT_EQ(near[0].distance, 1.0);
    EXPECT_EQ(FormatPixel(near[1].pixel), "#E7184BFF");
    EXPECT_EQ(FormatPixel(near[2].pixel), "#E3194BFF");
    EXPECT_EQ(NearestPresent(t, Parsed("#E6194B"), 1).size(), 1u);

    // The half-float case: an 8-bit key typed for a half EXR.
    ColorTable<PF_PixelFloat> f;
    f.Add({1.0f, 0.90185546875f, 0.0980224609375f, 0.294189453125f}, 42);
    f.Add({1.0f, 0.2f, 0.0980224609375f, 0.294189453125f}, 42);
    const Color key = Parsed("#E6194B");
    EXPECT_FALSE(
        Keeps(key, PF_PixelFloat{1.0f, 0.90185546875f, 0.0980224609375f, 0.294189453125f}));
    const auto nf = NearestPresent(f, key, 3);
    ASSERT_EQ(nf.size(), 1u);
    EXPECT_EQ(FormatPixel(nf[0].pixel), "0.90185547,0.09802246,0.29418945,1");
    EXPECT_TRUE(Keeps(Parsed(FormatPixel(nf[0].pixel)), nf[0].pixel));
}

// ---- key lists ---------------------------------------------------------------

TEST(KeyLists, LinesCommentsAndJson) {
    const auto keys = ParseKeyList(
        "# discs\n"
        "#E6194B   # red disc\n"
        "\n"
        "  #42D4F480\n"
        "0.5, 0.25, 1  # floats\n"
        "#FFFF00000000\r\n"
        "#: a comment too\n",
        "keys.txt");
    ASSERT_EQ(keys.size(), 4u);
    ExpectSameFloats(keys[0].color, Parsed("#E6194B"));
    ExpectSameFloats(keys[1].color, Parsed("#42D4F480"));
    ExpectSameFloats(keys[2].color, Color{1.0f, 0.5f, 0.25f, 1.0f});
    ExpectSameFloats(keys[3].color, Parsed("#FFFF00000000"));
    EXPECT_EQ(keys[2].where, "keys.txt line 5");

    const auto json = ParseKeyList(
        R"({"depth": 8, "colors": [{"color": "#E6194BFF", "count": 3}, {"color": "#000000FF"}]})",
        "c.json");
    ASSERT_EQ(json.size(), 2u);
    ExpectSameFloats(json[0].color, Parsed("#E6194BFF"));
    ASSERT_EQ(ParseKeyList(R"(["#E6194B", "1,0,0"])", "a.json").size(), 2u);

    struct Bad {
        const char *text;
        const char *says;
    } bad[] = {
        {"#E6194B\n#E6194\n", "keys.txt line 2: bad colour '#E6194'"},
        {"#E6194B #42D4F4\n", "one colour per line"},
        {"#E6194B red\n", "one colour per line"},
        {"230 25 75\n", "keys.txt line 1"},
        {R"({"colors": [{"colour": "#FFFFFF"}]})", "colors[0]"},
        {R"({"colours": []})", "pfhost colors --json"},
        {"{", "not valid JSON"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.text);
        try {
            ParseKeyList(b.text, "keys.txt");
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace cli
