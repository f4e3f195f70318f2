// Frame patterns on any path: no field, exactly one field, or a usage error
// for more. Every frame's name is the same text around its number, the
// number written in full at the end of the padded field, so distinct frames
// get distinct names.
#include <cstdint>
#include <optional>
#include <string>

#include "errors.h"
#include "fuzz_params.h"
#include "run/sequence.h"

namespace {
constexpr const char *kTarget = "fuzz_pattern";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path(reinterpret_cast<const char *>(data), size);
    std::optional<cli::FramePattern> pattern;
    try {
        pattern = cli::FramePattern::Parse(path);
    } catch (const cli::UsageError &e) {
        if (std::string(e.what()).empty()) fuzz::Fail(kTarget, "refused without a reason");
        return 0;
    }
    if (!pattern) {
        if (path.find('#') != std::string::npos) fuzz::Fail(kTarget, "a '#' field was missed");
        return 0;
    }
    // Two 19-digit numbers differ in exactly their 19 digits, wherever the field is.
    const std::string ones = pattern->Format(1111111111111111111LL);
    const std::string twos = pattern->Format(2222222222222222222LL);
    if (ones.size() != twos.size()) fuzz::Fail(kTarget, "equal-width numbers, unequal names");
    std::size_t start = 0;
    while (start < ones.size() && ones[start] == twos[start]) ++start;
    if (ones.size() - start < 19 || ones.compare(start, 19, std::string(19, '1')) != 0 ||
        twos.compare(start, 19, std::string(19, '2')) != 0 ||
        ones.compare(start + 19, std::string::npos, twos, start + 19, std::string::npos) != 0) {
        fuzz::Fail(kTarget, "the number is not one run of digits in the name");
    }
    const std::string suffix = ones.substr(start + 19);

    const long long frames[] = {0, 1, 7, 10, 99, 100, 12345, 999999999};
    std::string names[std::size(frames)];
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        names[i] = pattern->Format(frames[i]);
        const std::string tail = std::to_string(frames[i]) + suffix;
        if (names[i].size() < tail.size() ||
            names[i].compare(names[i].size() - tail.size(), tail.size(), tail) != 0) {
            fuzz::Fail(kTarget, "a name does not end with its number and the suffix");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (names[i] == names[j]) fuzz::Fail(kTarget, "two frames share a name");
        }
    }
    return 0;
}
