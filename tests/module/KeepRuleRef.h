// The keep rule written out plainly, one slot and one channel at a time, to
// judge the module's output. Kept apart from the module's own code on purpose.
#ifndef SOLVANE_TESTS_MODULE_KEEP_RULE_REF_H
#define SOLVANE_TESTS_MODULE_KEEP_RULE_REF_H

#include <PF_Host.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace solvane_bb::ref {

// Truncation toward zero to int32; NaN or out of range gives INT32_MIN.
inline std::int32_t Trunc(float p) {
    const double t = std::trunc(static_cast<double>(p));
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(t);
}

// The integer a float key channel is compared as: its low 8 / 16 bits.
inline A_u_char Key8(float v) {
    const volatile float s = v + 0.0019607844296842813f;
    const volatile float p = s * 255.0f;
    return static_cast<A_u_char>(static_cast<std::uint32_t>(Trunc(p)) & 0xFFu);
}
inline A_u_short Key16(float v) {
    const volatile float s = v + 0.0000152587890625f;
    const volatile float p = s * 32768.0f;
    return static_cast<A_u_short>(static_cast<std::uint32_t>(Trunc(p)) & 0xFFFFu);
}

inline bool ChannelMatches(A_u_char c, float v) { return Key8(v) == c; }
inline bool ChannelMatches(A_u_short c, float v) { return Key16(v) == c; }
inline bool ChannelMatches(float c, float v) {
    const volatile float d = c - v;
    return !(std::fabs(d) > 9.99999974737875e-05f);
}

template <class P>
bool Matches(const P &px, const PF_PixelFloat &key) {
    return ChannelMatches(px.alpha, key.alpha) && ChannelMatches(px.red, key.red) &&
           ChannelMatches(px.green, key.green) && ChannelMatches(px.blue, key.blue);
}

// What the effect writes for `in`, given the 100 slots and the enabled count.
template <class P>
P Apply(const P &in, const std::vector<PF_PixelFloat> &slots, long count) {
    bool kept = false;
    for (long i = 0; i < count && i < static_cast<long>(slots.size()); ++i) {
        kept = kept || Matches(in, slots[static_cast<std::size_t>(i)]);
    }
    P out = in;
    if (!kept) {
        out.alpha = 0;
    }
    return out;
}

template <class P>
bool SameBits(const P &a, const P &b) {
    return std::memcmp(&a, &b, sizeof(P)) == 0;
}

}  // namespace solvane_bb::ref

#endif
