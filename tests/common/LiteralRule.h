// The keep rule written out literally, one slot and one channel at a time,
// with no derived data: the reference that the optimised rule in core/ and
// the module's output are checked against.
#ifndef SOLVANE_TESTS_LITERAL_RULE_H
#define SOLVANE_TESTS_LITERAL_RULE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PF_Host.h"

namespace literal {

constexpr int kMaxSlots = 100;

// Truncation toward zero to a signed 32-bit integer; outside that range or
// NaN gives -2147483648. Worked in double, where every float is exact.
inline std::int32_t Truncate(float p) {
    const double t = std::trunc(static_cast<double>(p));
    if (std::isnan(t) || t < -2147483648.0 || t > 2147483647.0) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(t);
}

// A float key channel on the integer scale: plus half a level, times the
// scale, each in single precision, then truncated.
inline std::int32_t Convert8(float v) {
    const float s = v + 0.0019607844296842813f;
    const float p = s * 255.0f;
    return Truncate(p);
}

inline std::int32_t Convert16(float v) {
    const float s = v + 0.0000152587890625f;
    const float p = s * 32768.0f;
    return Truncate(p);
}

// What an integer channel is compared with: the low 8 / 16 bits of the key.
inline A_u_char Key8(float v) {
    return static_cast<A_u_char>(static_cast<std::uint32_t>(Convert8(v)) & 0xFFu);
}
inline A_u_short Key16(float v) {
    return static_cast<A_u_short>(static_cast<std::uint32_t>(Convert16(v)) & 0xFFFFu);
}

inline bool Channel(A_u_char c, float v) { return Key8(v) == c; }
inline bool Channel(A_u_short c, float v) { return Key16(v) == c; }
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
        const A_long n = colorNum > kMaxSlots ? kMaxSlots : colorNum;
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

// The same over the slots a test holds: the first `count` of them, at most all.
template <typename T>
T Apply(const T &in, const std::vector<PF_PixelFloat> &slots, long count) {
    T out{};
    const long n = std::min<long>(count, static_cast<long>(slots.size()));
    Apply(slots.data(), static_cast<A_long>(std::max<long>(n, 0)), in, out);
    return out;
}

template <typename T>
bool SameBits(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace literal

#endif
