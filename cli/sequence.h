// Frame-numbered file names: "shot.####.png" (the count of '#' is the
// padding) or printf style "shot.%04d.png", and frame ranges "FIRST-LAST".
#ifndef PFHOST_CLI_SEQUENCE_H
#define PFHOST_CLI_SEQUENCE_H

#include <optional>
#include <string>

namespace cli {

class FramePattern {
public:
    // nullopt when the path holds no frame field; UsageError when it holds
    // more than one.
    static std::optional<FramePattern> Parse(const std::string &path);

    std::string Format(long long frame) const;

private:
    std::string prefix_, suffix_;
    int width_ = 0;
    bool zero_pad_ = true;
};

struct FrameRange {
    long long first = 0, last = 0;
    long long count() const { return last - first + 1; }
};

// "A-B" or "A", with 0 <= A <= B; UsageError otherwise.
FrameRange ParseFrameRange(const std::string &text);

}  // namespace cli

#endif
