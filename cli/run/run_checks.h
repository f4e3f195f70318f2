// The checks made before the first frame: outputs that would overwrite an
// input, the project's folder, temporaries left by a killed run, the frames
// --skip-existing leaves, and every header of a frame to render read and every
// output format checked, so that a bad file stops the run before anything is
// written.
#ifndef PFHOST_CLI_RUN_CHECKS_H
#define PFHOST_CLI_RUN_CHECKS_H

#include "effect/session.h"
#include "image/image_file.h"
#include "run/render_options.h"
#include "run/render_plan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct CheckedFrames {
    std::vector<std::size_t> todo;  // the jobs to render, in order
    long long skipped = 0;          // jobs whose output --skip-existing leaves
    ImageLimits limits;             // what an input may hold (--max-pixels)
    // Frames of another size than the first, said once the run is through
    // (--strict fails the run for them here); empty when all are one size.
    std::string size_warning;
};

// Runs the checks, in the order above, and sets each job's depth to render
// at. Throws the UsageError or CliError of the first problem found; errors of
// a file name its frame.
CheckedFrames CheckBeforeFirstFrame(const RenderOptions &options, std::vector<Job> &jobs,
                                    const std::optional<Storage> &out_type, const Session &session);

}  // namespace cli

#endif
