#include "commands/render_command.h"

#include "errors.h"
#include "image/atomic_file.h"
#include "image/image_file.h"
#include "image/temp_name.h"
#include "keys/key_slots.h"
#include "keys/key_warnings.h"
#include "run/frame_runner.h"
#include "run/frame_set.h"
#include "run/frame_stats.h"
#include "run/render_plan.h"
#include "run/run_report.h"
#include "run/sequence.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <tuple>

namespace cli {
namespace fs = std::filesystem;

namespace {

// An output that --skip-existing leaves: a file with something in it. Outputs
// are renamed into place only once complete, so one that exists is whole; an
// empty file is not an image and is rendered again.
bool OutputExists(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// A project that cannot be written would fail only after every frame; its
// folder is checked first.
void CheckProjectFolder(const std::string &file) {
    std::error_code ec;
    if (fs::is_directory(file, ec))
        throw UsageError("--save-project " + file + " is a folder; give a file name");
    fs::path dir = fs::path(file).parent_path();
    if (dir.empty()) return;
    if (!fs::is_directory(dir, ec))
        throw UsageError("--save-project: folder " + dir.string() + " does not exist");
}

std::vector<long long> FramesOf(const std::vector<Job> &jobs, const std::vector<std::size_t> &idx) {
    std::vector<long long> frames;
    frames.reserve(idx.size());
    for (std::size_t i : idx)
        if (jobs[i].frame) frames.push_back(*jobs[i].frame);
    return frames;
}

// Errors of a file name the frame they belong to; the module's name it
// already.
CliError Named(const Job &job, const CliError &e) {
    return job.frame ? CliError(e.code(), "frame " + std::to_string(*job.frame) + ": " + e.what())
                     : e;
}

void Warn(const RenderOptions &o, const std::string &message) {
    if (!o.quiet) std::fprintf(stderr, "pfhost: warning: %s\n", message.c_str());
}

// Keys that kept no pixel in the whole run, each with the colours nearest to
// it in the input of the first frame it was enabled in. Under --strict they
// fail the run.
// Slots left at their default were named before, unless --strict.
void ReportKeptNothing(const RenderOptions &o, const std::vector<Job> &jobs,
                       const std::vector<std::vector<Color>> &keys, const KeySlots &slots,
                       const ParamList &params, const Project &project, const KeyTally &tally) {
    const auto silent = tally.KeptNothing();
    if (silent.empty()) return;
    if (!o.quiet || o.strict) {
        std::map<std::size_t, std::vector<std::size_t>> by_job;
        for (const auto &k : silent)
            if (o.strict || project.settings.count(slots.colors[k.slot]->index))
                by_job[k.job].push_back(k.slot);
        for (const auto &entry : by_job) {
            // Not a structured binding: clang 14 (the fuzz preset) cannot
            // capture one in the lambda below.
            const std::size_t job = entry.first;
            const std::vector<std::size_t> &slot_list = entry.second;
            const Job &j = jobs[job];
            ReadOptions read;
            read.depth = j.depth;
            read.layer = o.layer;
            const pfhost::World present = ReadFrame(j.input, read).world;
            auto report = [&](auto tag) {
                using P = decltype(tag);
                ColorTable<P> table;
                table.AddWorld(present);
                for (std::size_t slot : slot_list)
                    std::fprintf(stderr, "pfhost: %s%s\n", o.strict ? "" : "warning: ",
                                 KeptNothingMessage(params.CanonicalRef(*slots.colors[slot]),
                                                    keys[job][slot], table, j.input.string())
                                     .c_str());
            };
            if (j.depth == 8)
                report(PF_Pixel8{});
            else if (j.depth == 16)
                report(PF_Pixel16{});
            else
                report(PF_PixelFloat{});
        }
    }
    if (o.strict)
        throw CliError(kExitKeptNothing, std::to_string(silent.size()) +
                                             (silent.size() == 1 ? " key" : " keys") +
                                             " kept no pixel (--strict)");
}

}  // namespace

void RunRender(const RenderOptions &o) {
    if (o.legacy && o.depth == 32)
        throw UsageError(
            "--legacy renders at 8 and 16 bits only; use --depth 8 or 16, or drop "
            "--legacy");
    // Keeping freed frame buffers in the heap saves each frame of a sequence
    // from faulting in fresh pages, but costs a single frame peak memory.
    const bool sequence = IsSequence(o);
    // Every frame's iterate shares one pool of `threads`, set as the host is made.
    const unsigned threads = o.threads != 0 ? o.threads : pfhost::AvailableCores();
    LoadedEffect l = LoadEffect(o, threads, sequence);
    Session &s = *l.session;

    std::optional<Storage> out_type;
    if (o.out_type) {
        out_type = ParseStorage(*o.out_type);
        if (!out_type)
            throw UsageError("--out-type takes half, float, uint8 or uint16, not " + *o.out_type);
    }
    WriteOptions write;
    write.out_type = out_type;
    write.matte_only = o.matte_only || o.invert_matte;
    write.invert_matte = o.invert_matte;

    std::vector<std::string> plan_notes;
    std::vector<Job> jobs = PlanJobs(o, l.project.frame_rate, &plan_notes);
    for (const auto &n : plan_notes) std::fprintf(stderr, "pfhost: %s\n", n.c_str());
    CheckNoOverwrite(jobs, o.save_project);
    if (o.save_project) CheckProjectFolder(*o.save_project);

    // Temporary files of writers on this machine that were killed before
    // they could remove them; those of live writers stay.
    {
        std::vector<fs::path> outputs;
        outputs.reserve(jobs.size());
        for (const auto &j : jobs) outputs.push_back(j.output);
        const auto removed = RemoveStaleTemporaries(outputs);
        if (!removed.empty())
            std::fprintf(stderr,
                         "pfhost: removed %zu temporary file%s left by a run that was killed "
                         "(%s%s)\n",
                         removed.size(), removed.size() > 1 ? "s" : "",
                         removed.front().filename().c_str(), removed.size() > 1 ? ", ..." : "");
    }

    std::vector<std::size_t> todo;
    long long skipped = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (o.skip_existing && OutputExists(jobs[i].output))
            ++skipped;
        else
            todo.push_back(i);
    }

    // Every header of a frame to render is read and every output checked
    // before the first render, so that a bad file stops the run before
    // anything is written.
    ImageLimits limits;
    if (o.max_pixels != 0) limits.max_pixels = o.max_pixels;
    std::set<std::tuple<std::string, int, std::optional<Storage>>> checked;
    for (std::size_t i : todo) {
        Job &j = jobs[i];
        const FileHeader header = [&] {
            try {
                return ProbeFile(j.input, o.layer, limits);
            } catch (const CliError &e) {
                throw Named(j, e);
            }
        }();
        j.depth = o.depth != 0 ? o.depth : header.depth;
        if (o.legacy && j.depth == 32)
            throw UsageError(j.input.string() +
                             " is a float image and --legacy renders at 8 and 16 bits only; add "
                             "--depth 16 or drop --legacy");
        auto key = std::make_tuple(j.output.extension().string(), j.depth, header.storage);
        if (checked.insert(key).second)
            CheckOutputFormat(j.output, j.depth, header.storage, out_type);
        // Units() throws for times the project cannot hold.
        (void)s.Units(j.seconds);
    }

    RunCounts counts;
    counts.total = static_cast<long long>(jobs.size());
    counts.skipped = skipped;
    if (todo.empty()) {
        if (sequence)
            RunReport(0, ProgressStyle::kNone).Summary(counts);
        else
            std::fprintf(stderr, "pfhost: %s exists; left as it is (--skip-existing)\n",
                         jobs.front().output.c_str());
        if (o.save_project)
            WriteTextAtomically(*o.save_project, ProjectToText(l.project, s.params()));
        return;
    }

    // Frames side by side, as many as `threads` and the memory budget allow
    // (RunFrames), so that a sequence of large frames does not hold one per
    // core.
    unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, todo.size()));
    if (o.frames_at_once != 0) workers = std::min(workers, o.frames_at_once);

    // The keys of every frame, as the module will see them, and what is
    // probably wrong with them, said once the run is through (a failed run
    // says only what failed).
    std::vector<std::string> warnings;
    const std::optional<KeySlots> slots = FindKeySlots(s.params());
    std::vector<std::vector<Color>> keys(jobs.size());
    if (slots) {
        std::vector<double> times;
        std::set<int> depths;
        for (std::size_t i : todo) {
            const double t = static_cast<double>(s.Units(jobs[i].seconds)) / s.time_base().scale;
            times.push_back(t);
            depths.insert(jobs[i].depth);
            keys[i] = EnabledKeys(*slots, s.host().project(), t);
        }
        for (const auto &m :
             KeyValueWarnings(*slots, s.params(), l.project, s.host().project(), times, depths))
            warnings.push_back(m);
    }
    if (!o.quiet) {
        if (auto lossy = LossyCompression(jobs[todo.front()].input))
            warnings.push_back(
                jobs[todo.front()].input.string() + " is " + *lossy +
                ": lossy compression rarely keeps colours exact, so exact keys may keep "
                "little; key a losslessly stored file (PNG, TIFF, or EXR with ZIP or PIZ)");
    }
    KeyTally tally(slots ? slots->colors.size() : 0);

    RunReport report(static_cast<long long>(todo.size()),
                     sequence ? ChooseProgressStyle(o.quiet) : ProgressStyle::kNone);
    std::vector<char> written(todo.size(), 0);
    std::mutex stats_mutex;

    // A note is said once per run, with the first file it applies to.
    std::mutex notes_mutex;
    std::set<std::string> noted;
    auto note = [&](const fs::path &file, const std::vector<std::string> &notes) {
        if (o.quiet) return;
        std::lock_guard<std::mutex> lock(notes_mutex);
        for (const auto &n : notes)
            if (noted.insert(n).second)
                std::fprintf(stderr, "pfhost: %s: %s%s\n", file.string().c_str(), n.c_str(),
                             jobs.size() > 1 ? " (said once)" : "");
    };

    auto render_frame = [&](std::size_t t) {
        const Job &job = jobs[todo[t]];
        // The first frame runs alone: how far it lifts the process's peak is
        // what each frame in flight costs, the image library's buffers too.
        const std::size_t peak_before = t == 0 ? PeakResidentBytes() : 0;
        ReadOptions read;
        read.limits = limits;
        read.depth = job.depth;
        read.layer = o.layer;
        read.return_freed_memory = !sequence;
        read.keep_for_writing = true;
        Frame in = [&] {
            try {
                return ReadFrame(job.input, read);
            } catch (const CliError &e) {
                throw Named(job, e);
            }
        }();
        note(job.input, in.notes);
        // The input, the output the render makes beside it, and what the
        // write-back keeps of the file.
        std::size_t held = 2 * in.world.Bytes().size() + SourceBytes(in.source.get());
        // What each key keeps is counted from the output, whose pixels with
        // a non-zero alpha are the kept ones, unless a key keeps alpha-0
        // pixels, which only the input tells apart from cleared ones.
        std::optional<KeyCounter> counter;
        std::vector<std::uint64_t> per_key;
        if (slots) {
            counter.emplace(keys[todo[t]], in.world.depth());
            if (counter->CountsInput()) per_key = counter->Count(in.world);
        }
        const A_long width = in.world.width(), height = in.world.height();
        Session::Rendered r;
        try {
            r = s.Render(std::move(in.world), job.seconds, o.legacy, Describe(job));
        } catch (const std::bad_alloc &) {
            // The output world is as large as the input the file declared.
            throw UsageError(Describe(job) + ": out of memory for the output of " +
                             std::to_string(width) + " x " + std::to_string(height) +
                             " pixels at " + std::to_string(job.depth) + " bits (" +
                             std::to_string(FrameMiB(width, height, job.depth)) + " MiB a frame)");
        }
        if (fs::path dir = job.output.parent_path(); !dir.empty()) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            if (ec && !fs::is_directory(dir))
                throw UsageError("cannot make output folder " + dir.string() + ": " + ec.message());
        }
        std::uint64_t kept = 0;
        if (counter && !counter->CountsInput())
            per_key = counter->Count(r.output, &kept);
        else
            kept = CountKept(r.output);
        if (counter) tally.Add(todo[t], per_key);
        const std::size_t pixels = static_cast<std::size_t>(r.output.width()) *
                                   static_cast<std::size_t>(r.output.height());
        try {
            note(job.output,
                 WriteFrame(job.output, std::move(r.output), in.placement, in.source.get(), write));
        } catch (const CliError &e) {
            throw Named(job, e);
        }
        written[t] = 1;
        if (o.stats) {
            FrameStats st;
            st.frame = job.frame;
            st.input = job.input.string();
            st.output = job.output.string();
            st.seconds = job.seconds;
            st.depth = job.depth;
            st.kept = kept;
            if (counter) st.kept_per_key = per_key;
            st.cleared = pixels - kept;
            st.render_ms = r.render_ms;
            // Each line reaches a log (or a pipe) as its frame ends.
            std::lock_guard<std::mutex> lock(stats_mutex);
            PrintStats({st});
        }
        report.FrameDone();
        if (t == 0) {
            const std::size_t peak = PeakResidentBytes();
            if (peak > peak_before) held = std::max(held, peak - peak_before);
        }
        return held;
    };
    std::vector<FrameFailure> failures = RunFramesCollecting(
        todo.size(), workers, DefaultFrameBudget(), render_frame,
        [&](std::size_t t) { return Describe(jobs[todo[t]]); }, o.continue_on_error);

    std::vector<std::size_t> done, not_done;
    for (std::size_t t = 0; t < todo.size(); ++t) (written[t] ? done : not_done).push_back(todo[t]);
    counts.done = static_cast<long long>(done.size());
    counts.failed = static_cast<long long>(failures.size());
    // A run that wrote nothing says so in its one-line error instead.
    if (sequence && (failures.empty() || !done.empty())) report.Summary(counts);

    if (!failures.empty()) {
        std::string msg = failures.front().error.what();
        if (failures.size() > 1)
            msg += " (" + std::to_string(failures.size() - 1) + " more frame" +
                   (failures.size() > 2 ? "s" : "") + " failed)";
        if (done.empty()) throw CliError(failures.front().error.code(), msg + "; nothing written");
        throw CliError(kExitPartial,
                       msg + "; written: " + FormatFrameList(FramesOf(jobs, done)) +
                           "; not written: " + FormatFrameList(FramesOf(jobs, not_done)));
    }
    for (const auto &w : warnings) Warn(o, w);
    if (o.save_project) WriteTextAtomically(*o.save_project, ProjectToText(l.project, s.params()));
    if (slots) ReportKeptNothing(o, jobs, keys, *slots, s.params(), l.project, tally);
}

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
    cmd->add_option("--frames", o->frames,
                    "Frames of a sequence: 1-48, 1-100x5, 1,5,10-20, -10--1 (default: those "
                    "on disk)")
        ->type_name("FRAMES");
    cmd->add_option("--time", o->time, "Time in seconds of a single image (default 0)")
        ->type_name("SECONDS");
    cmd->add_option("--threads", o->threads,
                    "Threads in all (default: every core the process may run on)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    cmd->add_option("--frames-at-once", o->frames_at_once,
                    "Frames of a sequence in memory at once (default: as many as --threads and a "
                    "quarter of the memory allow); fewer need less memory, more cores go idle")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    cmd->add_flag("--stats", o->stats,
                  "Print per frame JSON: kept and cleared pixels, render time");
    cmd->add_option("--save-project", o->save_project, "Write the project that was used")
        ->type_name("FILE");
    cmd->add_option("--max-pixels", o->max_pixels,
                    "Largest input image to read, in pixels (width x height); default " +
                        std::to_string(kDefaultMaxPixels))
        ->check(CLI::Range(1LL, static_cast<long long>(kMaxImageSide) * kMaxImageSide))
        ->type_name("N");
    cmd->add_flag("--skip-existing", o->skip_existing,
                  "Leave frames whose output exists (to resume a killed run)");
    cmd->add_flag("--continue-on-error", o->continue_on_error,
                  "After a failed frame render the rest, then fail (exit code 3)");
    cmd->add_flag("--quiet", o->quiet,
                  "No progress lines and no warnings (the summary and errors stay)");
    cmd->add_flag("--strict", o->strict,
                  "Fail with exit code 4 when a key kept no pixel in the whole run");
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
