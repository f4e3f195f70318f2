// Floats told apart by their bits, as the keep rule and the files do: -0.0
// is not +0.0, and a NaN is equal to itself.
#ifndef SOLVANE_TESTS_CLI_FLOAT_BITS_H
#define SOLVANE_TESTS_CLI_FLOAT_BITS_H

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace floatbits {

inline std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float FromBits(std::uint32_t u) { return std::bit_cast<float>(u); }

// Any colour of float alpha, red, green and blue.
template <class C>
void ExpectSameFloats(const C &a, const C &b) {
    EXPECT_EQ(Bits(a.alpha), Bits(b.alpha));
    EXPECT_EQ(Bits(a.red), Bits(b.red));
    EXPECT_EQ(Bits(a.green), Bits(b.green));
    EXPECT_EQ(Bits(a.blue), Bits(b.blue));
}

}  // namespace floatbits

#endif
