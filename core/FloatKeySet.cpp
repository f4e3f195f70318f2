#include "FloatKeySet.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "KeyChannels.h"

namespace {

float ChannelOf(const PF_PixelFloat &p, int channel) {
    switch (channel) {
        case 0:
            return p.alpha;
        case 1:
            return p.red;
        case 2:
            return p.green;
        default:
            return p.blue;
    }
}

// Half-width of the box registered around a finite key channel v. When the
// exact difference c - v exceeds 2 x tolerance, its rounding is at least
// 2 x tolerance (exactly representable), which the test rejects: only pixel
// channels within that distance of v can match. Worked in double, where
// v +- the margin carries an error far below the margin's excess over it.
constexpr double MARGIN = 3e-4;
static_assert(MARGIN > 2.0 * static_cast<double>(FLOAT_TOLERANCE));

void Set(FloatKeySet::Mask &m, int key) { m.bits[key / 64] |= std::uint64_t{1} << (key % 64); }

}  // namespace

void FloatKeySet::Build(const PF_PixelFloat *in, int n) {
    // Bit-identical keys test identically, so duplicates are dropped.
    count = 0;
    for (int i = 0; i < n && i < MAX_COLOR_NUM; ++i) {
        bool seen = false;
        for (int j = 0; j < count && !seen; ++j) {
            seen = std::memcmp(&keys[j], &in[i], sizeof(PF_PixelFloat)) == 0;
        }
        if (!seen) {
            keys[count++] = in[i];
        }
    }
    std::memset(cells, 0, sizeof cells);
    for (int k = 0; k < count; ++k) {
        for (int ch = 0; ch < 4; ++ch) {
            Mask *rows = cells[ch];
            const double v = static_cast<double>(ChannelOf(keys[k], ch));
            // Every pixel channel matches a NaN key channel.
            Set(rows[NAN_ROW], k);
            if (std::isnan(v)) {
                for (int r = 0; r < CELLS; ++r) {
                    Set(rows[r], k);
                }
                Set(rows[OUTSIDE_ROW], k);
                continue;
            }
            // An infinite key channel matches only an infinite pixel channel
            // (the difference is then NaN or infinite): outside 0..1.
            if (std::isinf(v)) {
                Set(rows[OUTSIDE_ROW], k);
                continue;
            }
            const double lo = v - MARGIN;
            const double hi = v + MARGIN;
            if (lo < 0.0 || hi > 1.0) {
                Set(rows[OUTSIDE_ROW], k);
            }
            if (hi < 0.0 || lo > 1.0) {
                continue;
            }
            // Row() is monotonic on 0..1, so every value in [lo, hi] within
            // 0..1 lands between the rows of the box's ends.
            const int first = Row(static_cast<float>(lo < 0.0 ? 0.0 : lo)) - 1;
            const int last = Row(static_cast<float>(hi > 1.0 ? 1.0 : hi)) + 1;
            // One cell more on each side absorbs the rounding of the ends to
            // float above.
            for (int r = first < 0 ? 0 : first; r <= last && r < CELLS; ++r) {
                Set(rows[r], k);
            }
        }
    }
}

#if defined(__GNUC__)
namespace {

// Four lanes, the width of the baseline x86-64 vector unit (and of NEON).
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

F4 Load4(const float *p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The exact channel test on all four channels at once. The ordered
// comparison is false for NaN, so a NaN difference matches, as in the scalar
// test.
bool Matches4(F4 p, const PF_PixelFloat &k) {
    const F4 tolerance = {FLOAT_TOLERANCE, FLOAT_TOLERANCE, FLOAT_TOLERANCE, FLOAT_TOLERANCE};
    const I4 abs_mask = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const F4 d = p - Load4(&k.alpha);
    const I4 over = reinterpret_cast<F4>(reinterpret_cast<I4>(d) & abs_mask) > tolerance;
    return (over[0] | over[1] | over[2] | over[3]) == 0;
}

}  // namespace

bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
    static_assert(sizeof(PF_PixelFloat) == sizeof(F4));
    const F4 p = Load4(&px.alpha);
    // Row() for the four channels at once.
    const I4 inside = (p >= 0.0f) & (p <= 1.0f);
    const F4 clamped = reinterpret_cast<F4>(reinterpret_cast<I4>(p) & inside);
    const I4 cell = __builtin_convertvector(clamped * static_cast<float>(CELLS), I4);
    const I4 top = {CELLS - 1, CELLS - 1, CELLS - 1, CELLS - 1};
    const I4 nanRow = {NAN_ROW, NAN_ROW, NAN_ROW, NAN_ROW};
    const I4 outsideRow = {OUTSIDE_ROW, OUTSIDE_ROW, OUTSIDE_ROW, OUTSIDE_ROW};
    const I4 row = inside ? (cell < top ? cell : top) : (p != p ? nanRow : outsideRow);

    std::uint64_t c[WORDS];
    for (int w = 0; w < WORDS; ++w) {
        c[w] = cells[0][row[0]].bits[w] & cells[1][row[1]].bits[w] & cells[2][row[2]].bits[w] &
               cells[3][row[3]].bits[w];
    }
    static_assert(WORDS == 2);
    // The first candidate without a branch on whether there is one: most
    // pixels have none or one, and which is data.
    const bool any = (c[0] | c[1]) != 0;
    const int first =
        c[0] != 0 ? std::countr_zero(c[0]) : (c[1] != 0 ? 64 + std::countr_zero(c[1]) : 0);
    const bool matched = any & Matches4(p, keys[first]);
    c[first / 64] &= ~(std::uint64_t{1} << (first % 64));
    if (matched || (c[0] | c[1]) == 0) {
        return matched;
    }
    for (int w = 0; w < WORDS; ++w) {
        for (std::uint64_t m = c[w]; m != 0; m &= m - 1) {
            if (Matches4(p, keys[64 * w + std::countr_zero(m)])) {
                return true;
            }
        }
    }
    return false;
}
#else
namespace {

bool MatchesKey(const PF_PixelFloat &px, const PF_PixelFloat &key) {
    return FloatChannelMatches(px.alpha, key.alpha) && FloatChannelMatches(px.red, key.red) &&
           FloatChannelMatches(px.green, key.green) && FloatChannelMatches(px.blue, key.blue);
}

}  // namespace

bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
    const Mask &a = cells[0][Row(px.alpha)];
    const Mask &r = cells[1][Row(px.red)];
    const Mask &g = cells[2][Row(px.green)];
    const Mask &b = cells[3][Row(px.blue)];
    for (int w = 0; w < WORDS; ++w) {
        for (std::uint64_t m = a.bits[w] & r.bits[w] & g.bits[w] & b.bits[w]; m != 0; m &= m - 1) {
            if (MatchesKey(px, keys[64 * w + std::countr_zero(m)])) {
                return true;
            }
        }
    }
    return false;
}
#endif
