// Bounds on the text files the command reads besides images (key lists), so
// that /dev/zero, a huge file or a deeply nested value is refused before it
// costs memory or stack.
#ifndef PFHOST_CLI_JSON_LIMITS_H
#define PFHOST_CLI_JSON_LIMITS_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>

namespace cli {

constexpr std::size_t kMaxKeyListBytes = std::size_t{16} << 20;  // 16 MiB
constexpr int kMaxJsonDepth = 64;                                // nested objects and arrays

// The file's text, read at most one byte past `limit`; UsageError naming
// `what` and the limit when it holds more, or when it cannot be read.
std::string ReadBoundedText(const std::filesystem::path &path, std::size_t limit,
                            const std::string &what);

// UsageError when the JSON text nests deeper than kMaxJsonDepth or holds a
// number beyond double range, found by a pass that builds nothing. Syntax
// errors are left to the caller's own parse.
void CheckJsonLimits(const std::string &text, const std::string &origin);

// The value events of a SAX pass that looks only at structure and keys; a
// handler derives from it and adds the structural events.
struct SaxIgnoringValues {
    using json = nlohmann::json;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t &) { return true; }
    bool string(json::string_t &) { return true; }
    bool binary(json::binary_t &) { return true; }
};

// The error text (following the origin) for the lexer's out_of_range.406, a
// number beyond double range; `position` counts the bytes read up to the
// number's end and `token` is the number as read.
std::string NumberOutOfRange(std::size_t position, const std::string &token,
                             const nlohmann::detail::exception &e);

}  // namespace cli

#endif
