/*
 * Turns the render options into a list of jobs and checks that list against the file system.
 * PlanJobs chooses between a sequence and a single image, and IsSequence answers the same question
 * without building jobs. CheckNoOverwrite then takes the finished list, since it must know all
 * inputs before it can judge an output. Describe and Named put a job's frame into messages. Files
 * are only queried here, never created or changed.
 */
#include "run/render_plan.h"

#include "errors.h"
#include "image/paths.h"
#include "run/frame_set.h"
#include "run/sequence.h"

#include <set>

#include <sys/stat.h>

namespace cli {
namespace fs = std::filesystem;

namespace {

// Identifies a file by device and inode together, as inode numbers are unique only within one
// device. The ordering exists so that std::set can hold it.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// stat follows symbolic links, so a link and its target give the same id, as do two hard links. A
// path that cannot be queried, such as an output not yet written, has none.
std::optional<FileId> IdOf(const fs::path &p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::string Describe(const Job &job) {
    return job.frame ? "frame " + std::to_string(*job.frame) + " (" + job.input.string() + ")"
                     : job.input.string();
}

// The error code is carried over, so adding the frame does not change the exit code.
CliError Named(const Job &job, const CliError &error) {
    return job.frame
               ? CliError(error.code(), "frame " + std::to_string(*job.frame) + ": " + error.what())
               : error;
}

void CheckNoOverwrite(const std::vector<Job> &jobs, const std::optional<std::string> &save) {
    std::set<fs::path> in_names;
    std::set<FileId> in_ids;
    // All inputs are gathered first, because one frame's output may be a different frame's input.
    for (const auto &j : jobs) {
        in_names.insert(NormalPath(j.input));
        if (auto id = IdOf(j.input)) in_ids.insert(*id);
    }
    // The name comparison also works for paths that do not exist; the id comparison catches an
    // existing file reached under another name.
    auto is_input = [&](const fs::path &p) {
        if (in_names.count(NormalPath(p))) return true;
        auto id = IdOf(p);
        return id && in_ids.count(*id) > 0;
    };
    std::set<fs::path> out_names;
    for (const auto &j : jobs) {
        std::error_code ec;
        if (fs::is_directory(j.output, ec))
            throw UsageError("output " + j.output.string() + " is a folder; give a file name");
        // A missing output folder is made once a frame is ready to be
        // written; something else by that name is refused now.
        for (fs::path dir = j.output.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            // Walks up to the nearest existing ancestor and judges only that one. For out/a/b.png
            // with only the folder out present, out/a is passed over and out ends the walk.
            if (fs::exists(dir, ec)) {
                if (!fs::is_directory(dir, ec))
                    throw UsageError("output folder " + dir.string() + " is not a folder");
                break;
            }
            // A root directory is its own parent, so without this the loop would not end.
            if (dir == dir.parent_path()) break;
        }
        if (is_input(j.output))
            throw UsageError("output " + j.output.string() +
                             " is an input file; choose another name");
        out_names.insert(NormalPath(j.output));
    }
    if (save) {
        if (is_input(*save) || out_names.count(NormalPath(*save)))
            throw UsageError("--save-project " + *save +
                             " would overwrite an image; choose another name");
    }
}

// Must decide as PlanJobs does: --frames always means a sequence, and otherwise an input that
// exists under its literal name is a single image, even if that name looks like a pattern.
bool IsSequence(const RenderOptions &options) {
    std::error_code ec;
    if (options.frames) return true;
    try {
        return !fs::exists(options.input, ec) && FramePattern::Parse(options.input).has_value();
    } catch (const UsageError &) {
        return false;  // reported by PlanJobs
    }
}

std::vector<Job> PlanJobs(const RenderOptions &options, double frame_rate,
                          std::vector<std::string> *notes) {
    std::vector<Job> jobs;
    std::error_code ec;
    std::optional<FramePattern> in_pat, out_pat;
    if (options.frames || !fs::exists(options.input, ec))
        in_pat = FramePattern::Parse(options.input);
    if (options.frames || in_pat) out_pat = FramePattern::Parse(options.output);
    if (options.frames || in_pat) {
        if (!in_pat)
            throw UsageError(
                "--frames needs a frame number field in INPUT (name.####.png or "
                "name.%04d.png)");
        if (!out_pat)
            throw UsageError("OUTPUT must be a pattern too (name.####.png or name.%04d.png)");
        if (options.time)
            throw UsageError(
                "--time is for a single image; a sequence takes its times from "
                "the frame numbers and the frame rate");
        std::vector<long long> frames;
        if (options.frames) {
            frames = ParseFrameSet(*options.frames);
        } else {
            frames = in_pat->FramesOnDisk();
            if (frames.empty())
                throw UsageError("no frames of " + options.input +
                                 " found on disk; check the name, or give --frames");
            // FormatGaps needs ascending frames without repeats, so this relies on FramesOnDisk
            // returning them that way. Frames 1, 2 and 5 leave 3 and 4 as the gap.
            const std::string gaps = FormatGaps(frames);
            if (!gaps.empty() && notes)
                notes->push_back("frames " + std::to_string(frames.front()) + "-" +
                                 std::to_string(frames.back()) + " found on disk, " +
                                 std::to_string(frames.size()) + " of them; missing: " + gaps);
        }
        jobs.reserve(frames.size());
        for (long long frame : frames) {
            Job job;
            job.frame = frame;
            job.input = in_pat->Format(frame);
            job.output = out_pat->Format(frame);
            // Time follows the frame number itself, not its position in the list: at 24 frames per
            // second, frame 48 is at 2 seconds and frame -12 at -0.5.
            job.seconds = static_cast<double>(frame) / frame_rate;
            jobs.push_back(std::move(job));
        }
        // Every missing frame is named by number before anything is written.
        std::vector<long long> missing;
        // Dereferencing the frame is sound because the loop above set it for every job.
        for (const auto &job : jobs)
            if (!fs::exists(job.input, ec)) missing.push_back(*job.frame);
        if (!missing.empty()) {
            std::string list;
            // At most ten numbers are listed: with frames 1 to 12 missing, the text stops after 10
            // and ends in ", ...".
            for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
                list += (i ? ", " : "") + std::to_string(missing[i]);
            if (missing.size() > 10) list += ", ...";
            throw UsageError(std::string("input frame") + (missing.size() > 1 ? "s " : " ") + list +
                             (missing.size() > 1 ? " are" : " is") + " missing (" +
                             in_pat->Format(missing.front()) + (missing.size() > 1 ? ", ..." : "") +
                             ")");
        }
    } else {
        // One image in and a pattern out would write a file named after the
        // pattern itself ("s.####.png").
        std::optional<FramePattern> out_pattern;
        // An output that Parse rejects is taken as a plain file name here, since a single image
        // needs no pattern.
        try {
            out_pattern = FramePattern::Parse(options.output);
        } catch (const UsageError &) {
        }
        if (out_pattern)
            throw UsageError(
                "OUTPUT " + options.output + " is a frame pattern but INPUT " + options.input +
                " is one image; for one frame give OUTPUT a file name (" + out_pattern->Format(1) +
                "), for a sequence give INPUT as a pattern too (name.####.png), "
                "with --frames if the frames are not all on disk");
        Job job;
        job.input = options.input;
        job.output = options.output;
        job.seconds = options.time.value_or(0.0);
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace cli
