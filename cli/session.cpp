/*
 * Takes an effect from a folder on disk to rendered frames. PluginSearchPath orders the folders,
 * FindModules collects the modules in them and ChooseEffect picks one, from which a Session is
 * built. The Session loads the module into its host, copies the parameter descriptions out, and
 * keeps time_base_ in step with the host project's time scale, since Units turns seconds into host
 * time with it. Apply sets the project's frame rate and values, so it belongs before
 * UpdateControls and Render. Failed host commands there become EffectError, bad user input
 * UsageError.
 */
#include "session.h"

#include "errors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#ifndef SOLVANE_BUILD_PLUGIN_DIR
#define SOLVANE_BUILD_PLUGIN_DIR ""
#endif

namespace cli {
namespace fs = std::filesystem;

namespace {

// Gives an empty path when the link cannot be read; the caller then leaves out the folders
// relative to the executable.
fs::path ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Makes a path usable as a key for finding duplicates: symbolic links and ".." are resolved, and
// the last parts need not exist. If that fails, the path is tidied as text alone.
fs::path Normal(const fs::path &p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : c;
}

std::string Flags(std::uint32_t flags,
                  std::initializer_list<std::pair<std::uint32_t, const char *>> names) {
    std::string s;
    // Bits are removed from rest as they are named, and what remains is shown in hex. Flags 0x5
    // with a name "A" for 0x1 alone give "A, 0x4".
    std::uint32_t rest = flags;
    for (const auto &[bit, name] : names) {
        if ((flags & bit) == 0) continue;
        s += (s.empty() ? "" : ", ") + std::string(name);
        rest &= ~bit;
    }
    if (rest != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%X", rest);
        s += (s.empty() ? "" : ", ") + std::string(buf);
    }
    return s.empty() ? "none" : s;
}

PF_PixelFloat ToHost(const Colour &c) { return PF_PixelFloat{c.alpha, c.red, c.green, c.blue}; }

}  // namespace

// Folders given by the caller come first and must exist. The defaults follow, environment before
// the ones near the executable, and those that are not folders are dropped silently.
std::vector<fs::path> PluginSearchPath(const std::vector<std::string> &extra) {
    std::vector<fs::path> candidates;
    for (const auto &dir : extra) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw UsageError("--plugins " + dir + ": no such folder");
        candidates.emplace_back(dir);
    }
    std::vector<fs::path> defaults;
    if (const char *env = std::getenv("PFHOST_PLUGIN_PATH")) {
        std::string s = env;
        std::size_t start = 0;
        // Splits at colons and skips empty parts, so "a::b" gives a and b. The test is <= because
        // a trailing colon leaves start equal to the size, where find and substr are still valid.
        while (start <= s.size()) {
            std::size_t colon = s.find(':', start);
            std::string part =
                s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!part.empty()) defaults.emplace_back(part);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    const fs::path exe_dir = ExecutableDir();
    if (!exe_dir.empty()) {
        defaults.push_back(exe_dir / ".." / "lib" / "solvane" / "plugins");
        defaults.push_back(exe_dir / ".." / "plugins");
    }
    if (std::strlen(SOLVANE_BUILD_PLUGIN_DIR) > 0) defaults.emplace_back(SOLVANE_BUILD_PLUGIN_DIR);
    for (const auto &d : defaults) {
        std::error_code ec;
        if (fs::is_directory(d, ec)) candidates.push_back(d);
    }
    std::vector<fs::path> out;
    std::set<fs::path> seen;
    for (const auto &c : candidates) {
        fs::path n = Normal(c);
        // The first occurrence of a folder keeps its place, so a repeat further on does not change
        // the search order.
        if (seen.insert(n).second) out.push_back(n);
    }
    return out;
}

FoundModules FindModules(const std::vector<fs::path> &folders) {
    FoundModules found;
    std::set<fs::path> seen;
    for (const auto &folder : folders) {
        // Folders are searched one at a time to keep the modules in search order. The set of seen
        // paths is shared by modules and rejects, so a file reached through two folders is listed
        // once.
        pfhost::Discovery d = pfhost::DiscoverModules({folder});
        for (auto &m : d.modules)
            if (seen.insert(Normal(m.path)).second) found.modules.push_back(std::move(m));
        for (auto &r : d.rejected)
            if (seen.insert(Normal(r.path)).second) found.rejected.push_back(std::move(r));
    }
    return found;
}

// Returns a reference into found, which must outlive its use. An exact match name in any module
// wins over a display name, so the first loop runs through all modules before the second starts.
const pfhost::ModuleInfo &ChooseEffect(const FoundModules &found,
                                       const std::optional<std::string> &name) {
    if (found.modules.empty())
        throw UsageError(
            "no effect module found; add a folder with --plugins DIR or "
            "PFHOST_PLUGIN_PATH (see pfhost list)");
    if (name) {
        for (const auto &m : found.modules)
            if (m.pipl.match_name == *name) return m;
        for (const auto &m : found.modules)
            if (m.pipl.name == *name) return m;
        std::string known;
        for (const auto &m : found.modules)
            known += (known.empty() ? "" : ", ") + ("\"" + m.pipl.match_name + "\"");
        throw UsageError("no effect named \"" + *name + "\" (found: " + known + ")");
    }
    // Distinct match names are counted, not modules: copies of one effect in several folders are
    // no ambiguity.
    std::set<std::string> names;
    for (const auto &m : found.modules) names.insert(m.pipl.match_name);
    if (names.size() > 1) {
        std::string known;
        for (const auto &n : names) known += (known.empty() ? "" : ", ") + ("\"" + n + "\"");
        throw UsageError("several effects found (" + known + "); choose one with --effect");
    }
    return found.modules.front();  // the first in search order
}

// Major, minor and bug numbers sit in bits 19-21, 15-18 and 11-14. For 0x91E05 these are 1, 2 and
// 3, giving "v1.23".
std::string AboutVersion(std::uint32_t v) {
    return "v" + std::to_string((v >> 19) & 0x7u) + "." + std::to_string((v >> 15) & 0xFu) +
           std::to_string((v >> 11) & 0xFu);
}

// Reads the same fields as AboutVersion, plus the stage in bits 9-10 and the build in bits 0-8:
// 0x91E05 gives "1.2.3 release build 5". The two-bit mask keeps the index within the four stages.
std::string LongVersion(std::uint32_t v) {
    static const char *stages[] = {"develop", "alpha", "beta", "release"};
    return std::to_string((v >> 19) & 0x7u) + "." + std::to_string((v >> 15) & 0xFu) + "." +
           std::to_string((v >> 11) & 0xFu) + " " + stages[(v >> 9) & 0x3u] + " build " +
           std::to_string(v & 0x1FFu);
}

std::string OutFlagNames(std::uint32_t flags) {
    return Flags(flags, {{PF_OutFlag_USE_OUTPUT_EXTENT, "USE_OUTPUT_EXTENT"},
                         {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"}});
}

std::string OutFlag2Names(std::uint32_t flags) {
    return Flags(flags, {{PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
                         {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"}});
}

// Returns scale as units per second and step as units per frame. Rate 25 is 25/1, multiplied by
// 4000 to scale 100000 and step 4000; 29.97 is 2997/100, multiplied by 33 to scale 98901 and step
// 3300.
TimeBase ChooseTimeBase(double rate) {
    // rate = p / q with small q, so that frame f sits at exactly f * q units.
    long long p = 0, q = 0;
    for (long long d = 1; d <= 1000; ++d) {
        double n = rate * static_cast<double>(d);
        // The tolerance is relative to n, and the search stops at the smallest denominator that
        // fits.
        if (std::abs(n - std::round(n)) < 1e-9 * n) {
            p = std::llround(n);
            q = d;
            break;
        }
    }
    // No denominator up to 1000 fits, so the rate is rounded to thousandths; p stays at least 1 to
    // keep the scale from being zero.
    if (q == 0) {
        q = 1000;
        p = std::max<long long>(1, std::llround(rate * 1000.0));
    }
    // Finer units than one per frame keep --time and keyframes between frames
    // precise: about 100000 units per second.
    long long k = std::max<long long>(1, 100000 / std::max<long long>(p, 1));
    if (p * k > std::numeric_limits<A_long>::max()) k = 1;
    return TimeBase{static_cast<A_u_long>(p * k), static_cast<A_long>(q * k)};
}

Session::Session(const pfhost::ModuleInfo &module, unsigned iterate_threads,
                 bool keep_freed_frame_buffers)
    : module_(module),
      host_(pfhost::HostOptions{.threads = iterate_threads,
                                .record_calls = false,
                                .keep_freed_frame_buffers = keep_freed_frame_buffers}) {
    const std::string who = module.pipl.name + " (" + module.path.string() + ")";
    // The module must be loaded before global setup, and both must succeed before parameter setup.
    // A failure stops the sequence with the host's message.
    pfhost::CommandResult r = host_.Load(module);
    if (!r.ok()) throw EffectError("cannot load " + who + ": " + r.message);
    r = host_.GlobalSetup();
    if (!r.ok()) throw EffectError(module.pipl.name + " failed global setup: " + r.message);
    r = host_.ParamsSetup();
    if (!r.ok()) throw EffectError(module.pipl.name + " failed parameter setup: " + r.message);
    std::vector<ParamInfo> list;
    const pfhost::Project &proj = host_.project();
    // Index 0 is the effect's input layer, not a control. The host's index is stored in each
    // entry, because Apply uses it to address the host project.
    for (std::size_t i = 1; i < proj.param_count(); ++i) {
        const pfhost::ParamStream &s = proj.param(static_cast<PF_ParamIndex>(i));
        ParamInfo p;
        p.index = static_cast<int>(i);
        p.id = s.def.id;
        p.type = s.type();
        p.name = s.name;
        p.flags = s.def.flags;
        if (p.type == PF_Param_SLIDER) {
            p.valid_min = s.def.u.sd.valid_min;
            p.valid_max = s.def.u.sd.valid_max;
            p.slider_min = s.def.u.sd.slider_min;
            p.slider_max = s.def.u.sd.slider_max;
            p.default_number = s.def.u.sd.dephault;
        } else if (p.type == PF_Param_COLOR) {
            // The 8-bit default is converted to float so that it has the same form as colours from
            // a project.
            PF_PixelFloat c = pfhost::ColorFrom8(s.def.u.cd.dephault);
            p.default_colour = Colour{c.alpha, c.red, c.green, c.blue};
        }
        list.push_back(std::move(p));
    }
    params_ = ParamList(std::move(list));
    // A provisional time base, so that Units works before Apply sets the project's own rate.
    time_base_ = ChooseTimeBase(DEFAULT_FRAME_RATE);
    host_.project().SetTimeScale(time_base_.scale, time_base_.step);

    // Testing aid: PFHOST_INJECT_ERROR=OP:NTH:CODE makes the host answer the
    // NTH call of OP (e.g. "iterate", "checkout_param"; NTH 0 = every call)
    // with CODE, to exercise the error paths end to end.
    if (const char *inject = std::getenv("PFHOST_INJECT_ERROR")) {
        std::string spec = inject;
        auto c1 = spec.find(':');
        // If either colon is missing, c2 is npos and both numbers stay empty, so one check covers
        // all malformed input. "iterate:2:4" splits into operation "iterate", call 2, code 4.
        auto c2 = c1 == std::string::npos ? c1 : spec.find(':', c1 + 1);
        auto nth =
            c2 == std::string::npos ? std::nullopt : ParseNumber(spec.substr(c1 + 1, c2 - c1 - 1));
        auto code = c2 == std::string::npos ? std::nullopt : ParseNumber(spec.substr(c2 + 1));
        if (!nth || !code || *nth < 0)
            throw UsageError("PFHOST_INJECT_ERROR takes OP:NTH:CODE, not '" + spec + "'");
        host_.InjectError(spec.substr(0, c1), static_cast<int>(*nth), static_cast<PF_Err>(*code));
    }
}

// A destructor has no good way to report a failed setdown, so the result is dropped on purpose.
Session::~Session() { (void)host_.GlobalSetdown(); }

// Sets the time scale before adding keys, then replaces the values of the parameters named in the
// settings. Others are not touched, and indices the effect does not have are skipped.
void Session::Apply(const Project &project) {
    pfhost::Project &proj = host_.project();
    time_base_ = ChooseTimeBase(project.frame_rate);
    proj.SetTimeScale(time_base_.scale, time_base_.step);
    for (const auto &[index, setting] : project.settings) {
        const ParamInfo *p = params_.ByIndex(index);
        if (!p) continue;
        // Old keys go first, otherwise applying a second project would add its keys to those of
        // the first.
        proj.ClearKeys(index);
        for (const auto &key : setting.keys) {
            if (p->type == PF_Param_SLIDER) {
                // The value must hold the kind that fits the parameter's type; std::get throws if
                // it does not.
                double v = std::get<double>(key.value);
                if (setting.animated)
                    proj.AddSliderKey(index, key.seconds, v);
                else
                    proj.SetSlider(index, v);
            } else if (p->type == PF_Param_COLOR) {
                PF_PixelFloat c = ToHost(std::get<Colour>(key.value));
                if (setting.animated)
                    proj.AddColorKey(index, key.seconds, c);
                else
                    proj.SetColor(index, c);
            }
        }
    }
}

A_long Session::Units(double seconds) const {
    double u = std::round(seconds * static_cast<double>(time_base_.scale));
    // Checked before the cast, since converting a NaN, an infinity or an out-of-range double to an
    // integer is undefined. At scale 100000, a third of a second becomes 33333 units.
    if (!std::isfinite(u) || std::abs(u) > static_cast<double>(std::numeric_limits<A_long>::max()))
        throw UsageError("time " + FormatNumber(seconds) + " s is out of range");
    return static_cast<A_long>(u);
}

std::string Session::About() {
    pfhost::CommandResult r = host_.About();
    if (!r.ok()) throw EffectError(module_.pipl.name + " failed the about command: " + r.message);
    return host_.AboutText();
}

void Session::UpdateControls(double seconds) {
    // The time is set before the command so that the effect updates its controls for that moment.
    host_.project().SetCurrentTime(Units(seconds));
    pfhost::CommandResult r = host_.UpdateParamsUi();
    if (!r.ok())
        throw EffectError(module_.pipl.name + " failed to update its controls: " + r.message);
}

// Runs one frame through the legacy or the smart render path. The measured time covers the host
// call alone, without the checks after it.
Session::Rendered Session::Render(pfhost::World input, double seconds, bool legacy,
                                  const std::string &what) {
    pfhost::RenderOptions opts;
    opts.time = Units(seconds);
    auto start = std::chrono::steady_clock::now();
    pfhost::RenderResult r =
        legacy ? host_.LegacyRender(input, opts) : host_.SmartRender(input, opts);
    auto stop = std::chrono::steady_clock::now();
    if (!r.ok()) throw EffectError(module_.pipl.name + " failed on " + what + ": " + r.message);
    // Callers can rely on the output having the input's width, height and depth. This has to be
    // tested before input is replaced by an empty world below.
    if (r.output.width() != input.width() || r.output.height() != input.height() ||
        r.output.depth() != input.depth())
        throw EffectError(module_.pipl.name + " on " + what +
                          ": the output does not match the input's size and depth");
    // The input is done with: free it before the output is written.
    input = pfhost::World();
    Rendered out;
    out.output = std::move(r.output);
    out.render_ms = std::chrono::duration<double, std::milli>(stop - start).count();
    return out;
}

}  // namespace cli
