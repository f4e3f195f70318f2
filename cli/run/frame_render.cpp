#include "run/frame_render.h"

#include "effect/fault_injection.h"
#include "errors.h"
#include "image/pixel_convert.h"
#include "image/with_pixel.h"
#include "keys/color_count.h"
#include "run/frame_stats.h"
#include "run/process_memory.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

namespace cli {
namespace fs = std::filesystem;

namespace {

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
    lines.reserve(slots.size());
    for (std::size_t k : slots)
        lines.push_back(
            KeptNothingMessage(params.CanonicalRef(*all.colors[k]), keys[k], table, where));
    return lines;
}

void MakeOutputFolder(const fs::path &output) {
    if (fs::path dir = output.parent_path(); !dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec && !fs::is_directory(dir))
            throw UsageError("cannot make output folder " + dir.string() + ": " + ec.message());
    }
}

}  // namespace

FrameRender::FrameRender(const FrameRunSetup &setup)
    : setup_(setup),
      written_(setup.todo.size(), 0),
      tally_(setup.keys.slot_count()),
      kept_nothing_about_(setup.keys.first_enabled.size()),
      hold_after_(HoldAfterFramesFromEnvironment()) {
    read_.limits = setup.limits;
    read_.layer = setup.options.layer;
    read_.return_freed_memory = !setup.sequence;
    read_.keep_for_writing = true;
    read_.pool = &setup.pool;
    read_.reserve_output = true;
}

std::size_t FrameRender::Render(std::size_t t) {
    const std::size_t job_index = setup_.todo[t];
    const Job &job = setup_.jobs[job_index];
    // The first frame runs alone: how far it lifts the process's peak is
    // what each frame in flight costs, the image library's buffers too.
    const std::size_t peak_before = t == 0 ? PeakResidentBytes() : 0;
    Frame in = Read(job);
    Note(job.input, in.notes);
    // The input, the output the render makes beside it, and what the
    // write-back keeps of the file.
    std::size_t held = 2 * in.world.Bytes().size() + SourceBytes(in.source.get());
    KeyCount count = CountInput(job_index, in.world);
    Session::Rendered rendered = RenderWorld(job, std::move(in.world));
    MakeOutputFolder(job.output);
    const std::uint64_t kept = CountOutput(job_index, count, rendered.output);
    const std::size_t pixels = static_cast<std::size_t>(rendered.output.width()) *
                               static_cast<std::size_t>(rendered.output.height());
    try {
        Note(job.output, WriteFrame(job.output, std::move(rendered.output), in.placement,
                                    in.source.get(), setup_.write));
    } catch (const CliError &e) {
        throw Named(job, e);
    }
    written_[t] = 1;
    if (setup_.options.stats) PrintFrameStats(job, kept, pixels, count, rendered);
    setup_.report.FrameDone();
    if (hold_after_ && ++frames_written_ == *hold_after_) HoldUntilSignalled();
    if (t == 0) {
        const std::size_t peak = PeakResidentBytes();
        if (peak > peak_before) held = std::max(held, peak - peak_before);
    }
    return held;
}

Frame FrameRender::Read(const Job &job) const {
    ReadOptions read = read_;
    read.depth = job.depth;
    try {
        return ReadFrame(job.input, read);
    } catch (const CliError &e) {
        throw Named(job, e);
    }
}

void FrameRender::Note(const fs::path &file, const std::vector<std::string> &notes) {
    if (setup_.options.quiet) return;
    std::lock_guard<std::mutex> lock(notes_mutex_);
    for (const auto &n : notes)
        if (noted_.insert(n).second)
            std::fprintf(stderr, "pfhost: %s: %s%s\n", file.string().c_str(), n.c_str(),
                         setup_.jobs.size() > 1 ? " (said once)" : "");
}

// What each key keeps is counted from the output, whose pixels with a
// non-zero alpha are the kept ones, unless a key keeps alpha-0 pixels, which
// only the input tells apart from cleared ones, or a key first enabled here
// may need the input's colours.
FrameRender::KeyCount FrameRender::CountInput(std::size_t job_index, const pfhost::World &input) {
    KeyCount count;
    if (!setup_.keys.slots) return count;
    std::vector<std::size_t> first_here;  // slots first enabled in this frame
    for (std::size_t k = 0; k < setup_.keys.first_enabled.size(); ++k)
        if (setup_.keys.first_enabled[k] == job_index) first_here.push_back(k);
    count.counter.emplace(setup_.keys.keys[job_index], input.depth());
    if (count.counter->CountsInput() || !first_here.empty())
        count.per_key = count.counter->Count(input, nullptr, &count.detail);
    std::vector<std::size_t> silent_here;
    for (std::size_t k : first_here)
        if (k < count.per_key.size() && count.per_key[k] == 0) silent_here.push_back(k);
    if (!silent_here.empty()) TellKeptNothing(job_index, input, silent_here);
    return count;
}

void FrameRender::TellKeptNothing(std::size_t job_index, const pfhost::World &input,
                                  const std::vector<std::size_t> &slots) {
    const Job &job = setup_.jobs[job_index];
    const auto &frame_keys = setup_.keys.keys[job_index];
    const KeySlots &all = *setup_.keys.slots;
    const ParamList &params = setup_.session.params();
    const std::string where = job.input.string();
    std::vector<std::string> lines = WithPixel(job.depth, [&](auto tag) {
        return KeptNothingAbout<decltype(tag)>(input, slots, frame_keys, all, params, where);
    });
    std::lock_guard<std::mutex> lock(about_mutex_);
    for (std::size_t i = 0; i < slots.size(); ++i)
        kept_nothing_about_[slots[i]] = std::move(lines[i]);
}

Session::Rendered FrameRender::RenderWorld(const Job &job, pfhost::World input) {
    const A_long width = input.width(), height = input.height();
    try {
        return setup_.session.Render(std::move(input), job.seconds, setup_.options.legacy,
                                     Describe(job), &setup_.pool);
    } catch (const std::bad_alloc &) {
        // The output world is as large as the input the file declared.
        throw UsageError(Describe(job) + ": out of memory for the output of " +
                         std::to_string(width) + " x " + std::to_string(height) + " pixels at " +
                         std::to_string(BitsOf(job.depth)) + " bits (" +
                         std::to_string(FrameMiB(width, height, job.depth)) + " MiB a frame)");
    }
}

std::uint64_t FrameRender::CountOutput(std::size_t job_index, KeyCount &count,
                                       const pfhost::World &output) {
    const bool counted = !count.per_key.empty();
    std::uint64_t kept = 0;
    if (count.counter && !count.counter->CountsInput() && !counted)
        count.per_key = count.counter->Count(output, &kept, &count.detail);
    else
        kept = CountKept(output);
    if (count.counter)
        tally_.Add(job_index, count.per_key, count.detail.empty() ? nullptr : &count.detail);
    return kept;
}

void FrameRender::PrintFrameStats(const Job &job, std::uint64_t kept, std::size_t pixels,
                                  const KeyCount &count, const Session::Rendered &rendered) {
    FrameStats stats;
    stats.frame = job.frame;
    stats.input = job.input.string();
    stats.output = job.output.string();
    stats.seconds = job.seconds;
    stats.depth = job.depth;
    stats.kept = kept;
    if (count.counter) stats.kept_per_key = count.per_key;
    stats.cleared = pixels - kept;
    stats.render_ms = rendered.render_ms;
    if (rendered.render_faults >= 0) stats.render_faults = rendered.render_faults;
    // Each line reaches a log (or a pipe) as its frame ends.
    std::lock_guard<std::mutex> lock(stats_mutex_);
    PrintStats({stats});
}

}  // namespace cli
