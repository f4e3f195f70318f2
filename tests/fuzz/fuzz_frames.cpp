// --frames on any text: a range with FIRST <= LAST within the documented
// bounds, or a usage error; a range written back as FIRST-LAST parses to the
// same range.
#include <cstdint>
#include <string>

#include "errors.h"
#include "fuzz_params.h"
#include "sequence.h"

namespace {
constexpr const char *kTarget = "fuzz_frames";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    cli::FrameRange r;
    try {
        r = cli::ParseFrameRange(text);
    } catch (const cli::UsageError &e) {
        if (std::string(e.what()).empty()) fuzz::Fail(kTarget, "refused without a reason");
        return 0;
    }
    if (r.first < 0 || r.first > r.last || r.count() < 1) {
        fuzz::Fail(kTarget, "an empty or negative range was accepted");
    }
    const cli::FrameRange again =
        cli::ParseFrameRange(std::to_string(r.first) + "-" + std::to_string(r.last));
    if (again.first != r.first || again.last != r.last) {
        fuzz::Fail(kTarget, "a range written back parses differently");
    }
    return 0;
}
