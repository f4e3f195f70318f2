#include "preview/pixel_stats.h"

#include "image/with_pixel.h"

#include <PF_Channels.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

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

float Unit(std::uint8_t c) { return static_cast<float>(c) / 255.0f; }
float Unit(std::uint16_t c) { return static_cast<float>(c) / 32768.0f; }
float Unit(float c) { return c; }

// The stored channels as whole numbers that step by one per level: 8- and
// 16-bit levels as they are, floats as their bits in an order that follows
// the value (so that the next representable float is one more), with -0.0
// taken as +0.0, which every key treats alike.
std::uint64_t Steps(std::uint8_t c) { return c; }
std::uint64_t Steps(std::uint16_t c) { return c; }
std::uint64_t Steps(float c) {
    if (c == 0.0f) c = 0.0f;
    std::uint32_t b = 0;
    std::memcpy(&b, &c, sizeof b);
    return (b & 0x80000000u) ? 0xFFFFFFFFull - b : 0x80000000ull + b;
}

std::uint64_t Mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint32_t Hsv(double h, double s, double v) {
    const double hh = h * 6.0;
    const int i = static_cast<int>(hh) % 6;
    const double f = hh - std::floor(hh);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = v, g = t, b = p;
    switch (i) {
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        case 5:
            r = v, g = p, b = q;
            break;
        default:
            break;
    }
    auto c = [](double x) { return static_cast<std::uint32_t>(std::lround(x * 255.0)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Per channel, the hue turns by its weight for every step. The weights are
// chosen so that one step in any one channel turns it by at least 80 degrees
// and two steps by at least 50.
template <class P>
std::uint32_t IdColorOf(const P &p) {
    constexpr std::array<double, 4> kWeight{0.6180339887498949, 0.7548776662466927,
                                            0.5698402909980532, 0.4196433776070806};
    const std::array<std::uint64_t, 4> s{Steps(p.red), Steps(p.green), Steps(p.blue),
                                         Steps(p.alpha)};
    double hue = 0.0;
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The step count is split so that the product keeps its fraction.
        const double hi = static_cast<double>(s[i] >> 20), lo = static_cast<double>(s[i] & 0xFFFFF);
        const double a = hi * kWeight[i] * 1048576.0, b = lo * kWeight[i];
        hue += (a - std::floor(a)) + (b - std::floor(b));
        h = Mix(h ^ s[i]);
    }
    hue -= std::floor(hue);
    constexpr std::array<std::array<double, 2>, 4> kShade{
        {{0.85, 1.0}, {0.55, 1.0}, {0.9, 0.72}, {0.6, 0.8}}};
    const auto &shade = kShade[h & 3u];
    return Hsv(hue, shade[0], shade[1]);
}

// The same stored bits: a pixel that is, whatever its floats compare as.
template <class P>
bool SameBits(const P &a, const P &b) {
    using Bytes = std::array<unsigned char, sizeof(P)>;
    return std::bit_cast<Bytes>(a) == std::bit_cast<Bytes>(b);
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

std::string DisplayRgba(const pfhost::World &w, const DisplayOptions &o) {
    if (o.exposure == 0.0 && o.channel == 0) return DisplayRgba(w);
    const float gain = static_cast<float>(std::exp2(o.exposure));
    auto lit = [gain](auto c) { return To8(Unit(c) * gain); };
    // One channel is shown as grey: its slot (PF_Channels.h), or none.
    const int slot = o.channel == 'r' ? 1 : o.channel == 'g' ? 2 : o.channel == 'b' ? 3 : -1;
    return Display8<4>(w, [&](const auto &p, unsigned char *out) {
        if (slot > 0) {
            out[0] = out[1] = out[2] = lit(ChannelAt(p, slot));
            out[3] = 255;
        } else if (o.channel == 'a') {
            out[0] = out[1] = out[2] = To8(p.alpha);
            out[3] = 255;
        } else {
            out[0] = lit(p.red);
            out[1] = lit(p.green);
            out[2] = lit(p.blue);
            out[3] = To8(p.alpha);
        }
    });
}

std::uint32_t IdColor(const PF_Pixel8 &p) { return IdColorOf(p); }
std::uint32_t IdColor(const PF_Pixel16 &p) { return IdColorOf(p); }
std::uint32_t IdColor(const PF_PixelFloat &p) { return IdColorOf(p); }

std::string IdRgba(const pfhost::World &w) {
    std::string out(static_cast<std::size_t>(w.width()) * static_cast<std::size_t>(w.height()) * 4,
                    '\0');
    WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        auto *o = reinterpret_cast<unsigned char *>(out.data());
        // ID passes are flat: a run of one value costs a compare a pixel.
        bool have = false;
        P last{};
        std::uint32_t rgb = 0;
        for (A_long y = 0; y < w.height(); ++y) {
            const P *row = w.Row<P>(y);
            for (A_long x = 0; x < w.width(); ++x, o += 4) {
                if (!have || !SameBits(row[x], last)) {
                    rgb = IdColor(row[x]);
                    last = row[x];
                    have = true;
                }
                o[0] = static_cast<unsigned char>(rgb >> 16);
                o[1] = static_cast<unsigned char>(rgb >> 8);
                o[2] = static_cast<unsigned char>(rgb);
                o[3] = 255;
            }
        }
    });
    return out;
}

KeyMask MaskOf(const pfhost::World &w, const Color &key) {
    KeyMask m;
    m.mask = Display8<1>(w, [&](const auto &p, unsigned char *out) {
        const bool kept = Keeps(key, p);
        *out = kept ? 255 : 0;
        m.kept += kept;
    });
    return m;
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
