#include "run/render_run.h"

#include "errors.h"
#include "image/atomic_file.h"
#include "image/image_file.h"
#include "run/frame_render.h"
#include "run/frame_runner.h"
#include "run/frame_set.h"
#include "run/render_plan.h"
#include "run/run_checks.h"
#include "run/run_keys.h"
#include "run/run_report.h"

#include <pfhost/frame_pool.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cli {

namespace {

WriteOptions WriteOptionsFor(const RenderOptions &options) {
    WriteOptions write;
    if (options.out_type) {
        write.out_type = ParseStorage(*options.out_type);
        if (!write.out_type)
            throw UsageError("--out-type takes half, float, uint8 or uint16, not " +
                             *options.out_type);
    }
    write.matte_only = options.matte_only || options.invert_matte;
    write.invert_matte = options.invert_matte;
    return write;
}

std::vector<long long> FramesOf(const std::vector<Job> &jobs, const std::vector<std::size_t> &idx) {
    std::vector<long long> frames;
    frames.reserve(idx.size());
    for (std::size_t i : idx)
        if (jobs[i].frame) frames.push_back(*jobs[i].frame);
    return frames;
}

// The run's warnings, said once it is through (a failed run says only what
// failed): frames of other sizes, the key values, and a lossy input.
std::vector<std::string> RunWarnings(const RenderOptions &options, const CheckedFrames &frames,
                                     const RunKeys &keys, const std::vector<Job> &jobs) {
    std::vector<std::string> warnings;
    if (!frames.size_warning.empty()) warnings.push_back(frames.size_warning);
    warnings.insert(warnings.end(), keys.warnings.begin(), keys.warnings.end());
    if (!options.quiet) {
        const Job &first = jobs[frames.todo.front()];
        if (auto lossy = LossyCompression(first.input))
            warnings.push_back(
                first.input.string() + " is " + *lossy +
                ": lossy compression rarely keeps colours exact, so exact keys may keep "
                "little; key a losslessly stored file (PNG, TIFF, or EXR with ZIP or PIZ)");
    }
    return warnings;
}

// A run with failed frames fails: with the first failure's code when nothing
// was written, else kExitPartial naming the frames written and not.
void ThrowIfFailed(const std::vector<FrameFailure> &failures, const std::vector<Job> &jobs,
                   const std::vector<std::size_t> &done, const std::vector<std::size_t> &not_done) {
    if (failures.empty()) return;
    std::string msg = failures.front().error.what();
    if (failures.size() > 1)
        msg += " (" + std::to_string(failures.size() - 1) + " more frame" +
               (failures.size() > 2 ? "s" : "") + " failed)";
    if (done.empty()) throw CliError(failures.front().error.code(), msg + "; nothing written");
    throw CliError(kExitPartial, msg + "; written: " + FormatFrameList(FramesOf(jobs, done)) +
                                     "; not written: " + FormatFrameList(FramesOf(jobs, not_done)));
}

}  // namespace

void RunRender(const RenderOptions &options) {
    if (options.legacy && options.depth == 32)
        throw UsageError(
            "--legacy renders at 8 and 16 bits only; use --depth 8 or 16, or drop "
            "--legacy");
    // Freed frame buffers stay in the heap, so that the render's output can
    // reuse the pages the reader's own buffers touched and freed (see
    // ReadOptions::reserve_output); a single frame still hands the rest back
    // once the file is read.
    const bool sequence = IsSequence(options);
    // Every frame's iterate shares one pool of `threads`, set as the host is made.
    const unsigned threads = options.threads != 0 ? options.threads : pfhost::AvailableCores();
    LoadedEffect loaded = LoadEffect(options, threads, true);
    Session &session = *loaded.session;
    WriteOptions write = WriteOptionsFor(options);

    std::vector<std::string> plan_notes;
    std::vector<Job> jobs = PlanJobs(options, loaded.project.frame_rate, &plan_notes);
    for (const auto &n : plan_notes) std::fprintf(stderr, "pfhost: %s\n", n.c_str());
    const CheckedFrames frames = CheckBeforeFirstFrame(options, jobs, write.out_type, session);

    RunCounts counts;
    counts.total = static_cast<long long>(jobs.size());
    counts.skipped = frames.skipped;
    if (frames.todo.empty()) {
        if (sequence)
            RunReport(0, ProgressStyle::kNone).Summary(counts);
        else
            std::fprintf(stderr, "pfhost: %s exists; left as it is (--skip-existing)\n",
                         jobs.front().output.c_str());
        if (options.save_project)
            WriteTextAtomically(*options.save_project,
                                ProjectToText(loaded.project, session.params()));
        return;
    }

    // Frames side by side, as many as `threads` and the memory budget allow
    // (RunFrames), so that a sequence of large frames does not hold one per
    // core.
    unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, frames.todo.size()));
    if (options.frames_at_once != 0) workers = std::min(workers, options.frames_at_once);

    // The keys of every frame, as the module will see them, and what is
    // probably wrong with them, said once the run is through.
    const RunKeys keys = PrepareRunKeys(options, jobs, frames.todo, session, loaded.project);
    const std::vector<std::string> warnings = RunWarnings(options, frames, keys, jobs);

    // Frame-sized blocks handed from one use to the next, already faulted in:
    // the input world becomes the write-back's strips once rendered, the
    // written output the next frame's input or output. What it keeps is
    // bounded by the budget that bounds the frames in flight.
    pfhost::FramePool frame_pool(DefaultFrameBudget());
    frame_pool.SetHugePages(sequence);
    write.pool = &frame_pool;
    write.return_freed_memory = !sequence;

    const auto to_render = static_cast<long long>(frames.todo.size());
    ExpectFrames(to_render, frames.skipped);
    RunReport report(to_render, sequence ? ChooseProgressStyle(options.quiet || options.no_progress)
                                         : ProgressStyle::kNone);
    FrameRender render(FrameRunSetup{options, jobs, frames.todo, session, keys, frames.limits,
                                     sequence, frame_pool, write, report});
    const std::vector<FrameFailure> failures = RunFramesCollecting(
        frames.todo.size(), workers, DefaultFrameBudget(),
        [&render](std::size_t t) { return render.Render(t); },
        [&](std::size_t t) { return Describe(jobs[frames.todo[t]]); }, options.continue_on_error);

    std::vector<std::size_t> done, not_done;
    for (std::size_t t = 0; t < frames.todo.size(); ++t)
        (render.Written(t) ? done : not_done).push_back(frames.todo[t]);
    counts.done = static_cast<long long>(done.size());
    counts.failed = static_cast<long long>(failures.size());
    // A run that wrote nothing says so in its one-line error instead.
    if (sequence && (failures.empty() || !done.empty())) report.Summary(counts);
    ThrowIfFailed(failures, jobs, done, not_done);

    if (!options.quiet)
        for (const auto &w : warnings) std::fprintf(stderr, "pfhost: warning: %s\n", w.c_str());
    if (options.save_project)
        WriteTextAtomically(*options.save_project, ProjectToText(loaded.project, session.params()));
    ReportRunKeys(options, keys, render.tally(), render.kept_nothing_about(), jobs, frames.todo,
                  session);
}

}  // namespace cli
