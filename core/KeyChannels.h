// The keep rule's test of one channel: the constants, the conversion of a key
// channel to an integer pixel's scale, and the float tolerance test. Shared by
// the rule itself and the key sets built from it.
#ifndef SOLVANE_KEY_CHANNELS_H
#define SOLVANE_KEY_CHANNELS_H

#include <cmath>
#include <cstdint>

#include "PF_Host.h"

// Single-precision constants of the rule.
inline constexpr float kHalfStep8 = 0.0019607844296842813f;  // nearest float to 0.5 / 255
inline constexpr float kScale8 = 255.0f;
inline constexpr float kHalfStep16 = 0.0000152587890625f;  // 2^-16
inline constexpr float kScale16 = 32768.0f;
inline constexpr float kFloatTolerance = 1e-4f;  // 9.99999974737875e-05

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
    const float s = v + kHalfStep8;
    const float p = s * kScale8;
    return p;
}
constexpr float ScaleKeyChannel16(float v) {
    const float s = v + kHalfStep16;
    const float p = s * kScale16;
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
    return !(std::fabs(d) > kFloatTolerance);
}

#endif
