// The float key set's grid against the literal rule where a grid can go wrong:
// at the edges of its cells, at the ends of 0..1, and for values that have no
// cell (NaN, infinities, values outside 0..1, negative zero).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "KeepRule.h"
#include "LiteralRule.h"
#include "TestPixels.h"

namespace {

constexpr float CELL = 1.0f / static_cast<float>(FloatKeySet::kCells);

// Offsets from a cell edge: inside and outside the tolerance, at it, one ulp
// either side of it, and beyond the box the grid registers.
const std::vector<float> &Offsets() {
    static const std::vector<float> v = {
        0.0f,        -0.0f,   kFloatTolerance, -kFloatTolerance, 0.5e-4f,   -0.5e-4f, 1.0001e-4f,
        -1.0001e-4f, 1.5e-4f, -1.5e-4f,        1.99e-4f,         -1.99e-4f, 2.01e-4f, -2.01e-4f,
        3e-4f,       -3e-4f,  1e-6f,           -1e-6f,           CELL / 2,  -CELL / 2};
    return v;
}

float Near(std::mt19937 &rng, float edge) {
    const auto &o = Offsets();
    float v = edge + o[std::uniform_int_distribution<std::size_t>(0, o.size() - 1)(rng)];
    const int ulps = std::uniform_int_distribution<int>(-2, 2)(rng);
    for (int i = 0; i < ulps; ++i) {
        v = std::nextafter(v, INF);
    }
    for (int i = 0; i > ulps; --i) {
        v = std::nextafter(v, -INF);
    }
    return v;
}

struct Outcome {
    long kept = 0;
    long cleared = 0;
    int failures = 0;
};

void Compare(Context<PF_PixelFloat> &ctx, const PF_PixelFloat &in, Outcome &o) {
    PF_PixelFloat want;
    literal::Apply(ctx.colors, ctx.colorNum, in, want);
    // pixelFunction and the function the render pass selects.
    for (const PF_PixelFloat &got : {RunPixel(ctx, in), RunSelected(ctx, in)}) {
        if (!SameBits(got, want) && ++o.failures <= 5) {
            ADD_FAILURE() << "keys near " << ctx.colors[0] << ", pixel " << in << ": got " << got
                          << ", literal rule gives " << want;
        }
    }
    (SameBits(want, in) ? o.kept : o.cleared) += 1;
}

// Every cell edge, 0 and 1 included: 100 keys near the edge (so many share a
// cell and a pixel has several candidates, in both words of the bit set), and
// pixels near it, among them each key moved by a little on one channel.
// 3000 pixels against the prepared context: half of them a key with one
// channel moved a little, half with every channel near `edge`.
void ComparePixelsNear(Context<PF_PixelFloat> &ctx, float edge, std::mt19937 &rng, Outcome &o) {
    for (int p = 0; p < 3000; ++p) {
        PF_PixelFloat in;
        if (p % 2 == 0) {
            in = ctx.colors[std::uniform_int_distribution<int>(0, MAX_COLOR_NUM - 1)(rng)];
            float *channel = &in.alpha + std::uniform_int_distribution<int>(0, 3)(rng);
            *channel = Near(rng, *channel);
        } else {
            in = Key(Near(rng, edge), Near(rng, edge), Near(rng, edge), Near(rng, edge));
        }
        Compare(ctx, in, o);
    }
}

TEST(FloatKeySetGrid, NearEveryCellEdgeEqualsTheLiteralRule) {
    std::mt19937 rng(0x6E1D);
    Outcome o;
    for (int edgeIndex = 0; edgeIndex <= FloatKeySet::kCells; ++edgeIndex) {
        const float edge = static_cast<float>(edgeIndex) * CELL;
        Context<PF_PixelFloat> ctx;
        ctx.colorNum = MAX_COLOR_NUM;
        for (PF_PixelFloat &k : ctx.colors) {
            k = Key(std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? 1.0f : Near(rng, edge),
                    Near(rng, edge), Near(rng, edge), Near(rng, edge));
        }
        ctx.Prepare();
        ComparePixelsNear(ctx, edge, rng, o);
    }
    EXPECT_EQ(o.failures, 0);
    EXPECT_GT(o.kept, 100'000);
    EXPECT_GT(o.cleared, 100'000);
}

// Values with no cell, and keys whose tolerance box reaches outside 0..1, on
// each channel in turn and in a slot of either word of the bit set, among
// distractor keys that share the pixel's other cells.
TEST(FloatKeySetGrid, ValuesOutsideTheGridFollowTheLiteralRule) {
    const float maxInt = 2147483648.0f;
    struct Case {
        float key;
        float pixel;
        bool matches;
    };
    const Case cases[] = {
        {NaN, 0.5f, true},
        {NaN, INF, true},
        {NaN, -1e10f, true},
        {0.5f, NaN, true},
        {INF, NaN, true},
        {std::bit_cast<float>(0xFFC12345u), 0.25f, true},  // negative NaN with a payload
        {INF, INF, true},                                  // the difference is NaN
        {-INF, -INF, true},                                // likewise
        {INF, -INF, false},
        {INF, FLT_MAX, false},
        {FLT_MAX, INF, false},
        {-INF, 0.0f, false},
        {1.0f, INF, false},
        {0.0f, -0.0f, true},
        {-0.0f, 0.0f, true},
        {-0.0f, kFloatTolerance, true},
        {-0.0f, -kFloatTolerance, true},
        {-0.0f, 1.0001e-4f, false},
        {-0.5e-4f, 0.0f, true},  // key below 0, pixel in the first cell
        {-0.5e-4f, -0.5e-4f, true},
        {-1.5e-4f, 0.0f, false},
        {0.5e-4f, -0.5e-4f, true},  // pixel below 0, key in the first cell
        {1.00005f, 1.0f, true},     // key above 1, pixel in the last cell
        {1.00005f, 1.0001f, true},
        {1.0f, 1.0000999f, true},  // pixel above 1, key in the last cell
        {1.0f, 1.0002f, false},
        {1.00015f, 1.0f, false},
        {1.5f, 1.5f, true},
        {1.5f, 1.50005f, true},
        {2.0f, 2.0002f, false},
        {-0.01f, -0.01f, true},
        {1e10f, 1e10f, true},
        {1e10f, std::nextafter(1e10f, INF), false},  // one ulp is 1024 here
        {maxInt, maxInt, true},
        {-FLT_MAX, -FLT_MAX, true},
        {FLT_MAX, FLT_MAX, true},
        {1e-45f, -1e-45f, true},
    };
    for (const Case &c : cases) {
        for (int channel = 0; channel < 4; ++channel) {
            for (const int slot : {0, 40, 70, 99}) {
                Context<PF_PixelFloat> ctx;
                ctx.colorNum = MAX_COLOR_NUM;
                // Distractors: the pixel's other channels, and on this one a
                // value that is no match for it.
                for (int k = 0; k < MAX_COLOR_NUM; ++k) {
                    ctx.colors[k] = Key(0.25f, 0.5f, 0.75f, 1.0f);
                    (&ctx.colors[k].alpha)[channel] =
                        std::isnan(c.pixel) ? INF : 0.3f + 0.001f * static_cast<float>(k);
                }
                (&ctx.colors[slot].alpha)[channel] = c.key;
                PF_PixelFloat in = Key(0.25f, 0.5f, 0.75f, 1.0f);
                (&in.alpha)[channel] = c.pixel;
                ctx.Prepare();
                PF_PixelFloat want;
                literal::Apply(ctx.colors, ctx.colorNum, in, want);
                const PF_PixelFloat got = RunPixel(ctx, in);
                // The case table itself is checked against the literal rule;
                // a NaN pixel channel matches every distractor too.
                EXPECT_EQ(literal::IsKeyColor(in, ctx.colors[slot]), c.matches)
                    << "key " << c.key << ", pixel " << c.pixel;
                bool anyKey = false;
                for (const PF_PixelFloat &k : ctx.colors) {
                    anyKey |= literal::IsKeyColor(in, k);
                }
                EXPECT_EQ(anyKey, c.matches || std::isnan(c.pixel));
                EXPECT_TRUE(SameBits(got, want))
                    << "key " << c.key << " in slot " << slot << ", pixel " << c.pixel
                    << ", channel " << channel << ": got " << got;
                const PF_PixelFloat selected = RunSelected(ctx, in);
                EXPECT_TRUE(SameBits(selected, want))
                    << "selected: key " << c.key << " in slot " << slot << ", pixel " << c.pixel
                    << ", channel " << channel << ": got " << selected;
            }
        }
    }
}

// The grid's first and last rows gather every value below 0 and from one cell
// above 1 up; their edges, and values just below 0 that round into the first
// cell, with keys on both sides of each edge.
TEST(FloatKeySetGrid, NearTheEdgesOfTheOuterRowsEqualsTheLiteralRule) {
    std::mt19937 rng(0x0E7E);
    Outcome o;
    const float edges[] = {-CELL, -0.0f, -1e-7f, 1.0f + CELL, 1.0f + 2 * CELL, -1.0f};
    for (const float edge : edges) {
        Context<PF_PixelFloat> ctx;
        ctx.colorNum = MAX_COLOR_NUM;
        for (PF_PixelFloat &k : ctx.colors) {
            k = Key(Near(rng, edge), Near(rng, edge), Near(rng, edge), Near(rng, edge));
        }
        ctx.Prepare();
        ComparePixelsNear(ctx, edge, rng, o);
    }
    EXPECT_EQ(o.failures, 0);
    EXPECT_GT(o.kept, 2'000);
    EXPECT_GT(o.cleared, 2'000);
}

}  // namespace
