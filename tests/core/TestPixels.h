// Small helpers shared by the keying tests.
#ifndef SOLVANE_TESTS_TEST_PIXELS_H
#define SOLVANE_TESTS_TEST_PIXELS_H

#include <cstring>
#include <limits>
#include <ostream>

#include "KeepRule.h"

inline constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float INF = std::numeric_limits<float>::infinity();

// Keys are written alpha, red, green, blue, as the host's pixels are.
inline PF_PixelFloat Key(float a, float r, float g, float b) { return PF_PixelFloat{a, r, g, b}; }

template <typename T>
bool SameBits(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <typename T>
T Cleared(T px) {
    px.alpha = 0;
    return px;
}

// Runs pixelFunction on `in` with the context as the render pass leaves it.
template <typename T>
T RunPixel(Context<T> &ctx, T in) {
    T out;
    std::memset(&out, 0xA5, sizeof out);
    EXPECT_EQ(pixelFunction<T>(&ctx, 0, 0, &in, &out), PF_Err_NONE);
    return out;
}

inline std::ostream &operator<<(std::ostream &os, const PF_Pixel &p) {
    return os << "(" << int{p.alpha} << ", " << int{p.red} << ", " << int{p.green} << ", "
              << int{p.blue} << ")";
}
inline std::ostream &operator<<(std::ostream &os, const PF_Pixel16 &p) {
    return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}
inline std::ostream &operator<<(std::ostream &os, const PF_PixelFloat &p) {
    return os << "(" << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ")";
}

#endif
