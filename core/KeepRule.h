// The keep rule: a pixel whose four channels equal one of the enabled key
// colours leaves unchanged; every other pixel leaves with alpha 0.
#ifndef SOLVANE_KEEP_RULE_H
#define SOLVANE_KEEP_RULE_H

#include <cstdint>

#include "FloatKeySet.h"
#include "KeyChannels.h"
#include "PF_Host.h"
#include "PackedKeySet.h"
#include "SolvaneParams.h"

// Whether `pixel` equals `key` under the channel test of its type.
bool IsKeyColor(const PF_Pixel &pixel, const PF_PixelFloat &key);
bool IsKeyColor(const PF_Pixel16 &pixel, const PF_PixelFloat &key);
bool IsKeyColor(const PF_PixelFloat &pixel, const PF_PixelFloat &key);

template <typename T>
struct KeySetOf;
template <>
struct KeySetOf<PF_Pixel> {
    using type = PackedKeySet<PF_Pixel, std::uint32_t>;
};
template <>
struct KeySetOf<PF_Pixel16> {
    using type = PackedKeySet<PF_Pixel16, std::uint64_t>;
};
template <>
struct KeySetOf<PF_PixelFloat> {
    using type = FloatKeySet;
};

// The number of leading slots that are keys: counts above MAX_COLOR_NUM are
// treated as MAX_COLOR_NUM, 0 or less keys nothing.
constexpr int EnabledSlots(A_long colorNum) {
    return colorNum <= 0 ? 0 : (colorNum > MAX_COLOR_NUM ? MAX_COLOR_NUM : colorNum);
}

// The render context handed to the pixel function as refcon.
template <typename T>
struct Context {
    // The worlds of the render, recorded by the command and the render pass;
    // the module reads neither (the keep rule gets its pixels from the iterate).
    PF_EffectWorld *input = nullptr;
    PF_EffectWorld *output = nullptr;
    // The command's records: the colour conversions take its effect_ref.
    PF_InData *in_data = nullptr;
    A_long colorNum = 0;
    PF_PixelFloat colors[MAX_COLOR_NUM] = {};

    // Read-only data derived from colorNum and colors by Prepare(). While
    // `prepared` is false the pixel function tests the slots one by one.
    bool prepared = false;
    typename KeySetOf<T>::type keys;

    // Converts the enabled keys once. Call after the last write of colorNum or
    // colors and before the pixel function runs; the render pass does so right
    // before iterate.
    void Prepare();

    // Whether `px` equals one of the enabled keys.
    bool Matches(const T &px) const;
};

// The pixel function handed to the iterate suite of T; refcon is a Context<T>.
// Works prepared or not; the reference for the specialised functions below.
template <typename T>
PF_Err pixelFunction(void *refcon, A_long x, A_long y, T *in, T *out);

template <typename T>
using PixelFunction = PF_Err (*)(void *refcon, A_long x, A_long y, T *in, T *out);

// The ways a prepared render can test its pixels, cheapest first.
enum class PixelPath {
    kSlotBySlot,  // not prepared: pixelFunction itself
    kNoKeys,      // no enabled key: every pixel leaves with alpha 0
    kHomeSlot,    // 8/16 bits, every key in its home slot: one comparison
    kProbing,     // 8/16 bits, some key past its home slot
    kFloatGrid,   // float, at least one key
};

// What Prepare() found, as the path the render's pixels take.
template <typename T>
PixelPath PixelPathFor(const Context<T> &ctx);

// The pixel function for a render with `ctx` as refcon, chosen once per
// render: it tests neither `prepared` nor anything else Prepare() settled, so
// it is valid only until colorNum or colors change again.
template <typename T>
PixelFunction<T> PixelFunctionFor(const Context<T> &ctx);

extern template struct Context<PF_Pixel>;
extern template struct Context<PF_Pixel16>;
extern template struct Context<PF_PixelFloat>;
extern template PF_Err pixelFunction<PF_Pixel>(void *, A_long, A_long, PF_Pixel *, PF_Pixel *);
extern template PF_Err pixelFunction<PF_Pixel16>(void *, A_long, A_long, PF_Pixel16 *,
                                                 PF_Pixel16 *);
extern template PF_Err pixelFunction<PF_PixelFloat>(void *, A_long, A_long, PF_PixelFloat *,
                                                    PF_PixelFloat *);
extern template PixelPath PixelPathFor<PF_Pixel>(const Context<PF_Pixel> &);
extern template PixelPath PixelPathFor<PF_Pixel16>(const Context<PF_Pixel16> &);
extern template PixelPath PixelPathFor<PF_PixelFloat>(const Context<PF_PixelFloat> &);
extern template PixelFunction<PF_Pixel> PixelFunctionFor<PF_Pixel>(const Context<PF_Pixel> &);
extern template PixelFunction<PF_Pixel16> PixelFunctionFor<PF_Pixel16>(const Context<PF_Pixel16> &);
extern template PixelFunction<PF_PixelFloat> PixelFunctionFor<PF_PixelFloat>(
    const Context<PF_PixelFloat> &);

#endif
