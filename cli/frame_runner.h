// Frames rendered side by side: a pool of workers that each take the next
// frame until all are done or one fails.
#ifndef PFHOST_CLI_FRAME_RUNNER_H
#define PFHOST_CLI_FRAME_RUNNER_H

#include "errors.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace cli {

// Calls frame(i) for i in 0..count-1 on `workers` threads, the calling thread
// among them. Once a frame fails no new frame starts; those under way finish.
// Returns the failure of the earliest frame that failed: its CliError, or for
// any other exception an EXIT_EFFECT error headed by what(i).
std::optional<CliError> RunFrames(std::size_t count, unsigned workers,
                                  const std::function<void(std::size_t)> &frame,
                                  const std::function<std::string(std::size_t)> &what);

}  // namespace cli

#endif
