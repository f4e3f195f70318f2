// The keys of a float render, arranged so that a pixel is tested against the
// few keys that can match it, however many keys there are.
#ifndef SOLVANE_FLOAT_KEY_SET_H
#define SOLVANE_FLOAT_KEY_SET_H

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "KeyChannels.h"
#include "PF_Host.h"
#include "SolvaneParams.h"

// Each channel's value range 0..1 is cut into kCells equal cells. Per channel
// and row, a bit set names every key that can match a pixel whose channel
// falls in that row (each key is registered in every row its tolerance box
// touches, with a margin). A pixel's candidates are the intersection of its
// four rows' sets; only those are tested, by the exact channel test.
//
// A channel's row is the truncation of c * kCells + kBias, clamped to
// [kFirstRow, kLastRow]: a monotonic map of every non-NaN value, so the cells
// of 0..1 need no special case for the values around them. Row kFirstRow holds
// everything below 0, kLastRow everything from 1 + 1/kCells up, infinities
// included. NaN has row 0 (every key matches a NaN channel): the conversion
// turns NaN into INT32_MIN, whose low bits after adding the channel's base and
// scaling are the base alone.
struct FloatKeySet {
    static constexpr int kCells = 256;  // a power of two, so c * kCells is exact
    static constexpr int kNanRow = 0;
    static constexpr int kFirstRow = 1;
    static constexpr int kBias = 2;                      // row of 0 .. 1/kCells
    static constexpr int kLastRow = kCells + kBias + 1;  // 1 + 1/kCells and up
    static constexpr int kRows = kLastRow + 1;
    static constexpr int kWords = 2;
    static_assert(MAX_COLOR_NUM <= 64 * kWords);
    // Byte offsets of rows fit the 16-bit lane extracts of the lookup.
    static_assert(4 * kRows * 16 <= 65536);

    struct alignas(16) Mask {
        std::uint64_t bits[kWords];
    };

    struct alignas(16) Lanes {
        float f[4];
    };
    struct alignas(16) IntLanes {
        std::int32_t i[4];
    };
    // The lookup's constants, read from the set: as literals the compiler
    // would rebuild each of them in a register for every pixel.
    Lanes scale = {{kCells, kCells, kCells, kCells}};
    Lanes bias = {{kBias, kBias, kBias, kBias}};
    Lanes low = {{kFirstRow, kFirstRow, kFirstRow, kFirstRow}};
    Lanes high = {{kLastRow, kLastRow, kLastRow, kLastRow}};
    Lanes tolerance = {{kFloatTolerance, kFloatTolerance, kFloatTolerance, kFloatTolerance}};
    IntLanes absMask = {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
    IntLanes rowBase = {{0, kRows, 2 * kRows, 3 * kRows}};  // first row of each channel

    int count = 0;  // distinct keys; 0 when nothing is a key
    alignas(16) PF_PixelFloat keys[MAX_COLOR_NUM] = {};
    // [channel][row], channels in memory order: alpha, red, green, blue.
    Mask cells[4][kRows] = {};

    void Build(const PF_PixelFloat *in, int n);
    bool Contains(const PF_PixelFloat &px) const;

    // The row of a pixel channel value; the lookup computes the same, four
    // channels at once.
    static int Row(float c) {
        if (c != c) {
            return kNanRow;
        }
        float t = c * static_cast<float>(kCells) + static_cast<float>(kBias);
        t = t > static_cast<float>(kFirstRow) ? t : static_cast<float>(kFirstRow);
        t = t < static_cast<float>(kLastRow) ? t : static_cast<float>(kLastRow);
        return static_cast<int>(t);
    }

private:
    // The candidates after the first, one by one (a pixel rarely has them).
    bool MatchesAnyOf(PF_PixelFloat px, std::uint64_t lo, std::uint64_t hi) const;
};

#if defined(__SSE2__)
namespace float_key_set_detail {

// The exact channel test on all four channels at once. The ordered
// comparison is false for NaN, so a NaN difference matches, as in the scalar
// test.
inline bool Matches4(__m128 p, const PF_PixelFloat &k, const FloatKeySet::Lanes &tolerance,
                     const FloatKeySet::IntLanes &absMask) {
    const __m128 d = _mm_sub_ps(p, _mm_load_ps(&k.alpha));
    const __m128 a = _mm_and_ps(
        d, _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i *>(absMask.i))));
    return _mm_movemask_ps(_mm_cmpgt_ps(a, _mm_load_ps(tolerance.f))) == 0;
}

}  // namespace float_key_set_detail

inline bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
    static_assert(sizeof(PF_PixelFloat) == sizeof(__m128));
    const __m128 p = _mm_loadu_ps(&px.alpha);
    // Row() for the four channels at once. The clamps take the bound as the
    // first operand: for a NaN lane they pass the NaN through.
    __m128 t = _mm_add_ps(_mm_mul_ps(p, _mm_load_ps(scale.f)), _mm_load_ps(bias.f));
    t = _mm_max_ps(_mm_load_ps(low.f), t);
    t = _mm_min_ps(_mm_load_ps(high.f), t);
    const __m128i row = _mm_add_epi32(_mm_cvttps_epi32(t),
                                      _mm_load_si128(reinterpret_cast<const __m128i *>(rowBase.i)));
    const __m128i offset = _mm_slli_epi32(row, 4);  // sizeof(Mask)
    const char *base = reinterpret_cast<const char *>(cells);
    const auto rowAt = [base](int byteOffset) {
        return _mm_load_si128(reinterpret_cast<const __m128i *>(base + byteOffset));
    };
    const __m128i m = _mm_and_si128(
        _mm_and_si128(rowAt(_mm_extract_epi16(offset, 0)), rowAt(_mm_extract_epi16(offset, 2))),
        _mm_and_si128(rowAt(_mm_extract_epi16(offset, 4)), rowAt(_mm_extract_epi16(offset, 6))));
    std::uint64_t lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(m));
    std::uint64_t hi = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(m, m)));
    if ((lo | hi) == 0) {
        return false;
    }
    // Most pixels with a candidate have one, and it matches.
    const int first = lo != 0 ? std::countr_zero(lo) : 64 + std::countr_zero(hi);
    if (float_key_set_detail::Matches4(p, keys[first], tolerance, absMask)) {
        return true;
    }
    if (lo != 0) {
        lo &= lo - 1;
    } else {
        hi &= hi - 1;
    }
    return (lo | hi) != 0 && MatchesAnyOf(px, lo, hi);
}
#endif

#endif
