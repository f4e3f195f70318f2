/*
 * Reads a text file up to a size limit, and checks JSON text for depth and number range before a
 * caller parses it. CheckJsonLimits() runs LimitCheck over the text as a SAX handler that keeps
 * only a depth count and an error text; a callback that returns false stops the pass. Failures
 * reach the caller as UsageError.
 */
#include "text/json_limits.h"

#include "errors.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace cli {
namespace {

struct LimitCheck : SaxIgnoringValues {
    std::string error;

    bool key(json::string_t &) { return true; }
    bool start_object(std::size_t) { return Open(); }
    bool start_array(std::size_t) { return Open(); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t position, const std::string &token,
                     const nlohmann::detail::exception &e) {
        // 406 is the library's id for a number out of range. Other errors leave the text empty, so
        // CheckJsonLimits() does not throw for them.
        if (e.id == 406) error = NumberOutOfRange(position, token, e);
        return false;
    }

private:
    bool Open() {
        // With a limit of 64, the 64th open level passes and the 65th ends the pass.
        if (++depth_ <= kMaxJsonDepth) return true;
        error = ": JSON nested deeper than the nesting limit of " + std::to_string(kMaxJsonDepth) +
                " levels";
        return false;
    }
    bool Close() {
        --depth_;
        return true;
    }
    int depth_ = 0;
};

}  // namespace

std::string ReadBoundedText(const std::filesystem::path &path, std::size_t limit,
                            const std::string &what) {
    // The reason comes from the file system, not the stream, which keeps none.
    std::error_code ec;
    // On Linux a folder can be opened as a stream and fails only when read, so it is ruled out
    // first.
    if (std::filesystem::is_directory(path, ec))
        throw UsageError("cannot read " + what + " " + path.string() + ": it is a folder");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno;
        throw UsageError("cannot read " + what + " " + path.string() + ": " +
                         (err != 0 ? std::strerror(err) : "it cannot be opened"));
    }
    std::string text;
    char buffer[1 << 16];
    // The size is tested before each chunk, so the text can pass the limit by up to one chunk of
    // 64 KiB. gcount() also picks up the short last chunk, for which read() itself reports
    // failure.
    while (text.size() <= limit && in.read(buffer, sizeof buffer).gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Reaching the end of the file sets failbit too, so only badbit tells of a read error.
    if (in.bad()) throw UsageError("cannot read " + what + " " + path.string());
    if (text.size() > limit)
        throw UsageError(what + " " + path.string() + " is over the " + what + " size limit of " +
                         std::to_string(limit >> 20) + " MiB");
    return text;
}

std::string NumberOutOfRange(std::size_t position, const std::string &token,
                             const nlohmann::detail::exception &e) {
    const std::string what = e.what();
    // The library's message starts with a bracketed id, which is cut off here.
    const auto pos = what.find("] ");
    // Bytes count from 1: a 5-character number ending at byte 12 starts at 12 - 5 + 1 = 8.
    const std::size_t first = position >= token.size() ? position - token.size() + 1 : 1;
    return ": number out of range at byte " + std::to_string(first) + ": " +
           (pos == std::string::npos ? what : what.substr(pos + 2)) +
           " (a number must fit in a double)";
}

void CheckJsonLimits(const std::string &text, const std::string &origin) {
    LimitCheck check;
    nlohmann::json::sax_parse(text, &check);
    if (!check.error.empty()) throw UsageError(origin + check.error);
}

}  // namespace cli
