// The keep rule transcribed step by step, one slot at a time, with no derived
// data: the reference the optimised rule in core/ is checked against.
#ifndef SOLVANE_TESTS_LITERAL_RULE_H
#define SOLVANE_TESTS_LITERAL_RULE_H

#include <cmath>
#include <cstdint>

#include "PF_Host.h"

namespace literal {

constexpr int MAX_SLOTS = 100;

// Step 3: truncation toward zero to a signed 32-bit integer; outside that range
// or NaN gives -2147483648. Worked in double, where every float is exact.
inline std::int32_t Truncate(float p) {
    const double t = std::trunc(static_cast<double>(p));
    if (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(t);
}

inline std::int32_t Convert8(float v) {
    const float s = v + 0.0019607844296842813f;  // step 1, single precision
    const float p = s * 255.0f;                  // step 2, single precision
    return Truncate(p);                          // step 3
}

inline std::int32_t Convert16(float v) {
    const float s = v + 0.0000152587890625f;
    const float p = s * 32768.0f;
    return Truncate(p);
}

// Step 4: the low 8 / 16 bits of k against the channel.
inline bool Channel(A_u_char c, float v) {
    return static_cast<A_u_char>(static_cast<std::uint32_t>(Convert8(v)) & 0xFFu) == c;
}
inline bool Channel(A_u_short c, float v) {
    return static_cast<A_u_short>(static_cast<std::uint32_t>(Convert16(v)) & 0xFFFFu) == c;
}
inline bool Channel(float c, float v) {
    const float d = c - v;
    const float tolerance = 9.99999974737875e-05f;
    return !(std::fabs(d) > tolerance);
}

template <typename T>
bool IsKeyColor(const T &pixel, const PF_PixelFloat &key) {
    return literal::Channel(pixel.red, key.red) && literal::Channel(pixel.green, key.green) &&
           literal::Channel(pixel.blue, key.blue) && literal::Channel(pixel.alpha, key.alpha);
}

// pixelFunction: every enabled slot is tested, in order; a count above the
// number of slots reads no slot past the last.
template <typename T>
void Apply(const PF_PixelFloat *colors, A_long colorNum, const T &in, T &out) {
    bool matched = false;
    if (colorNum > 0) {
        const A_long n = colorNum > MAX_SLOTS ? MAX_SLOTS : colorNum;
        for (A_long i = 0; i < n; ++i) {
            // Qualified: the pixel types' namespace also holds core's IsKeyColor.
            if (literal::IsKeyColor(in, colors[i])) {
                matched = true;
            }
        }
    }
    out.red = in.red;
    out.green = in.green;
    out.blue = in.blue;
    out.alpha = matched ? in.alpha : 0;
}

}  // namespace literal

#endif
