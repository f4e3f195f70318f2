/*
 * Copies pixels while keeping alpha where the pixel matches an enabled key colour and setting it
 * to zero elsewhere. Context::Prepare() builds a lookup set from the enabled slots at the pixel's
 * own depth, and PixelFunctionFor() picks a pixel function from the state of that set, to be
 * called with the context as refcon. The specialised functions do not check that state again, so
 * after a change of keys both steps have to be repeated. Without Prepare(), pixelFunction compares
 * slot by slot.
 */
#include "KeepRule.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// The key is converted to the pixel's depth and compared for equality. Alpha counts too: a pixel
// with the key's colour but another alpha is no match.
bool IsKeyColor(const PF_Pixel &pixel, const PF_PixelFloat &key) {
    return pixel.red == KeyChannel8(key.red) && pixel.green == KeyChannel8(key.green) &&
           pixel.blue == KeyChannel8(key.blue) && pixel.alpha == KeyChannel8(key.alpha);
}

bool IsKeyColor(const PF_Pixel16 &pixel, const PF_PixelFloat &key) {
    return pixel.red == KeyChannel16(key.red) && pixel.green == KeyChannel16(key.green) &&
           pixel.blue == KeyChannel16(key.blue) && pixel.alpha == KeyChannel16(key.alpha);
}

// Float channels are compared within a tolerance instead, by the same channel test FloatKeySet
// uses on its candidates.
bool IsKeyColor(const PF_PixelFloat &pixel, const PF_PixelFloat &key) {
    return FloatChannelMatches(pixel.red, key.red) && FloatChannelMatches(pixel.green, key.green) &&
           FloatChannelMatches(pixel.blue, key.blue) && FloatChannelMatches(pixel.alpha, key.alpha);
}

namespace {

// memcpy reads the pixel's bytes as an integer without breaking the aliasing rules; the equal
// sizes mean the whole integer is filled.
template <typename T, typename Packed>
Packed Pack(const T &px) {
    static_assert(sizeof(T) == sizeof(Packed) && std::is_trivially_copyable_v<T>);
    Packed v;
    std::memcpy(&v, &px, sizeof v);
    return v;
}

}  // namespace

template <typename T>
void Context<T>::Prepare() {
    const int n = EnabledSlots(colorNum);
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        keys.Build(colors, n);
    } else {
        using Packed =
            std::conditional_t<std::is_same_v<T, PF_Pixel>, std::uint32_t, std::uint64_t>;
        // Only the first n entries are filled and passed to Build(), so the others can stay
        // uninitialised.
        Packed packed[MAX_COLOR_NUM];
        for (int i = 0; i < n; ++i) {
            const PF_PixelFloat &c = colors[i];
            T key;
            if constexpr (std::is_same_v<T, PF_Pixel>) {
                // The fields are filled in memory order, alpha first. Keys need the same layout as
                // pixels because the set works on whole integers.
                key = T{KeyChannel8(c.alpha), KeyChannel8(c.red), KeyChannel8(c.green),
                        KeyChannel8(c.blue)};
            } else {
                key = T{KeyChannel16(c.alpha), KeyChannel16(c.red), KeyChannel16(c.green),
                        KeyChannel16(c.blue)};
            }
            packed[i] = Pack<T, Packed>(key);
        }
        keys.Build(packed, n);
    }
    // From here on the lookups use the set, so later changes to colors or colorNum have no effect
    // until Prepare() runs again.
    prepared = true;
}

template <typename T>
bool Context<T>::Matches(const T &px) const {
    if (prepared) {
        if constexpr (std::is_same_v<T, PF_PixelFloat>) {
            return keys.Contains(px);
        } else {
            using Packed =
                std::conditional_t<std::is_same_v<T, PF_Pixel>, std::uint32_t, std::uint64_t>;
            return keys.Contains(Pack<T, Packed>(px));
        }
    }
    // Fallback before Prepare(): each key is converted anew for each pixel. A later slot cannot
    // undo a match, so the order of slots and duplicates among them do not matter.
    bool matched = false;
    const int n = EnabledSlots(colorNum);
    for (int i = 0; i < n; ++i) {
        if (IsKeyColor(px, colors[i])) {
            matched = true;
        }
    }
    return matched;
}

namespace {

template <typename T>
using PackedOf = std::conditional_t<std::is_same_v<T, PF_Pixel>, std::uint32_t, std::uint64_t>;

// An integer pixel with its alpha kept when `keep` is set, cleared by a mask
// rather than a branch on the match.
template <typename T>
void StorePacked(PackedOf<T> v, bool keep, T *out) {
    using Packed = PackedOf<T>;
    T colour{};
    // The cast gives all ones at the channel's own width, while alpha stays zero from the braces.
    // Building the mask through the struct puts the alpha bits in the right place for any byte
    // order.
    colour.red = colour.green = colour.blue = static_cast<decltype(colour.red)>(~0u);
    Packed colourBits;
    std::memcpy(&colourBits, &colour, sizeof colourBits);
    // Subtracting keep from 0 gives all ones for true and 0 for false. On a little-endian machine
    // an 8-bit pixel with alpha FF, red 11, green 22 and blue 33 is 0x332211FF and colourBits is
    // 0xFFFFFF00: without keep the result is 0x33221100, with it the pixel is unchanged.
    const Packed result = v & (colourBits | (Packed{0} - Packed{keep}));
    std::memcpy(out, &result, sizeof result);
}

// An 8-bit pixel is only byte-aligned, so reading it through an integer pointer could be
// misaligned; memcpy has no such need.
template <typename T>
PackedOf<T> LoadPacked(const T *in) {
    PackedOf<T> v;
    std::memcpy(&v, in, sizeof v);
    return v;
}

// Before Prepare(): every enabled slot converted and tested, kept out of line
// so that the prepared path stays small.
template <typename T>
[[gnu::noinline]] void SlotBySlot(const Context<T> &ctx, const T *in, T *out) {
    // Copied before anything is written, so in and out may be the same pixel.
    const T src = *in;
    T dst = src;
    if (!ctx.Matches(src)) {
        dst.alpha = 0;
    }
    *out = dst;
}

}  // namespace

// Works in either state of the context, at the cost of testing prepared for each pixel. The cast
// from refcon is unchecked: it must point to a Context of the same pixel type.
template <typename T>
PF_Err pixelFunction(void *refcon, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    const Context<T> &ctx = *static_cast<const Context<T> *>(refcon);
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        if (!ctx.prepared) {
            SlotBySlot(ctx, in, out);
            return PF_Err_NONE;
        }
        const T px = *in;
        const bool m = ctx.keys.Contains(px);
        // Whole pixel first, then alpha alone: rebuilding the pixel in a
        // register through memory would stall on store forwarding.
        *out = px;
        out->alpha = m ? px.alpha : 0.0f;
    } else {
        if (!ctx.prepared) {
            SlotBySlot(ctx, in, out);
            return PF_Err_NONE;
        }
        // The pixel as one integer.
        const PackedOf<T> v = LoadPacked(in);
        StorePacked(v, ctx.keys.Contains(v), out);
    }
    return PF_Err_NONE;
}

namespace {

// The specialised pixel functions. Each relies on what PixelPathFor() checked
// of the prepared context, and tests nothing of it per pixel.
template <typename T>
PF_Err NoKeyPixel(void * /*refcon*/, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    // An empty set matches nothing, so alpha is cleared without a lookup and refcon is not read.
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        *out = *in;
        out->alpha = 0.0f;
    } else {
        StorePacked(LoadPacked(in), false, out);
    }
    return PF_Err_NONE;
}

// Only for a set that has keys and whose maxProbe is 0, the case in which PixelPathFor() returns
// kHomeSlot.
template <typename T>
PF_Err HomeSlotPixel(void *refcon, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    const Context<T> &ctx = *static_cast<const Context<T> *>(refcon);
    const PackedOf<T> v = LoadPacked(in);
    StorePacked(v, ctx.keys.ContainsAtHome(v), out);
    return PF_Err_NONE;
}

// Takes the remaining integer sets, those with keys and a maxProbe other than 0. Empty sets have
// already gone to NoKeyPixel.
template <typename T>
PF_Err ProbingPixel(void *refcon, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    const Context<T> &ctx = *static_cast<const Context<T> *>(refcon);
    const PackedOf<T> v = LoadPacked(in);
    StorePacked(v, ctx.keys.ContainsGivenKeys(v), out);
    return PF_Err_NONE;
}

// Does what the float branch of pixelFunction does after its prepared test, so the context must be
// prepared before this is used.
PF_Err FloatGridPixel(void *refcon, A_long /*x*/, A_long /*y*/, PF_PixelFloat *in,
                      PF_PixelFloat *out) {
    const Context<PF_PixelFloat> &ctx = *static_cast<const Context<PF_PixelFloat> *>(refcon);
    const PF_PixelFloat px = *in;
    const bool m = ctx.keys.Contains(px);
    // As in pixelFunction: whole pixel first, then alpha alone.
    *out = px;
    out->alpha = m ? px.alpha : 0.0f;
    return PF_Err_NONE;
}

}  // namespace

template <typename T>
PixelPath PixelPathFor(const Context<T> &ctx) {
    // Has to be asked first: the key count of a float set is 0 until it is built, so an unprepared
    // context would pass for one without keys and lose all its alpha.
    if (!ctx.prepared) {
        return PixelPath::kSlotBySlot;
    }
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        return ctx.keys.count == 0 ? PixelPath::kNoKeys : PixelPath::kFloatGrid;
    } else {
        if (ctx.keys.distinct == 0) {
            return PixelPath::kNoKeys;
        }
        return ctx.keys.maxProbe == 0 ? PixelPath::kHomeSlot : PixelPath::kProbing;
    }
}

template <typename T>
PixelFunction<T> PixelFunctionFor(const Context<T> &ctx) {
    const PixelPath path = PixelPathFor(ctx);
    if (path == PixelPath::kNoKeys) {
        return NoKeyPixel<T>;
    }
    // Decided at compile time because FloatGridPixel takes float pixels only and could not be
    // returned as a function for an integer type.
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        if (path == PixelPath::kFloatGrid) {
            return FloatGridPixel;
        }
    } else {
        if (path == PixelPath::kHomeSlot) {
            return HomeSlotPixel<T>;
        }
        if (path == PixelPath::kProbing) {
            return ProbingPixel<T>;
        }
    }
    // kSlotBySlot fits none of the tests above and ends here; pixelFunction sees that the context
    // is unprepared and goes through the slots.
    return pixelFunction<T>;
}

// The template bodies are in this source file, so other files can link only to the pixel types
// instantiated here. A further type needs a line in each group.
template struct Context<PF_Pixel>;
template struct Context<PF_Pixel16>;
template struct Context<PF_PixelFloat>;
template PF_Err pixelFunction<PF_Pixel>(void *, A_long, A_long, PF_Pixel *, PF_Pixel *);
template PF_Err pixelFunction<PF_Pixel16>(void *, A_long, A_long, PF_Pixel16 *, PF_Pixel16 *);
template PF_Err pixelFunction<PF_PixelFloat>(void *, A_long, A_long, PF_PixelFloat *,
                                             PF_PixelFloat *);
template PixelPath PixelPathFor<PF_Pixel>(const Context<PF_Pixel> &);
template PixelPath PixelPathFor<PF_Pixel16>(const Context<PF_Pixel16> &);
template PixelPath PixelPathFor<PF_PixelFloat>(const Context<PF_PixelFloat> &);
template PixelFunction<PF_Pixel> PixelFunctionFor<PF_Pixel>(const Context<PF_Pixel> &);
template PixelFunction<PF_Pixel16> PixelFunctionFor<PF_Pixel16>(const Context<PF_Pixel16> &);
template PixelFunction<PF_PixelFloat> PixelFunctionFor<PF_PixelFloat>(
    const Context<PF_PixelFloat> &);
