#include "preview/pixel_stats.h"

#include "image/with_pixel.h"

#include <algorithm>
#include <cmath>

namespace cli::preview {
namespace {

std::uint8_t To8(std::uint8_t c) { return c; }
std::uint8_t To8(std::uint16_t c) {
    const std::uint32_t h = std::min<std::uint32_t>(c, 32768);
    return static_cast<std::uint8_t>((h * 255u + 16384u) / 32768u);
}
std::uint8_t To8(float c) {
    if (!(c > 0.0f)) return 0;  // NaN too
    if (c >= 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lround(c * 255.0f));
}

// The world as the page draws it: kChannels bytes a pixel, written by put,
// rows top first.
template <std::size_t kChannels, class Put>
std::string Display8(const pfhost::World &w, Put put) {
    std::string out(
        static_cast<std::size_t>(w.width()) * static_cast<std::size_t>(w.height()) * kChannels,
        '\0');
    WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        for (A_long y = 0; y < w.height(); ++y) {
            const P *row = w.Row<P>(y);
            for (A_long x = 0; x < w.width(); ++x, o += kChannels) put(row[x], o);
        }
    });
    return out;
}

template <class P>
PickedColor Picked(const P &p, std::uint64_t count) {
    bool finite = true;
    if constexpr (std::is_same_v<P, PF_PixelFloat>)
        finite = std::isfinite(p.alpha) && std::isfinite(p.red) && std::isfinite(p.green) &&
                 std::isfinite(p.blue);
    return PickedColor{finite ? FormatPixel(p) : std::string(), KeyFor(p), count, finite};
}

// Near misses are looked for through every distinct colour once per key; past
// this many colours times keys a render would wait on it.
constexpr std::size_t kNearMissBudget = 4'000'000;

}  // namespace

std::string DisplayRgba(const pfhost::World &w) {
    return Display8<4>(w, [](const auto &p, unsigned char *o) {
        o[0] = To8(p.red);
        o[1] = To8(p.green);
        o[2] = To8(p.blue);
        o[3] = To8(p.alpha);
    });
}

std::string DisplayAlpha(const pfhost::World &w) {
    return Display8<1>(w, [](const auto &p, unsigned char *o) { *o = To8(p.alpha); });
}

PickedColor PixelAt(const pfhost::World &w, int x, int y) {
    return WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        return Picked(w.Row<P>(y)[x], 1);
    });
}

std::optional<std::vector<PickedColor>> RegionColors(const pfhost::World &w, const Region &region,
                                                     std::size_t limit) {
    return WithPixel(w.depth(), [&](auto tag) -> std::optional<std::vector<PickedColor>> {
        using P = decltype(tag);
        ColorTable<P> table;
        // Row by row, so that a region of many colours stops early.
        for (A_long y = region.y; y < region.y + region.height; ++y) {
            table.AddWorld(w, Region{region.x, y, region.width, 1}, false);
            if (table.distinct() > limit) return std::nullopt;
        }
        std::vector<PickedColor> out;
        for (const auto &e : table.MostFrequent()) out.push_back(Picked(e.pixel, e.count));
        return out;
    });
}

FrameColors::FrameColors(const pfhost::World &w) : depth_(w.depth()) {
    WithPixel(depth_, [&](auto tag) {
        using P = decltype(tag);
        ColorTable<P> table;
        table.AddWorld(w, false);
        table_ = std::move(table);
    });
}

std::size_t FrameColors::distinct() const {
    return std::visit([](const auto &t) { return t.distinct(); }, table_);
}

std::vector<FrameColors::KeyFigures> FrameColors::Figures(const std::vector<Color> &keys) const {
    return std::visit(
        [&](const auto &table) {
            std::vector<KeyFigures> out(keys.size());
            const std::vector<std::uint64_t> kept = KeyCounter(keys, depth_).CountTable(table);
            const bool near =
                table.distinct() * std::max<std::size_t>(keys.size(), 1) <= kNearMissBudget;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                out[k].kept = kept[k];
                if (!near) continue;
                std::uint64_t n = 0;
                for (const auto &c : NearestPresent(table, keys[k], SIZE_MAX))
                    if (!Keeps(keys[k], c.pixel)) n += c.count;
                out[k].near_miss = n;
            }
            return out;
        },
        table_);
}

}  // namespace cli::preview
