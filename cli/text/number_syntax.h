// How numbers are read from the command line: blanks around them ignored,
// only real numbers accepted.
#ifndef PFHOST_CLI_NUMBER_SYNTAX_H
#define PFHOST_CLI_NUMBER_SYNTAX_H

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace cli {

// `s` without leading and trailing spaces and tabs.
inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The whole text as a finite T (float or double, read at T's own precision,
// so a float is rounded once), a leading '+' allowed; nullopt otherwise.
// from_chars accepts "inf" and "nan"; the user may only give real numbers.
template <class T>
std::optional<T> ParseFinite(std::string_view text) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace cli

#endif
