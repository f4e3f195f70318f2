// The keys of a float render, arranged so that a pixel is tested against the
// few keys that can match it, however many keys there are.
#ifndef SOLVANE_FLOAT_KEY_SET_H
#define SOLVANE_FLOAT_KEY_SET_H

#include <cstdint>

#include "PF_Host.h"
#include "SolvaneParams.h"

// Each channel's value range 0..1 is cut into CELLS equal cells. Per channel
// and cell, a bit set names every key that can match a pixel whose channel
// lies in that cell (each key is registered in every cell its tolerance box
// touches, with a margin). A pixel's candidates are the intersection of its
// four cells' sets; only those are tested, by the exact channel test. Two
// further rows per channel stand for pixel channels outside 0..1: one for NaN
// (every key matches a NaN channel) and one for the rest (infinities, negative
// and large values), which names every key whose box reaches outside 0..1,
// every infinite key and every NaN key.
struct FloatKeySet {
    static constexpr int CELLS = 256;  // a power of two, so c * CELLS is exact
    static constexpr int OUTSIDE_ROW = CELLS;
    static constexpr int NAN_ROW = CELLS + 1;
    static constexpr int ROWS = CELLS + 2;
    static constexpr int WORDS = 2;
    static_assert(MAX_COLOR_NUM <= 64 * WORDS);

    struct Mask {
        std::uint64_t bits[WORDS];
    };

    int count = 0;  // distinct keys; 0 when nothing is a key
    PF_PixelFloat keys[MAX_COLOR_NUM] = {};
    // [channel][row], channels in memory order: alpha, red, green, blue.
    Mask cells[4][ROWS] = {};

    void Build(const PF_PixelFloat *keys, int count);
    bool Contains(const PF_PixelFloat &px) const;

    // The row of a pixel channel value.
    static int Row(float c) {
        if (c >= 0.0f && c <= 1.0f) {
            const int cell = static_cast<int>(c * static_cast<float>(CELLS));
            return cell < CELLS - 1 ? cell : CELLS - 1;
        }
        return c != c ? NAN_ROW : OUTSIDE_ROW;
    }
};

#endif
