// Frames rendered side by side: a pool of workers that each take the next
// frame until all are done or one fails, with no more frames under way at
// once than a memory budget allows.
#ifndef PFHOST_CLI_FRAME_RUNNER_H
#define PFHOST_CLI_FRAME_RUNNER_H

#include "errors.h"
#include "run/process_memory.h"  // the budget a run gives RunFrames

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Calls frame(i) for i in 0..count-1 on `workers` threads, the calling thread
// among them. frame(i) returns the bytes the frame held at its peak. A frame
// starts only while the frames under way, counted at the largest size seen so
// far, fit in `budget_bytes` with it; one frame is always let through, and
// until the first frame has told its size only that one runs. Once a frame
// fails no new frame starts; those under way finish. Returns the failure of
// the earliest frame that failed: its CliError, or for any other exception an
// kExitEffect error headed by what(i).
std::optional<CliError> RunFrames(std::size_t count, unsigned workers, std::size_t budget_bytes,
                                  const std::function<std::size_t(std::size_t)> &frame,
                                  const std::function<std::string(std::size_t)> &what);

struct FrameFailure {
    std::size_t index;
    CliError error;
};

// The same, with every failure returned in frame order. With keep_going a
// failed frame stops nothing: every frame is tried.
std::vector<FrameFailure> RunFramesCollecting(std::size_t count, unsigned workers,
                                              std::size_t budget_bytes,
                                              const std::function<std::size_t(std::size_t)> &frame,
                                              const std::function<std::string(std::size_t)> &what,
                                              bool keep_going);

}  // namespace cli

#endif
