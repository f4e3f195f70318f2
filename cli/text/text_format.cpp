/*
 * Splits text at carriage returns and newlines, and formats hex numbers and padded columns.
 */
#include "text/text_format.h"

#include <cstdio>

namespace cli {

// The first line gets no indent. Each CR or LF is a break of its own, so a CR LF pair leaves a
// line holding only the indent.
std::string AboutLines(const std::string &text, const std::string &indent) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            out += "\n" + indent;
        else
            out += c;
    }
    return out;
}

std::vector<std::string> SplitLines(const std::string &text) {
    // Starting with one line keeps back() valid; empty text gives one empty line.
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\r' || c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

std::string Hex(std::uint32_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
    return buf;
}

std::string Pad(const std::string &s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace cli
