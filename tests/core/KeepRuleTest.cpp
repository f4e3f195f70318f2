/*
 * Checks the rule that keeps a pixel whose four channels match an enabled key slot and otherwise
 * sets its alpha to zero. The first tests pin the single-precision constants and the steps from a
 * key channel to an integer, because later expectations depend on them. The table tests then feed
 * hand-written rows through CheckTable, which runs the optimised code in several modes and
 * compares both it and the literal reference with the expected pixel. The remaining tests cover
 * in-place use, the state of a new context and the channel comparison on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

#include "KeepRule.h"
#include "LiteralRule.h"
#include "TestPixels.h"

namespace {

TEST(KeepRuleConstants, ExactSinglePrecisionValues) {
    // Widening to double shows the exact value held by the float, so a constant that is one
    // representable step off fails here.
    EXPECT_EQ(static_cast<double>(kHalfStep8), 0.0019607844296842813);
    EXPECT_EQ(kHalfStep8, static_cast<float>(0.5 / 255.0));
    // Half of 1/32768 is 2^-16, a power of two, so the 16-bit half step has no rounding error,
    // unlike the 8-bit one.
    EXPECT_EQ(static_cast<double>(kHalfStep16), std::ldexp(1.0, -16));
    EXPECT_EQ(kFloatTolerance, static_cast<float>(1e-4));
    // Both decimal spellings must round to the same float; the optimised code and the reference
    // write the tolerance differently and have to agree at the boundary.
    EXPECT_EQ(kFloatTolerance, 9.99999974737875e-05f);
    EXPECT_NEAR(static_cast<double>(kFloatTolerance), 9.99999974737875e-05, 1e-19);
    EXPECT_EQ(kScale8, 255.0f);
    EXPECT_EQ(kScale16, 32768.0f);
}

// A plain cast from float to int32 is undefined once the truncated value does not fit, so the
// function has to settle those inputs itself. INT32_MIN is the answer for both out-of-range signs,
// infinities and NaN, and also the true result for -2^31. The optimised function and the reference
// are held to the same rows.
TEST(KeepRuleConversion, TruncationIsDefinedOutsideTheInt32Range) {
    const std::pair<float, std::int32_t> cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {2.9f, 2},
        {-2.9f, -2},
        {-0.5f, 0},
        {2147483520.0f, 2147483520},  // largest float below 2^31
        {2147483648.0f, INT32_MIN},   // 2^31
        {-2147483648.0f, INT32_MIN},  // -2^31 itself is in range
        {-2147483904.0f, INT32_MIN},  // next float below -2^31
        {1e30f, INT32_MIN},
        {-1e30f, INT32_MIN},
        {INF, INT32_MIN},
        {-INF, INT32_MIN},
        {NaN, INT32_MIN},
        {-NaN, INT32_MIN},
    };
    for (const auto &[p, k] : cases) {
        EXPECT_EQ(TruncToInt32(p), k) << "p = " << p;
        EXPECT_EQ(literal::Truncate(p), k) << "p = " << p;
    }
}

// The worked conversions: key channel, then p and the compared value at 8 and
// 16 bits. p is given to the digits shown; the compared value is exact.
struct Conversion {
    float v;
    float p8;
    int c8;
    float p16;
    int c16;
};

// Each key channel has half a step added, is multiplied by the scale, truncated, and cut to its
// low 8 or 16 bits. For v = 1.5 at 8 bits that gives 383.0, then 383, then 383 - 256 = 127. For v
// = -0.01 it gives -2.05, then -2, whose low byte is 254; at 16 bits -327 becomes 65536 - 327 =
// 65209. Values are therefore wrapped, not clamped.
TEST(KeepRuleConversion, WorkedTable) {
    const Conversion table[] = {
        {0.0f, 0.5f, 0, 0.5f, 0},
        {0.25f, 64.25f, 64, 8192.5f, 8192},
        {0.5f, 128.0f, 128, 16384.5f, 16384},
        {127.0f / 255.0f, 127.5f, 127, 16320.249f, 16320},
        {128.0f / 255.0f, 128.50002f, 128, 16448.752f, 16448},
        {0.998f, 254.99002f, 254, 32702.965f, 32702},
        {0.999f, 255.24501f, 255, 32735.732f, 32735},
        {1.0f, 255.5f, 255, 32768.5f, 32768},
        {1.5f, 383.0f, 127, 49152.5f, 49152},
        {2.0f, 510.5f, 254, 65536.5f, 0},
        {-0.01f, -2.05f, 254, -327.18f, 65209},
    };
    for (const Conversion &c : table) {
        SCOPED_TRACE(testing::Message() << "v = " << c.v);
        // The scaled values are listed only to a few digits, hence a tolerance; the integers after
        // truncation must match exactly.
        EXPECT_NEAR(ScaleKeyChannel8(c.v), c.p8, 0.0005f);
        EXPECT_NEAR(ScaleKeyChannel16(c.v), c.p16, 0.005f);
        EXPECT_EQ(KeyChannel8(c.v), c.c8);
        EXPECT_EQ(KeyChannel16(c.v), c.c16);
        // The same expected integer is put to the reference, so an error in the table cannot pass
        // by agreeing with the optimised code alone.
        EXPECT_TRUE(literal::Channel(static_cast<A_u_char>(c.c8), c.v));
        EXPECT_TRUE(literal::Channel(static_cast<A_u_short>(c.c16), c.v));
    }
}

TEST(KeepRuleConversion, EdgeKeysAt8And16Bits) {
    // 0.50392157 sums to 0.5058824 and multiplies to exactly 129.
    EXPECT_EQ(ScaleKeyChannel8(0.50392157f), 129.0f);
    // This key is about 128.5 / 255, exactly between two channel values, and the added half step
    // carries it up to 129.
    EXPECT_EQ(KeyChannel8(0.50392157f), 129);
    // Out of range or NaN: INT32_MIN, whose low bits are zero.
    for (const float v : {NaN, INF, -INF, 1e10f, -1e10f}) {
        EXPECT_EQ(KeyChannel8(v), 0) << v;
        EXPECT_EQ(KeyChannel16(v), 0) << v;
    }
    // Just inside the int32 range the low bits of the real value count.
    EXPECT_EQ(KeyChannel8(8000000.0f), static_cast<A_u_char>(TruncToInt32(8000000.0f * 255.0f)));
    // The largest 16-bit channel value is reachable from a key above 1.0: the half step makes
    // 65535.5, which truncates to 65535 without wrapping.
    EXPECT_EQ(KeyChannel16(65535.0f / 32768.0f), 65535);
    EXPECT_EQ(KeyChannel16(32767.0f / 32768.0f), 32767);
    // Denormal and negative zero keys convert like zero.
    EXPECT_EQ(KeyChannel8(1e-45f), 0);
    // The half step is far larger than a denormal, so the sum is just the half step and scales to
    // 0.5, which truncates to 0.
    EXPECT_EQ(KeyChannel16(-0.0f), 0);
}

// One row: enabled count, the slots that differ from the default (opaque
// black), the source pixel and whether it is kept.
template <typename T>
struct RuleCase {
    const char *name;
    A_long colorNum;
    // Pairs of slot index and key. An index may lie at or beyond colorNum, which is how rows show
    // that disabled slots are ignored.
    std::vector<std::pair<int, PF_PixelFloat>> slots;
    T pixel;
    bool kept;
};

// How a row is run: pixelFunction before and after Prepare(), the function the
// render pass selects, and at 8/16 bits the same with a table that probes.
enum class Mode { kSlotBySlot, kPrepared, kSelected, kSelectedProbing };

// Runs each row once per mode with a fresh context, so no prepared data carries over from one mode
// to the next. A row passes only if the optimised result and the reference both equal the expected
// pixel bit for bit.
template <typename T>
void CheckTable(const std::vector<RuleCase<T>> &table) {
    for (const RuleCase<T> &c : table) {
        for (const Mode mode :
             {Mode::kSlotBySlot, Mode::kPrepared, Mode::kSelected, Mode::kSelectedProbing}) {
            // Float pixels are matched within a tolerance and have no key table to rebuild, so the
            // probing mode is skipped for them.
            if constexpr (std::is_same_v<T, PF_PixelFloat>) {
                if (mode == Mode::kSelectedProbing) {
                    continue;
                }
            }
            // Indexed by the numeric value of Mode, so the order here must follow the order of the
            // enumerators.
            static const char *const names[] = {"", " (prepared)", " (selected)",
                                                " (selected, probing)"};
            SCOPED_TRACE(testing::Message() << c.name << names[static_cast<int>(mode)]);
            Context<T> ctx;
            ctx.colorNum = c.colorNum;
            // The default key is written into each slot explicitly, which keeps a row's outcome
            // independent of how a new Context fills its slots.
            for (PF_PixelFloat &slot : ctx.colors) {
                slot = Key(1.0f, 0.0f, 0.0f, 0.0f);
            }
            for (const auto &[index, key] : c.slots) {
                ctx.colors[index] = key;
            }
            // Prepare() has to come after the slots and count are set, since it works from them;
            // kSlotBySlot omits it to exercise the unprepared route.
            if (mode != Mode::kSlotBySlot) {
                ctx.Prepare();
            }
            if constexpr (!std::is_same_v<T, PF_PixelFloat>) {
                if (mode == Mode::kSelectedProbing) {
                    RebuildKeyTable(ctx, 0);
                    // With no enabled slot there is nothing to look up, so the probing path is
                    // demanded only when the count enables at least one.
                    if (EnabledSlots(c.colorNum) > 0) {
                        EXPECT_EQ(PixelPathFor(ctx), PixelPath::kProbing);
                    }
                }
            }
            // A missed pixel keeps its colour and loses only its alpha, so the expected value is
            // derived from the source pixel rather than listed in the row.
            const T expected = c.kept ? c.pixel : Cleared(c.pixel);
            const T out = mode == Mode::kSelected || mode == Mode::kSelectedProbing
                              ? RunSelected(ctx, c.pixel)
                              : RunPixel(ctx, c.pixel);
            // Bits are compared because == would call two NaNs different and would treat -0.0 and
            // +0.0 as equal.
            EXPECT_TRUE(SameBits(out, expected)) << "got " << out << ", want " << expected;

            T literal_out;
            // The reference takes the raw slots and count, not the prepared data, so it stays
            // independent of the mode being run.
            literal::Apply(ctx.colors, ctx.colorNum, c.pixel, literal_out);
            EXPECT_TRUE(SameBits(literal_out, expected)) << "literal disagrees with the table";
        }
    }
}

// Key takes alpha first, then red, green and blue, the same order as the pixel initialisers in the
// tables.
const PF_PixelFloat RED = Key(1.0f, 1.0f, 0.0f, 0.0f);
const PF_PixelFloat GREY = Key(1.0f, 0.5f, 0.5f, 0.5f);

// The rows cover the count limits (zero and negative clear, above 100 acts as 100), near misses of
// one channel step, and keys that wrap. Key 1.5 in four channels, for instance, matches a pixel of
// 127 throughout, alpha included.
TEST(KeepRule, Table8) {
    CheckTable<PF_Pixel>({
        {"count 0 clears even a match", 0, {{0, RED}}, {255, 255, 0, 0}, false},
        {"count -1 clears", -1, {{0, RED}}, {255, 255, 0, 0}, false},
        {"opaque red kept", 1, {{0, RED}}, {255, 255, 0, 0}, true},
        {"alpha 254 cleared", 1, {{0, RED}}, {254, 255, 0, 0}, false},
        {"default key is opaque black", 1, {}, {255, 0, 0, 0}, true},
        {"key 0.5 matches 128", 1, {{0, GREY}}, {255, 128, 128, 128}, true},
        {"key 0.5 misses 127", 1, {{0, GREY}}, {255, 127, 128, 128}, false},
        {"key 1.5 matches 127", 1, {{0, Key(1.5f, 1.5f, 1.5f, 1.5f)}}, {127, 127, 127, 127}, true},
        {"key -0.01 matches 254", 1, {{0, Key(-0.01f, 1, 1, 1)}}, {254, 255, 255, 255}, true},
        {"key 0.50392157 matches 129", 1, {{0, Key(1, 0.50392157f, 0, 0)}}, {255, 129, 0, 0}, true},
        {"NaN key channel matches 0", 1, {{0, Key(1, NaN, 0, 0)}}, {255, 0, 0, 0}, true},
        {"huge key channel matches 0", 1, {{0, Key(1, 1e10f, 0, 0)}}, {255, 0, 0, 0}, true},
        {"match in slots 0 and 1", 2, {{0, RED}, {1, RED}}, {255, 255, 0, 0}, true},
        {"match in last enabled slot", 3, {{2, RED}}, {255, 255, 0, 0}, true},
        {"match only past the count", 3, {{3, RED}, {99, RED}}, {255, 255, 0, 0}, false},
        {"slot 99 enabled by count 100", 100, {{99, RED}}, {255, 255, 0, 0}, true},
        {"count above 100 acts as 100", 1000, {{99, RED}}, {255, 255, 0, 0}, true},
        {"count INT32_MAX acts as 100", INT32_MAX, {{99, RED}}, {255, 255, 0, 0}, true},
        {"count INT32_MIN clears", INT32_MIN, {{0, RED}}, {255, 255, 0, 0}, false},
    });
}

// Full scale is 32768 here, not 65535, so opaque red is {32768, 32768, 0, 0}. Key 2.0 scales to
// 65536.5 and its low 16 bits are 0, which is why it matches a zero channel.
TEST(KeepRule, Table16) {
    CheckTable<PF_Pixel16>({
        {"count 0 clears", 0, {{0, RED}}, {32768, 32768, 0, 0}, false},
        {"opaque red kept", 1, {{0, RED}}, {32768, 32768, 0, 0}, true},
        {"alpha 32767 cleared", 1, {{0, RED}}, {32767, 32768, 0, 0}, false},
        {"key 0.5 matches 16384", 1, {{0, GREY}}, {32768, 16384, 16384, 16384}, true},
        {"key 2.0 matches 0", 1, {{0, Key(1.0f, 2.0f, 2.0f, 2.0f)}}, {32768, 0, 0, 0}, true},
        {"key -0.01 matches 65209",
         1,
         {{0, Key(-0.01f, 1, 1, 1)}},
         {65209, 32768, 32768, 32768},
         true},
        {"key 65535/32768 matches 65535",
         1,
         {{0, Key(1, 65535.0f / 32768.0f, 0, 0)}},
         {32768, 65535, 0, 0},
         true},
        {"NaN key channel matches 0", 1, {{0, Key(1, NaN, NaN, NaN)}}, {32768, 0, 0, 0}, true},
        {"match only past the count", 1, {{1, RED}}, {32768, 32768, 0, 0}, false},
        {"count above 100 acts as 100", 101, {{99, RED}}, {32768, 32768, 0, 0}, true},
    });
}

// Float channels match unless the absolute difference is greater than the tolerance. The pixel
// 0.50009 against 0.5 is within it, while 0.5001 as a float differs by about 0.000100017 and
// misses. Because the test is a negated "greater than", a NaN difference counts as a match,
// whether it comes from the pixel, the key or infinity minus infinity.
TEST(KeepRule, TableFloat) {
    CheckTable<PF_PixelFloat>({
        {"count 0 clears", 0, {}, {1, 0, 0, 0}, false},
        {"within tolerance kept with its own value",
         1,
         {{0, GREY}},
         {1, 0.50009f, 0.5f, 0.5f},
         true},
        {"0.5002 cleared", 1, {{0, GREY}}, {1, 0.5002f, 0.5f, 0.5f}, false},
        {"0.5001 cleared: single difference exceeds tolerance",
         1,
         {{0, GREY}},
         {1, 0.5001f, 0.5f, 0.5f},
         false},
        {"difference equal to tolerance matches",
         1,
         {{0, Key(0, 0, 0, 0)}},
         {kFloatTolerance, 0, 0, 0},
         true},
        {"0.00010001 does not", 1, {{0, Key(0, 0, 0, 0)}}, {0.00010001f, 0, 0, 0}, false},
        {"NaN pixel channel matches any key", 1, {{0, RED}}, {1, NaN, 0, 0}, true},
        {"NaN key channel matches any pixel", 1, {{0, Key(1, NaN, 0, 0)}}, {1, 123.0f, 0, 0}, true},
        {"infinite pixel against infinite key: NaN difference matches",
         1,
         {{0, Key(1, INF, 0, 0)}},
         {1, INF, 0, 0},
         true},
        {"cleared keeps NaN and negative-zero colour bits",
         1,
         {{0, RED}},
         {-0.0f, NaN, -0.0f, 7},
         false},
        {"out-of-range values compared directly",
         1,
         {{0, Key(1.5f, -0.01f, 2, 0)}},
         {1.5f, -0.01f, 2, 0},
         true},
        {"count above 100 acts as 100", 500, {{99, GREY}}, {1, 0.5f, 0.5f, 0.5f}, true},
    });
}

// Multiplying alpha by zero would not do: NaN would stay NaN and -0.5 would become -0.0. A NaN
// alpha matches any key, so with one slot enabled it is the colour channels that make the pixel
// miss.
TEST(KeepRule, ClearedFloatAlphaIsPositiveZero) {
    for (const A_long colorNum : {0, 1}) {
        Context<PF_PixelFloat> ctx;
        ctx.colorNum = colorNum;
        ctx.Prepare();
        for (const PF_PixelFloat out : {RunPixel(ctx, PF_PixelFloat{NaN, 1, 2, 3}),
                                        RunSelected(ctx, PF_PixelFloat{NaN, 1, 2, 3}),
                                        RunSelected(ctx, PF_PixelFloat{-0.5f, 1, 2, 3})}) {
            EXPECT_EQ(out.alpha, 0.0f) << "colorNum " << colorNum;
            // EXPECT_EQ accepts -0.0 as equal to 0.0, so the sign needs a check of its own.
            EXPECT_FALSE(std::signbit(out.alpha)) << "colorNum " << colorNum;
        }
    }
}

TEST(KeepRule, SourceAndDestinationMayBeTheSamePixel) {
    Context<PF_Pixel> ctx;
    ctx.colorNum = 1;
    ctx.colors[0] = RED;
    ctx.Prepare();
    PF_Pixel px{200, 255, 0, 0};
    // Input and output are the same address, so the function must not write a channel it still has
    // to read. Alpha 200 misses the key's 255, and only alpha may change.
    EXPECT_EQ(pixelFunction<PF_Pixel>(&ctx, 3, 4, &px, &px), PF_Err_NONE);
    EXPECT_TRUE(SameBits(px, PF_Pixel{0, 255, 0, 0}));
}

TEST(KeepRuleContext, NewContextHasNullPointers) {
    const Context<PF_Pixel16> ctx;
    EXPECT_EQ(ctx.input, nullptr);
    EXPECT_EQ(ctx.output, nullptr);
    EXPECT_EQ(ctx.in_data, nullptr);
    EXPECT_FALSE(ctx.prepared);
}

// Starts from a pixel that matches and moves one channel at a time by a single step, so a
// comparison that drops a channel is caught. Key 0.25 becomes 64 at 8 bits and 8192 at 16 bits;
// the float miss of 0.001 is ten times the tolerance.
TEST(KeepRuleContext, IsKeyColorComparesAllFourChannels) {
    const PF_PixelFloat key = Key(1.0f, 0.25f, 0.5f, 0.0f);
    EXPECT_TRUE(IsKeyColor(PF_Pixel{255, 64, 128, 0}, key));
    EXPECT_FALSE(IsKeyColor(PF_Pixel{255, 64, 128, 1}, key));
    EXPECT_FALSE(IsKeyColor(PF_Pixel{255, 64, 127, 0}, key));
    EXPECT_FALSE(IsKeyColor(PF_Pixel{255, 65, 128, 0}, key));
    EXPECT_FALSE(IsKeyColor(PF_Pixel{254, 64, 128, 0}, key));
    EXPECT_TRUE(IsKeyColor(PF_Pixel16{32768, 8192, 16384, 0}, key));
    EXPECT_FALSE(IsKeyColor(PF_Pixel16{32768, 8192, 16384, 1}, key));
    EXPECT_TRUE(IsKeyColor(PF_PixelFloat{1.0f, 0.25f, 0.5f, 0.0f}, key));
    EXPECT_FALSE(IsKeyColor(PF_PixelFloat{1.0f, 0.25f, 0.5f, 0.001f}, key));
}

}  // namespace
