// Small helpers shared by the keying tests.
#ifndef SOLVANE_TESTS_TEST_PIXELS_H
#define SOLVANE_TESTS_TEST_PIXELS_H

#include <cstring>
#include <limits>
#include <ostream>
#include <type_traits>

#include "KeepRule.h"
#include "LiteralRule.h"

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

// Runs the pixel function that the render pass hands to the iterate for this
// context, out of place and in place; both must agree.
template <typename T>
T RunSelected(Context<T> &ctx, T in) {
    const PixelFunction<T> fn = PixelFunctionFor(ctx);
    T out;
    std::memset(&out, 0xA5, sizeof out);
    T inPlace = in;
    const T source = in;
    EXPECT_EQ(fn(&ctx, 0, 0, &in, &out), PF_Err_NONE);
    EXPECT_EQ(fn(&ctx, 0, 0, &inPlace, &inPlace), PF_Err_NONE);
    EXPECT_TRUE(SameBits(in, source)) << "the source was written";
    EXPECT_TRUE(SameBits(inPlace, out)) << "in place differs from out of place";
    return out;
}

// Rebuilds the key table of a prepared 8/16-bit context trying only
// `attempts` hash multipliers, so that keys can land past their home slot
// (0 attempts: the longest probe run the table allows). The keys are packed
// here from the literal conversion, not by the code under test.
template <typename T>
void RebuildKeyTable(Context<T> &ctx, int attempts) {
    using Packed = std::remove_cvref_t<decltype(ctx.keys.table[0])>;
    Packed packed[MAX_COLOR_NUM];
    const int n = EnabledSlots(ctx.colorNum);
    for (int i = 0; i < n; ++i) {
        const PF_PixelFloat &c = ctx.colors[i];
        T key;
        if constexpr (std::is_same_v<T, PF_Pixel>) {
            key = T{literal::Key8(c.alpha), literal::Key8(c.red), literal::Key8(c.green),
                    literal::Key8(c.blue)};
        } else {
            key = T{literal::Key16(c.alpha), literal::Key16(c.red), literal::Key16(c.green),
                    literal::Key16(c.blue)};
        }
        std::memcpy(&packed[i], &key, sizeof key);
    }
    ctx.keys.Build(packed, n, attempts);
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
