// Hex colour digits, for the module's open-host adapters and the pfhost
// command alike (the adapters may not use the host library, nor the command
// the module's code): RRGGBB or RRGGBBAA in 8-bit levels, RRRRGGGGBBBB or
// RRRRGGGGBBBBAAAA in 16-bit file levels, alpha last and opaque when left
// out. Each side words its own messages from the result.
#ifndef HEX_COLOR_H
#define HEX_COLOR_H

#include <array>
#include <cstddef>
#include <string_view>

namespace hexcolor {

constexpr int Digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Refusal {
    kNone,
    kLength,  // not 6 or 8 digits, nor 12 or 16 where 16-bit levels are taken
    kDigit,   // `bad` is not a hex digit
};

struct Read {
    Refusal refusal = Refusal::kNone;
    std::size_t digits = 0;  // how many were given
    char bad = '\0';         // the first character that is not a hex digit
    bool deep = false;       // 16-bit levels (0..65535), else 8-bit (0..255)
    std::array<unsigned, 4> rgba{};
    constexpr bool ok() const noexcept { return refusal == Refusal::kNone; }
};

// The digits after the '#'. The length is checked before the digits, which
// are checked first to last.
constexpr Read ReadDigits(std::string_view hex, bool allow_16bit) noexcept {
    Read r;
    r.digits = hex.size();
    r.deep = hex.size() == 12 || hex.size() == 16;
    if (hex.size() != 6 && hex.size() != 8 && !(r.deep && allow_16bit)) {
        r.refusal = Refusal::kLength;
        return r;
    }
    for (char c : hex) {
        if (Digit(c) < 0) {
            r.refusal = Refusal::kDigit;
            r.bad = c;
            return r;
        }
    }
    const std::size_t width = r.deep ? 4 : 2;
    r.rgba = {0, 0, 0, r.deep ? 0xFFFFu : 0xFFu};
    for (std::size_t i = 0; i < hex.size(); i += width) {
        unsigned v = 0;
        for (std::size_t d = 0; d < width; ++d)
            v = v * 16 + static_cast<unsigned>(Digit(hex[i + d]));
        r.rgba[i / width] = v;
    }
    return r;
}

}  // namespace hexcolor

#endif
