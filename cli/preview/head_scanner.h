// The head of a request as it comes in, line by line, for the connection
// gate: where it ends and what its token says, read the way httplib reads
// them, so that the gate and the routes agree on what a request carries.
#ifndef PFHOST_CLI_PREVIEW_HEAD_SCANNER_H
#define PFHOST_CLI_PREVIEW_HEAD_SCANNER_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cli::preview {

enum class TokenVerdict {
    kNotYet,  // no line that carries a token is in yet
    kGood,
    kBad,   // a token that is not the session's
    kNone,  // the whole head is in and carries no token
};

class HeadScanner {
public:
    // matches: whether a token (as the routes would read it) is the session's.
    explicit HeadScanner(std::function<bool(std::string_view)> matches);

    // head: every byte of the request so far, from its first. Looks at the
    // lines that are whole and not looked at before.
    void Scan(std::string_view head);

    // The request line's `t` parameter decides when it has one; else the
    // first X-Preview-Token header.
    TokenVerdict verdict() const { return verdict_; }
    // The head's length with its blank line, once that is in.
    std::optional<std::size_t> end() const { return end_; }

private:
    void RequestLine(std::string_view line);
    void HeaderLine(std::string_view line);

    std::function<bool(std::string_view)> matches_;
    std::size_t next_ = 0;  // where the next line starts
    bool request_line_ = false;
    TokenVerdict verdict_ = TokenVerdict::kNotYet;
    std::optional<std::size_t> end_;
};

// %XX escapes decoded (and '+' as a blank in a query), as httplib decodes
// parameters and header values.
std::string DecodePercent(std::string_view text, bool plus_is_space);

}  // namespace cli::preview

#endif
