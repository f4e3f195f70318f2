#include "effect_pool.h"

#include "effect/module_search.h"
#include "effect/project.h"
#include "errors.h"
#include "image/with_pixel.h"
#include "keys/color_count.h"
#include "keys/key_warnings.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <string_view>
#include <utility>

namespace solvane_py {

namespace fs = std::filesystem;

namespace {

// A step through n chunks that visits each once and spreads the first few
// over all of them: near n times the golden ratio's fraction, coprime with n.
std::size_t SpreadingStep(std::size_t n) {
    if (n <= 2) return 1;
    std::size_t step = n * 618 / 1000;
    while (std::gcd(step, n) != 1) ++step;
    return step;
}

// What each key keeps of a world, counted a few rows at a time on `threads`
// threads until every key has kept a pixel (in float, a table of each chunk's
// colours looked up within the keys' tolerance): the warnings
// need to know only which keys kept none. Each band's chunks of rows are
// visited spread over the band, so that a key found in one part of the frame
// only is met early. `then`, when given, runs on every chunk, after its count
// (or uncounted, once every key has kept a pixel), while its rows are still
// in cache. A key's count is 0 exactly when it kept nothing.
std::vector<std::uint64_t> CountUntilEveryKeyKept(
    const cli::KeyCounter &counter, const pfhost::World &world, unsigned threads,
    const std::function<void(A_long, A_long)> &then = {}) {
    const std::size_t n = counter.keys().size();
    std::vector<std::uint64_t> kept(n, 0);
    std::atomic<std::size_t> unseen{n};
    std::mutex mutex;
    ForEachBand(world.height(), threads, [&](A_long y0, A_long y1) {
        // Rows that stay in a core's cache between the count and `then`.
        const A_long rows = then ? 16 : 64;
        const auto chunks = static_cast<std::size_t>((y1 - y0 + rows - 1) / rows);
        const std::size_t step = SpreadingStep(chunks);
        for (std::size_t i = 0, c = 0; i < chunks; ++i, c = (c + step) % chunks) {
            const bool counting = unseen.load(std::memory_order_relaxed) > 0;
            if (!counting && !then) break;
            const A_long y = y0 + static_cast<A_long>(c) * rows;
            const A_long end = std::min(y + rows, y1);
            if (counting) {
                const std::vector<std::uint64_t> part = counter.CountRows(world, y, end);
                std::lock_guard<std::mutex> lock(mutex);
                for (std::size_t k = 0; k < n; ++k) {
                    if (part[k] != 0 && kept[k] == 0)
                        unseen.fetch_sub(1, std::memory_order_relaxed);
                    kept[k] += part[k];
                }
            }
            if (then) then(y, end);
        }
    });
    return kept;
}

// This Python module's own folder.
fs::path OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&OwnFolder), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    fs::path p = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path() : p.parent_path();
}

// pfhost's search path as the command has it, with the layouts beside this
// module in place of the command's own place (the interpreter is not beside
// the modules as the command is): installed, it is in
// <prefix>/lib/python3*/dist-packages and they are in <prefix>/lib/pfhost/plug-ins;
// in a build tree, build/<preset>/python is beside build/<preset>/plugins.
// PFHOST_PLUGIN_PATH still comes first.
std::vector<fs::path> SearchPath() {
    std::vector<fs::path> path;
    std::vector<fs::path> rest;
    for (const auto &f : cli::PluginSearchFolders({}))
        if (f.exists) (f.from == "PFHOST_PLUGIN_PATH" ? path : rest).push_back(f.folder);
    if (const fs::path own = OwnFolder(); !own.empty()) {
        for (const fs::path &beside :
             {own / ".." / ".." / ".." / cli::kInstalledPluginDir, own / ".." / "plugins"}) {
            std::error_code ec;
            const fs::path folder = fs::weakly_canonical(beside, ec);
            if (!ec && fs::is_directory(folder, ec) &&
                std::find(path.begin(), path.end(), folder) == path.end())
                path.push_back(folder);
        }
    }
    for (const auto &folder : rest)
        if (std::find(path.begin(), path.end(), folder) == path.end()) path.push_back(folder);
    return path;
}

// The command's warnings name its options; here the same advice names the
// arguments of key() and solvane.colors.
std::string InPythonWords(std::string message) {
    static const std::pair<const char *, const char *> kWords[] = {
        {"with --key COLOR (pfhost colors INPUT lists the colours present)",
         "in keys (solvane.colors(image) lists the colours present)"},
        {"raise Enabled Color Num or use --key", "raise enabled or give fewer keys"},
        {"or lower Enabled Color Num", "or lower enabled"},
        {"pass the one you meant with --key", "pass the one you meant in keys"},
        {"; pfhost colors the image lists the colours present",
         "; solvane.colors(image) lists the colours present"},
    };
    for (const auto &[from, to] : kWords)
        if (auto at = message.find(from); at != std::string::npos)
            message.replace(at, std::string_view(from).size(), to);
    return message;
}

}  // namespace

pfhost::ModuleInfo FindModule(const std::optional<std::string> &module) {
    try {
        if (module) {
            std::string why;
            std::error_code ec;
            const fs::path file = fs::absolute(*module, ec);
            if (ec || !fs::is_regular_file(file, ec))
                throw HostFailure("no module file " + *module, std::nullopt);
            auto info = pfhost::ReadModuleInfo(file, &why);
            if (!info)
                throw HostFailure(*module + " is not an effect module: " + why, std::nullopt);
            return *info;
        }
        return cli::ChooseEffect(cli::FindModules(SearchPath()), std::nullopt);
    } catch (const cli::CliError &e) {
        throw HostFailure(e.what(), std::nullopt);
    }
}

EffectPool::EffectPool(const std::optional<std::string> &module, unsigned threads)
    : module_(FindModule(module)), threads_(threads) {
    std::unique_ptr<Worker> first = NewWorker();
    params_ = first->session->params();
    auto slots = cli::FindKeySlots(params_);
    if (!slots)
        throw HostFailure(module_.pipl.name +
                              " has no \"Enabled Color Num\" slider and \"Color\" parameters "
                              "to key with",
                          std::nullopt);
    // Pointers into our own copy of the list, which outlives every session.
    for (auto &c : slots->colors) c = params_.ByIndex(c->index);
    slots->enabled = params_.ByIndex(slots->enabled->index);
    slots_ = *slots;
    capacity_ = std::min<std::size_t>(
        slots_.colors.size(), static_cast<std::size_t>(std::max(0, slots_.enabled->valid_max)));
    idle_.push_back(std::move(first));
    // The outputs are the arrays handed back, reused call after call: on huge
    // pages the guard of the render's deferred copy changes a few page-table
    // entries per call instead of one per 4 KiB page (two mprotect calls over
    // the whole output), and a reused output takes no fault either way. Only
    // the first call's fresh output pays for the huge pages' first touch.
    outputs_.SetHugePages(true);
}

EffectPool::~EffectPool() = default;

std::unique_ptr<EffectPool::Worker> EffectPool::NewWorker() const {
    auto w = std::make_unique<Worker>();
    // Freed frame-sized blocks stay in the heap (pfhost::HostOptions), so the
    // next render's output reuses the pages of the array the caller dropped
    // instead of faulting in fresh ones, as `pfhost render` does for
    // sequences.
    try {
        w->session = std::make_unique<cli::Session>(module_, threads_, true);
    } catch (const cli::CliError &e) {
        throw HostFailure(e.what(), std::nullopt);
    }
    return w;
}

std::unique_ptr<EffectPool::Worker> EffectPool::Take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Worker> w = std::move(idle_.back());
            idle_.pop_back();
            return w;
        }
    }
    std::unique_ptr<Worker> w = NewWorker();
    std::lock_guard<std::mutex> lock(mutex_);
    ++made_;
    return w;
}

void EffectPool::Give(std::unique_ptr<Worker> worker) {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(worker));
}

std::size_t EffectPool::sessions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_ + 1;
}

void EffectPool::Check(const KeyRequest &r) const {
    if (r.keys.size() > capacity_)
        throw cli::UsageError("keys give " + std::to_string(r.keys.size()) +
                              " colours; the effect takes at most " + std::to_string(capacity_));
    params_.CheckValue(*slots_.enabled, cli::ParamValue{static_cast<double>(r.enabled)});
}

Keyed EffectPool::Key(const PixelView &image, const KeyRequest &r,
                      const std::function<void()> &before_render) {
    Check(r);
    std::unique_ptr<Worker> w = Take();
    // Back to the pool however the call ends; a session the module failed in
    // stays usable, as the command's session does for the next frame.
    struct Return {
        EffectPool *pool;
        std::unique_ptr<Worker> &w;
        ~Return() {
            if (w) pool->Give(std::move(w));
        }
    } give_back{this, w};

    cli::Session &s = *w->session;
    s.host().SetThreads(r.threads != 0 ? r.threads : threads_);

    // What the user set, for the warnings; the rest of the slots go back to
    // their defaults, so that nothing of an earlier call stays in the project.
    cli::ResolvedProject project;
    project.match_name = module_.pipl.match_name;
    for (std::size_t k = 0; k < r.keys.size(); ++k)
        project.settings[slots_.colors[k]->index] =
            cli::ParamSetting{false, {cli::Keyframe{0.0, r.keys[k]}}};
    project.settings[slots_.enabled->index] =
        cli::ParamSetting{false, {cli::Keyframe{0.0, static_cast<double>(r.enabled)}}};
    cli::ResolvedProject applied = project;
    for (std::size_t k = r.keys.size(); k < slots_.colors.size(); ++k)
        applied.settings[slots_.colors[k]->index] =
            cli::ParamSetting{false, {cli::Keyframe{0.0, slots_.colors[k]->default_color}}};
    s.Apply(applied);

    Keyed out;
    out.warnings = cli::KeyValueWarnings(slots_, params_, project, s.host().project(), {0.0},
                                         std::set<pfhost::Depth>{image.depth});

    const unsigned threads = r.threads != 0  ? r.threads
                             : threads_ != 0 ? threads_
                                             : pfhost::AvailableCores();
    const std::size_t before = w->input.Bytes().size();
    if (w->input.depth() != image.depth || w->input.width() != image.width ||
        w->input.height() != image.height)
        w->input = pfhost::World(image.depth, image.width, image.height, 0,
                                 pfhost::World::Uninitialized{});
    const std::size_t after = w->input.Bytes().size();
    if (after >= before)
        held_bytes_ += after - before;
    else
        held_bytes_ -= before - after;
    // Which keys keep a pixel, counted as the command counts it: from the
    // output's pixels with a non-zero alpha (the kept ones, unchanged), or
    // from the input when a key keeps alpha-0 pixels.
    const std::vector<cli::Color> enabled = cli::EnabledKeys(slots_, s.host().project(), 0.0);
    const cli::KeyCounter counter(enabled, image.depth);
    auto count = [&](const pfhost::World &world, const std::function<void(A_long, A_long)> &then) {
        out.kept_per_key = CountUntilEveryKeyKept(counter, world, threads, then);
    };
    // The way in: made by the render's iterate, each band just before it
    // reads it (pfhost::MakeRows), unless the count needs the input first.
    bool input_made = false;
    auto make_input = [&] {
        ForEachBand(image.height, threads,
                    [&](A_long y0, A_long y1) { ArrayRowsToWorld(image, w->input, y0, y1); });
        input_made = true;
    };
    pfhost::MakeRows make_rows;
    make_rows.make = [&image](void *rows, std::size_t rowbytes, A_long y0, A_long y1) {
        ArrayRowsToRows(image, rows, rowbytes, y0, y1);
    };
    if (counter.CountsInput()) {
        make_input();
        count(w->input, {});
    }

    // Room for two frames of this size: the array a script holds while
    // the next call renders, and the one it dropped.
    if (outputs_.limit() < 2 * after) outputs_.SetLimit(2 * after);

    // The way back, done by the render's iterate on each band it has written,
    // while the band is in cache: counted (when the output is what is
    // counted), then turned into the array's layout. The iterate goes down
    // the frame, not spread over it as the count below does, so it counts a
    // sample of rows, every kSampleStep-th, while a key has kept nothing: the
    // keys' regions show in it long before the last row. A key it does not
    // meet is looked for in every row after the render, the output turned
    // back for that.
    constexpr A_long kSampleStep = 8;
    std::vector<std::uint64_t> counted(enabled.size(), 0);
    std::atomic<std::size_t> unseen{enabled.size()};
    std::mutex count_mutex;
    pfhost::FinishRows finish_rows;
    finish_rows.finish = [&](pfhost::World &output, A_long y0, A_long y1) {
        if (!TurnsBackExactly(output, y0, y1)) return false;
        if (!counter.CountsInput()) {
            for (A_long y = (y0 + kSampleStep - 1) / kSampleStep * kSampleStep;
                 y < y1 && unseen.load(std::memory_order_relaxed) > 0; y += kSampleStep) {
                const std::vector<std::uint64_t> part = counter.CountRows(output, y, y + 1);
                std::lock_guard<std::mutex> lock(count_mutex);
                for (std::size_t k = 0; k < part.size(); ++k) {
                    if (part[k] != 0 && counted[k] == 0)
                        unseen.fetch_sub(1, std::memory_order_relaxed);
                    counted[k] += part[k];
                }
            }
        }
        WorldRowsToArrayLayout(output, image, y0, y1);
        return true;
    };
    finish_rows.unfinish = [](pfhost::World &output, A_long y0, A_long y1) {
        ArrayLayoutRowsToWorld(output, y0, y1);
    };

    if (before_render) before_render();
    cli::Session::Rendered rendered;
    try {
        rendered = s.RenderKeepingInput(w->input, 0.0, r.legacy, "the image", &outputs_,
                                        &finish_rows, input_made ? nullptr : &make_rows);
    } catch (const cli::EffectError &e) {
        throw HostFailure(e.what(), e.module_err());
    }
    input_made = input_made || rendered.input_made;

    // Keys the user gave that kept nothing, with the colours nearest to them,
    // told from the input before the output turns into the array's layout.
    auto report_silent = [&] {
        std::vector<std::size_t> silent;
        for (std::size_t k = 0; k < out.kept_per_key.size() && k < r.keys.size(); ++k)
            if (out.kept_per_key[k] == 0) silent.push_back(k);
        if (silent.empty()) return;
        if (!input_made) make_input();
        cli::WithPixel(image.depth, [&](auto tag) {
            using P = decltype(tag);
            cli::ColorTable<P> table;
            table.AddWorld(w->input);
            for (std::size_t k : silent)
                out.warnings.push_back(cli::KeptNothingMessage(
                    params_.CanonicalRef(*slots_.colors[k]), enabled[k], table, "the image"));
        });
    };
    pfhost::World &result = rendered.output;
    if (rendered.output_finished && !counter.CountsInput() &&
        unseen.load(std::memory_order_relaxed) > 0) {
        ForEachBand(image.height, threads,
                    [&](A_long y0, A_long y1) { ArrayLayoutRowsToWorld(result, y0, y1); });
        rendered.output_finished = false;
    }
    auto to_array = [&](A_long y0, A_long y1) { WorldRowsToArrayLayout(result, image, y0, y1); };
    if (rendered.output_finished) {
        if (!counter.CountsInput()) out.kept_per_key = std::move(counted);
        report_silent();
    } else if (counter.CountsInput()) {
        report_silent();
        ForEachBand(image.height, threads, to_array);
    } else {
        count(result, to_array);
        report_silent();
    }
    for (auto &m : out.warnings) m = InPythonWords(m);
    out.output = std::move(rendered.output);
    return out;
}

}  // namespace solvane_py
