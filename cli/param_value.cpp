/*
 * Converts between text and doubles with charconv, which ignores the locale, so the decimal
 * separator is a point everywhere.
 */
#include "param_value.h"

#include <array>
#include <charconv>
#include <cmath>

namespace cli {
namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
    // from_chars accepts "inf" and "nan"; the user may only give real numbers.
    text = Trim(text);
    // from_chars takes no leading plus: "+2.5" is read as "2.5".
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12px" stops at the p and is refused.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string FormatNumber(double d) {
    // The shortest form of a double fits easily in 64 characters, so ec needs no check.
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    (void)ec;
    return std::string(buf.data(), end);
}

}  // namespace cli
