// Frame sets as farm tools write them: "1-100", "1-100x5" (every fifth),
// "1,5,10-20", negative frames ("-10--1", "-5-5"). Pure functions: no I/O,
// no state; the only exception thrown is UsageError.
#ifndef PFHOST_CLI_FRAME_SET_H
#define PFHOST_CLI_FRAME_SET_H

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A run may hold at most this many frames, and frame numbers stay within
// +-kMaxFrameNumber. The count is checked from the text before any frame
// list is built, so "1-999999999" fails at once.
constexpr long long kMaxFrameCount = 1'000'000;
constexpr long long kMaxFrameNumber = 999'999'999;

// The frames in the order given. Items are separated by commas, without
// spaces; a frame given twice, a range with FIRST > LAST, a step
// below 1 and anything else malformed is a UsageError naming the item.
std::vector<long long> ParseFrameSet(std::string_view text);

// "1-4, 7, 9-12": the frames sorted, consecutive ones joined into ranges; after
// max_runs runs the rest is summed up as "... (N more frames)".
std::string FormatFrameList(std::vector<long long> frames, std::size_t max_runs = 12);

// The frames between the first and the last of `sorted` (ascending, no
// repeats) that it lacks, in the same short form ("" when none), without
// listing them one by one: the gaps may be far larger than the list.
std::string FormatGaps(const std::vector<long long> &sorted, std::size_t max_runs = 12);

}  // namespace cli

#endif
