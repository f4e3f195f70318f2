#include "keys/color_count.h"

#include "image/with_pixel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace cli {
namespace {

template <class P>
bool NonZeroAlpha(const P &p) {
    return p.alpha != 0;  // float: false for +0.0 and -0.0, true for NaN
}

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
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const Color &c = keys_[k];
            P p;
            if constexpr (std::is_same_v<P, PF_Pixel8>)
                p = P{KeyLevel8(c.alpha), KeyLevel8(c.red), KeyLevel8(c.green), KeyLevel8(c.blue)};
            else
                p = P{KeyLevel16(c.alpha), KeyLevel16(c.red), KeyLevel16(c.green),
                      KeyLevel16(c.blue)};
            counts[k] = table.Count(p);
        }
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
        ColorTable<P> table;
        table.AddWorld(world, !counts_input_);
        if (nonzero_alpha)
            *nonzero_alpha = counts_input_ ? CountNonZeroAlpha(world) : table.total();
        return CountTable(table, detail);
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
