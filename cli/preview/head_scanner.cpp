/*
 * Splits the growing head of a request into lines and settles one token verdict from them. Scan
 * resumes where the last call stopped, hands the first line to RequestLine and later ones to
 * HeaderLine, and stops for good at the blank line. Both decode what they find with DecodePercent
 * before they ask matches_. The caller must pass the same bytes from the start each time, since
 * next_ is an offset into them.
 */
#include "preview/head_scanner.h"

#include <cctype>

namespace cli::preview {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string DecodePercent(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape cut short or with a bad digit stays as it is. "%2B" gives 2 * 16 + 11 = 43, a
        // '+', and what is decoded is not decoded again: "%2541" becomes "%41".
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

HeadScanner::HeadScanner(std::function<bool(std::string_view)> matches)
    : matches_(std::move(matches)) {}

void HeadScanner::Scan(std::string_view head) {
    while (!end_) {
        const std::size_t nl = head.find('\n', next_);
        // next_ has not moved, so a partial line is read again from its start once more bytes are
        // in.
        if (nl == std::string_view::npos) return;
        const std::string_view line = head.substr(next_, nl + 1 - next_);
        next_ = nl + 1;
        // Tested before the blank line, so an empty first line counts as the request line and does
        // not end the head.
        if (!request_line_) {
            request_line_ = true;
            RequestLine(line);
        } else if (line == "\r\n") {
            end_ = next_;
            if (verdict_ == TokenVerdict::kNotYet) verdict_ = TokenVerdict::kNone;
        } else {
            HeaderLine(line);
        }
    }
}

// METHOD SP target SP version: the target's query, split at '&', each
// name=value decoded; the first `t` is the token.
void HeadScanner::RequestLine(std::string_view line) {
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view target = line.substr(sp + 1);
    target = target.substr(0, target.find_first_of(" \r\n"));
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return;
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        // The name is decoded before the compare, so "%74=x" counts as `t` too. Without '=', eq is
        // npos and the whole pair is the name.
        if (DecodePercent(pair.substr(0, eq), true) != "t") continue;
        const std::string value =
            eq == std::string_view::npos ? std::string() : DecodePercent(pair.substr(eq + 1), true);
        verdict_ = matches_(value) ? TokenVerdict::kGood : TokenVerdict::kBad;
        return;
    }
}

// Only lines that end in CRLF are headers (httplib skips the others); a
// header without a value is no header.
void HeadScanner::HeaderLine(std::string_view line) {
    // The first verdict stands: a good header cannot mend a bad `t`.
    if (verdict_ != TokenVerdict::kNotYet) return;
    if (line.size() < 2 || line[line.size() - 2] != '\r') return;
    line.remove_suffix(2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    if (!SameNameIgnoringCase(line.substr(0, colon), "X-Preview-Token")) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    // A blank value leaves the verdict open for a later header.
    if (value.empty()) return;
    verdict_ = matches_(DecodePercent(value, false)) ? TokenVerdict::kGood : TokenVerdict::kBad;
}

}  // namespace cli::preview
