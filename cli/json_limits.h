// Bounds on the text files the command reads besides images (key lists), so
// that /dev/zero, a huge file or a deeply nested value is refused before it
// costs memory or stack.
#ifndef PFHOST_CLI_JSON_LIMITS_H
#define PFHOST_CLI_JSON_LIMITS_H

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

}  // namespace cli

#endif
