// The keep rule as the command applies it to pixels it counts: which pixels a
// key keeps at each depth, written from the module's definition.
//
// The command has its own copy because it may not include the module's code
// (core/): the host and the module meet only at the host interface, as with
// any other module. The constants are written as the module's rule writes
// them, and the cli_color_tests hold this copy against the built module's
// renders at every depth.
#ifndef PFHOST_CLI_KEEP_RULE_H
#define PFHOST_CLI_KEEP_RULE_H

#include "keys/color_syntax.h"

#include <PF_Host.h>

#include <cstdint>

namespace cli {

// Single-precision constants of the rule.
inline constexpr float kHalfStep8 = 0.0019607844296842813f;  // nearest float to 0.5 / 255
inline constexpr float kScale8 = 255.0f;
inline constexpr float kHalfStep16 = 0.0000152587890625f;  // 2^-16
inline constexpr float kScale16 = 32768.0f;
inline constexpr float kFloatKeyTolerance = 1e-4f;  // 9.99999974737875e-05
inline constexpr const char *kFloatKeyToleranceText = "0.0001";

// At 8 and 16 bits the key channel v becomes trunc((v + half step) * scale),
// each step in single precision, of which the low 8 or 16 bits must equal the
// pixel's channel (so keys outside 0..1 wrap, and NaN gives level 0).
std::uint8_t KeyLevel8(float v);
std::uint16_t KeyLevel16(float v);
// In float a channel c matches key channel v when |c - v| in single precision
// is not above the tolerance (so a NaN on either side matches).
bool FloatChannelKeys(float c, float v);
bool Keeps(const Color &key, const PF_Pixel8 &p);
bool Keeps(const Color &key, const PF_Pixel16 &p);
bool Keeps(const Color &key, const PF_PixelFloat &p);

// Whether a float pixel is the key's colour itself: equal on every channel
// but those where the key is NaN (which ask for every value there).
bool EqualsKey(const Color &key, const PF_PixelFloat &p);
bool HasNan(const PF_PixelFloat &p);
// Largest channel difference of a float pixel from a key (NaN channels
// left out).
double FloatDistance(const Color &key, const PF_PixelFloat &p);

}  // namespace cli

#endif
