// Frame-numbered file names: "shot.####.png" (the count of '#' is the
// padding) or printf style "shot.%04d.png", and the frames of a pattern that
// are on disk. Frame sets (--frames) are in frame_set.h.
#ifndef PFHOST_CLI_SEQUENCE_H
#define PFHOST_CLI_SEQUENCE_H

#include <optional>
#include <string>
#include <vector>

namespace cli {

class FramePattern {
public:
    // nullopt when the path holds no frame field; UsageError when it holds
    // more than one.
    static std::optional<FramePattern> Parse(const std::string &path);

    // Padded as printf pads: the width counts a minus sign ("-007").
    std::string Format(long long frame) const;

    // The frames whose files exist, sorted: every name in the pattern's folder
    // that Format gives for some frame. UsageError when the frame field is in
    // a folder name, or when there are more than kMaxFrameCount.
    std::vector<long long> FramesOnDisk() const;

    std::string Text() const;  // the pattern with '#' padding, for messages

private:
    std::string prefix_, suffix_;
    int width_ = 0;
    bool zero_pad_ = true;
};

struct FrameRange {
    long long first = 0, last = 0;
    long long count() const { return last - first + 1; }
};

// "A-B" or "A", with 0 <= A <= B: the preview's --frames (render takes frame
// sets, frame_set.h). UsageError otherwise.
FrameRange ParseFrameRange(const std::string &text);

}  // namespace cli

#endif
