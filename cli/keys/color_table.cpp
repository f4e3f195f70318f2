/*
 * Counts how often each exact pixel bit pattern occurs, in an open-addressed hash table with
 * linear probing. Scan turns the rows of a world into runs of one colour, and these, like single
 * pixels and the slots of a merged table, are stored through AddBits. A slot whose count is 0 is
 * empty, and every probe and listing relies on that. Grow keeps the table at most half full, so a
 * probe always reaches an empty slot.
 */
#include "keys/color_table.h"

#include "keys/line_test.h"

#include <algorithm>
#include <limits>

namespace cli {
namespace {

// Copying the bytes makes equality bitwise: 0.0 and -0.0 are two colours, and a NaN equals itself
// when its payload is the same.
template <class P>
typename ColorTable<P>::Bits BitsOf(const P &p) {
    typename ColorTable<P>::Bits b;
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

template <class P>
P PixelOf(const typename ColorTable<P>::Bits &b) {
    P p;
    std::memcpy(&p, b.data(), sizeof p);
    return p;
}

}  // namespace

template <class P>
ColorTable<P>::ColorTable() {
    slots_.resize(256);
    mask_ = slots_.size() - 1;
    // Home keeps the top 8 bits of the hash, one value for each of the 256 slots; size, mask_ and
    // shift_ must change together.
    shift_ = 64 - 8;
}

template <class P>
std::size_t ColorTable<P>::Home(const Bits &bits) const {
    std::uint64_t h = 0;
    for (std::uint32_t w : bits) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_);
}

template <class P>
void ColorTable<P>::Grow() {
    // After the swap, old holds the former slots and slots_ the empty table of twice the size. One
    // more hash bit is then used: 256 slots with shift 56 become 512 with shift 55.
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    --shift_;
    // Slots move, so the remembered index would point at another colour.
    last_ = SIZE_MAX;
    for (const Slot &s : old) {
        if (s.count == 0) continue;
        // The old entries are already distinct, so finding an empty slot is enough.
        std::size_t i = Home(s.bits);
        while (slots_[i].count != 0) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

template <class P>
void ColorTable<P>::AddBits(const Bits &bits, std::uint64_t n) {
    // Storing a count of 0 would raise distinct_ for a slot that still reads as empty.
    if (n == 0) return;
    total_ += n;
    if (last_ != SIZE_MAX && slots_[last_].bits == bits) {
        slots_[last_].count += n;
        return;
    }
    std::size_t i = Home(bits);
    while (slots_[i].count != 0) {
        if (slots_[i].bits == bits) {
            slots_[i].count += n;
            last_ = i;
            return;
        }
        i = (i + 1) & mask_;
    }
    slots_[i].bits = bits;
    slots_[i].count = n;
    last_ = i;
    // The 129th colour in 256 slots gives 258 > 256 and doubles the table.
    if (++distinct_ * 2 > slots_.size()) Grow();
}

template <class P>
void ColorTable<P>::Add(const P &pixel, std::uint64_t n) {
    AddBits(BitsOf(pixel), n);
}

template <class P>
void ColorTable<P>::AddWorld(const pfhost::World &world, bool nonzero_alpha_only) {
    AddWorld(world, Region{0, 0, world.width(), world.height()}, nonzero_alpha_only);
}

template <class P>
void ColorTable<P>::AddWorld(const pfhost::World &world, const Region &region,
                             bool nonzero_alpha_only) {
    if (nonzero_alpha_only)
        Scan<true>(world, region);
    else
        Scan<false>(world, region);
}

template <class P>
template <bool kNonzeroAlphaOnly>
void ColorTable<P>::Scan(const pfhost::World &world, const Region &region) {
    if (world.depth() != pfhost::DepthOf<P>()) return;
    // The region is clipped to the world: x = -2 with width 5 scans columns 0 to 2.
    const A_long x0 = std::max<A_long>(region.x, 0), y0 = std::max<A_long>(region.y, 0);
    const A_long x1 = std::min<A_long>(region.x + region.width, world.width());
    const A_long y1 = std::min<A_long>(region.y + region.height, world.height());
    if (x0 >= x1 || y0 >= y1) return;
    // The bits of the first word that hold the alpha; for floats without the
    // sign, so that -0.0 counts as 0.
    P alpha_only{};
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        alpha_only.alpha = std::numeric_limits<float>::infinity();
    } else {
        alpha_only.alpha = static_cast<decltype(alpha_only.alpha)>(~0u);
    }
    // For floats, infinity gives the exponent bits 0x7F800000 and the OR adds the mantissa, making
    // 0x7FFFFFFF, so a NaN alpha counts as non-zero.
    const std::uint32_t alpha_mask =
        BitsOf(alpha_only)[0] | (std::is_same_v<P, PF_PixelFloat> ? 0x007FFFFFu : 0u);
    // Lines of pixels are compared with the run's colour without branches;
    // only a line that holds another colour (or, when alpha-0 pixels are
    // skipped, another colour whose alpha is not 0) is walked pixel by pixel.
    for (A_long y = y0; y < y1; ++y)
        ForEachRun<P, kNonzeroAlphaOnly>(world.Row<P>(y) + x0, x1 - x0, alpha_mask,
                                         [this](const Bits &b, std::uint64_t n) { AddBits(b, n); });
}

template <class P>
void ColorTable<P>::Merge(const ColorTable &other) {
    for (const Slot &s : other.slots_)
        if (s.count != 0) AddBits(s.bits, s.count);
}

template <class P>
std::uint64_t ColorTable<P>::Count(const P &pixel) const {
    const Bits bits = BitsOf(pixel);
    for (std::size_t i = Home(bits); slots_[i].count != 0; i = (i + 1) & mask_)
        if (slots_[i].bits == bits) return slots_[i].count;
    return 0;
}

template <class P>
std::vector<ColorCount<P>> ColorTable<P>::Entries() const {
    std::vector<ColorCount<P>> out;
    out.reserve(distinct_);
    for (const Slot &s : slots_)
        if (s.count != 0) out.push_back({PixelOf<P>(s.bits), s.count});
    return out;
}

template <class P>
std::vector<ColorCount<P>> ColorTable<P>::MostFrequent() const {
    std::vector<ColorCount<P>> out = Entries();
    std::sort(out.begin(), out.end(), [](const ColorCount<P> &a, const ColorCount<P> &b) {
        // Entries come in slot order, which depends on hashing and growth, so equal counts are
        // ordered by SortKey instead.
        if (a.count != b.count) return a.count > b.count;
        return SortKey(a.pixel) < SortKey(b.pixel);
    });
    return out;
}

// The member templates are defined here, so other sources can link only against these three pixel
// types.
template class ColorTable<PF_Pixel8>;
template class ColorTable<PF_Pixel16>;
template class ColorTable<PF_PixelFloat>;

}  // namespace cli
