/*
 * Converts channel values between render depths and file storages, and tells whether a storage
 * loses anything. PlaceToFile and HoldsExactly share one path: WithStorage and WithRows turn the
 * runtime storage and depths into types, then a pixel's value goes through FileValue and is
 * compared after ReadBack. Where the render left a value as the input had it and the storage is
 * the input's own, the original is used instead. The last functions work on whole worlds, changing
 * depth or moving between the file's channel order and scale and the host's.
 */
#include "image/pixel_convert.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <PF_Channels.h>

namespace cli {

namespace {

float Clamp01(float v) {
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
            // A value above 32768 would give more than 255 and wrap in the cast.
            std::uint32_t c = std::min<std::uint32_t>(v, PF_MAX_CHAN16);
            // Rounds c * 255 / 32768 to the nearest whole number, halves up: 16384 gives 8388608 /
            // 65536 = 128. The largest product stays well inside 32 bits.
            return static_cast<A_u_char>((2u * c * 255u + 32768u) / 65536u);
        } else {
            return static_cast<A_u_char>(std::floor(double{Clamp01(v)} * 255.0 + 0.5));
        }
    } else if constexpr (std::is_same_v<To, A_u_short>) {
        // Rounds v * 32768 / 255 the same way: 128 gives 8388863 / 510 = 16448, which converts
        // back to 128.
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
    // The braces fill the pixel by position, so the order alpha, red, green, blue must match the
    // struct.
    return To{ConvertChannel<C>(p.alpha), ConvertChannel<C>(p.red), ConvertChannel<C>(p.green),
              ConvertChannel<C>(p.blue)};
}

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

}  // namespace

std::optional<pfhost::Depth> DepthOfBits(int bits) {
    for (pfhost::Depth d : {pfhost::Depth::k8, pfhost::Depth::k16, pfhost::Depth::k32})
        if (bits == BitsOf(d)) return d;
    return std::nullopt;
}

// ParseStorage compares with these names, so changing one changes what it accepts.
const char *StorageName(Storage s) {
    switch (s) {
        case Storage::kUint8:
            return "uint8";
        case Storage::kUint16:
            return "uint16";
        case Storage::kHalf:
            return "half";
        default:
            return "float";
    }
}

std::optional<Storage> ParseStorage(const std::string &name) {
    for (Storage s : {Storage::kUint8, Storage::kUint16, Storage::kHalf, Storage::kFloat})
        if (name == StorageName(s)) return s;
    return std::nullopt;
}

Storage StorageOfDepth(pfhost::Depth depth) {
    return depth == pfhost::Depth::k8    ? Storage::kUint8
           : depth == pfhost::Depth::k16 ? Storage::kUint16
                                         : Storage::kFloat;
}

// Judges a whole depth without looking at pixels. HoldsExactly and PlaceToFile skip their checks
// on its word, so a wrong true would hide losses. Half has 11 significant bits: enough for the 256
// levels of 8 bits, too few for 32767 / 32768, which needs 15.
bool HoldsEveryValue(Storage s, pfhost::Depth depth) {
    switch (s) {
        case Storage::kFloat:
            return true;
        case Storage::kUint16:
            return depth != pfhost::Depth::k32;
        case Storage::kHalf:
        case Storage::kUint8:
            return depth == pfhost::Depth::k8;
    }
    return false;
}

bool HalfHoldsExactly(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu, mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFFu)  // infinity, or a NaN whose payload fits in ten bits
        return mantissa == 0 || ((mantissa & 0x1FFFu) == 0 && (mantissa >> 13) != 0);
    if (exponent == 0) return mantissa == 0;  // float subnormals are below half's range
    const int e = static_cast<int>(exponent) - 127;
    if (e > 15 || e < -24) return false;
    // Half normals keep ten fraction bits; half subnormals fewer, down to one
    // bit at 2^-24.
    const int dropped = e >= -14 ? 13 : 13 + (-14 - e);
    // At e = -24 dropped is 13 + 10 = 23, so 2^-24 itself passes and 1.5 * 2^-24 fails.
    return ((mantissa | 0x800000u) & ((1u << dropped) - 1u)) == 0;
}

namespace {

template <class C>
bool Same(C a, C b) {
    // Floats are compared by bits, so a NaN equals its own copy and 0.0 differs from -0.0. With ==
    // an untouched NaN would count as changed.
    if constexpr (std::is_same_v<C, float>) {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
    } else {
        return a == b;
    }
}

template <class C>
C Inverted(C v) {
    // 16-bit values above the maximum become 0 instead of wrapping; floats are not clamped, so 1.5
    // becomes -0.5.
    if constexpr (std::is_same_v<C, A_u_char>)
        return static_cast<A_u_char>(PF_MAX_CHAN8 - v);
    else if constexpr (std::is_same_v<C, A_u_short>)
        return static_cast<A_u_short>(v >= PF_MAX_CHAN16 ? 0 : PF_MAX_CHAN16 - v);
    else
        return 1.0f - v;
}

// The value type a storage is held in while converting.
template <Storage S>
using Held = std::conditional_t<
    S == Storage::kUint8, std::uint8_t,
    std::conditional_t<S == Storage::kUint16, std::uint16_t,
                       std::conditional_t<S == Storage::kHalf, Imath::half, float>>>;

// A render value (channel type C) as storage S.
template <Storage S, class C>
Held<S> FileValue(C x) {
    if constexpr (S == Storage::kUint8) {
        return ConvertChannel<A_u_char>(x);
    } else if constexpr (S == Storage::kUint16) {
        // A float goes straight to the 65535 scale. By way of the host's 16-bit scale, 0 to 32768,
        // it would keep only about half the levels.
        if constexpr (std::is_same_v<C, float>)
            return static_cast<std::uint16_t>(std::floor(double{Clamp01(x)} * 65535.0 + 0.5));
        else
            return HostToFile16(ConvertChannel<A_u_short>(x));
    } else if constexpr (S == Storage::kHalf) {
        return Imath::half(ConvertChannel<float>(x));
    } else {
        return ConvertChannel<float>(x);
    }
}

// What a stored value reads as at a render depth, as the reader turns it.
template <class C, Storage S>
C ReadBack(Held<S> v) {
    // A uint16 passes through the host's 16-bit scale even for a float render, so a float counts
    // as held only if it survives that step too.
    if constexpr (S == Storage::kUint8)
        return ConvertChannel<C>(static_cast<A_u_char>(v));
    else if constexpr (S == Storage::kUint16)
        return ConvertChannel<C>(static_cast<A_u_short>(File16ToHost(v)));
    else
        return ConvertChannel<C>(static_cast<float>(v));
}

// An original value (the channel type O of the depth the file was read at:
// 16-bit ones as the file has them) as what it read as, and as storage S.
template <class C, class O>
C OriginalReadAs(O o) {
    if constexpr (std::is_same_v<O, A_u_short>)
        return ConvertChannel<C>(static_cast<A_u_short>(File16ToHost(o)));
    else
        return ConvertChannel<C>(o);
}

template <Storage S, class O>
Held<S> OriginalAs(O o) {
    // A plain cast without scaling: o must already be on the scale of S. PlaceToFile uses the
    // result only when the target storage is the input's own.
    if constexpr (S == Storage::kHalf)
        return Imath::half(static_cast<float>(o));
    else
        return static_cast<Held<S>>(o);
}

// Calls f with the storage as a compile-time value.
template <class F>
void WithStorage(Storage s, F &&f) {
    // The switch runs once per call and f is compiled for each storage, so the pixel loops inside
    // need no storage test.
    switch (s) {
        case Storage::kUint8:
            f(std::integral_constant<Storage, Storage::kUint8>{});
            break;
        case Storage::kUint16:
            f(std::integral_constant<Storage, Storage::kUint16>{});
            break;
        case Storage::kHalf:
            f(std::integral_constant<Storage, Storage::kHalf>{});
            break;
        default:
            f(std::integral_constant<Storage, Storage::kFloat>{});
    }
}

// Calls row(y, out_row, original_row) for the rows [y0, y1), typed;
// original_row is nullptr (of type nullptr_t) when there is no original.
template <class F>
void WithRows(const pfhost::World &out, const PlaceSource &src, A_long y0, A_long y1, F &&row) {
    // The original is read at the same y as the output, so it must have those rows too. The
    // nullptr_t argument lets a callback drop its restoring code at compile time.
    WithPixel(out.depth(), [&](auto out_tag) {
        using P = decltype(out_tag);
        if (src.original) {
            WithPixel(src.original->depth(), [&](auto orig_tag) {
                using Q = decltype(orig_tag);
                for (A_long y = y0; y < y1; ++y) row(y, out.Row<P>(y), src.original->Row<Q>(y));
            });
        } else {
            for (A_long y = y0; y < y1; ++y) row(y, out.Row<P>(y), nullptr);
        }
    });
}

}  // namespace

bool SameColorChannels(const pfhost::World &w) {
    bool same = true;
    WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        const std::size_t width = static_cast<std::size_t>(w.width());
        for (A_long y = 0; same && y < w.height(); ++y) {
            const P *row = w.Row<P>(y);
            for (std::size_t x = 0; same && x < width; ++x)
                same = Same(row[x].red, row[x].green) && Same(row[x].red, row[x].blue);
        }
    });
    return same;
}

bool HoldsExactly(const pfhost::World &out, const PlaceSource &src, Storage to) {
    return HoldsExactly(out, src, to, 0, out.height());
}

bool HoldsExactly(const pfhost::World &out, const PlaceSource &src, Storage to, A_long y0,
                  A_long y1) {
    if (HoldsEveryValue(to, out.depth()) && !src.invert) return true;
    // A value the render did not change is written from the original, but only into the input's
    // own storage and not inverted. PlaceToFile uses the same condition, and the two must agree
    // for this answer to hold for the file.
    const bool restore = src.original && to == src.file_type && !src.invert;
    const std::size_t width = static_cast<std::size_t>(out.width());
    bool ok = true;
    WithStorage(to, [&](auto s) {
        constexpr Storage S = decltype(s)::value;
        WithRows(out, src, y0, y1, [&](A_long, const auto *o, auto q) {
            using C = ChannelOf<std::remove_cv_t<std::remove_pointer_t<decltype(o)>>>;
            // Once ok is false, later rows are still visited but their pixels are skipped.
            for (std::size_t x = 0; ok && x < width; ++x) {
                C v = ChannelAt(o[x], src.place);
                if (src.invert) v = Inverted(v);
                if constexpr (!std::is_null_pointer_v<decltype(q)>) {
                    if (restore && Same(v, OriginalReadAs<C>(ChannelAt(q[x], src.original_place))))
                        continue;
                }
                if constexpr (S == Storage::kHalf && std::is_same_v<C, float>) {
                    if (!HalfHoldsExactly(v)) ok = false;
                } else if (!Same(ReadBack<C, S>(FileValue<S>(v)), v)) {
                    ok = false;
                }
            }
        });
    });
    return ok;
}

// Writes one place of the rows y0 to y1 - 1 into an interleaved buffer and returns whether all of
// it is exact. dst is the first value of row y0, and stride is the distance in bytes between
// pixels: with three uint16 channels it is 6, and the second channel starts 2 bytes in. A loss
// does not stop the writing, so on false the buffer is still filled.
bool PlaceToFile(const pfhost::World &out, const PlaceSource &src, Storage to, A_long y0, A_long y1,
                 std::uint8_t *dst, std::size_t stride, std::size_t row_bytes) {
    const bool restore = src.original && to == src.file_type && !src.invert;
    const bool always = HoldsEveryValue(to, out.depth()) && !src.invert;
    const std::size_t width = static_cast<std::size_t>(out.width());
    bool exact = true;
    WithStorage(to, [&](auto s) {
        constexpr Storage S = decltype(s)::value;
        using H = Held<S>;
        WithRows(out, src, y0, y1, [&](A_long y, const auto *o, auto q) {
            using C = ChannelOf<std::remove_cv_t<std::remove_pointer_t<decltype(o)>>>;
            std::uint8_t *d = dst + static_cast<std::size_t>(y - y0) * row_bytes;
            for (std::size_t x = 0; x < width; ++x, d += stride) {
                C v = ChannelAt(o[x], src.place);
                if (src.invert) v = Inverted(v);
                H h;
                bool restored = false;
                if constexpr (!std::is_null_pointer_v<decltype(q)>) {
                    const auto orig = ChannelAt(q[x], src.original_place);
                    // If the render value equals what the file value read as, the file value
                    // itself goes out. Several 16-bit file values can read as one host value, and
                    // conversion alone could not tell which it was.
                    restored = restore && Same(v, OriginalReadAs<C>(orig));
                    h = restored ? OriginalAs<S>(orig) : FileValue<S>(v);
                } else {
                    h = FileValue<S>(v);
                }
                if (!always && !restored) {
                    if constexpr (S == Storage::kHalf && std::is_same_v<C, float>)
                        exact &= HalfHoldsExactly(v);
                    else
                        exact &= Same(ReadBack<C, S>(h), v);
                }
                // memcpy, because d may not be aligned for H when channels of different sizes are
                // interleaved.
                std::memcpy(d, &h, sizeof h);
            }
        });
    });
    return exact;
}

pfhost::World ConvertDepth(const pfhost::World &world, pfhost::Depth depth) {
    // With equal depths no value is converted, so floats outside 0 to 1 are kept.
    if (world.depth() == depth) return world;
    pfhost::World out(depth, world.width(), world.height());
    const std::size_t width = static_cast<std::size_t>(world.width());
    WithPixel(world.depth(), [&](auto from_tag) {
        using From = decltype(from_tag);
        WithPixel(depth, [&](auto to_tag) {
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
    WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        ForEachPixel<P>(w, [](P &p) {
            // Before the call the fields hold file order by position: alpha has R, red G, green B
            // and blue A. The copy is needed because each field is both read and overwritten.
            const P q = p;
            p = P{q.blue, q.alpha, q.red, q.green};
        });
    });
}

void CopyPlace(pfhost::World &w, int from, int to) {
    WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        ForEachPixel<P>(w, [&](P &p) { ChannelAt(p, to) = ChannelAt(p, from); });
    });
}

// Opaque is already on the host's scale, so it must not pass through File16ToHost. Colours are
// scaled only at 16 bits, and a second call would scale them again. The channels must already be
// in host order, or a missing alpha would overwrite red.
void FileValuesToHost(pfhost::World &w, bool has_alpha) {
    WithPixel(w.depth(), [&](auto tag) {
        using P = decltype(tag);
        using C = ChannelOf<P>;
        const C opaque = Opaque<C>();
        if constexpr (std::is_same_v<C, A_u_short>) {
            ForEachPixel<P>(w, [&](P &p) {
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

// Puts the channels into file order by position: afterwards the alpha field holds R and the blue
// field A, with 16-bit values on the file's scale. The world is then only a buffer to write out;
// the other functions here would misread its fields.
void HostToFileLayout(pfhost::World &w) {
    WithPixel(w.depth(), [&](auto tag) {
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
