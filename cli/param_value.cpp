#include "param_value.h"

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace cli {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

float Level8(int c) { return static_cast<float>(c) / 255.0f; }

// from_chars accepts "inf" and "nan"; the user may only give real numbers.
template <class F>
std::optional<F> ParseFinite(std::string_view text) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    F value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) { return ParseFinite<double>(text); }

std::optional<Colour> ParseColour(std::string_view text, std::string *why) {
    text = Trim(text);
    if (!text.empty() && text.front() == '#') {
        std::string_view hex = text.substr(1);
        if (hex.size() != 6 && hex.size() != 8) {
            *why = "a hex colour has 6 or 8 digits (#RRGGBB or #RRGGBBAA)";
            return std::nullopt;
        }
        std::array<int, 4> c{0, 0, 0, 255};
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
            if (hi < 0 || lo < 0) {
                *why = "'" + std::string(hex.substr(i, 2)) + "' is not a hex byte";
                return std::nullopt;
            }
            c[i / 2] = hi * 16 + lo;
        }
        return Colour{Level8(c[3]), Level8(c[0]), Level8(c[1]), Level8(c[2])};
    }
    std::vector<float> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto v = ParseFinite<float>(part);
        if (!v) {
            *why = "'" + std::string(Trim(part)) + "' is not a finite number";
            return std::nullopt;
        }
        parts.push_back(*v);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3 && parts.size() != 4) {
        *why = "a colour is #RRGGBB, #RRGGBBAA, r,g,b or r,g,b,a";
        return std::nullopt;
    }
    return Colour{parts.size() == 4 ? parts[3] : 1.0f, parts[0], parts[1], parts[2]};
}

std::string FormatFloat(float f) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    (void)ec;
    return std::string(buf.data(), end);
}

std::string FormatNumber(double d) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    (void)ec;
    return std::string(buf.data(), end);
}

std::string FormatColour(const Colour &c) {
    const std::array<float, 4> rgba{c.red, c.green, c.blue, c.alpha};
    std::array<int, 4> levels{};
    bool exact = true;
    for (std::size_t i = 0; i < 4 && exact; ++i) {
        float v = rgba[i];
        // Signbit rules out -0.0, which would read back as +0.0.
        if (!(v >= 0.0f && v <= 1.0f) || std::signbit(v)) {
            exact = false;
            break;
        }
        int level = static_cast<int>(std::lround(v * 255.0f));
        exact = Level8(level) == v;
        levels[i] = level;
    }
    if (exact) {
        static const char *digits = "0123456789ABCDEF";
        std::string s = "#";
        for (int l : levels) {
            s += digits[l / 16];
            s += digits[l % 16];
        }
        return s;
    }
    return FormatFloat(c.red) + "," + FormatFloat(c.green) + "," + FormatFloat(c.blue) + "," +
           FormatFloat(c.alpha);
}

}  // namespace cli
