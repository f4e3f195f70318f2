// The optimised rule (per-render key tables) against the literal per-slot rule,
// on random contexts and pixels with edge values mixed in. Pixels are built
// from the keys themselves so that matches are frequent.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "KeepRule.h"
#include "LiteralRule.h"
#include "TestPixels.h"

namespace {

constexpr int CONTEXTS = 250;
constexpr int PIXELS_PER_CONTEXT = 4096;  // 1,024,000 pixels per depth

// Shared by the key and the pixel generators, so a key and a pixel can both draw the same special
// value.
const std::vector<float> &EdgeFloats() {
    static const std::vector<float> values = {
        0.0f,
        -0.0f,
        1.0f,
        0.5f,
        0.25f,
        1.5f,
        2.0f,
        -0.01f,
        0.998f,
        0.999f,
        127.0f / 255.0f,
        128.0f / 255.0f,
        0.50392157f,
        1.0f / 32768.0f,
        32767.0f / 32768.0f,
        65535.0f / 32768.0f,
        65536.0f / 32768.0f,
        kFloatTolerance,
        -kFloatTolerance,
        0.00010001f,
        NaN,
        -NaN,
        std::bit_cast<float>(0x7FA00001u),  // NaN with a payload
        std::bit_cast<float>(0xFFC12345u),
        INF,
        -INF,
        FLT_MIN,
        1e-45f,  // smallest denormal
        -1e-45f,
        FLT_MAX,
        -FLT_MAX,
        1e10f,
        -1e10f,
        2147483520.0f / 255.0f,  // p near the int32 limit at 8 bits
        2147483648.0f / 255.0f,
        2147483648.0f / 32768.0f,
        -2147483648.0f / 32768.0f,
    };
    return values;
}

class Generator {
public:
    // One engine feeds all draws, so a seed fixes the whole sequence. An added, removed or
    // reordered draw changes everything generated after it.
    explicit Generator(std::uint64_t seed) : i_rng(seed) {}

    // Both ends are included, so callers that index an array pass its size minus one.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(i_rng); }
    bool Chance(int percent) { return Int(0, 99) < percent; }
    float Pick(const std::vector<float> &v) {
        return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
    }

    // Picks a band for the channel: 30% edge values, 15% multiples of 1/255, 15% multiples of
    // 1/32768, 30% uniform from -0.1 to 1.1 and 10% raw bits. The multiples run beyond 0..1 on
    // purpose: -300/255 is about -1.18 and 70000/32768 about 2.14.
    float KeyChannel() {
        const int r = Int(0, 99);
        if (r < 30) {
            return Pick(EdgeFloats());
        }
        if (r < 45) {
            return static_cast<float>(Int(-300, 300)) / 255.0f;
        }
        if (r < 60) {
            return static_cast<float>(Int(-40000, 70000)) / 32768.0f;
        }
        if (r < 90) {
            return std::uniform_real_distribution<float>(-0.1f, 1.1f)(i_rng);
        }
        // The low 32 bits of a 64-bit draw, reinterpreted, so NaNs, infinities, denormals and huge
        // values can all turn up.
        return std::bit_cast<float>(static_cast<std::uint32_t>(i_rng()));
    }

    // Half the draws are a count from 0 to 100. The other half come from the table, which adds
    // negative counts, counts above 100 and both int32 extremes.
    A_long Count() {
        static const A_long counts[] = {-3, -1, 0,   1,   2,   3,         5,        17,
                                        64, 99, 100, 101, 250, INT32_MAX, INT32_MIN};
        if (Chance(50)) {
            return Int(0, 100);
        }
        return counts[Int(0, static_cast<int>(std::size(counts)) - 1)];
    }

    std::mt19937_64 &Rng() { return i_rng; }

private:
    std::mt19937_64 i_rng;
};

// Channel values of a pixel type: one that matches key channel v, a near miss,
// an edge value and a random value.
A_u_char MatchingChannel(A_u_char, float v) {
    // The first parameter only selects the overload. The narrowing keeps the low eight bits of the
    // literal rule's conversion, so a converted 300 becomes 44 and -1 becomes 255. Such a pixel
    // resembles an out-of-range key without having to match it.
    return static_cast<A_u_char>(static_cast<std::uint32_t>(literal::Convert8(v)));
}
A_u_short MatchingChannel(A_u_short, float v) {
    return static_cast<A_u_short>(static_cast<std::uint32_t>(literal::Convert16(v)));
}
float MatchingChannel(float, float v) { return v; }

// The narrowing wraps, so 255 + 1 gives 0 and 0 - 1 gives 255. One draw in five adds 0 and leaves
// the channel as it was.
A_u_char Perturbed(Generator &g, A_u_char c) { return static_cast<A_u_char>(c + g.Int(-2, 2)); }
A_u_short Perturbed(Generator &g, A_u_short c) { return static_cast<A_u_short>(c + g.Int(-2, 2)); }
// The deltas lie at, just inside and just outside the tolerance, plus some well clear of it. Half
// the results then move one representable step up or down, to test the comparison at its exact
// limit. A NaN stays NaN, but infinity stepped downwards becomes FLT_MAX.
float Perturbed(Generator &g, float c) {
    static const float deltas[] = {0.0f,       kFloatTolerance, -kFloatTolerance, 0.99999f * 1e-4f,
                                   1.0001e-4f, 1e-5f,           -2e-4f,           1e-7f};
    const float d = deltas[g.Int(0, static_cast<int>(std::size(deltas)) - 1)];
    if (g.Chance(50)) {
        return c + d;
    }
    return std::nextafter(c + d, g.Chance(50) ? INF : -INF);
}

A_u_char EdgeChannel(Generator &g, A_u_char) {
    static const A_u_char v[] = {0, 1, 127, 128, 129, 254, 255};
    return v[g.Int(0, static_cast<int>(std::size(v)) - 1)];
}
A_u_short EdgeChannel(Generator &g, A_u_short) {
    static const A_u_short v[] = {0,     1,     8192,  16384, 16320, 32767,
                                  32768, 32769, 49152, 65209, 65535};
    return v[g.Int(0, static_cast<int>(std::size(v)) - 1)];
}
float EdgeChannel(Generator &g, float) { return g.Pick(EdgeFloats()); }

A_u_char RandomChannel(Generator &g, A_u_char) { return static_cast<A_u_char>(g.Int(0, 255)); }
A_u_short RandomChannel(Generator &g, A_u_short) { return static_cast<A_u_short>(g.Int(0, 65535)); }
// One draw in five is a raw bit pattern; the rest stay near 0..1, where ordinary colours lie.
float RandomChannel(Generator &g, float) {
    return g.Chance(80) ? std::uniform_real_distribution<float>(-0.1f, 1.1f)(g.Rng())
                        : std::bit_cast<float>(static_cast<std::uint32_t>(g.Rng()()));
}

// Mixes three sources: 55% of pixels come from a key, 20% from edge values and 25% from random
// values. Without the first group, matches would be too rare to test the keeping side.
template <typename T>
T MakePixel(Generator &g, const Context<T> &ctx) {
    using C = std::remove_cvref_t<decltype(T{}.alpha)>;
    T px;
    const int r = g.Int(0, 99);
    if (r < 55) {
        // From a key, enabled or not, with each channel possibly disturbed.
        const PF_PixelFloat &key = ctx.colors[g.Int(0, MAX_COLOR_NUM - 1)];
        // Half the key-based pixels have no channel picked here. The others have exactly one,
        // counted as alpha, red, green, blue, so that a single mismatched channel has to decide
        // the result.
        const int disturb = g.Chance(50) ? -1 : g.Int(0, 3);
        const float channels[4] = {key.alpha, key.red, key.green, key.blue};
        C *dst[4] = {&px.alpha, &px.red, &px.green, &px.blue};
        // An integer pixel is disturbed on at most the one picked channel. A float pixel also has
        // a 20% chance on each channel, so several can sit near the tolerance at once.
        for (int i = 0; i < 4; ++i) {
            const C match = MatchingChannel(C{}, channels[i]);
            *dst[i] = (i == disturb || (std::is_same_v<C, float> && g.Chance(20)))
                          ? Perturbed(g, match)
                          : match;
        }
    } else if (r < 75) {
        // Braced initialisers are evaluated left to right, so the draws always go to the channels
        // in the same order.
        px = T{EdgeChannel(g, C{}), EdgeChannel(g, C{}), EdgeChannel(g, C{}), EdgeChannel(g, C{})};
    } else {
        px = T{RandomChannel(g, C{}), RandomChannel(g, C{}), RandomChannel(g, C{}),
               RandomChannel(g, C{})};
    }
    return px;
}

// Fills the count and every slot but does not call Prepare. Callers do that themselves, and the
// "not prepared" case below relies on it being left out.
template <typename T>
void FillContext(Generator &g, Context<T> &ctx) {
    ctx.colorNum = g.Count();
    // Often only a few distinct keys, repeated, as in a project where most
    // slots keep their default.
    const int distinct = g.Chance(30) ? g.Int(1, 4) : MAX_COLOR_NUM;
    for (int i = 0; i < MAX_COLOR_NUM; ++i) {
        if (i < distinct) {
            ctx.colors[i] = Key(g.KeyChannel(), g.KeyChannel(), g.KeyChannel(), g.KeyChannel());
            // Replaces the key just drawn, in 30% of cases, with exact fractions of 255 or 32768,
            // such as 128/255. Four in five of these have alpha 1.
            if (g.Chance(30)) {
                // Ordinary opaque colours at the integer scales.
                const float scale = g.Chance(50) ? 255.0f : 32768.0f;
                const int top = scale == 255.0f ? 255 : 32768;
                ctx.colors[i] = Key(g.Chance(80) ? 1.0f : static_cast<float>(g.Int(0, top)) / scale,
                                    static_cast<float>(g.Int(0, top)) / scale,
                                    static_cast<float>(g.Int(0, top)) / scale,
                                    static_cast<float>(g.Int(0, top)) / scale);
            }
        } else {
            // The source index is below `distinct` and so below i, which means the copied slot is
            // already filled.
            ctx.colors[i] = ctx.colors[g.Int(0, distinct - 1)];
        }
    }
}

// For each random context, runs every pixel through the literal rule and through RunPixel on the
// prepared context, and demands identical results. The literal result is the reference for both
// the comparison and the outcome counts.
template <typename T>
void CheckEquivalence(std::uint64_t seed) {
    Generator g(seed);
    // Counts pixels whose literal result equals the input, which includes those that clearing
    // would leave unchanged.
    long kept = 0;
    long cleared = 0;
    int failures = 0;
    for (int c = 0; c < CONTEXTS; ++c) {
        Context<T> ctx;
        FillContext(g, ctx);
        // Must come after FillContext, because the key tables are derived from the colours and the
        // count.
        ctx.Prepare();
        for (int p = 0; p < PIXELS_PER_CONTEXT; ++p) {
            const T in = MakePixel(g, ctx);
            T want;
            literal::Apply(ctx.colors, ctx.colorNum, in, want);
            const T got = RunPixel(ctx, in);
            if (!SameBits(got, want)) {
                // Every mismatch is counted but only the first five are printed, so a broken rule
                // does not flood the output. The final check on the count still fails the test.
                if (++failures <= 5) {
                    ADD_FAILURE() << "seed " << seed << ", context " << c << " (colorNum "
                                  << ctx.colorNum << "), pixel " << in << ": got " << got
                                  << ", literal rule gives " << want;
                }
            }
            (SameBits(want, in) ? kept : cleared) += 1;
        }
    }
    EXPECT_EQ(failures, 0);
    // The mix must exercise both outcomes, or the comparison proves little.
    EXPECT_GT(kept, CONTEXTS * PIXELS_PER_CONTEXT / 10);
    // A tenth of 1,024,000 is 102,400, and each outcome must exceed that.
    EXPECT_GT(cleared, CONTEXTS * PIXELS_PER_CONTEXT / 10);
}

TEST(KeepRuleEquivalence, EightBit) { CheckEquivalence<PF_Pixel>(0x5017A4E8u); }
TEST(KeepRuleEquivalence, SixteenBit) { CheckEquivalence<PF_Pixel16>(0x5017A416u); }
TEST(KeepRuleEquivalence, Float) { CheckEquivalence<PF_PixelFloat>(0x5017A432u); }

// The pixel function the render pass hands to the iterate, for every way it is
// chosen: each case builds contexts that must select its path, and the
// selected function must give the literal answer for the same mix of pixels.
template <typename T>
struct SelectionCase {
    const char *name;
    // The path PixelPathFor must report for every context that `make` builds.
    PixelPath path;
    // Fills `ctx` and prepares it (or not) as the case needs.
    void (*make)(Generator &, Context<T> &);
};

// Draws again until at least one slot is enabled, since Count also returns zero and negative
// numbers. Without this, a context meant for a key path could select the path for no keys.
template <typename T>
void WithKeys(Generator &g, Context<T> &ctx) {
    do {
        FillContext(g, ctx);
    } while (EnabledSlots(ctx.colorNum) == 0);
}

template <typename T>
std::vector<SelectionCase<T>> SelectionCases() {
    std::vector<SelectionCase<T>> cases = {
        {"not prepared", PixelPath::kSlotBySlot,
         [](Generator &g, Context<T> &ctx) { FillContext(g, ctx); }},
        {"no enabled key", PixelPath::kNoKeys,
         [](Generator &g, Context<T> &ctx) {
             // FillContext sets a count of its own, so it is replaced afterwards, and before
             // Prepare reads it.
             FillContext(g, ctx);
             static const A_long none[] = {0, -1, -3, INT32_MIN};
             ctx.colorNum = none[g.Int(0, static_cast<int>(std::size(none)) - 1)];
             ctx.Prepare();
         }},
    };
    // Float contexts have one path for keys, the grid. The integer depths have a hash table with
    // two paths, so they run five cases where float runs three.
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        cases.push_back({"keys", PixelPath::kFloatGrid, [](Generator &g, Context<T> &ctx) {
                             WithKeys(g, ctx);
                             ctx.Prepare();
                         }});
    } else {
        // Prepare alone has to give a table without probing for every context drawn here, or the
        // path check in CheckSelected fails.
        cases.push_back(
            {"every key in its home slot", PixelPath::kHomeSlot, [](Generator &g, Context<T> &ctx) {
                 WithKeys(g, ctx);
                 ctx.Prepare();
             }});
        // One multiplier tried: with many keys a collision is likely; drawn
        // again until there is one.
        cases.push_back(
            {"keys past their home slot", PixelPath::kProbing, [](Generator &g, Context<T> &ctx) {
                 for (int attempt = 0; attempt < 1000; ++attempt) {
                     WithKeys(g, ctx);
                     ctx.Prepare();
                     // Replaces the table that Prepare built, so it has to follow it. Limited to
                     // one multiplier, the build may leave keys away from their home slot, which
                     // maxProbe above 0 shows.
                     RebuildKeyTable(ctx, 1);
                     if (ctx.keys.maxProbe > 0) {
                         return;
                     }
                 }
                 // FAIL returns from this lambda only; CheckSelected still goes on to its own path
                 // check.
                 FAIL() << "no table with a probe run";
             }});
        cases.push_back(
            {"the longest probe run", PixelPath::kProbing, [](Generator &g, Context<T> &ctx) {
                 WithKeys(g, ctx);
                 ctx.Prepare();
                 // No multiplier is tried here and nothing is redrawn, so every context must take
                 // the probing path, however few distinct keys it has.
                 RebuildKeyTable(ctx, 0);
             }});
    }
    return cases;
}

// Same comparison as CheckEquivalence, but through the function selected for the context, and
// repeated for each case.
template <typename T>
void CheckSelected(std::uint64_t seed) {
    for (const SelectionCase<T> &c : SelectionCases<T>()) {
        SCOPED_TRACE(c.name);
        // Seeded afresh for each case, so adding or reordering cases leaves the data of the others
        // unchanged.
        Generator g(seed);
        long kept = 0;
        long cleared = 0;
        int failures = 0;
        // 250 / 5 gives 50 contexts, or 204,800 pixels for each case.
        const int contexts = CONTEXTS / 5;
        for (int i = 0; i < contexts; ++i) {
            Context<T> ctx;
            c.make(g, ctx);
            // Without this, a context that took another path could pass while the intended one
            // went untested. Being fatal, it also ends the remaining cases.
            ASSERT_EQ(PixelPathFor(ctx), c.path) << "context " << i;
            for (int p = 0; p < PIXELS_PER_CONTEXT; ++p) {
                const T in = MakePixel(g, ctx);
                T want;
                literal::Apply(ctx.colors, ctx.colorNum, in, want);
                const T got = RunSelected(ctx, in);
                if (!SameBits(got, want) && ++failures <= 5) {
                    ADD_FAILURE() << "seed " << seed << ", context " << i << " (colorNum "
                                  << ctx.colorNum << "), pixel " << in << ": got " << got
                                  << ", literal rule gives " << want;
                }
                (SameBits(want, in) ? kept : cleared) += 1;
            }
        }
        EXPECT_EQ(failures, 0);
        EXPECT_GT(cleared, contexts * PIXELS_PER_CONTEXT / 10);
        // With no key enabled nothing can match, so a share of kept pixels cannot be demanded
        // there.
        if (c.path != PixelPath::kNoKeys) {
            EXPECT_GT(kept, contexts * PIXELS_PER_CONTEXT / 10);
        }
    }
}

TEST(KeepRuleEquivalence, SelectedEightBit) { CheckSelected<PF_Pixel>(0x5E1EC708u); }
TEST(KeepRuleEquivalence, SelectedSixteenBit) { CheckSelected<PF_Pixel16>(0x5E1EC716u); }
TEST(KeepRuleEquivalence, SelectedFloat) { CheckSelected<PF_PixelFloat>(0x5E1EC732u); }

// Keys chosen to collide in the table's hash still give the literal answer.
TEST(KeepRuleEquivalence, CollidingKeysEightBit) {
    Context<PF_Pixel> ctx;
    ctx.colorNum = MAX_COLOR_NUM;
    for (int i = 0; i < MAX_COLOR_NUM; ++i) {
        // Keys that differ only in one channel's low bits.
        ctx.colors[i] = Key(1.0f, 0.0f, 0.0f, static_cast<float>(i) / 255.0f);
    }
    ctx.Prepare();
    // Takes alpha 255, 204, 153, 102, 51 and 0 with every blue value. At alpha 255, blue values
    // below MAX_COLOR_NUM correspond to the keys; the remaining pixels look for keys that are not
    // there.
    for (int a = 0; a < 256; a += 51) {
        for (int b = 0; b < 256; ++b) {
            const PF_Pixel in{static_cast<A_u_char>(255 - a), 0, 0, static_cast<A_u_char>(b)};
            PF_Pixel want;
            literal::Apply(ctx.colors, ctx.colorNum, in, want);
            EXPECT_TRUE(SameBits(RunPixel(ctx, in), want)) << in;
            EXPECT_TRUE(SameBits(RunSelected(ctx, in), want)) << in;
        }
    }
}

}  // namespace
