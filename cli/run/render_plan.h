// The frames a render will make, worked out and checked before any is read:
// which file each reads and writes, at what time.
#ifndef PFHOST_CLI_RENDER_PLAN_H
#define PFHOST_CLI_RENDER_PLAN_H

#include "errors.h"
#include "run/render_options.h"

#include <pfhost/world.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Job {
    std::optional<long long> frame;  // none for a single image
    std::filesystem::path input, output;
    double seconds = 0;
    pfhost::Depth depth = pfhost::Depth::k8;  // set once the input's header is read
};

// One job for a single image, or one per frame at frame / rate seconds: the
// frames of --frames (frame_set.h), or without it those of the input
// pattern found on disk, the gaps between them added to `notes`. UsageError
// for --frames without a pattern, a pattern with no frame on disk, --time
// with a sequence, and missing input frames (named by number).
std::vector<Job> PlanJobs(const RenderOptions &options, double frame_rate,
                          std::vector<std::string> *notes = nullptr);

// True when the options name a sequence rather than a single image.
bool IsSequence(const RenderOptions &options);

// Refuses any output that is one of the inputs (by name or, through links,
// by file), and a project file that is either; also an output that is a
// folder or whose folder is a file.
void CheckNoOverwrite(const std::vector<Job> &jobs, const std::optional<std::string> &save);

// "frame 7 (in.0007.png)", or the input's name for a single image.
std::string Describe(const Job &job);

// An error of a file of a frame, headed by the frame it belongs to ("frame 7:
// ..."); that of a single image as it is (the file names it already).
CliError Named(const Job &job, const CliError &error);

}  // namespace cli

#endif
