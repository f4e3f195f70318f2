// Every distinct pixel of a frame with its count: an open-addressing hash
// table fed runs of equal pixels, tested a cache line at a time.
#ifndef PFHOST_CLI_COLOR_TABLE_H
#define PFHOST_CLI_COLOR_TABLE_H

#include <PF_Host.h>
#include <pfhost/world.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace cli {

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

// Channels as integers that sort like the values: floats by the IEEE total
// order, so that every pixel, NaN included, has a place.
template <class P>
std::array<std::uint32_t, 4> SortKey(const P &p) {
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        auto key = [](float f) {
            std::uint32_t u;
            std::memcpy(&u, &f, sizeof u);
            return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
        };
        return {key(p.red), key(p.green), key(p.blue), key(p.alpha)};
    } else {
        return {p.red, p.green, p.blue, p.alpha};
    }
}

}  // namespace cli

#endif
