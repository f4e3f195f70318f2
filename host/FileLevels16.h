// 16-bit levels as image files store them (0..65535) and as the host holds
// them (0..32768), each to the nearest level of the other: how the pfhost
// command reads and writes 16-bit files, and how the open-host adapters and
// the Python module read 16-bit pixels so that their results equal the
// command's. Header only, for both sides.
#ifndef FILE_LEVELS_16_H
#define FILE_LEVELS_16_H

#include <cstdint>

#include "PF_Host.h"

namespace levels16 {

constexpr std::uint32_t kHostTop = PF_MAX_CHAN16;

// round(v * 32768 / 65535); never a tie, since 65535 is odd.
constexpr std::uint16_t File16ToHost(std::uint16_t v) {
    return static_cast<std::uint16_t>((std::uint64_t{2} * v * kHostTop + 65535u) / 131070u);
}

// round(c * 65535 / 32768) of h clamped to 32768, halves up.
constexpr std::uint16_t HostToFile16(std::uint16_t h) {
    const std::uint64_t c = h < kHostTop ? h : kHostTop;
    return static_cast<std::uint16_t>((2u * c * 65535u + kHostTop) / 65536u);
}

}  // namespace levels16

#endif
