#include "commands/render_command.h"

#include "effect/fault_injection.h"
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
#include <atomic>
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

// An output that --skip-existing leaves: an image that reads to its end.
// This command renames an output into place only once it is written and
// flushed to the disk, so what it wrote is whole; a file cut short by
// anything else (another tool, a run of a version that did not check its
// writes) fails the read and its frame is rendered again.
bool OutputExists(const fs::path &p) { return ImageReadsWhole(p); }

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

// What a key that kept no pixel in a frame is told about that frame's
// colours, made from the frame's one read (the input is never read again: a
// second read could answer otherwise, or fail after the outputs are written).
// One line for each of `slots` (those that kept nothing in this frame).
template <class P>
std::vector<std::string> KeptNothingAbout(const pfhost::World &input,
                                          const std::vector<std::size_t> &slots,
                                          const std::vector<Color> &keys, const KeySlots &all,
                                          const ParamList &params, const std::string &where) {
    ColorTable<P> table;
    table.AddWorld(input);
    std::vector<std::string> lines;
    for (std::size_t k : slots)
        lines.push_back(
            KeptNothingMessage(params.CanonicalRef(*all.colors[k]), keys[k], table, where));
    return lines;
}

// Keys that kept no pixel in the whole run, each with the colours nearest to
// it in the input of the first frame it was enabled in (`about`, one line a
// slot, made as that frame was rendered). Slots left at their default were
// named before, unless --strict. Returns how many keys kept nothing.
std::size_t ReportKeptNothing(const RenderOptions &o, const std::vector<std::string> &about,
                              const KeyTally &tally) {
    const auto silent = tally.KeptNothing();
    if (silent.empty()) return 0;
    if (!o.quiet || o.strict) {
        std::vector<KeyTally::Silent> order = silent;
        std::stable_sort(order.begin(), order.end(),
                         [](const auto &a, const auto &b) { return a.job < b.job; });
        for (const auto &k : order)
            if (k.slot < about.size() && !about[k.slot].empty())
                std::fprintf(stderr, "pfhost: %s%s\n",
                             o.strict ? "" : "warning: ", about[k.slot].c_str());
    }
    return silent.size();
}

// What --strict fails a run for: keys that kept nothing, and what the float
// rule kept besides the keys' own colours.
void FailIfStrict(const RenderOptions &o, std::size_t kept_nothing, std::size_t float_warnings) {
    if (!o.strict || (kept_nothing == 0 && float_warnings == 0)) return;
    std::string msg;
    if (kept_nothing > 0)
        msg = std::to_string(kept_nothing) + (kept_nothing == 1 ? " key" : " keys") +
              " kept no pixel";
    if (float_warnings > 0)
        msg += (msg.empty() ? "" : "; ") + std::to_string(float_warnings) +
               (float_warnings == 1 ? " warning" : " warnings") + " about what float keys kept";
    throw CliError(kExitKeptNothing, msg + " (--strict)");
}

}  // namespace

void RunRender(const RenderOptions &o) {
    if (o.legacy && o.depth == 32)
        throw UsageError(
            "--legacy renders at 8 and 16 bits only; use --depth 8 or 16, or drop "
            "--legacy");
    // Freed frame buffers stay in the heap, so that the render's output can
    // reuse the pages the reader's own buffers touched and freed (see
    // ReadOptions::reserve_output); a single frame still hands the rest back
    // once the file is read.
    const bool sequence = IsSequence(o);
    // Every frame's iterate shares one pool of `threads`, set as the host is made.
    const unsigned threads = o.threads != 0 ? o.threads : pfhost::AvailableCores();
    LoadedEffect l = LoadEffect(o, threads, true);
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
    // Frames of another size than the first are named: a sequence usually
    // holds one size, and a stray frame is probably from another shot.
    std::optional<FileHeader> first_header;
    std::size_t first_header_job = 0;
    std::vector<std::string> other_sizes;
    std::size_t other_size_count = 0;
    for (std::size_t i : todo) {
        Job &j = jobs[i];
        const FileHeader header = [&] {
            try {
                return ProbeFile(j.input, o.layer, limits);
            } catch (const CliError &e) {
                throw Named(j, e);
            }
        }();
        if (!first_header) {
            first_header = header;
            first_header_job = i;
        } else if (header.width != first_header->width || header.height != first_header->height) {
            if (++other_size_count <= 5)
                other_sizes.push_back(Describe(j) + " is " + std::to_string(header.width) + "x" +
                                      std::to_string(header.height));
        }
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
    std::string size_warning;
    if (!other_sizes.empty()) {
        std::string list;
        for (std::size_t k = 0; k < other_sizes.size(); ++k)
            list += (k ? ", " : "") + other_sizes[k];
        if (other_size_count > other_sizes.size())
            list += " and " + std::to_string(other_size_count - other_sizes.size()) + " more";
        size_warning = list + ", not " + std::to_string(first_header->width) + "x" +
                       std::to_string(first_header->height) + " like " +
                       Describe(jobs[first_header_job]) + "; each frame renders at its own size";
        if (o.strict) throw UsageError(size_warning + " (--strict)");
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
    if (!size_warning.empty()) warnings.push_back(size_warning);
    std::vector<std::string> float_warnings;  // under --strict these fail the run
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
        // Float keys close enough to keep the same pixels, from the first
        // frame rendered in float.
        for (std::size_t i : todo) {
            if (jobs[i].depth != 32) continue;
            std::vector<std::string> refs;
            for (std::size_t k = 0; k < keys[i].size(); ++k)
                refs.push_back(s.params().CanonicalRef(*slots->colors[k]));
            float_warnings = CloseKeyWarnings(refs, keys[i]);
            break;
        }
    }
    if (!o.quiet) {
        if (auto lossy = LossyCompression(jobs[todo.front()].input))
            warnings.push_back(
                jobs[todo.front()].input.string() + " is " + *lossy +
                ": lossy compression rarely keeps colours exact, so exact keys may keep "
                "little; key a losslessly stored file (PNG, TIFF, or EXR with ZIP or PIZ)");
    }
    KeyTally tally(slots ? slots->colors.size() : 0);
    // The first frame each slot is enabled in: where a key that keeps nothing
    // in the whole run is told the colours nearest to it, if it is to be told
    // (set by the user, or --strict).
    std::vector<std::size_t> first_enabled(slots ? slots->colors.size() : 0, SIZE_MAX);
    if (slots && (!o.quiet || o.strict)) {
        for (std::size_t i : todo)
            for (std::size_t k = 0; k < keys[i].size() && k < first_enabled.size(); ++k)
                if (first_enabled[k] == SIZE_MAX &&
                    (o.strict || l.project.settings.count(slots->colors[k]->index)))
                    first_enabled[k] = i;
    }
    std::vector<std::string> kept_nothing_about(first_enabled.size());
    std::mutex about_mutex;

    // Frame-sized blocks handed from one use to the next, already faulted in:
    // the input world becomes the write-back's strips once rendered, the
    // written output the next frame's input or output. What it keeps is
    // bounded by the budget that bounds the frames in flight.
    pfhost::FramePool frame_pool(DefaultFrameBudget());
    frame_pool.SetHugePages(sequence);
    write.pool = &frame_pool;
    write.return_freed_memory = !sequence;

    ExpectFrames(static_cast<long long>(todo.size()), skipped);
    RunReport report(
        static_cast<long long>(todo.size()),
        sequence ? ChooseProgressStyle(o.quiet || o.no_progress) : ProgressStyle::kNone);
    std::vector<char> written(todo.size(), 0);
    std::mutex stats_mutex;
    const std::optional<long long> hold_after = HoldAfterFramesFromEnvironment();
    std::atomic<long long> frames_written{0};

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
        read.pool = &frame_pool;
        read.reserve_output = true;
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
        std::vector<std::size_t> first_here;  // slots first enabled in this frame
        for (std::size_t k = 0; k < first_enabled.size(); ++k)
            if (first_enabled[k] == todo[t]) first_here.push_back(k);
        std::vector<FloatKeyDetail> detail;  // at 32 bits: what the float rule kept
        if (slots) {
            counter.emplace(keys[todo[t]], in.world.depth());
            // Counted from the input where a key may need its colours.
            if (counter->CountsInput() || !first_here.empty())
                per_key = counter->Count(in.world, nullptr, &detail);
            std::vector<std::size_t> silent_here;
            for (std::size_t k : first_here)
                if (k < per_key.size() && per_key[k] == 0) silent_here.push_back(k);
            if (!silent_here.empty()) {
                const auto &frame_keys = keys[todo[t]];
                const std::string where = job.input.string();
                std::vector<std::string> lines;
                if (job.depth == 8)
                    lines = KeptNothingAbout<PF_Pixel8>(in.world, silent_here, frame_keys, *slots,
                                                        s.params(), where);
                else if (job.depth == 16)
                    lines = KeptNothingAbout<PF_Pixel16>(in.world, silent_here, frame_keys, *slots,
                                                         s.params(), where);
                else
                    lines = KeptNothingAbout<PF_PixelFloat>(in.world, silent_here, frame_keys,
                                                            *slots, s.params(), where);
                std::lock_guard<std::mutex> lock(about_mutex);
                for (std::size_t i = 0; i < silent_here.size(); ++i)
                    kept_nothing_about[silent_here[i]] = std::move(lines[i]);
            }
        }
        const bool counted = !per_key.empty();
        const A_long width = in.world.width(), height = in.world.height();
        Session::Rendered r;
        try {
            r = s.Render(std::move(in.world), job.seconds, o.legacy, Describe(job), &frame_pool);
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
        if (counter && !counter->CountsInput() && !counted)
            per_key = counter->Count(r.output, &kept, &detail);
        else
            kept = CountKept(r.output);
        if (counter) tally.Add(todo[t], per_key, detail.empty() ? nullptr : &detail);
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
            if (r.render_faults >= 0) st.render_faults = r.render_faults;
            // Each line reaches a log (or a pipe) as its frame ends.
            std::lock_guard<std::mutex> lock(stats_mutex);
            PrintStats({st});
        }
        report.FrameDone();
        if (hold_after && ++frames_written == *hold_after) HoldUntilSignalled();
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
    if (!slots) return;
    for (const auto &m : FloatRuleWarnings(
             tally.Spills(),
             [&](std::size_t slot) { return s.params().CanonicalRef(*slots->colors[slot]); },
             [&](const KeyTally::Spill &spill) {
                 const auto &k = keys[spill.job != SIZE_MAX ? spill.job : todo.front()];
                 return spill.slot < k.size() ? k[spill.slot] : Color{};
             },
             [&](std::size_t job) { return jobs[job].input.string(); }))
        float_warnings.push_back(m);
    if (!o.quiet || o.strict)
        for (const auto &m : float_warnings)
            std::fprintf(stderr, "pfhost: %s%s\n", o.strict ? "" : "warning: ", m.c_str());
    const std::size_t kept_nothing = ReportKeptNothing(o, kept_nothing_about, tally);
    FailIfStrict(o, kept_nothing, float_warnings.size());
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
                  "Print per frame JSON: kept and cleared pixels, render time (render_ms) and "
                  "the render's own minor page faults (render_faults)");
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
    cmd->add_flag("--no-progress", o->no_progress,
                  "No progress lines (warnings, the summary and errors stay), so that a log or "
                  "a test sees the same lines however long the run takes");
    cmd->add_flag("--strict", o->strict,
                  "Fail with exit code 4 when a key kept no pixel in the whole run, or when a "
                  "float key kept more than its own colour");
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
