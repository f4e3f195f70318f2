// Counting what keys keep: how many pixels each key of a list keeps in a
// frame (by the keep rule of keep_rule.h, over the frame's colour table),
// what the float rule kept besides a key's own colour, and the present
// colours nearest to a key that kept nothing.
#ifndef PFHOST_CLI_COLOR_COUNT_H
#define PFHOST_CLI_COLOR_COUNT_H

#include "keys/color_syntax.h"
#include "keys/color_table.h"
#include "keys/keep_rule.h"

#include <PF_Host.h>
#include <pfhost/world.h>

#include <cstdint>
#include <vector>

namespace cli {

// Pixels whose alpha is not 0 (nor -0.0): those the render kept, when no key
// keeps a pixel of alpha 0.
std::uint64_t CountNonZeroAlpha(const pfhost::World &world);

// A colour near a key, with its count and its largest channel difference.
template <class P>
struct NearColor {
    P pixel{};
    std::uint64_t count = 0;
    double distance = 0;  // largest channel difference, in levels or in float
};

// At 32 bits, what the float rule made one key keep besides its own colour:
// the kept pixels that differ from it (within the tolerance), the kept pixels
// with a NaN channel (which every key keeps), and the nearest few of the
// first kind.
struct FloatKeyDetail {
    std::uint64_t inexact = 0;  // no NaN channel, but not equal to the key on every channel
    std::uint64_t nan = 0;
    std::vector<NearColor<PF_PixelFloat>> nearest;  // nearest first, at most kNearestSwallowed
    static constexpr std::size_t kNearestSwallowed = 3;
};

// How many pixels each of a list of keys keeps at one depth. A pixel that two
// keys keep counts for both.
class KeyCounter {
public:
    KeyCounter(std::vector<Color> keys, pfhost::Depth depth);

    // Whether a key can keep a pixel of alpha 0. The output cannot tell such a
    // pixel from a cleared one, so the counting must then read the input.
    bool CountsInput() const { return counts_input_; }

    // Per key, in the order given: from the frame's input when CountsInput(),
    // else from its output, whose pixels with a non-zero alpha are exactly
    // the kept ones, unchanged. *nonzero_alpha, when given, receives the
    // number of pixels of the world whose alpha is not 0.
    // At 32 bits, *detail (when given) receives a FloatKeyDetail per key.
    std::vector<std::uint64_t> Count(const pfhost::World &world,
                                     std::uint64_t *nonzero_alpha = nullptr,
                                     std::vector<FloatKeyDetail> *detail = nullptr) const;

    // Per key, as Count does, over rows [y0, y1) of the world only: for a
    // caller that counts a frame a few rows at a time, and may stop once
    // every key has kept a pixel.
    std::vector<std::uint64_t> CountRows(const pfhost::World &world, A_long y0, A_long y1) const;

    // The same from a table of a frame's colours (every pixel of the input,
    // or the non-zero-alpha pixels of the output).
    template <class P>
    std::vector<std::uint64_t> CountTable(const ColorTable<P> &table,
                                          std::vector<FloatKeyDetail> *detail = nullptr) const;

    const std::vector<Color> &keys() const { return keys_; }
    pfhost::Depth depth() const { return depth_; }

private:
    std::vector<Color> keys_;
    pfhost::Depth depth_;
    bool counts_input_ = false;
};

// Present colours near a key, for a key that kept nothing: those within
// NearWindow of it on every channel (4 levels at 8 bits, 512 host levels at
// 16 bits, the same share of the range, 40 times the tolerance in float),
// nearest first by their largest channel difference, then most frequent.
double NearWindow(pfhost::Depth depth);
template <class P>
std::vector<NearColor<P>> NearestPresent(const ColorTable<P> &table, const Color &key,
                                         std::size_t limit);

}  // namespace cli

#endif
