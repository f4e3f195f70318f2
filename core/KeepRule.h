// The keep rule: a pixel whose four channels equal one of the enabled key
// colours leaves unchanged; every other pixel leaves with alpha 0.
#ifndef SOLVANE_KEEP_RULE_H
#define SOLVANE_KEEP_RULE_H

#include <cmath>
#include <cstdint>

#include "PF_Host.h"
#include "SolvaneParams.h"

// Single-precision constants of the rule.
inline constexpr float HALF_STEP_8 = 0.0019607844296842813f;  // nearest float to 0.5 / 255
inline constexpr float SCALE_8 = 255.0f;
inline constexpr float HALF_STEP_16 = 0.0000152587890625f;  // 2^-16
inline constexpr float SCALE_16 = 32768.0f;
inline constexpr float FLOAT_TOLERANCE = 1e-4f;  // 9.99999974737875e-05

// Truncation toward zero to int32; NaN and values outside the int32 range give
// INT32_MIN. The range is checked before the cast, which would otherwise be
// undefined.
constexpr std::int32_t TruncToInt32(float p) {
    if (p >= -2147483648.0f && p < 2147483648.0f) {
        return static_cast<std::int32_t>(p);
    }
    return INT32_MIN;
}

// The key channel on the 8-bit scale before truncation: (v + half) * 255, each
// step rounded to single precision.
constexpr float ScaleKeyChannel8(float v) {
    const float s = v + HALF_STEP_8;
    const float p = s * SCALE_8;
    return p;
}
constexpr float ScaleKeyChannel16(float v) {
    const float s = v + HALF_STEP_16;
    const float p = s * SCALE_16;
    return p;
}

// The value an 8/16-bit pixel channel must hold to match key channel v: the
// low bits of the truncated scaled key, so values beyond the range wrap.
constexpr A_u_char KeyChannel8(float v) {
    return static_cast<A_u_char>(static_cast<std::uint32_t>(TruncToInt32(ScaleKeyChannel8(v))));
}
constexpr A_u_short KeyChannel16(float v) {
    return static_cast<A_u_short>(static_cast<std::uint32_t>(TruncToInt32(ScaleKeyChannel16(v))));
}

// Float channels match when |c - v| is not greater than the tolerance; a NaN
// difference therefore matches.
inline bool FloatChannelMatches(float c, float v) {
    const float d = c - v;
    return !(std::fabs(d) > FLOAT_TOLERANCE);
}

// Whether `pixel` equals `key` under the channel test of its type.
bool IsKeyColor(const PF_Pixel &pixel, const PF_PixelFloat &key);
bool IsKeyColor(const PF_Pixel16 &pixel, const PF_PixelFloat &key);
bool IsKeyColor(const PF_PixelFloat &pixel, const PF_PixelFloat &key);

// Keys of an integer depth, each converted once per render and packed into one
// integer (channels in memory order), held in a small open-addressing table so
// that the per-pixel test does not grow with the number of keys. Build looks
// for a hash that puts every key in its home slot, so that a pixel costs one
// load and one comparison.
template <typename T, typename Packed>
struct PackedKeySet {
    static constexpr int HOME_SLOTS = 2048;  // home slot = top 11 bits of the hash
    // No wrap-around: a key lands at most MAX_COLOR_NUM - 1 slots past its home.
    static constexpr int SLOTS = HOME_SLOTS + MAX_COLOR_NUM;

    int distinct = 0;
    int maxProbe = 0;
    std::uint64_t multiplier = 0;
    // Unused slots hold a copy of a key, so comparing against them is harmless.
    Packed table[SLOTS] = {};

    void Build(const Packed *keys, int count);
    bool Contains(Packed pixel) const {
        // No early exits: which pixels match is data, and a mispredicted
        // branch costs more than the comparisons.
        const Packed *p = table + Home(pixel, multiplier);
        bool any = p[0] == pixel;
        for (int i = 1; i <= maxProbe; ++i) {
            any |= p[i] == pixel;
        }
        return any & (distinct != 0);
    }
    static int Home(Packed v, std::uint64_t mul) {
        return static_cast<int>((static_cast<std::uint64_t>(v) * mul) >> 53);
    }
};

// Float keys in structure-of-arrays form, padded with copies of a real key to
// whole blocks so the per-block test is a fixed-width loop the compiler
// vectorises.
struct FloatKeySet {
    static constexpr int BLOCK = 8;
    static constexpr int CAPACITY = (MAX_COLOR_NUM + BLOCK - 1) / BLOCK * BLOCK;

    int padded = 0;  // multiple of BLOCK; 0 when nothing is a key
    alignas(32) float alpha[CAPACITY] = {};
    alignas(32) float red[CAPACITY] = {};
    alignas(32) float green[CAPACITY] = {};
    alignas(32) float blue[CAPACITY] = {};

    // The same keys listed by bucket of one channel, for pixels whose channel
    // in that slot lies in 0..1: bucket b holds every key that can match a
    // pixel channel in [b / BUCKETS, (b + 1) / BUCKETS]. A pixel is tested
    // against its bucket's few keys (and the keys whose channel is NaN, which
    // match any pixel channel) instead of all of them.
    static constexpr int BUCKETS = 256;
    static constexpr int MAX_LISTED = 2 * MAX_COLOR_NUM;  // a key spans at most 2 buckets
    bool indexed = false;
    int channel = 0;  // 0 alpha, 1 red, 2 green, 3 blue
    int nanCount = 0;
    std::uint16_t begin[BUCKETS + 1] = {};
    PF_PixelFloat listed[MAX_LISTED] = {};
    PF_PixelFloat nanKeys[MAX_COLOR_NUM] = {};  // keys whose bucket channel is NaN

    void Build(const PF_PixelFloat *keys, int count);
    bool Contains(const PF_PixelFloat &px) const;
    bool ContainsAll(const PF_PixelFloat &px) const;  // every key, block by block

private:
    void BuildIndex(const PF_PixelFloat *keys, int n);
};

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
    PF_EffectWorld *input = nullptr;
    PF_EffectWorld *output = nullptr;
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
template <typename T>
PF_Err pixelFunction(void *refcon, A_long x, A_long y, T *in, T *out);

extern template struct Context<PF_Pixel>;
extern template struct Context<PF_Pixel16>;
extern template struct Context<PF_PixelFloat>;
extern template PF_Err pixelFunction<PF_Pixel>(void *, A_long, A_long, PF_Pixel *, PF_Pixel *);
extern template PF_Err pixelFunction<PF_Pixel16>(void *, A_long, A_long, PF_Pixel16 *,
                                                 PF_Pixel16 *);
extern template PF_Err pixelFunction<PF_PixelFloat>(void *, A_long, A_long, PF_PixelFloat *,
                                                    PF_PixelFloat *);

#endif
