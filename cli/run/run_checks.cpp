#include "run/run_checks.h"

#include "errors.h"
#include "image/pixel_convert.h"
#include "image/temp_name.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>
#include <tuple>

namespace cli {
namespace fs = std::filesystem;

namespace {

// An output that --skip-existing leaves: an image that reads to its end.
// This command renames an output into place only once it is written and
// flushed to the disk, so what it wrote is whole; a file cut short by
// anything else (another tool, a run of a version that did not check its
// writes) fails the read and its frame is rendered again.
bool OutputExists(const fs::path &path) { return ImageReadsWhole(path); }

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

// Temporary files of writers on this machine that were killed before they
// could remove them; those of live writers stay.
void RemoveTemporariesOfKilledRuns(const std::vector<Job> &jobs) {
    std::vector<fs::path> outputs;
    outputs.reserve(jobs.size());
    for (const auto &job : jobs) outputs.push_back(job.output);
    const auto removed = RemoveStaleTemporaries(outputs);
    if (!removed.empty())
        std::fprintf(stderr,
                     "pfhost: removed %zu temporary file%s left by a run that was killed "
                     "(%s%s)\n",
                     removed.size(), removed.size() > 1 ? "s" : "",
                     removed.front().filename().c_str(), removed.size() > 1 ? ", ..." : "");
}

// Frames of another size than the first are named: a sequence usually holds
// one size, and a stray frame is probably from another shot.
class SizeCheck {
public:
    void Add(const std::vector<Job> &jobs, std::size_t index, const FileHeader &header) {
        if (!first_) {
            first_ = header;
            first_job_ = &jobs[index];
        } else if (header.width != first_->width || header.height != first_->height) {
            if (++others_ <= kNamed)
                named_.push_back(Describe(jobs[index]) + " is " + std::to_string(header.width) +
                                 "x" + std::to_string(header.height));
        }
    }

    // Empty when every frame has the first one's size.
    std::string Warning() const {
        if (named_.empty()) return {};
        std::string list;
        for (std::size_t k = 0; k < named_.size(); ++k) list += (k ? ", " : "") + named_[k];
        if (others_ > named_.size())
            list += " and " + std::to_string(others_ - named_.size()) + " more";
        return list + ", not " + std::to_string(first_->width) + "x" +
               std::to_string(first_->height) + " like " + Describe(*first_job_) +
               "; each frame renders at its own size";
    }

private:
    static constexpr std::size_t kNamed = 5;
    std::optional<FileHeader> first_;
    const Job *first_job_ = nullptr;
    std::vector<std::string> named_;
    std::size_t others_ = 0;
};

// Every header of a frame to render is read and every output checked before
// the first render. Sets each job's depth.
std::string CheckHeaders(const RenderOptions &options, std::vector<Job> &jobs,
                         const std::vector<std::size_t> &todo, const ImageLimits &limits,
                         const std::optional<Storage> &out_type, const Session &session) {
    std::set<std::tuple<std::string, pfhost::Depth, std::optional<Storage>>> checked;
    SizeCheck sizes;
    for (std::size_t i : todo) {
        Job &job = jobs[i];
        const FileHeader header = [&] {
            try {
                return ProbeFile(job.input, options.layer, limits);
            } catch (const CliError &e) {
                throw Named(job, e);
            }
        }();
        sizes.Add(jobs, i, header);
        job.depth = DepthOfBits(options.depth).value_or(header.depth);
        if (options.legacy && job.depth == pfhost::Depth::k32)
            throw UsageError(job.input.string() +
                             " is a float image and --legacy renders at 8 and 16 bits only; add "
                             "--depth 16 or drop --legacy");
        auto key = std::make_tuple(job.output.extension().string(), job.depth, header.storage);
        if (checked.insert(key).second)
            CheckOutputFormat(job.output, job.depth, header.storage, out_type);
        // Units() throws for times the project cannot hold.
        (void)session.Units(job.seconds);
    }
    return sizes.Warning();
}

}  // namespace

CheckedFrames CheckBeforeFirstFrame(const RenderOptions &options, std::vector<Job> &jobs,
                                    const std::optional<Storage> &out_type,
                                    const Session &session) {
    CheckNoOverwrite(jobs, options.save_project);
    if (options.save_project) CheckProjectFolder(*options.save_project);
    RemoveTemporariesOfKilledRuns(jobs);

    CheckedFrames frames;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (options.skip_existing && OutputExists(jobs[i].output))
            ++frames.skipped;
        else
            frames.todo.push_back(i);
    }
    if (options.max_pixels != 0) frames.limits.max_pixels = options.max_pixels;
    frames.size_warning =
        CheckHeaders(options, jobs, frames.todo, frames.limits, out_type, session);
    if (!frames.size_warning.empty() && options.strict)
        throw UsageError(frames.size_warning + " (--strict)");
    return frames;
}

}  // namespace cli
