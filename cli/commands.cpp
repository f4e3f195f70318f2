/*
 * Runs the list, info and render sub-commands on top of effect modules, sessions and projects.
 * Info and render both go through LoadEffect, which picks a module, opens a session on it and
 * applies the project with its overrides; list only searches for modules. Render first plans one
 * job per frame and checks them all, then lets worker threads draw jobs from a shared counter,
 * each reading, rendering and writing its frame. Workers share the session, a stop flag and the
 * record of the first error, which is thrown once they have all been joined.
 */
#include "commands.h"

#include "atomic_file.h"
#include "errors.h"
#include "image_io.h"
#include "progress.h"
#include "sequence.h"
#include "session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace cli {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// The about text separates its lines with carriage returns.
std::string AboutLines(std::string text, const std::string &indent) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            out += "\n" + indent;
        else
            out += c;
    }
    return out;
}

// The list starts with one empty line, so empty text gives one empty string rather than an empty
// list. Each separator opens a new line: "a\rb" gives two lines, and "a\r\nb" gives three with an
// empty one in the middle.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\r' || c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// The width counts the digits after the 0x and is a minimum: 0x1A at width 5 becomes 0x0001A, and
// a longer value is printed in full.
std::string Hex(std::uint32_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
    return buf;
}

// Text already at the width or beyond comes back whole, without a trailing space, so callers that
// need a gap add it to the width.
std::string Pad(const std::string &s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Loads the effect that the options and the project name, and resolves the
// project with the --set overrides on top.
struct Loaded {
    std::unique_ptr<Session> session;
    Project project;
};

// The order is fixed by what each step needs: the project file may name the effect, the effect
// decides the module, the session supplies the parameter list, and only that list can resolve the
// file's settings and the overrides. The project is applied last, once it is complete. Failures
// come out as exceptions, so a returned Loaded has a session.
Loaded LoadEffect(const EffectOptions &o, unsigned iterate_threads,
                  bool keep_freed_frame_buffers = false) {
    std::optional<ProjectFile> file;
    if (o.project) file = ReadProjectFile(*o.project);
    std::optional<std::string> name = o.effect;
    // A name given in the options comes before the one in the project file. It cannot redirect the
    // project to another effect, though, because the check below compares the file's name with the
    // module that was chosen.
    if (!name && file && file->match_name) name = file->match_name;
    FoundModules found = FindModules(PluginSearchPath(o.plugins));
    const pfhost::ModuleInfo &module = ChooseEffect(found, name);
    if (file && file->match_name && *file->match_name != module.pipl.match_name)
        throw UsageError("project " + *o.project + " is for \"" + *file->match_name + "\", not \"" +
                         module.pipl.match_name + "\"");
    Loaded l;
    l.session = std::make_unique<Session>(module, iterate_threads, keep_freed_frame_buffers);
    const ParamList &params = l.session->params();
    if (file) l.project = ResolveProject(*file, params);
    l.project.match_name = module.pipl.match_name;
    // Each override replaces the parameter's whole setting, keyframes included, with one value at
    // time 0 that is not animated. When two overrides name the same parameter, the later one
    // stands.
    for (const auto &set : o.sets) {
        auto [ref, value] = SplitAssignment(set);
        const ParamInfo &p = params.Resolve(ref);
        l.project.settings[p.index] =
            ParamSetting{false, {Keyframe{0.0, params.ParseValue(p, value)}}};
    }
    l.session->Apply(l.project);
    return l;
}

ordered_json ModuleJson(const pfhost::ModuleInfo &m) {
    return ordered_json{{"name", m.pipl.name},
                        {"category", m.pipl.category},
                        {"match_name", m.pipl.match_name},
                        {"version", AboutVersion(m.pipl.version)},
                        {"packed_version", m.pipl.version},
                        {"file", m.path.string()}};
}

}  // namespace

// ---- list -------------------------------------------------------------------

void RunList(const ListOptions &o) {
    const std::vector<fs::path> path = PluginSearchPath(o.plugins);
    const FoundModules found = FindModules(path);
    if (o.json) {
        ordered_json j;
        j["search_path"] = ordered_json::array();
        for (const auto &p : path) j["search_path"].push_back(p.string());
        j["modules"] = ordered_json::array();
        for (const auto &m : found.modules) j["modules"].push_back(ModuleJson(m));
        j["rejected"] = ordered_json::array();
        for (const auto &r : found.rejected)
            j["rejected"].push_back({{"file", r.path.string()}, {"reason", r.reason}});
        std::cout << j.dump(2) << "\n";
        return;
    }
    // With rejected modules but no usable ones, this message is skipped and the rejections are
    // printed at the end, so the reasons are not lost.
    if (found.modules.empty() && found.rejected.empty()) {
        std::string searched;
        for (const auto &p : path) searched += (searched.empty() ? "" : ":") + p.string();
        std::cout << "no effect modules found (searched: "
                  << (searched.empty() ? "nothing" : searched) << ")\n";
        return;
    }
    std::vector<std::array<std::string, 5>> rows{
        {"NAME", "CATEGORY", "MATCH NAME", "VERSION", "FILE"}};
    for (const auto &m : found.modules)
        rows.push_back({m.pipl.name, m.pipl.category, m.pipl.match_name,
                        AboutVersion(m.pipl.version), m.path.string()});
    // The header is the first row, so its titles count towards the column widths too. The file
    // path comes last and is printed without padding, which is why only four columns are padded
    // below.
    std::array<std::size_t, 5> width{};
    for (const auto &r : rows)
        for (std::size_t i = 0; i < 5; ++i) width[i] = std::max(width[i], r[i].size());
    if (!found.modules.empty())
        for (const auto &r : rows) {
            std::string line;
            for (std::size_t i = 0; i < 4; ++i) line += Pad(r[i], width[i] + 2);
            std::cout << line << r[4] << "\n";
        }
    for (const auto &r : found.rejected)
        std::cout << "rejected: " << r.path.string() << ": " << r.reason << "\n";
}

// ---- info -------------------------------------------------------------------

void RunInfo(const InfoOptions &o) {
    Loaded l = LoadEffect(o, 0);
    Session &s = *l.session;
    const std::string about = s.About();
    // Has to come before the rows are built, since they read from the host which parameters are
    // hidden.
    s.UpdateControls(o.time);
    const pfhost::Pipl &pipl = s.module().pipl;
    const PF_OutData &out = s.host().out_data();
    const pfhost::Project &proj = s.host().project();
    // The time goes through the session's time units and back, so the values below and the time
    // printed belong to the time the session works with, not to the raw option.
    const double seconds = static_cast<double>(s.Units(o.time)) / s.time_base().scale;

    // The pointer refers to an entry of the session's parameter list, so rows must not outlive the
    // loaded effect.
    struct Row {
        const ParamInfo *p;
        std::string value, range;
        bool shown;
    };
    std::vector<Row> rows;
    for (const auto &p : s.params().all()) {
        Row r{&p, "", "", !proj.Hidden(p.index)};
        if (p.type == PF_Param_SLIDER) {
            r.value = FormatNumber(proj.SliderAt(p.index, seconds));
            r.range = std::to_string(p.valid_min) + ".." + std::to_string(p.valid_max);
        } else if (p.type == PF_Param_COLOR) {
            PF_PixelFloat c = proj.ColorAt(p.index, seconds);
            r.value = FormatColour(Colour{c.alpha, c.red, c.green, c.blue});
        }
        // Parameters that are neither sliders nor colours are listed as well, with an empty value
        // and range; the table prints that range as a dash.
        rows.push_back(r);
    }

    if (o.json) {
        ordered_json j;
        j["name"] = pipl.name;
        j["category"] = pipl.category;
        j["match_name"] = pipl.match_name;
        j["file"] = s.module().path.string();
        j["about"] = SplitLines(about);
        j["version"] = AboutVersion(out.my_version);
        j["packed_version"] = out.my_version;
        j["out_flags"] = static_cast<std::uint32_t>(out.out_flags);
        j["out_flags2"] = static_cast<std::uint32_t>(out.out_flags2);
        j["time"] = seconds;
        j["frame_rate"] = l.project.frame_rate;
        j["params"] = ordered_json::array();
        for (const auto &r : rows) {
            ordered_json pj{{"index", r.p->index},
                            {"id", r.p->id},
                            {"type", ParamTypeName(r.p->type)},
                            {"name", r.p->name},
                            {"ref", s.params().CanonicalRef(*r.p)}};
            // Sliders go out as JSON numbers with their limits. Everything else uses the text from
            // the row, which is empty for types that have no value here.
            if (r.p->type == PF_Param_SLIDER) {
                pj["value"] = proj.SliderAt(r.p->index, seconds);
                pj["min"] = r.p->valid_min;
                pj["max"] = r.p->valid_max;
            } else {
                pj["value"] = r.value;
            }
            // The count comes first because at() throws for a missing key; a parameter without a
            // setting is reported as not animated.
            pj["animated"] =
                l.project.settings.count(r.p->index) && l.project.settings.at(r.p->index).animated;
            pj["shown"] = r.shown;
            j["params"].push_back(std::move(pj));
        }
        std::cout << j.dump(2) << "\n";
        return;
    }
    std::cout << pipl.name << " (" << pipl.match_name << "), " << pipl.category << "\n"
              << "file:     " << s.module().path.string() << "\n"
              << "about:    " << AboutLines(about, "          ") << "\n"
              << "version:  " << AboutVersion(out.my_version) << " (" << LongVersion(out.my_version)
              << ", " << Hex(out.my_version, 5) << ")\n"
              << "flags:    out_flags " << Hex(static_cast<std::uint32_t>(out.out_flags), 8) << " ("
              << OutFlagNames(static_cast<std::uint32_t>(out.out_flags)) << ")\n"
              << "          out_flags2 " << Hex(static_cast<std::uint32_t>(out.out_flags2), 8)
              << " (" << OutFlag2Names(static_cast<std::uint32_t>(out.out_flags2)) << ")\n"
              << "time:     " << FormatNumber(seconds) << " s\n"
              << "parameters (" << rows.size() << "):\n";
    // The starting widths are the lengths of the titles NAME and VALUE, so short contents cannot
    // make a column narrower than its title.
    std::size_t wname = 4, wvalue = 5;
    for (const auto &r : rows) {
        wname = std::max(wname, r.p->name.size());
        wvalue = std::max(wvalue, r.value.size());
    }
    std::cout << "  " << Pad("INDEX", 7) << Pad("ID", 5) << Pad("TYPE", 8) << Pad("NAME", wname + 2)
              << Pad("VALUE", wvalue + 2) << Pad("RANGE", 9) << "SHOWN\n";
    for (const auto &r : rows)
        std::cout << "  " << Pad(std::to_string(r.p->index), 7) << Pad(std::to_string(r.p->id), 5)
                  << Pad(ParamTypeName(r.p->type), 8) << Pad(r.p->name, wname + 2)
                  << Pad(r.value, wvalue + 2) << Pad(r.range.empty() ? "-" : r.range, 9)
                  << (r.shown ? "shown" : "hidden") << "\n";
}

// ---- render -----------------------------------------------------------------

namespace {

// One image to render. The frame number is set only for sequences, and depth stays 0 until
// RunRender fills it in, before the workers start.
struct Job {
    std::optional<long long> frame;
    fs::path input, output;
    double seconds = 0;
    int depth = 0;
};

// What one finished frame reports. Pixels with non-zero alpha count as kept and the rest as
// cleared, so the two add up to the pixels of the output.
struct FrameStats {
    std::optional<long long> frame;
    std::string input, output;
    double seconds = 0;
    int depth = 0;
    std::size_t kept = 0, cleared = 0;
    double render_ms = 0;
};

// Counts the output pixels whose alpha is not zero; a barely visible pixel counts like an opaque
// one.
std::size_t CountKept(const pfhost::World &w) {
    // The argument only carries the pixel type, so one body serves all three depths. Each row's
    // address is asked for separately, so nothing here depends on rows lying end to end in memory.
    auto count = [&](auto tag) {
        using P = decltype(tag);
        std::size_t kept = 0;
        for (A_long y = 0; y < w.height(); ++y) {
            const P *row = w.Row<P>(y);
            kept += static_cast<std::size_t>(
                std::count_if(row, row + w.width(), [](const P &p) { return p.alpha != 0; }));
        }
        return kept;
    };
    switch (w.depth()) {
        case pfhost::Depth::k8:
            return count(PF_Pixel8{});
        case pfhost::Depth::k16:
            return count(PF_Pixel16{});
        default:
            return count(PF_PixelFloat{});
    }
}

std::string What(const Job &job) {
    return job.frame ? "frame " + std::to_string(*job.frame) + " (" + job.input.string() + ")"
                     : job.input.string();
}

// Device and inode together identify a file whatever name reaches it. Both are compared, because
// inode numbers repeat across devices; the ordering exists so that a std::set can hold them.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator<(const FileId &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// stat follows symbolic links, so a link yields the identity of its target. A path that cannot be
// examined, such as an output not yet written, has no identity and is then compared by name alone.
std::optional<FileId> IdOf(const fs::path &p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// Makes two spellings of a path comparable: "out/../in.png" and "in.png" come out the same when
// out is a plain folder. The weak form is needed because outputs usually do not exist yet, and it
// accepts a missing tail. On an error the path is only tidied as text.
fs::path Normal(const fs::path &p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : c;
}

// Refuses any output that is one of the inputs (by name or, through links,
// by file), and a project file that is either.
void CheckNoOverwrite(const std::vector<Job> &jobs, const std::optional<std::string> &save) {
    // All inputs are gathered before any output is looked at, so that in a sequence the output of
    // one frame is also checked against the inputs of all the others.
    std::set<fs::path> in_names;
    std::set<FileId> in_ids;
    for (const auto &j : jobs) {
        in_names.insert(Normal(j.input));
        if (auto id = IdOf(j.input)) in_ids.insert(*id);
    }
    // The name test works even for files that do not exist; the identity test adds hard links,
    // which have different names that no path clean-up can bring together.
    auto is_input = [&](const fs::path &p) {
        if (in_names.count(Normal(p))) return true;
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
            // The climb ends at the nearest ancestor that exists. For a/b/c.png with only a
            // present, b is passed over and a must be a folder.
            if (fs::exists(dir, ec)) {
                if (!fs::is_directory(dir, ec))
                    throw UsageError("output folder " + dir.string() + " is not a folder");
                break;
            }
            // A root folder is its own parent, so without this the loop would not end if the root
            // could not be found.
            if (dir == dir.parent_path()) break;
        }
        if (is_input(j.output))
            throw UsageError("output " + j.output.string() +
                             " is an input file; choose another name");
        out_names.insert(Normal(j.output));
    }
    if (save) {
        if (is_input(*save) || out_names.count(Normal(*save)))
            throw UsageError("--save-project " + *save +
                             " would overwrite an image; choose another name");
    }
}

// Turns the options into a list of jobs: one per frame number in ascending order with --frames,
// otherwise a single one. Depths are left open. Errors in how the options combine are thrown from
// here, before an image is opened.
std::vector<Job> PlanJobs(const RenderOptions &o, double frame_rate) {
    std::vector<Job> jobs;
    std::error_code ec;
    std::optional<FramePattern> in_pat, out_pat;
    // Without --frames, the input is tried as a pattern only if no such file exists, so a real
    // file whose name happens to look like a pattern is still taken as a single image.
    if (o.frames || !fs::exists(o.input, ec)) in_pat = FramePattern::Parse(o.input);
    if (o.frames || in_pat) out_pat = FramePattern::Parse(o.output);
    if (o.frames) {
        if (!in_pat)
            throw UsageError(
                "--frames needs a frame number field in INPUT (name.####.png or "
                "name.%04d.png)");
        if (!out_pat)
            throw UsageError("OUTPUT must be a pattern too (name.####.png or name.%04d.png)");
        if (o.time)
            throw UsageError(
                "--time is for a single image; a sequence takes its times from "
                "the frame numbers and the frame rate");
        const FrameRange range = ParseFrameRange(*o.frames);
        for (long long f = range.first; f <= range.last; ++f) {
            Job j;
            j.frame = f;
            j.input = in_pat->Format(f);
            j.output = out_pat->Format(f);
            // Time counts from frame 0, not from the first frame asked for: at 24 frames a second,
            // frame 48 is at 2 seconds even if the range starts there.
            j.seconds = static_cast<double>(f) / frame_rate;
            jobs.push_back(std::move(j));
        }
        // Every missing frame is named by number before anything is written.
        std::vector<long long> missing;
        for (const auto &j : jobs)
            if (!fs::exists(j.input, ec)) missing.push_back(*j.frame);
        if (!missing.empty()) {
            std::string list;
            // At most ten numbers are listed. With twelve frames missing, the message shows the
            // first ten followed by an ellipsis.
            for (std::size_t i = 0; i < missing.size() && i < 10; ++i)
                list += (i ? ", " : "") + std::to_string(missing[i]);
            if (missing.size() > 10) list += ", ...";
            throw UsageError(std::string("input frame") + (missing.size() > 1 ? "s " : " ") + list +
                             (missing.size() > 1 ? " are" : " is") + " missing (" +
                             in_pat->Format(missing.front()) + (missing.size() > 1 ? ", ..." : "") +
                             ")");
        }
    } else {
        // Reached when the input does not exist but reads as a pattern, so the message can point
        // to --frames instead of reporting a missing file.
        if (in_pat)
            throw UsageError("INPUT " + o.input +
                             " is a frame pattern; give the frames with --frames FIRST-LAST");
        Job j;
        j.input = o.input;
        j.output = o.output;
        j.seconds = o.time.value_or(0.0);
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// Writes one compact JSON object per line, so that the output can be read line by line. The frame
// key is left out for a single image.
void PrintStats(const std::vector<FrameStats> &stats) {
    for (const auto &s : stats) {
        ordered_json j;
        if (s.frame) j["frame"] = *s.frame;
        j["input"] = s.input;
        j["output"] = s.output;
        j["time"] = s.seconds;
        j["depth"] = s.depth;
        j["kept"] = s.kept;
        j["cleared"] = s.cleared;
        j["render_ms"] = s.render_ms;
        std::cout << j.dump() << "\n";
    }
    std::cout.flush();
}

}  // namespace

// Works in four stages: load the effect, plan and check all jobs, render them in parallel, then
// report. Checks belong before the workers start, because from then on output files appear on
// disk. After a failure, frames already written stay there.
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
            // True only for a range of more than one frame; "--frames 5-5" is treated like a
            // single image. The flag also goes to ReadFrame below.
            sequence = range.last > range.first;
        } catch (const UsageError &) {
        }
    }
    Loaded l = LoadEffect(o, 1, sequence);
    Session &s = *l.session;

    std::vector<Job> jobs = PlanJobs(o, l.project.frame_rate);
    CheckNoOverwrite(jobs, o.save_project);
    // Every frame's header is read and every output checked before the first
    // render, so that a bad file stops the run before anything is written.
    std::map<std::pair<std::string, int>, bool> checked;
    for (auto &j : jobs) {
        j.depth = o.depth != 0 ? o.depth : ProbeDepth(j.input);
        if (o.legacy && j.depth == 32)
            throw UsageError(j.input.string() +
                             " is a float image and --legacy renders at 8 and 16 bits only; add "
                             "--depth 16 or drop --legacy");
        // The format check depends on the extension and the depth here, so each pair is checked
        // once: 500 PNG frames at 16 bits cost one check. A sequence with mixed depths gets one
        // for each depth.
        auto key = std::make_pair(j.output.extension().string(), j.depth);
        if (!checked.count(key)) {
            CheckOutputFormat(j.output, j.depth);
            checked[key] = true;
        }
        // Units() throws for times the project cannot hold.
        (void)s.Units(j.seconds);
    }

    // Up to `threads` threads in all: frame workers, each also working on its
    // own iterate jobs, plus the iterate pool's extra workers.
    unsigned threads = o.threads != 0 ? o.threads : pfhost::AvailableCores();
    // With 8 threads and 3 jobs there are 3 workers, and the host is given 8 - 3 + 1 = 6: the five
    // threads left over and the worker itself. With 100 jobs there are 8 workers and the host is
    // given 1. Workers never exceed threads, so the unsigned subtraction cannot wrap.
    unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
    s.host().SetThreads(threads - workers + 1);

    // One slot per job, sized in advance. A worker writes only the slot of the job it drew, so no
    // lock is needed, and the slots are read after the threads are joined. A slot stays empty if
    // its frame failed or was not started.
    std::vector<std::optional<FrameStats>> stats(jobs.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::optional<std::pair<std::size_t, std::unique_ptr<CliError>>> first_error;
    // Progress is shown only for several jobs and when stderr is a terminal, which keeps it out of
    // logs.
    Progress progress(static_cast<long long>(jobs.size()), jobs.size() > 1 && StderrIsTerminal());

    // The loop each worker runs. No exception may leave it, since one escaping a std::thread ends
    // the process; failures are therefore stored and rethrown by the calling thread.
    auto work = [&]() {
        while (!stop.load()) {
            // The atomic increment gives each index to exactly one worker, in ascending order. The
            // flag is tested only between jobs, so frames already begun are finished after a
            // failure elsewhere.
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const Job &job = jobs[i];
            try {
                Frame in = ReadFrame(job.input, job.depth, !sequence);
                Session::Rendered r =
                    s.Render(std::move(in.world), job.seconds, o.legacy, What(job));
                if (fs::path dir = job.output.parent_path(); !dir.empty()) {
                    std::error_code ec;
                    // Several workers may try to make the same folder at once, so an error counts
                    // only if the folder is still not there afterwards.
                    fs::create_directories(dir, ec);
                    if (ec && !fs::is_directory(dir))
                        throw UsageError("cannot make output folder " + dir.string() + ": " +
                                         ec.message());
                }
                // The kept and total counts are taken before WriteFrame, because the output world
                // is moved into it and must not be read afterwards.
                const std::size_t kept = CountKept(r.output);
                const std::size_t pixels = static_cast<std::size_t>(r.output.width()) *
                                           static_cast<std::size_t>(r.output.height());
                WriteFrame(job.output, std::move(r.output), in.placement);
                FrameStats fs;
                fs.frame = job.frame;
                fs.input = job.input.string();
                fs.output = job.output.string();
                fs.seconds = job.seconds;
                fs.depth = job.depth;
                fs.kept = kept;
                fs.cleared = pixels - kept;
                fs.render_ms = r.render_ms;
                stats[i] = fs;
                progress.FrameDone();
            } catch (const CliError &e) {
                // The lock guards the stored error, which several workers may reach together. The
                // lowest index wins: if frame 7 fails first and frame 5, already running, fails
                // later, frame 5 is the one reported.
                std::lock_guard<std::mutex> lock(error_mutex);
                stop = true;
                if (!first_error || i < first_error->first)
                    first_error.emplace(i, std::make_unique<CliError>(e));
            } catch (const std::exception &e) {
                // Errors of other types do not name the image or carry an exit code, so they are
                // wrapped with the job's description and the effect exit code.
                std::lock_guard<std::mutex> lock(error_mutex);
                stop = true;
                if (!first_error || i < first_error->first)
                    first_error.emplace(
                        i, std::make_unique<CliError>(EXIT_EFFECT, What(job) + ": " + e.what()));
            }
        }
    };
    {
        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread is itself a worker; a single job therefore starts
        // no extra thread here.
        for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
        work();
        for (auto &t : pool) t.join();
    }
    // Statistics are printed before a stored error is thrown, so a run that failed still reports
    // the frames it finished. They come in job order, whichever order the frames ended in.
    if (o.stats) {
        std::vector<FrameStats> done;
        for (auto &st : stats)
            if (st) done.push_back(*st);
        PrintStats(done);
    }
    // Throwing here, after the join, also means that the project file is written only when all
    // frames succeeded.
    if (first_error) throw *first_error->second;
    if (o.save_project) WriteTextAtomically(*o.save_project, ProjectToText(l.project, s.params()));
}

}  // namespace cli
