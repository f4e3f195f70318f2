// Counting colours: every distinct pixel of a frame with its count, which keys
// keep which pixels (decided as the module decides it), and the present
// colours nearest to a key that kept nothing.
#ifndef PFHOST_CLI_COLOR_COUNT_H
#define PFHOST_CLI_COLOR_COUNT_H

#include "keys/color_syntax.h"

#include <PF_Host.h>
#include <pfhost/world.h>

#include <array>
#include <cstdint>
#include <vector>

namespace cli {

// The module's test of a pixel against a key, written from its definition:
// at 8 and 16 bits the key channel v becomes trunc((v + half step) * scale),
// each step in single precision, of which the low 8 or 16 bits must equal the
// pixel's channel (so keys outside 0..1 wrap); in float a channel matches when
// |c - v| in single precision is not above the tolerance (so NaN matches).
std::uint8_t KeyLevel8(float v);
std::uint16_t KeyLevel16(float v);
inline constexpr float kFloatKeyTolerance = 1e-4f;
inline constexpr const char *kFloatKeyToleranceText = "0.0001";
bool FloatChannelKeys(float c, float v);
bool Keeps(const Color &key, const PF_Pixel8 &p);
bool Keeps(const Color &key, const PF_Pixel16 &p);
bool Keeps(const Color &key, const PF_PixelFloat &p);
// Whether a float pixel is the key's colour itself: equal on every channel
// but those where the key is NaN (which ask for every value there).
bool EqualsKey(const Color &key, const PF_PixelFloat &p);
bool HasNan(const PF_PixelFloat &p);
// Largest channel difference of a float pixel from a key (NaN channels
// left out).
double FloatDistance(const Color &key, const PF_PixelFloat &p);

// A rectangle of a frame, from its top-left corner.
struct Region {
    A_long x = 0, y = 0, width = 0, height = 0;
};

template <class P>
struct ColorCount {
    P pixel{};
    std::uint64_t count = 0;
};

// Distinct pixels, told apart by their stored bits (so +0.0 and -0.0 differ),
// with the number of times each occurs. An open-addressing hash table that is
// fed runs of equal pixels, so a flat frame costs a compare per pixel and a
// table update per run.
template <class P>
class ColorTable {
public:
    static constexpr std::size_t kWords = sizeof(P) / 4;
    using Bits = std::array<std::uint32_t, kWords>;

    ColorTable();

    void Add(const P &pixel, std::uint64_t n = 1);
    // Every pixel of the region (clipped to the world); with
    // nonzero_alpha_only, only those whose alpha is not 0 (nor -0.0).
    void AddWorld(const pfhost::World &world, const Region &region, bool nonzero_alpha_only);
    void AddWorld(const pfhost::World &world, bool nonzero_alpha_only = false);
    void Merge(const ColorTable &other);

    std::uint64_t Count(const P &pixel) const;
    std::size_t distinct() const { return distinct_; }
    std::uint64_t total() const { return total_; }

    std::vector<ColorCount<P>> Entries() const;  // in no particular order
    // Most frequent first; equal counts in the order of their channels
    // (red, green, blue, alpha), so that the order does not depend on the
    // table's layout.
    std::vector<ColorCount<P>> MostFrequent() const;

private:
    struct Slot {
        Bits bits{};
        std::uint64_t count = 0;  // 0: empty
    };
    template <bool kNonzeroAlphaOnly>
    void Scan(const pfhost::World &world, const Region &region);
    void AddBits(const Bits &bits, std::uint64_t n);
    void Grow();
    std::size_t Home(const Bits &bits) const;

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 0;
    std::size_t distinct_ = 0;
    std::uint64_t total_ = 0;
    // Runs of one colour broken by cleared or other pixels come back to the
    // same slot; remembering it saves the probe.
    std::size_t last_ = SIZE_MAX;
};

extern template class ColorTable<PF_Pixel8>;
extern template class ColorTable<PF_Pixel16>;
extern template class ColorTable<PF_PixelFloat>;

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
