// Plain-text layout for what the subcommands print.
#ifndef PFHOST_CLI_TEXT_FORMAT_H
#define PFHOST_CLI_TEXT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The lines of a text separated by carriage returns or newlines (about texts
// use carriage returns), rejoined with a newline and the indent.
std::string AboutLines(const std::string &text, const std::string &indent);
// The same lines as a list.
std::vector<std::string> SplitLines(const std::string &text);
// "0x" and at least `width` upper-case hex digits.
std::string Hex(std::uint32_t v, int width);
// The text padded with spaces to `width`; longer text unchanged.
std::string Pad(const std::string &s, std::size_t width);

}  // namespace cli

#endif
