#include "FloatKeySet.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KeyChannels.h"
#include "PF_Channels.h"

namespace {

using PixelBits = std::array<std::uint32_t, 4>;

PixelBits Bits(const PF_PixelFloat &p) { return std::bit_cast<PixelBits>(p); }

// Half-width of the box registered around a finite key channel v. When the
// exact difference c - v exceeds 2 x tolerance, its rounding is at least
// 2 x tolerance (exactly representable), which the test rejects: only pixel
// channels within that distance of v can match. Worked in double, where
// v +- the margin carries an error far below the margin's excess over it.
constexpr double kMargin = 3e-4;
static_assert(kMargin > 2.0 * static_cast<double>(kFloatTolerance));

void Set(FloatKeySet::Mask &m, int key) { m.bits[key / 64] |= std::uint64_t{1} << (key % 64); }

}  // namespace

void FloatKeySet::Build(const PF_PixelFloat *in, int n) {
    // Bit-identical keys test identically, so duplicates are dropped.
    count = 0;
    for (int i = 0; i < n && i < MAX_COLOR_NUM; ++i) {
        bool seen = false;
        for (int j = 0; j < count && !seen; ++j) {
            seen = Bits(keys[j]) == Bits(in[i]);
        }
        if (!seen) {
            keys[count++] = in[i];
        }
    }
    std::memset(cells, 0, sizeof cells);
    for (int k = 0; k < count; ++k) {
        for (int ch = 0; ch < 4; ++ch) {
            Mask *rows = cells[ch];
            const float f = ChannelAt(keys[k], ch);
            // Every pixel channel matches a NaN key channel.
            Set(rows[kNanRow], k);
            if (std::isnan(f)) {
                for (int r = kFirstRow; r <= kLastRow; ++r) {
                    Set(rows[r], k);
                }
                continue;
            }
            // An infinite key channel matches only the same infinity (the
            // difference is then NaN), which has the key's own row.
            if (std::isinf(f)) {
                Set(rows[Row(f)], k);
                continue;
            }
            const double v = static_cast<double>(f);
            // Row() is monotonic, so every value in [lo, hi] lands between
            // the rows of the box's ends; one row more on each side absorbs
            // the rounding of the ends to float.
            const int first = Row(static_cast<float>(v - kMargin)) - 1;
            const int last = Row(static_cast<float>(v + kMargin)) + 1;
            for (int r = first < kFirstRow ? kFirstRow : first; r <= last && r <= kLastRow; ++r) {
                Set(rows[r], k);
            }
        }
    }
}

namespace {

bool MatchesKey(const PF_PixelFloat &px, const PF_PixelFloat &key) {
    return FloatChannelMatches(px.alpha, key.alpha) && FloatChannelMatches(px.red, key.red) &&
           FloatChannelMatches(px.green, key.green) && FloatChannelMatches(px.blue, key.blue);
}

}  // namespace

bool FloatKeySet::MatchesAnyOf(PF_PixelFloat px, std::uint64_t lo, std::uint64_t hi) const {
    const std::uint64_t words[kWords] = {lo, hi};
    static_assert(kWords == 2);
    for (int w = 0; w < kWords; ++w) {
        for (std::uint64_t m = words[w]; m != 0; m &= m - 1) {
            if (MatchesKey(px, keys[64 * w + std::countr_zero(m)])) {
                return true;
            }
        }
    }
    return false;
}

#if !defined(__SSE2__)
bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
    const Mask &a = cells[0][Row(px.alpha)];
    const Mask &r = cells[1][Row(px.red)];
    const Mask &g = cells[2][Row(px.green)];
    const Mask &b = cells[3][Row(px.blue)];
    return MatchesAnyOf(px, a.bits[0] & r.bits[0] & g.bits[0] & b.bits[0],
                        a.bits[1] & r.bits[1] & g.bits[1] & b.bits[1]);
}
#endif
