// The keys of a float render, arranged so that a pixel is tested against few
// of them.
#ifndef SOLVANE_FLOAT_KEY_SET_H
#define SOLVANE_FLOAT_KEY_SET_H

#include <cstdint>

#include "PF_Host.h"
#include "SolvaneParams.h"

// Float keys in structure-of-arrays form, padded with copies of a real key to
// whole blocks so the per-block test is a fixed-width loop the compiler
// vectorises.
struct FloatKeySet {
    static constexpr int BLOCK = 8;
    static constexpr int CAPACITY = (MAX_COLOR_NUM + BLOCK - 1) / BLOCK * BLOCK;

    int padded = 0;  // multiple of BLOCK; 0 when nothing is a key
    alignas(32) float alpha[CAPACITY] = {};
    alignas(32) float red[CAPACITY] = {};
    alignas(32) float green[CAPACITY] = {};
    alignas(32) float blue[CAPACITY] = {};

    // The same keys listed by bucket of one channel, for pixels whose channel
    // in that slot lies in 0..1: bucket b holds every key that can match a
    // pixel channel in [b / BUCKETS, (b + 1) / BUCKETS]. A pixel is tested
    // against its bucket's few keys (and the keys whose channel is NaN, which
    // match any pixel channel) instead of all of them.
    static constexpr int BUCKETS = 256;
    static constexpr int MAX_LISTED = 2 * MAX_COLOR_NUM;  // a key spans at most 2 buckets
    bool indexed = false;
    int channel = 0;  // 0 alpha, 1 red, 2 green, 3 blue
    int nanCount = 0;
    std::uint16_t begin[BUCKETS + 1] = {};
    PF_PixelFloat listed[MAX_LISTED] = {};
    PF_PixelFloat nanKeys[MAX_COLOR_NUM] = {};  // keys whose bucket channel is NaN

    void Build(const PF_PixelFloat *keys, int count);
    bool Contains(const PF_PixelFloat &px) const;
    bool ContainsAll(const PF_PixelFloat &px) const;  // every key, block by block

private:
    void BuildIndex(const PF_PixelFloat *keys, int n);
};

#endif
