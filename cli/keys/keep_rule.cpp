/*
 * Decides whether a key keeps a pixel and how far apart the two are. The integer forms of Keeps
 * turn every key channel into a level and test it for equality, while the float form tests channel
 * differences against a tolerance. EqualsKey and FloatDistance then separate exact float matches
 * from near ones.
 */
#include "keys/keep_rule.h"

#include <array>
#include <cmath>
#include <utility>

namespace cli {
namespace {

// Truncation toward zero; NaN and values beyond the 32-bit range give the
// lowest 32-bit integer, as the module's conversion does.
std::int32_t Truncate(float p) {
    // The upper bound is exclusive because 2^31 does not fit an int32. NaN fails both comparisons,
    // so it never reaches the cast, which is undefined for values that do not fit.
    if (p >= -2147483648.0f && p < 2147483648.0f) return static_cast<std::int32_t>(p);
    return INT32_MIN;
}

}  // namespace

std::uint8_t KeyLevel8(float v) {
    const float s = v + kHalfStep8;
    const float p = s * kScale8;
    // Going through uint32 keeps the low 8 bits of a negative or large result: a key of 2.0 gives
    // 510.5, truncated to 510, which becomes level 254.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(Truncate(p)));
}

std::uint16_t KeyLevel16(float v) {
    const float s = v + kHalfStep16;
    const float p = s * kScale16;
    // 1.0 gives 32768.5 and so level 32768; 2.0 gives 65536, whose low 16 bits are 0.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(Truncate(p)));
}

bool FloatChannelKeys(float c, float v) {
    const float d = c - v;
    // Negated instead of written as <=, because a comparison with NaN is false and has to count as
    // a match here.
    return !(std::fabs(d) > kFloatKeyTolerance);
}

bool Keeps(const Color &key, const PF_Pixel8 &p) {
    return KeyLevel8(key.alpha) == p.alpha && KeyLevel8(key.red) == p.red &&
           KeyLevel8(key.green) == p.green && KeyLevel8(key.blue) == p.blue;
}

bool Keeps(const Color &key, const PF_Pixel16 &p) {
    return KeyLevel16(key.alpha) == p.alpha && KeyLevel16(key.red) == p.red &&
           KeyLevel16(key.green) == p.green && KeyLevel16(key.blue) == p.blue;
}

bool Keeps(const Color &key, const PF_PixelFloat &p) {
    return FloatChannelKeys(p.alpha, key.alpha) && FloatChannelKeys(p.red, key.red) &&
           FloatChannelKeys(p.green, key.green) && FloatChannelKeys(p.blue, key.blue);
}

bool EqualsKey(const Color &key, const PF_PixelFloat &p) {
    // A NaN key channel asks for every value there.
    auto same = [](float c, float v) { return std::isnan(v) || c == v; };
    // Stricter than Keeps: a NaN pixel channel under a numeric key is kept there but is not equal
    // here.
    return same(p.alpha, key.alpha) && same(p.red, key.red) && same(p.green, key.green) &&
           same(p.blue, key.blue);
}

bool HasNan(const PF_PixelFloat &p) {
    return std::isnan(p.alpha) || std::isnan(p.red) || std::isnan(p.green) || std::isnan(p.blue);
}

double FloatDistance(const Color &key, const PF_PixelFloat &p) {
    double d = 0;
    const std::array<std::pair<float, float>, 4> ch{
        {{p.alpha, key.alpha}, {p.red, key.red}, {p.green, key.green}, {p.blue, key.blue}}};
    for (const auto &[c, v] : ch) {
        const double diff = std::fabs(static_cast<double>(c) - static_cast<double>(v));
        if (diff > d) d = diff;  // false for NaN
    }
    return d;
}

}  // namespace cli
