// The pixels the module writes, at 8, 16 and 32 bits, through smart render and
// the legacy render command: tables of key/pixel cases with the outcome
// stated, and larger frames checked against the plainly written rule.
#include <pfhost/host.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LiteralRule.h"
#include "ModuleFixture.h"

namespace solvane_bb {
namespace {

// Renders small tables of pixels and larger random frames through the module and compares the
// output with expected pixels. In the tables the expected outcome is written by hand and also
// checked against the reference rule, so a mistake in either shows up apart from a mistake in the
// module. The frames rely on the reference rule alone and add row padding, a partial area and
// several threads. Both kinds set the project's keys and slider first, render once, and build the
// same slot list for the reference. A cleared pixel loses only its alpha; its colours must
// survive.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes alpha first, the order in which the pixel structs are initialised throughout the tables.
PF_PixelFloat K(float a, float r, float g, float b) { return PF_PixelFloat{a, r, g, b}; }

template <class P>
std::string Show(const P &p) {
    std::ostringstream s;
    // The unary plus promotes 8-bit channels to int; without it the stream would print them as
    // characters instead of numbers.
    s << "(" << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ")";
    return s.str();
}

using pfhost::DepthOf;

// The slots as the project holds them: opaque black unless the case sets one.
std::vector<PF_PixelFloat> Slots(const std::vector<std::pair<int, PF_PixelFloat>> &keys) {
    // The black default matters when the count reaches past the slots a case sets. With count 100
    // and only slots 0 and 99 set, an opaque black pixel is still kept by the slots between them.
    std::vector<PF_PixelFloat> slots(kColorCount, K(1.0f, 0.0f, 0.0f, 0.0f));
    for (const auto &[slot, color] : keys) {
        slots[static_cast<std::size_t>(slot)] = color;
    }
    return slots;
}

template <class P>
struct PixelCase {
    const char *what;
    std::optional<double> slider;  // unset: the default the module declared
    // Slots count from 0 and are turned into parameter indices by adding kColorBase, so slot 99 is
    // parameter 101.
    std::vector<std::pair<int, PF_PixelFloat>> keys;
    std::vector<std::pair<P, bool>> pixels;  // pixel, kept
};

// Selects the host command that renders. The legacy command is used at 8 and 16 bits only.
enum class Path { kSmart, kLegacy };

// Fixture shared by the three depths. The pixel type P picks the world's depth, and Check does the
// whole of one case: set up the effect, apply the keys, render, and judge each pixel twice.
template <class P>
class PixelTable : public ModuleTest {
protected:
    void Check(const PixelCase<P> &c, Path path) {
        SCOPED_TRACE(c.what);
        // Parameters must be declared before the slider and colours can be set. The wrapper stops
        // Check if setup fails, since a fatal assertion returns only from the function it is in.
        ASSERT_NO_FATAL_FAILURE(SetUpEffect());
        // An unset slider is left alone so that the module's own declared default takes effect;
        // the reference below then assumes 1, which makes the default itself part of the test.
        if (c.slider) {
            project().SetSlider(kSlider, *c.slider);
        }
        for (const auto &[slot, color] : c.keys) {
            project().SetColor(kColorBase + slot, color);
        }
        const auto n = static_cast<A_long>(c.pixels.size());
        // One column per case pixel and two identical rows, so that the second row also shows
        // whether the module steps to the next row correctly.
        pfhost::World input(DepthOf<P>(), n, 2);
        for (A_long y = 0; y < 2; ++y) {
            for (A_long x = 0; x < n; ++x) {
                input.At<P>(x, y) = c.pixels[static_cast<std::size_t>(x)].first;
            }
        }
        const pfhost::RenderResult r =
            path == Path::kSmart ? host().SmartRender(input) : host().LegacyRender(input);
        ASSERT_TRUE(r.ok()) << r.message;
        const std::vector<PF_PixelFloat> slots = Slots(c.keys);
        // The slider may hold a fraction, while the rule wants a whole count: 2.9 has to act as 2.
        // Counts of -1 and 150 are passed on as they are, so the reference has to cope with them
        // too.
        const long count = static_cast<long>(pfhost::TruncateSlider(c.slider.value_or(1.0)));
        for (A_long y = 0; y < 2; ++y) {
            for (A_long x = 0; x < n; ++x) {
                const auto &[in, kept] = c.pixels[static_cast<std::size_t>(x)];
                const P &out = r.output.At<P>(x, y);
                P expect = in;
                if (!kept) {
                    // In the float case this is +0.0, so an input alpha of -0.0 must come out with
                    // a different sign bit when cleared.
                    expect.alpha = 0;
                }
                // Plain equality would not do here: a NaN channel is unequal to itself, and -0.0
                // equals +0.0.
                EXPECT_TRUE(literal::SameBits(out, expect))
                    << "pixel " << x << " " << Show(in) << " gave " << Show(out) << ", expected "
                    << (kept ? "kept" : "cleared");
                // Does not involve the module. If this fails, either the table or the reference
                // rule is wrong, whatever the render gave.
                EXPECT_TRUE(literal::SameBits(literal::Apply(in, slots, count), expect))
                    << "the table and the reference rule disagree on " << Show(in);
            }
        }
    }
};

// ---- 8 bits

using PixelTable8 = PixelTable<PF_Pixel>;
// Joins the fixture with the case parameter, so that both render commands run over the same 8-bit
// table.
class Table8 : public PixelTable8, public ::testing::WithParamInterface<PixelCase<PF_Pixel>> {};

TEST_P(Table8, SmartRender) { Check(GetParam(), Path::kSmart); }
TEST_P(Table8, LegacyRender) { Check(GetParam(), Path::kLegacy); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Table8,
    ::testing::Values(
        PixelCase<PF_Pixel>{"default key: opaque black",
                            std::nullopt,
                            {},
                            {{{255, 0, 0, 0}, true},
                             {{254, 0, 0, 0}, false},
                             {{255, 0, 0, 1}, false},
                             {{0, 0, 0, 0}, false}}},
        PixelCase<PF_Pixel>{
            "alpha is part of the colour",
            1,
            {{0, K(1, 1, 0, 0)}},
            {{{255, 255, 0, 0}, true}, {{254, 255, 0, 0}, false}, {{255, 254, 0, 0}, false}}},
        PixelCase<PF_Pixel>{"0.5 converts to 128",
                            1,
                            {{0, K(1, 0.5f, 0.5f, 0.5f)}},
                            {{{255, 128, 128, 128}, true},
                             {{255, 127, 128, 128}, false},
                             {{255, 128, 129, 128}, false}}},
        PixelCase<PF_Pixel>{"worked conversions",
                            2,
                            {{0, K(0.25f, 127.0f / 255.0f, 128.0f / 255.0f, 0.998f)},
                             {1, K(0.999f, 1.0f, 0.0f, 0.50392157f)}},
                            {{{64, 127, 128, 254}, true},
                             {{64, 127, 128, 255}, false},
                             {{65, 127, 128, 254}, false},
                             {{255, 255, 0, 129}, true},
                             {{255, 255, 0, 128}, false}}},
        PixelCase<PF_Pixel>{"keys outside 0..1 wrap",
                            1,
                            {{0, K(1, 1.5f, 2.0f, -0.01f)}},
                            {{{255, 127, 254, 254}, true}, {{255, 255, 255, 0}, false}}},
        PixelCase<PF_Pixel>{"NaN key channel compares as 0",
                            1,
                            {{0, K(1, kNaN, 0, 0)}},
                            {{{255, 0, 0, 0}, true}, {{255, 1, 0, 0}, false}}},
        PixelCase<PF_Pixel>{
            "count 0 keys nothing", 0, {}, {{{255, 0, 0, 0}, false}, {{9, 1, 2, 3}, false}}},
        PixelCase<PF_Pixel>{"negative count keys nothing", -1, {}, {{{255, 0, 0, 0}, false}}},
        PixelCase<PF_Pixel>{
            "count 3: slots 0..2 only, duplicates count once",
            3,
            {{0, K(1, 1, 0, 0)}, {1, K(1, 1, 0, 0)}, {2, K(1, 0, 1, 0)}, {3, K(1, 0, 0, 1)}},
            {{{255, 255, 0, 0}, true},
             {{255, 0, 255, 0}, true},
             {{255, 0, 0, 255}, false},
             {{255, 0, 0, 0}, false}}},
        PixelCase<PF_Pixel>{
            "2.9 enables two slots",
            2.9,
            {{0, K(1, 1, 0, 0)}, {1, K(1, 0, 1, 0)}, {2, K(1, 0, 0, 1)}},
            {{{255, 255, 0, 0}, true}, {{255, 0, 255, 0}, true}, {{255, 0, 0, 255}, false}}},
        PixelCase<PF_Pixel>{
            "count 100: the last slot is parameter 101",
            100,
            {{0, K(1, 1, 1, 1)}, {99, K(1, 0.2f, 0.4f, 0.6f)}},
            {{{255, 51, 102, 153}, true}, {{254, 51, 102, 153}, false}, {{255, 0, 0, 0}, true}}},
        PixelCase<PF_Pixel>{"count above 100 stops at the last slot",
                            150,
                            {{0, K(1, 1, 1, 1)}, {99, K(1, 0.2f, 0.4f, 0.6f)}},
                            {{{255, 51, 102, 153}, true},
                             {{255, 255, 255, 255}, true},
                             {{10, 20, 30, 40}, false}}}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// ---- 16 bits

using PixelTable16 = PixelTable<PF_Pixel16>;
// Same arrangement as at 8 bits, with full scale at 32768 instead of 255.
class Table16 : public PixelTable16, public ::testing::WithParamInterface<PixelCase<PF_Pixel16>> {};

TEST_P(Table16, SmartRender) { Check(GetParam(), Path::kSmart); }
TEST_P(Table16, LegacyRender) { Check(GetParam(), Path::kLegacy); }

// The stored value is key * 32768 + 0.5, truncated, with the low 16 bits kept. So 0.998 gives
// 32702.96 and 32702. Here 1.5 fits without wrapping as 49152, while 2.0 gives 65536 and wraps to
// 0. For -0.01 the sum is -327.18, cut to -327, which becomes 65536 - 327 = 65209. A channel may
// therefore hold values above 32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, Table16,
    ::testing::Values(
        PixelCase<PF_Pixel16>{"alpha is part of the colour",
                              1,
                              {{0, K(1, 1, 0, 0)}},
                              {{{32768, 32768, 0, 0}, true},
                               {{32767, 32768, 0, 0}, false},
                               {{32768, 32767, 0, 0}, false}}},
        PixelCase<PF_Pixel16>{"0.5 converts to 16384",
                              1,
                              {{0, K(1, 0.5f, 0.5f, 0.5f)}},
                              {{{32768, 16384, 16384, 16384}, true},
                               {{32768, 16385, 16384, 16384}, false},
                               {{32768, 16383, 16384, 16384}, false}}},
        PixelCase<PF_Pixel16>{"worked conversions",
                              3,
                              {{0, K(0.25f, 127.0f / 255.0f, 128.0f / 255.0f, 0.998f)},
                               {1, K(0.999f, 1.0f, 1.5f, 2.0f)},
                               {2, K(1, -0.01f, 0, 0)}},
                              {{{8192, 16320, 16448, 32702}, true},
                               {{8192, 16320, 16448, 32703}, false},
                               {{32735, 32768, 49152, 0}, true},
                               {{32735, 32768, 49152, 65535}, false},
                               {{32768, 65209, 0, 0}, true},
                               {{32768, 0, 0, 0}, false}}},
        PixelCase<PF_Pixel16>{"NaN key channel compares as 0",
                              1,
                              {{0, K(1, 0, kNaN, 0)}},
                              {{{32768, 0, 0, 0}, true}, {{32768, 0, 1, 0}, false}}},
        PixelCase<PF_Pixel16>{
            "count 0 keys nothing", 0, {}, {{{32768, 0, 0, 0}, false}, {{5, 6, 7, 8}, false}}}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// ---- 32 bits (smart render only: the legacy command has no float path)

using PixelTableF = PixelTable<PF_PixelFloat>;
class TableF : public PixelTableF,
               public ::testing::WithParamInterface<PixelCase<PF_PixelFloat>> {};

TEST_P(TableF, SmartRender) { Check(GetParam(), Path::kSmart); }

// Float channels match unless the difference is greater than about 0.0001, so an equal difference
// matches. The float nearest 0.5001 lies about 0.00010002 above 0.5 and misses. A comparison with
// NaN is false, so a NaN on either side counts as a match, but only for its own channel: the
// others must still match. Keys are not converted or wrapped here. The NaN and 1e-40 colours of a
// cleared pixel check that the module passes them through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableF,
    ::testing::Values(PixelCase<PF_PixelFloat>{"tolerance around 0.5",
                                               1,
                                               {{0, K(1, 0.5f, 0.5f, 0.5f)}},
                                               {{K(1, 0.50009f, 0.5f, 0.5f), true},
                                                {K(1, 0.5002f, 0.5f, 0.5f), false},
                                                {K(1, 0.5001f, 0.5f, 0.5f), false},
                                                {K(1, 0.49991f, 0.5f, 0.5f), true},
                                                {K(0.9999f, 0.5f, 0.5f, 0.5f), false}}},
                      PixelCase<PF_PixelFloat>{"difference equal to the tolerance matches",
                                               1,
                                               {{0, K(1, 0, 0, 0)}},
                                               {{K(1, 9.99999974737875e-05f, 0, 0), true},
                                                {K(1, -9.99999974737875e-05f, 0, 0), true},
                                                {K(1, 0.00010001f, 0, 0), false}}},
                      PixelCase<PF_PixelFloat>{"a NaN pixel channel matches any key",
                                               1,
                                               {{0, K(1, 0.3f, 0.3f, 0.3f)}},
                                               {{K(1, kNaN, 0.3f, 0.3f), true},
                                                {K(kNaN, 0.3f, 0.3f, 0.3f), true},
                                                {K(1, kNaN, 0.4f, 0.3f), false}}},
                      PixelCase<PF_PixelFloat>{"a NaN key channel matches any pixel",
                                               1,
                                               {{0, K(1, kNaN, 0.2f, 0.2f)}},
                                               {{K(1, 123.0f, 0.2f, 0.2f), true},
                                                {K(1, -7.0f, 0.2f, 0.2f), true},
                                                {K(1, 0.0f, 0.3f, 0.2f), false}}},
                      PixelCase<PF_PixelFloat>{"keys outside 0..1 compare as they are",
                                               1,
                                               {{0, K(2.0f, -0.01f, 1.5f, 0.0f)}},
                                               {{K(2.0f, -0.01f, 1.5f, 0.0f), true},
                                                {K(1.0f, 0.0f, 1.0f, 0.0f), false}}},
                      PixelCase<PF_PixelFloat>{"cleared alpha is +0.0, colours kept bit for bit",
                                               1,
                                               {{0, K(1, 1, 1, 1)}},
                                               {{K(-0.0f, -0.0f, kNaN, 1e-40f), false},
                                                {K(0.7f, 0.1f, 0.2f, 0.3f), false}}},
                      PixelCase<PF_PixelFloat>{
                          "count 0 keys nothing", 0, {}, {{K(1, 0, 0, 0), false}}}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// ---- Whole frames against the reference rule

struct FrameCase {
    pfhost::Depth depth;
    // Also feeds the random seed, so cases that differ in thread count get different frames.
    unsigned threads;
    Path path;
};

// Test names must be unique and may hold only letters, digits and underscores. Path, depth and
// thread count together differ between all the listed cases; a new case that repeats all three
// would clash.
std::string FrameName(const ::testing::TestParamInfo<FrameCase> &info) {
    return std::string(info.param.path == Path::kSmart ? "smart" : "legacy") + "_bits" +
           std::to_string(static_cast<int>(info.param.depth)) + "_threads" +
           std::to_string(info.param.threads);
}

// Renders one generated frame per case. Run does the work for a pixel type, MakePixel supplies the
// input, and the reference rule gives the expected pixel inside the requested area.
class Frame : public ModuleTest, public ::testing::WithParamInterface<FrameCase> {
protected:
    // Keys of all sorts, and a frame whose pixels are mostly keys or near
    // misses (one channel off by one step) so that both outcomes are common.
    template <class P>
    void Run() {
        const FrameCase &fc = GetParam();
        host().SetThreads(fc.threads);
        ASSERT_NO_FATAL_FAILURE(SetUpEffect());
        // The fixed seed gives the same frame on each run of a case with the same toolchain, so a
        // reported pixel can be looked at again.
        std::mt19937 rng(1234 + static_cast<unsigned>(fc.depth) + fc.threads);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        constexpr long kCount = 7;
        // Four chosen keys: ordinary values, values outside 0..1 that wrap at the integer depths,
        // a half-transparent one, and opaque black, which is also the default of the unset slots.
        std::vector<PF_PixelFloat> keys = {K(1, 0.5f, 0.25f, 0.0f), K(1, 1.5f, -0.01f, 2.0f),
                                           K(0.5f, 0.5f, 0.5f, 0.5f), K(1, 0, 0, 0)};
        // Fills up to eight keys, one more than the count enables.
        while (keys.size() < kCount + 1) {
            keys.push_back(K(unit(rng), unit(rng), unit(rng), unit(rng)));
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            project().SetColor(kColorBase + static_cast<PF_ParamIndex>(i), keys[i]);
        }
        // Pixels made from that extra key should normally be cleared, which catches a count that
        // is one too high.
        project().SetSlider(kSlider, kCount);  // keys[kCount] is set but not enabled

        constexpr A_long kW = 301, kH = 233;
        // Three channels of padding make the row length no multiple of the pixel size: at 8 bits a
        // row takes 301 * 4 + 3 = 1207 bytes. Code that assumes packed rows, or steps rows in
        // whole pixels, would read the wrong place. Rows still start on a multiple of the channel
        // size.
        const auto pad = static_cast<A_long>(3 * sizeof(decltype(P{}.alpha)));
        pfhost::World input(fc.depth, kW, kH, kW * static_cast<A_long>(sizeof(P)) + pad);
        // With eight keys this draws 0 to 9: 0 to 7 choose a key, and 8 and 9 ask MakePixel for a
        // pixel not taken from one.
        std::uniform_int_distribution<int> pick(0, static_cast<int>(keys.size()) + 1);
        std::uniform_int_distribution<int> channel(0, 3);
        for (A_long y = 0; y < kH; ++y) {
            for (A_long x = 0; x < kW; ++x) {
                input.At<P>(x, y) = MakePixel<P>(keys, pick(rng), channel(rng), rng);
            }
        }

        pfhost::RenderOptions options;
        // Covers 273 by 192 = 52416 pixels and leaves a border on all four sides, where the output
        // must equal the input.
        const PF_LRect area{17, 9, 290, 201};
        options.request = area;
        // Twice the input's padding, so that the input and output rows differ in length and using
        // one for the other shows up.
        options.output_rowbytes = kW * static_cast<A_long>(sizeof(P)) + 2 * pad;
        const pfhost::RenderResult r = fc.path == Path::kSmart
                                           ? host().SmartRender(input, options)
                                           : host().LegacyRender(input, options);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.output.rowbytes(), options.output_rowbytes);

        std::vector<PF_PixelFloat> slots = Slots({});
        // The disabled eighth key goes into the list as well; the count passed to the reference is
        // what leaves it out.
        std::copy(keys.begin(), keys.end(), slots.begin());
        std::size_t kept = 0, cleared = 0, bad = 0;
        for (A_long y = 0; y < kH; ++y) {
            for (A_long x = 0; x < kW; ++x) {
                const P &in = input.At<P>(x, y);
                // Left and top belong to the area, right and bottom do not: column 289 is inside
                // and column 290 is outside.
                const bool inside =
                    x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                const P expect = inside ? literal::Apply(in, slots, kCount) : in;
                if (inside) {
                    // Judged by whether the pixel changes, so a pixel whose alpha was already 0 is
                    // counted as kept even if no key matches it.
                    ++(literal::SameBits(expect, in) ? kept : cleared);
                }
                // The counter goes up only on a mismatch, because the right side of && is skipped
                // otherwise. The first five are reported in detail and the rest only counted,
                // which keeps a broken render from flooding the log.
                if (!literal::SameBits(r.output.At<P>(x, y), expect) && ++bad <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << Show(in) << " gave "
                                  << Show(r.output.At<P>(x, y)) << ", expected " << Show(expect)
                                  << (inside ? " (inside the area)" : " (outside: a copy)");
                }
            }
        }
        EXPECT_EQ(bad, 0u);
        // Both outcomes are well represented, so the comparison means something.
        EXPECT_GT(kept, 5000u);
        // About seven pixels in ten start from an enabled key and half of those stay exact, so
        // roughly 18000 of the 52416 are kept. The limit of 5000 leaves ample room for chance on
        // both sides.
        EXPECT_GT(cleared, 5000u);
    }

    // Builds one input pixel. An index past the keys gives a fixed colour with random alpha;
    // otherwise the key is stored as this depth would hold it, and then half the time the channel
    // numbered off is nudged.
    template <class P>
    static P MakePixel(const std::vector<PF_PixelFloat> &keys, int which, int off,
                       std::mt19937 &rng) {
        if (which >= static_cast<int>(keys.size())) {
            std::uniform_int_distribution<int> any(0, 255);
            P p{};
            if constexpr (std::is_same_v<P, PF_PixelFloat>) {
                p = K(static_cast<float>(any(rng)) / 255.0f, 0.3f, 0.6f, 0.9f);
            } else {
                p = P{static_cast<decltype(p.alpha)>(any(rng)), 3, 2, 1};
            }
            return p;
        }
        const PF_PixelFloat &k = keys[static_cast<std::size_t>(which)];
        P p{};
        // An integer pixel hits only if it equals the converted key, so the key goes through the
        // reference conversion first. The key channel 1.5 becomes 127 at 8 bits and 49152 at 16.
        if constexpr (std::is_same_v<P, PF_Pixel>) {
            p = P{literal::Key8(k.alpha), literal::Key8(k.red), literal::Key8(k.green),
                  literal::Key8(k.blue)};
        } else if constexpr (std::is_same_v<P, PF_Pixel16>) {
            p = P{literal::Key16(k.alpha), literal::Key16(k.red), literal::Key16(k.green),
                  literal::Key16(k.blue)};
        } else {
            // Float keys are compared unconverted, so values such as 1.5 and -0.01 go into the
            // pixel as they are.
            p = k;
        }
        // Half of the key pixels miss by the smallest step that matters.
        std::uniform_int_distribution<int> coin(0, 1);
        if (coin(rng) == 1) {
            // Indexes the four channels from alpha onward, so off 0 is alpha and 3 is blue. This
            // relies on alpha being the first member and the channels lying next to each other.
            auto *channels = &p.alpha;
            if constexpr (std::is_same_v<P, PF_PixelFloat>) {
                // Three times the tolerance, so rounding in the sum can't bring the channel back
                // within reach of the key.
                channels[off] += 0.0003f;
            } else {
                // The sum is an int and the cast wraps it: an 8-bit 255 becomes 0. That still
                // differs from the key's value, so the pixel misses this key either way.
                channels[off] = static_cast<decltype(p.alpha)>(channels[off] + 1);
            }
        }
        return p;
    }
};

TEST_P(Frame, MatchesTheRuleInsideTheAreaAndCopiesOutside) {
    // The depth is known only at run time while Run needs a pixel type, so each depth is mapped to
    // its type here. The type must agree with the depth, because Run creates the world from one
    // and sizes its rows by the other.
    switch (GetParam().depth) {
        case pfhost::Depth::k8:
            Run<PF_Pixel>();
            break;
        case pfhost::Depth::k16:
            Run<PF_Pixel16>();
            break;
        case pfhost::Depth::k32:
            Run<PF_PixelFloat>();
            break;
    }
}

// Thread counts run from 1 to 8, since the result must not depend on how the rows are shared out.
// The 32-bit frames go through smart render only.
INSTANTIATE_TEST_SUITE_P(Frames, Frame,
                         ::testing::Values(FrameCase{pfhost::Depth::k8, 1, Path::kSmart},
                                           FrameCase{pfhost::Depth::k8, 4, Path::kSmart},
                                           FrameCase{pfhost::Depth::k16, 3, Path::kSmart},
                                           FrameCase{pfhost::Depth::k32, 1, Path::kSmart},
                                           FrameCase{pfhost::Depth::k32, 8, Path::kSmart},
                                           FrameCase{pfhost::Depth::k8, 2, Path::kLegacy},
                                           FrameCase{pfhost::Depth::k16, 5, Path::kLegacy}),
                         FrameName);

}  // namespace
}  // namespace solvane_bb
