/*
 * Runs the render subcommand: AddRenderCommand binds the command line to one shared RenderOptions,
 * and the action it returns hands those to RunRender. RunRender loads the effect, plans the jobs,
 * probes each input's header and checks the outputs before RunFrames starts rendering. Frames may
 * run on several threads, sharing the session, the jobs, the notes already said and a vector with
 * one stats slot per job. Stats are printed once the frames have ended, then a failure is thrown,
 * so the project is saved only when no frame failed.
 */
#include "render_command.h"

#include "atomic_file.h"
#include "errors.h"
#include "frame_runner.h"
#include "frame_stats.h"
#include "image_file.h"
#include "progress.h"
#include "render_plan.h"
#include "sequence.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

namespace cli {
namespace fs = std::filesystem;

void RunRender(const RenderOptions &o) {
    if (o.legacy && o.depth == 32)
        throw UsageError(
            "--legacy renders at 8 and 16 bits only; use --depth 8 or 16, or drop "
            "--legacy");
    // Keeping freed frame buffers in the heap saves each frame of a sequence
    // from faulting in fresh pages, but costs a single frame peak memory. A
    // malformed range is reported by PlanJobs below.
    bool sequence = false;
    if (o.frames) {
        try {
            const FrameRange range = ParseFrameRange(*o.frames);
            sequence = range.last > range.first;
        } catch (const UsageError &) {
        }
    }
    LoadedEffect l = LoadEffect(o, 1, sequence);
    Session &s = *l.session;

    std::optional<Storage> out_type;
    if (o.out_type) {
        out_type = ParseStorage(*o.out_type);
        if (!out_type)
            throw UsageError("--out-type takes half, float, uint8 or uint16, not " + *o.out_type);
    }
    WriteOptions write;
    write.out_type = out_type;
    // Asking for the inverted matte is enough to get a matte-only file, so --invert-matte works
    // without --matte-only.
    write.matte_only = o.matte_only || o.invert_matte;
    write.invert_matte = o.invert_matte;

    std::vector<Job> jobs = PlanJobs(o, l.project.frame_rate);
    CheckNoOverwrite(jobs, o.save_project);
    // Every frame's header is read and every output checked before the first
    // render, so that a bad file stops the run before anything is written.
    std::set<std::tuple<std::string, int, std::optional<Storage>>> checked;
    // Taken by reference because the depth settled here is stored in the job, where render_frame
    // reads it later.
    for (auto &j : jobs) {
        const FileHeader header = ProbeFile(j.input, o.layer);
        // Zero stands for no --depth given, and the file's own depth is used. That is why --legacy
        // is tested again below: the test at the top sees only an explicit 32, not a float file.
        j.depth = o.depth != 0 ? o.depth : header.depth;
        if (o.legacy && j.depth == 32)
            throw UsageError(j.input.string() +
                             " is a float image and --legacy renders at 8 and 16 bits only; add "
                             "--depth 16 or drop --legacy");
        // A hundred 8-bit .png frames with the same storage give one key and so one check.
        // out_type is the same for the whole run, so it need not be in the key.
        auto key = std::make_tuple(j.output.extension().string(), j.depth, header.storage);
        if (checked.insert(key).second)
            CheckOutputFormat(j.output, j.depth, header.storage, out_type);
        // Units() throws for times the project cannot hold.
        (void)s.Units(j.seconds);
    }

    // Frames side by side, as many as `threads` and the memory budget allow
    // (RunFrames), so that a sequence of large frames does not hold one per
    // core; every frame's iterate shares one pool of `threads`.
    unsigned threads = o.threads != 0 ? o.threads : pfhost::AvailableCores();
    // More workers than jobs would have nothing to do: 16 threads and 3 jobs give 3 workers. The
    // result never exceeds threads, so the cast back to unsigned loses nothing.
    unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    s.host().SetThreads(threads);

    // Sized once, before the workers start. Each frame assigns only its own element, after its
    // write has succeeded, so no lock is needed and a frame that failed or never started leaves
    // its element empty.
    std::vector<std::optional<FrameStats>> stats(jobs.size());
    Progress progress(static_cast<long long>(jobs.size()), jobs.size() > 1 && StderrIsTerminal());

    // A note is said once per run, with the first file it applies to.
    std::mutex notes_mutex;
    std::set<std::string> noted;
    auto note = [&](const fs::path &file, const std::vector<std::string> &notes) {
        std::lock_guard<std::mutex> lock(notes_mutex);
        for (const auto &n : notes)
            if (noted.insert(n).second)
                std::fprintf(stderr, "pfhost: %s: %s%s\n", file.string().c_str(), n.c_str(),
                             jobs.size() > 1 ? " (said once)" : "");
    };

    auto render_frame = [&](std::size_t i) {
        const Job &job = jobs[i];
        ReadOptions read;
        read.depth = job.depth;
        read.layer = o.layer;
        read.return_freed_memory = !sequence;
        read.keep_for_writing = true;
        Frame in = ReadFrame(job.input, read);
        note(job.input, in.notes);
        // The input, the output the render makes beside it, and what the
        // write-back keeps of the file.
        const std::size_t held = 2 * in.world.Bytes().size() + SourceBytes(in.source.get());
        // The input's pixels are moved away here, so held has to be worked out before this call.
        Session::Rendered r = s.Render(std::move(in.world), job.seconds, o.legacy, Describe(job));
        // A bare file name has no parent path and needs no folder. An error is ignored if the
        // folder exists after all, since two frames may try to create it at the same time.
        if (fs::path dir = job.output.parent_path(); !dir.empty()) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec && !fs::is_directory(dir))
                throw UsageError("cannot make output folder " + dir.string() + ": " + ec.message());
        }
        const std::size_t kept = CountKept(r.output);
        const std::size_t pixels = static_cast<std::size_t>(r.output.width()) *
                                   static_cast<std::size_t>(r.output.height());
        note(job.output,
             WriteFrame(job.output, std::move(r.output), in.placement, in.source.get(), write));
        FrameStats st;
        st.frame = job.frame;
        st.input = job.input.string();
        st.output = job.output.string();
        st.seconds = job.seconds;
        st.depth = job.depth;
        st.kept = kept;
        st.cleared = pixels - kept;
        st.render_ms = r.render_ms;
        stats[i] = st;
        progress.FrameDone();
        // RunFrames uses the largest value returned so far to decide how many frames fit: at 400
        // MB a frame, a 2000 MB budget lets at most five run side by side.
        return held;
    };
    // A failure comes back as a value instead of an exception, which lets the stats of the
    // finished frames be printed before it is thrown.
    std::optional<CliError> error =
        RunFrames(jobs.size(), workers, DefaultFrameBudget(), render_frame,
                  [&](std::size_t i) { return Describe(jobs[i]); });
    if (o.stats) {
        std::vector<FrameStats> done;
        for (auto &st : stats)
            if (st) done.push_back(*st);
        PrintStats(done);
    }
    if (error) throw *error;
    if (o.save_project) WriteTextAtomically(*o.save_project, ProjectToText(l.project, s.params()));
}

// The option bindings write into *o while CLI11 parses, after this function has returned. The
// shared pointer held by the returned action keeps the options alive, so the Subcommand must
// outlive parsing.
Subcommand AddRenderCommand(CLI::App &app) {
    auto o = std::make_shared<RenderOptions>();
    auto *cmd = app.add_subcommand("render", "Render an image or a sequence through the effect");
    cmd->add_option("INPUT", o->input, "Input image, or a pattern: name.####.png, name.%04d.png")
        ->required();
    cmd->add_option("OUTPUT", o->output, "Output image (.png, .tif, .exr), or a pattern")
        ->required();
    AddEffectOptions(cmd, *o);
    cmd->add_option("--depth", o->depth, "Render depth; default: the file's")
        ->check(CLI::IsMember({8, 16, 32}))
        ->type_name("8|16|32");
    cmd->add_flag("--legacy", o->legacy, "Use the single-call render command (8 and 16 bits)");
    cmd->add_option("--frames", o->frames, "Frame range of a sequence, e.g. 1-48")
        ->type_name("FIRST-LAST");
    cmd->add_option("--time", o->time, "Time in seconds of a single image (default 0)")
        ->type_name("SECONDS");
    // The range shuts out 0, which RunRender takes to mean that the option was not given.
    cmd->add_option("--threads", o->threads,
                    "Threads in all (default: every core the process may run on)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    cmd->add_flag("--stats", o->stats,
                  "Print per frame JSON: kept and cleared pixels, render time");
    cmd->add_option("--save-project", o->save_project, "Write the project that was used")
        ->type_name("FILE");
    cmd->add_option("--layer", o->layer,
                    "Key the layer NAME of a multi-layer file (NAME.R, NAME.G, NAME.B, NAME.A); "
                    "every other channel is written as it came")
        ->type_name("NAME");
    cmd->add_option("--out-type", o->out_type,
                    "Storage of the keyed channels; default: as the input stored them")
        ->type_name("half|float|uint8|uint16");
    cmd->add_flag("--matte-only", o->matte_only,
                  "Write only the result's alpha, as one channel (A, or NAME.A with --layer)");
    cmd->add_flag("--invert-matte", o->invert_matte,
                  "Write one minus the result's alpha, as one channel (implies --matte-only)");
    return Subcommand{cmd, [o] { RunRender(*o); }};
}

}  // namespace cli
