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

    // 100 keys in 2048 homes all land at home for about one multiplier in
    // twelve; 512 tries fail to find one with a probability below 1e-19, and
    // then the shortest probe run found is used. Fewer tries give tables that
    // probe, which is how their lookup is tested.
    static constexpr int kMultiplierAttempts = 512;

    void Build(const Packed *keys, int count, int multiplierAttempts = kMultiplierAttempts);
    bool Contains(Packed pixel) const { return ContainsGivenKeys(pixel) & (distinct != 0); }
    // Contains() for a set of at least one key: the unused slots then hold a
    // key, so a pixel that equals one is still a key.
    bool ContainsGivenKeys(Packed pixel) const {
        // No early exits: which pixels match is data, and a mispredicted
        // branch costs more than the comparisons.
        const Packed *p = table + Home(pixel, multiplier);
        bool any = p[0] == pixel;
        for (int i = 1; i <= maxProbe; ++i) {
            any |= p[i] == pixel;
        }
        return any;
    }
    // ContainsGivenKeys() when, besides, every key is in its home slot
    // (maxProbe == 0): one load and one comparison.
    bool ContainsAtHome(Packed pixel) const { return table[Home(pixel, multiplier)] == pixel; }
    static int Home(Packed v, std::uint64_t mul) {
        return static_cast<int>((static_cast<std::uint64_t>(v) * mul) >> 53);
    }
};

#endif
