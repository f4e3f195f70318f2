/*
 * Converts pixels between channel depths and between the host's ARGB order and the files' RGBA
 * order. The depth is known only at run time, so the public functions pick a pixel type through
 * WithPixelType and run a loop compiled for that type. On reading, RgbaToArgb and CopyPlace put
 * channels in their places and FileValuesToHost then fixes scale and alpha; HostToFileLayout does
 * order and scale in one pass for writing.
 */
#include "pixel_convert.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace cli {

namespace {

float Clamp01(float v) {
    // Written as a negated test because every comparison with NaN is false; "v < 0" would let NaN
    // through to the integer casts.
    if (!(v >= 0.0f)) return 0.0f;  // NaN too
    return v > 1.0f ? 1.0f : v;
}

// One channel from one host depth to another: 8 <-> 16 by rounding, float
// clamped to 0..1 (NaN to 0) on the way to an integer depth.
template <class To, class From>
To ConvertChannel(From v) {
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (std::is_same_v<To, A_u_char>) {
        if constexpr (std::is_same_v<From, A_u_short>) {
            std::uint32_t c = std::min<std::uint32_t>(v, PF_MAX_CHAN16);
            // Rounds c * 255 / 32768 in integers, halves up: 16384 is exactly 127.5 and gives 128,
            // and 32768 gives 255. The clamp above keeps larger inputs from wrapping in the cast.
            return static_cast<A_u_char>((2u * c * 255u + 32768u) / 65536u);
        } else {
            return static_cast<A_u_char>(std::floor(double{Clamp01(v)} * 255.0 + 0.5));
        }
    } else if constexpr (std::is_same_v<To, A_u_short>) {
        if constexpr (std::is_same_v<From, A_u_char>)
            return static_cast<A_u_short>((2u * v * 32768u + 255u) / 510u);
        else
            return static_cast<A_u_short>(std::floor(double{Clamp01(v)} * 32768.0 + 0.5));
    } else {
        if constexpr (std::is_same_v<From, A_u_char>)
            return static_cast<float>(v) / 255.0f;
        else
            return static_cast<float>(v) / 32768.0f;
    }
}

template <class To, class From>
To ConvertPixel(const From &p) {
    using C = ChannelOf<To>;
    return To{ConvertChannel<C>(p.alpha), ConvertChannel<C>(p.red), ConvertChannel<C>(p.green),
              ConvertChannel<C>(p.blue)};
}

// Fetches each row separately, so nothing here relies on rows lying back to back in memory.
template <class P, class F>
void ForEachPixel(pfhost::World &w, F &&f) {
    const std::size_t width = static_cast<std::size_t>(w.width());
    for (A_long y = 0; y < w.height(); ++y) {
        P *row = w.Row<P>(y);
        for (std::size_t x = 0; x < width; ++x) f(row[x]);
    }
}

template <class C>
constexpr C Opaque() {
    if constexpr (std::is_same_v<C, A_u_char>)
        return PF_MAX_CHAN8;
    else if constexpr (std::is_same_v<C, A_u_short>)
        return PF_MAX_CHAN16;
    else
        return 1.0f;
}

// A pixel's channels by their place in memory: 0 alpha, 1 red, 2 green, 3 blue.
template <class P>
ChannelOf<P> &Slot(P &p, int slot) {
    // Any place other than 0, 1 or 2 means blue.
    switch (slot) {
        case 0:
            return p.alpha;
        case 1:
            return p.red;
        case 2:
            return p.green;
        default:
            return p.blue;
    }
}

int DepthOf(const pfhost::World &w) { return static_cast<int>(w.depth()); }

}  // namespace

// Depths other than 8 and 16 fall to float, just as in WithPixelType. The two must agree, since
// ConvertDepth allocates by this one and writes pixels by the other.
pfhost::Depth WorldDepth(int depth) {
    return depth == 8 ? pfhost::Depth::k8 : depth == 16 ? pfhost::Depth::k16 : pfhost::Depth::k32;
}

// For example, 32768 gives 2147549183 / 131070, which is 16384, and 65535 gives 32768.
std::uint16_t File16ToHost(std::uint16_t v) {
    // round(v * 32768 / 65535); never a tie, since 65535 is odd.
    return static_cast<std::uint16_t>((std::uint64_t{2} * v * 32768u + 65535u) / 131070u);
}

// The clamp makes host values above 32768 come out as 65535 instead of wrapping. 16384 is exactly
// 32767.5 and rounds up to 32768, which File16ToHost turns back into 16384.
std::uint16_t HostToFile16(std::uint16_t h) {
    std::uint64_t c = std::min<std::uint64_t>(h, PF_MAX_CHAN16);
    return static_cast<std::uint16_t>((2u * c * 65535u + 32768u) / 65536u);
}

pfhost::World ConvertDepth(const pfhost::World &world, int depth) {
    if (static_cast<int>(world.depth()) == depth) return world;
    pfhost::World out(WorldDepth(depth), world.width(), world.height());
    const std::size_t width = static_cast<std::size_t>(world.width());
    // The nested calls choose source and target type separately, so one loop body serves each pair
    // of depths.
    WithPixelType(static_cast<int>(world.depth()), [&](auto from_tag) {
        using From = decltype(from_tag);
        WithPixelType(depth, [&](auto to_tag) {
            using To = decltype(to_tag);
            for (A_long y = 0; y < world.height(); ++y) {
                const From *src = world.Row<From>(y);
                To *dst = out.Row<To>(y);
                for (std::size_t x = 0; x < width; ++x) dst[x] = ConvertPixel<To>(src[x]);
            }
        });
    });
    return out;
}

void RgbaToArgb(pfhost::World &w) {
    WithPixelType(DepthOf(w), [&](auto tag) {
        using P = decltype(tag);
        ForEachPixel<P>(w, [](P &p) {
            // The copy is needed because every channel is overwritten from another one. File
            // values 10, 20, 30, 255 sit in alpha, red, green, blue and become alpha 255, red 10,
            // green 20, blue 30.
            const P q = p;
            p = P{q.blue, q.alpha, q.red, q.green};
        });
    });
}

void CopyPlace(pfhost::World &w, int from, int to) {
    WithPixelType(DepthOf(w), [&](auto tag) {
        using P = decltype(tag);
        ForEachPixel<P>(w, [&](P &p) { Slot(p, to) = Slot(p, from); });
    });
}

// Works on channels by name, so they must already be in ARGB places; otherwise the opaque alpha
// would overwrite a colour.
void FileValuesToHost(pfhost::World &w, bool has_alpha) {
    WithPixelType(DepthOf(w), [&](auto tag) {
        using P = decltype(tag);
        using C = ChannelOf<P>;
        const C opaque = Opaque<C>();
        if constexpr (std::is_same_v<C, A_u_short>) {
            ForEachPixel<P>(w, [&](P &p) {
                // The opaque value is already on the host's scale and must not go through
                // File16ToHost, which would halve it.
                p.alpha = has_alpha ? File16ToHost(p.alpha) : opaque;
                p.red = File16ToHost(p.red);
                p.green = File16ToHost(p.green);
                p.blue = File16ToHost(p.blue);
            });
        } else if (!has_alpha) {
            ForEachPixel<P>(w, [&](P &p) { p.alpha = opaque; });
        }
    });
}

// Afterwards the field names no longer fit their contents: alpha holds red and blue holds alpha. A
// second call would shift the channels again.
void HostToFileLayout(pfhost::World &w) {
    WithPixelType(DepthOf(w), [&](auto tag) {
        using P = decltype(tag);
        using C = ChannelOf<P>;
        ForEachPixel<P>(w, [](P &p) {
            const P q = p;
            if constexpr (std::is_same_v<C, A_u_short>)
                p = P{HostToFile16(q.red), HostToFile16(q.green), HostToFile16(q.blue),
                      HostToFile16(q.alpha)};
            else
                p = P{q.red, q.green, q.blue, q.alpha};
        });
    });
}

}  // namespace cli
