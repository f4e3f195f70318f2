// The keys of an 8- or 16-bit render as one integer each, in a table that
// answers whether a pixel is one of them at a cost that does not grow with
// their number.
#ifndef SOLVANE_PACKED_KEY_SET_H
#define SOLVANE_PACKED_KEY_SET_H

#include <cstdint>

#include "SolvaneParams.h"

// Keys of an integer depth, each converted once per render and packed into one
// integer (channels in memory order), held in a small open-addressing table so
// that the per-pixel test does not grow with the number of keys. Build looks
// for a hash that puts every key in its home slot, so that a pixel costs one
// load and one comparison.
template <typename T, typename Packed>
struct PackedKeySet {
    static constexpr int kHomeSlots = 2048;  // home slot = top 11 bits of the hash
    // No wrap-around: a key lands at most MAX_COLOR_NUM - 1 slots past its home.
    static constexpr int kSlots = kHomeSlots + MAX_COLOR_NUM;

    int distinct = 0;
    int maxProbe = 0;
    std::uint64_t multiplier = 0;
    // Unused slots hold a copy of a key, so comparing against them is harmless.
    Packed table[kSlots] = {};

    void Build(const Packed *keys, int count);
    bool Contains(Packed pixel) const {
        // No early exits: which pixels match is data, and a mispredicted
        // branch costs more than the comparisons.
        const Packed *p = table + Home(pixel, multiplier);
        bool any = p[0] == pixel;
        for (int i = 1; i <= maxProbe; ++i) {
            any |= p[i] == pixel;
        }
        return any & (distinct != 0);
    }
    static int Home(Packed v, std::uint64_t mul) {
        return static_cast<int>((static_cast<std::uint64_t>(v) * mul) >> 53);
    }
};

#endif
