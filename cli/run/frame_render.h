// One frame of a render run: read its input, count what each key keeps, render
// it, write the output, print its stats line. Frames run side by side, so
// everything here that outlives one frame is shared under a lock.
#ifndef PFHOST_CLI_FRAME_RENDER_H
#define PFHOST_CLI_FRAME_RENDER_H

#include "effect/session.h"
#include "image/image_file.h"
#include "keys/key_warnings.h"
#include "run/render_options.h"
#include "run/render_plan.h"
#include "run/run_keys.h"
#include "run/run_report.h"

#include <pfhost/frame_pool.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

// What every frame of a run works from, set up before the first. The
// referenced objects outlive the FrameRender.
struct FrameRunSetup {
    const RenderOptions &options;
    const std::vector<Job> &jobs;
    const std::vector<std::size_t> &todo;  // the jobs to render; frame t is jobs[todo[t]]
    Session &session;
    const RunKeys &keys;
    ImageLimits limits;
    bool sequence = false;
    pfhost::FramePool &pool;
    WriteOptions write;
    RunReport &report;
};

class FrameRender {
public:
    explicit FrameRender(const FrameRunSetup &setup);

    // Reads, renders and writes frame t; returns the bytes it held at its
    // peak, for RunFramesCollecting. Safe to call from several threads at
    // once for different frames. Errors of a file name the frame.
    std::size_t Render(std::size_t t);

    bool Written(std::size_t t) const { return written_[t] != 0; }
    const KeyTally &tally() const { return tally_; }
    // Per slot: what a key that kept nothing is told about the first frame it
    // was enabled in (empty where it is not to be told).
    const std::vector<std::string> &kept_nothing_about() const { return kept_nothing_about_; }

private:
    // What the keys kept in one frame, counted from its input or its output.
    struct KeyCount {
        std::optional<KeyCounter> counter;   // none for an effect without key slots
        std::vector<std::uint64_t> per_key;  // empty until counted
        std::vector<FloatKeyDetail> detail;  // at 32 bits: what the float rule kept
    };

    Frame Read(const Job &job) const;
    // A note is said once per run, with the first file it applies to.
    void Note(const std::filesystem::path &file, const std::vector<std::string> &notes);
    KeyCount CountInput(std::size_t job_index, const pfhost::World &input);
    void TellKeptNothing(std::size_t job_index, const pfhost::World &input,
                         const std::vector<std::size_t> &slots);
    Session::Rendered RenderWorld(const Job &job, pfhost::World input);
    // The output's kept pixels, and each key's when the input was not counted.
    std::uint64_t CountOutput(std::size_t job_index, KeyCount &count, const pfhost::World &output);
    void PrintFrameStats(const Job &job, std::uint64_t kept, std::size_t pixels,
                         const KeyCount &count, const Session::Rendered &rendered);

    FrameRunSetup setup_;
    ReadOptions read_;
    std::vector<char> written_;  // per frame t, each set by its own frame only
    KeyTally tally_;
    std::vector<std::string> kept_nothing_about_;
    std::mutex about_mutex_;
    std::mutex stats_mutex_;
    std::mutex notes_mutex_;
    std::set<std::string> noted_;
    const std::optional<long long> hold_after_;
    std::atomic<long long> frames_written_{0};
};

}  // namespace cli

#endif
