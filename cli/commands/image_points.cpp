/*
 * Turns position, region and frame arguments into checked values, reporting bad input as a
 * UsageError that shows the expected form. ParsePoint and ParseRegion share one strict number
 * reader and differ in how many numbers they want. InputFiles resolves an input to a single path
 * or to one path per requested frame.
 */
#include "commands/image_points.h"

#include "errors.h"
#include "run/frame_set.h"
#include "run/sequence.h"

#include <charconv>

namespace cli {
namespace {

// An empty result means failure. It cannot be confused with success, because valid text yields at
// least one number.
std::vector<long long> WholeNumbers(const std::string &text) {
    std::vector<long long> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long long v = -1;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars stops at the first character it cannot use, so the end check refuses "12px",
        // and a leading space or plus fails outright. The upper limit keeps the later casts within
        // a 32-bit integer.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || v < 0 ||
            v > 1000000000)
            return {};
        out.push_back(v);
        if (comma == std::string::npos) break;
        // After a trailing comma the next part is empty, so "1,2," is refused rather than read as
        // two numbers.
        start = comma + 1;
    }
    return out;
}

}  // namespace

Point ParsePoint(const std::string &text) {
    const auto v = WholeNumbers(text);
    if (v.size() != 2)
        throw UsageError("bad position '" + text +
                         "': write X,Y in whole pixels from the top-left, e.g. 120,40");
    return Point{static_cast<A_long>(v[0]), static_cast<A_long>(v[1])};
}

Region ParseRegion(const std::string &text) {
    const auto v = WholeNumbers(text);
    // The size test must come first: on a failed parse v is empty and v[2] would read past its
    // end.
    if (v.size() != 4 || v[2] < 1 || v[3] < 1)
        throw UsageError("bad --region '" + text +
                         "': write X,Y,W,H in whole pixels from the top-left, W and H at least "
                         "1, e.g. 0,0,64,32");
    return Region{static_cast<A_long>(v[0]), static_cast<A_long>(v[1]), static_cast<A_long>(v[2]),
                  static_cast<A_long>(v[3])};
}

std::vector<std::filesystem::path> InputFiles(const std::string &input,
                                              const std::optional<std::string> &frames) {
    std::error_code ec;
    if (!frames) {
        // A file that exists under this exact name is taken literally, even if the name looks like
        // a pattern.
        if (!std::filesystem::exists(input, ec) && FramePattern::Parse(input))
            throw UsageError("INPUT " + input +
                             " is a frame pattern; give the frames with --frames FIRST-LAST");
        return {input};
    }
    const auto pattern = FramePattern::Parse(input);
    if (!pattern)
        throw UsageError(
            "--frames needs a frame number field in INPUT (name.####.png or name.%04d.png)");
    std::vector<std::filesystem::path> files;
    for (long long f : ParseFrameSet(*frames)) {
        files.emplace_back(pattern->Format(f));
        // The error_code overload reports a failed lookup as false instead of throwing, so such a
        // frame counts as missing. The first missing frame ends the run.
        if (!std::filesystem::exists(files.back(), ec))
            throw UsageError("input frame " + std::to_string(f) + " is missing (" +
                             files.back().string() + ")");
    }
    return files;
}

}  // namespace cli
