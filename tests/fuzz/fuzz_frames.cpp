// --frames on any text: a frame set within the documented bounds (at most
// kMaxFrameCount frames, numbers within +-kMaxFrameNumber, none twice) or a
// usage error; the set written back as its short list of runs parses to the
// same frames.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "errors.h"
#include "fuzz_params.h"
#include "run/frame_set.h"

namespace {
constexpr const char *kTarget = "fuzz_frames";
}

namespace {

// Whether the text holds a number above `limit`: every frame lies within
// +-(the largest number), so a text without one names at most 2 x limit + 1
// frames. Valid sets go up to a million frames, and building one costs
// milliseconds; most inputs are kept small so that the run explores the
// syntax, and one in 32 of the others still goes through the limits.
bool MayBeLarge(const std::string &text, long long limit) {
    long long v = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > limit) return true;
        } else {
            v = 0;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (size > 0 && data[0] % 32 != 0 && MayBeLarge(text, 2000)) return 0;
    std::vector<long long> frames;
    try {
        frames = cli::ParseFrameSet(text);
    } catch (const cli::UsageError &e) {
        if (std::string(e.what()).empty()) fuzz::Fail(kTarget, "refused without a reason");
        return 0;
    }
    if (frames.empty()) fuzz::Fail(kTarget, "an empty frame set was accepted");
    if (frames.size() > static_cast<std::size_t>(cli::kMaxFrameCount)) {
        fuzz::Fail(kTarget, "more frames than the limit");
    }
    for (long long f : frames) {
        if (f < -cli::kMaxFrameNumber || f > cli::kMaxFrameNumber) {
            fuzz::Fail(kTarget, "a frame number beyond the limit");
        }
    }
    std::vector<long long> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        fuzz::Fail(kTarget, "a frame given twice was accepted");
    }

    // Sets of up to a million frames are valid; the round trip of the large
    // ones would only repeat what the small ones check, at a far lower rate.
    if (frames.size() > 100000) return 0;
    // "1-4, 7": runs separated by ", "; without the spaces it is a frame set.
    std::string list = cli::FormatFrameList(frames, std::numeric_limits<std::size_t>::max());
    list.erase(std::remove(list.begin(), list.end(), ' '), list.end());
    std::vector<long long> again;
    try {
        again = cli::ParseFrameSet(list);
    } catch (const cli::UsageError &e) {
        fuzz::Fail(kTarget, e.what());
    }
    std::sort(again.begin(), again.end());
    if (again != sorted) fuzz::Fail(kTarget, "the list written back names other frames");
    return 0;
}
