/*
 * Converts between number text and doubles; FormatNumber writes the shortest form that reads back
 * as the same double, so 0.1 stays 0.1.
 */
#include "effect/param_value.h"

#include "text/number_syntax.h"

#include <array>
#include <charconv>
#include <cmath>

namespace cli {

std::optional<double> ParseNumber(std::string_view text) { return ParseFinite<double>(text); }

std::string FormatNumber(double d) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    (void)ec;
    return std::string(buf.data(), end);
}

}  // namespace cli
