#include "keys/color_count.h"

#include "image/with_pixel.h"
#include "keys/line_test.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace cli {
namespace {

template <class P>
bool NonZeroAlpha(const P &p) {
    return p.alpha != 0;  // float: false for +0.0 and -0.0, true for NaN
}

// The one colour an integer key keeps, in the world's levels.
template <class P>
P KeyPixel(const Color &c) {
    if constexpr (std::is_same_v<P, PF_Pixel8>)
        return P{KeyLevel8(c.alpha), KeyLevel8(c.red), KeyLevel8(c.green), KeyLevel8(c.blue)};
    else
        return P{KeyLevel16(c.alpha), KeyLevel16(c.red), KeyLevel16(c.green), KeyLevel16(c.blue)};
}

// At 8 and 16 bits each key keeps exactly its own colour, so counting what
// the keys keep needs a table of the keys' colours only. A table of every
// colour of the frame grows to the frame's own size for a frame of many
// colours (grain, gradients), and its fresh pages cost more than the count.
// Runs of one colour are taken a line of pixels at a time, as the colour
// table takes them.
template <class P>
class IntegerKeyCount {
public:
    using Word = std::conditional_t<sizeof(P) == 4, std::uint32_t, std::uint64_t>;
    static_assert(sizeof(P) == sizeof(Word));

    explicit IntegerKeyCount(const std::vector<Color> &keys) : of_key_(keys.size()) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const P p = KeyPixel<P>(keys[k]);
            const Word w = Bits(p);
            const auto at = std::find(colors_.begin(), colors_.end(), w);
            of_key_[k] = static_cast<std::size_t>(at - colors_.begin());
            if (at == colors_.end()) {
                colors_.push_back(w);
                nonzero_.push_back(p.alpha != 0);
            }
        }
        skip_cleared_ = std::find(nonzero_.begin(), nonzero_.end(), false) == nonzero_.end();
        while (capacity_ < 4 * colors_.size()) capacity_ *= 2;
        slots_.assign(capacity_, kEmpty);
        for (std::size_t i = 0; i < colors_.size(); ++i) {
            std::size_t s = Home(colors_[i]);
            while (slots_[s] != kEmpty) s = (s + 1) & (capacity_ - 1);
            slots_[s] = static_cast<std::uint32_t>(i);
        }
        counts_.assign(colors_.size() + 1, 0);  // the last: every other colour
    }

    // Rows [y0, y1) of the world.
    void Add(const pfhost::World &world, A_long y0, A_long y1) {
        // Where no key has alpha 0, a pixel of alpha 0 is no key's and
        // counts for nothing (not even as another colour of non-zero alpha):
        // it is passed over, so that the cleared pixels of a render's output
        // (which keep their colours) do not break the runs of the kept ones.
        if (skip_cleared_)
            AddRows<true>(world, y0, y1);
        else
            AddRows<false>(world, y0, y1);
    }

    std::vector<std::uint64_t> PerKey() const {
        std::vector<std::uint64_t> out(of_key_.size());
        for (std::size_t k = 0; k < of_key_.size(); ++k) out[k] = counts_[of_key_[k]];
        return out;
    }

    std::uint64_t NonZeroAlpha() const {
        std::uint64_t n = nonzero_other_;
        for (std::size_t i = 0; i < colors_.size(); ++i) n += nonzero_[i] ? counts_[i] : 0;
        return n;
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    // Runs of one colour, walked as the colour table walks them.
    template <bool kSkipCleared>
    void AddRows(const pfhost::World &world, A_long y0, A_long y1) {
        std::uint32_t alpha_mask;
        std::memcpy(&alpha_mask, &kAlphaBits, sizeof alpha_mask);
        // Locals, which the loop keeps in registers: a store may alias any member.
        std::uint64_t *const counts = counts_.data();
        const std::size_t other = colors_.size();
        std::uint64_t nonzero_other = 0;
        const auto done = [&](const auto &bits, std::uint64_t n) {
            Word w;
            std::memcpy(&w, bits.data(), sizeof w);
            const std::size_t at = Find(w);
            counts[at] += n;
            if (at == other && (w & kAlphaBits) != 0) nonzero_other += n;
        };
        for (A_long y = y0; y < y1; ++y)
            ForEachRun<P, kSkipCleared>(world.Row<P>(y), world.width(), alpha_mask, done);
        nonzero_other_ += nonzero_other;
    }

    static Word Bits(const P &p) {
        Word w;
        std::memcpy(&w, &p, sizeof w);
        return w;
    }
    // The bits of a pixel's word that hold its alpha.
    static constexpr Word kAlphaBits =
        std::bit_cast<Word>(P{std::numeric_limits<decltype(P::alpha)>::max(), 0, 0, 0});
    std::size_t Home(Word w) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(w) * 0x9E3779B97F4A7C15ull) >>
                                        40) &
               (capacity_ - 1);
    }
    // The index of a key colour, or colors_.size() for any other colour.
    std::size_t Find(Word w) const {
        for (std::size_t s = Home(w);; s = (s + 1) & (capacity_ - 1)) {
            const std::uint32_t i = slots_[s];
            if (i == kEmpty) return colors_.size();
            if (colors_[i] == w) return i;
        }
    }

    std::vector<Word> colors_;         // distinct key colours
    std::vector<bool> nonzero_;        // whether each has a non-zero alpha
    bool skip_cleared_ = false;        // no key has alpha 0: alpha-0 pixels passed over
    std::vector<std::size_t> of_key_;  // each key's colour
    std::size_t capacity_ = 16;
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint64_t> counts_;
    std::uint64_t nonzero_other_ = 0;
};

}  // namespace

std::uint64_t CountNonZeroAlpha(const pfhost::World &world) {
    return WithPixel(world.depth(), [&](auto tag) {
        using P = decltype(tag);
        std::uint64_t n = 0;
        for (A_long y = 0; y < world.height(); ++y) {
            const P *row = world.Row<P>(y);
            for (A_long x = 0; x < world.width(); ++x) n += NonZeroAlpha(row[x]) ? 1 : 0;
        }
        return n;
    });
}

// ---- KeyCounter -------------------------------------------------------------

KeyCounter::KeyCounter(std::vector<Color> keys, pfhost::Depth depth)
    : keys_(std::move(keys)), depth_(depth) {
    for (const Color &k : keys_) {
        switch (depth_) {
            case pfhost::Depth::k8:
                counts_input_ |= KeyLevel8(k.alpha) == 0;
                break;
            case pfhost::Depth::k16:
                counts_input_ |= KeyLevel16(k.alpha) == 0;
                break;
            default:
                counts_input_ |= FloatChannelKeys(0.0f, k.alpha);
                break;
        }
    }
}

template <class P>
std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<P> &table,
                                                  std::vector<FloatKeyDetail> *detail) const {
    std::vector<std::uint64_t> counts(keys_.size(), 0);
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        // A float key keeps every colour within the tolerance of it, and
        // every colour with a NaN channel.
        if (detail) detail->assign(keys_.size(), FloatKeyDetail{});
        for (const auto &e : table.Entries())
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                if (!Keeps(keys_[k], e.pixel)) continue;
                counts[k] += e.count;
                if (!detail || EqualsKey(keys_[k], e.pixel)) continue;
                FloatKeyDetail &d = (*detail)[k];
                if (HasNan(e.pixel)) {
                    d.nan += e.count;
                } else {
                    d.inexact += e.count;
                    d.nearest.push_back({e.pixel, e.count, FloatDistance(keys_[k], e.pixel)});
                }
            }
        if (detail)
            for (FloatKeyDetail &d : *detail) {
                std::sort(d.nearest.begin(), d.nearest.end(),
                          [](const NearColor<P> &a, const NearColor<P> &b) {
                              if (a.distance != b.distance) return a.distance < b.distance;
                              if (a.count != b.count) return a.count > b.count;
                              return SortKey(a.pixel) < SortKey(b.pixel);
                          });
                if (d.nearest.size() > FloatKeyDetail::kNearestSwallowed)
                    d.nearest.resize(FloatKeyDetail::kNearestSwallowed);
            }
    } else {
        (void)detail;
        // An integer key keeps exactly one colour.
        for (std::size_t k = 0; k < keys_.size(); ++k)
            counts[k] = table.Count(KeyPixel<P>(keys_[k]));
    }
    return counts;
}

template std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<PF_Pixel8> &,
                                                           std::vector<FloatKeyDetail> *) const;
template std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<PF_Pixel16> &,
                                                           std::vector<FloatKeyDetail> *) const;
template std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<PF_PixelFloat> &,
                                                           std::vector<FloatKeyDetail> *) const;

std::vector<std::uint64_t> KeyCounter::Count(const pfhost::World &world,
                                             std::uint64_t *nonzero_alpha,
                                             std::vector<FloatKeyDetail> *detail) const {
    if (world.depth() != depth_) return std::vector<std::uint64_t>(keys_.size(), 0);
    return WithPixel(depth_, [&](auto tag) {
        using P = decltype(tag);
        if constexpr (!std::is_same_v<P, PF_PixelFloat>) {
            // Without a key of alpha 0 the counter passes over alpha-0
            // pixels; with one (the world is then the input), it counts
            // every pixel.
            IntegerKeyCount<P> count(keys_);
            count.Add(world, 0, world.height());
            if (nonzero_alpha) *nonzero_alpha = count.NonZeroAlpha();
            return count.PerKey();
        }
        ColorTable<P> table;
        table.AddWorld(world, !counts_input_);
        if (nonzero_alpha)
            *nonzero_alpha = counts_input_ ? CountNonZeroAlpha(world) : table.total();
        return CountTable(table, detail);
    });
}

std::vector<std::uint64_t> KeyCounter::CountRows(const pfhost::World &world, A_long y0,
                                                 A_long y1) const {
    if (world.depth() != depth_) return std::vector<std::uint64_t>(keys_.size(), 0);
    y0 = std::clamp<A_long>(y0, 0, world.height());
    y1 = std::clamp<A_long>(y1, y0, world.height());
    return WithPixel(depth_, [&](auto tag) {
        using P = decltype(tag);
        if constexpr (!std::is_same_v<P, PF_PixelFloat>) {
            IntegerKeyCount<P> count(keys_);
            count.Add(world, y0, y1);
            return count.PerKey();
        }
        ColorTable<P> table;
        table.AddWorld(world, Region{0, y0, world.width(), y1 - y0}, !counts_input_);
        return CountTable(table);
    });
}

// ---- nearest present colours ------------------------------------------------

double NearWindow(pfhost::Depth depth) {
    switch (depth) {
        case pfhost::Depth::k8:
            return 4;
        case pfhost::Depth::k16:
            return 512;
        default:
            return 40.0 * kFloatKeyTolerance;
    }
}

template <class P>
std::vector<NearColor<P>> NearestPresent(const ColorTable<P> &table, const Color &key,
                                         std::size_t limit) {
    const double window = NearWindow(pfhost::DepthOf<P>());
    std::array<double, 4> k{};  // alpha, red, green, blue on the pixel's scale
    const std::array<float, 4> v{key.alpha, key.red, key.green, key.blue};
    for (std::size_t i = 0; i < 4; ++i) {
        if constexpr (std::is_same_v<P, PF_Pixel8>)
            k[i] = KeyLevel8(v[i]);
        else if constexpr (std::is_same_v<P, PF_Pixel16>)
            k[i] = KeyLevel16(v[i]);
        else
            k[i] = v[i];
    }
    std::vector<NearColor<P>> near;
    for (const auto &e : table.Entries()) {
        const std::array<double, 4> c{
            static_cast<double>(e.pixel.alpha), static_cast<double>(e.pixel.red),
            static_cast<double>(e.pixel.green), static_cast<double>(e.pixel.blue)};
        double d = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const double diff = std::fabs(c[i] - k[i]);
            if (diff > d) d = diff;  // a NaN difference adds nothing: NaN keys every value
        }
        if (d <= window) near.push_back({e.pixel, e.count, d});
    }
    std::sort(near.begin(), near.end(), [](const NearColor<P> &a, const NearColor<P> &b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.count != b.count) return a.count > b.count;
        return SortKey(a.pixel) < SortKey(b.pixel);
    });
    if (near.size() > limit) near.resize(limit);
    return near;
}

template std::vector<NearColor<PF_Pixel8>> NearestPresent(const ColorTable<PF_Pixel8> &,
                                                          const Color &, std::size_t);
template std::vector<NearColor<PF_Pixel16>> NearestPresent(const ColorTable<PF_Pixel16> &,
                                                           const Color &, std::size_t);
template std::vector<NearColor<PF_PixelFloat>> NearestPresent(const ColorTable<PF_PixelFloat> &,
                                                              const Color &, std::size_t);

}  // namespace cli
