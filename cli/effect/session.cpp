/*
 * Drives one effect module from load to global setdown. Construction loads it, runs both setup
 * commands and copies the parameter list out of the host's project; Apply then writes a resolved
 * project's time base and values into that same host project. Times come in as seconds and pass
 * through Units, so time_base_ and the host's time scale have to change together. Except at
 * setdown, a failed result from the host is thrown as an EffectError that names the module.
 */
#include "effect/session.h"

#include "effect/fault_injection.h"
#include "errors.h"
#include "run/process_memory.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace cli {

namespace {

PF_PixelFloat ToHost(const Color &c) { return PF_PixelFloat{c.alpha, c.red, c.green, c.blue}; }

}  // namespace

Session::Session(const pfhost::ModuleInfo &module, unsigned iterate_threads,
                 bool keep_freed_frame_buffers)
    : module_(module),
      // The render's copy is left for the iterate that follows (one pass over
      // the frame instead of two) where the output can be guarded meanwhile,
      // which keeps it right for a module that touches the output itself.
      host_(pfhost::HostOptions{.threads = iterate_threads,
                                .record_calls = false,
                                .keep_freed_frame_buffers = keep_freed_frame_buffers,
                                .defer_render_copy = pfhost::GuardsDeferredCopy(),
                                .guard_deferred_copy = true}) {
    // Set before the module is loaded, so that its setup calls can be failed too.
    if (auto fault = InjectedFaultFromEnvironment())
        host_.faults().Inject(fault->op, fault->nth, fault->code);
    const std::string who = module.pipl.name + " (" + module.path.string() + ")";
    // The first step to fail ends construction. The destructor does not run for a constructor that
    // throws, so ~Session sends no global setdown in that case.
    pfhost::CommandResult result = host_.Load(module);
    if (!result.ok()) throw EffectError("cannot load " + who + ": " + result.message);
    result = host_.GlobalSetup();
    if (!result.ok())
        throw EffectError(module.pipl.name + " failed global setup: " + result.message);
    result = host_.ParamsSetup();
    if (!result.ok())
        throw EffectError(module.pipl.name + " failed parameter setup: " + result.message);
    std::vector<ParamInfo> list;
    const pfhost::Project &proj = host_.project();
    // Parameter 0 is the input layer in the effect API, so the list starts at 1. info.index stays
    // the host's own index, which Apply passes back to it.
    for (std::size_t i = 1; i < proj.param_count(); ++i) {
        const pfhost::ParamStream &stream = proj.param(static_cast<PF_ParamIndex>(i));
        ParamInfo info;
        info.index = static_cast<int>(i);
        info.id = stream.def.id;
        info.type = stream.type();
        info.name = stream.name;
        info.flags = stream.def.flags;
        if (info.type == PF_Param_SLIDER) {
            info.valid_min = stream.def.u.sd.valid_min;
            info.valid_max = stream.def.u.sd.valid_max;
            info.slider_min = stream.def.u.sd.slider_min;
            info.slider_max = stream.def.u.sd.slider_max;
            info.default_number = stream.def.u.sd.dephault;
        } else if (info.type == PF_Param_COLOR) {
            PF_PixelFloat color = pfhost::ColorFrom8(stream.def.u.cd.dephault);
            info.default_color = Color{color.alpha, color.red, color.green, color.blue};
        }
        list.push_back(std::move(info));
    }
    params_ = ParamList(std::move(list));
    // Gives Units a usable scale before any Apply. At 24 frames per second the factor is 100000 /
    // 24 = 4166, so the scale is 24 * 4166 = 99984 units per second and the step 4166 units per
    // frame.
    time_base_ = ChooseTimeBase(kDefaultFrameRate);
    host_.project().SetTimeScale(time_base_.scale, time_base_.step);
}

// The result is dropped because an exception leaving a destructor would end the program.
Session::~Session() { (void)host_.GlobalSetdown(); }

void Session::Apply(const ResolvedProject &project) {
    pfhost::Project &proj = host_.project();
    time_base_ = ChooseTimeBase(project.frame_rate);
    proj.SetTimeScale(time_base_.scale, time_base_.step);
    // Only parameters named in the settings are touched; the others keep what setup or an earlier
    // Apply left. An index the module does not have is skipped.
    for (const auto &[index, setting] : project.settings) {
        const ParamInfo *p = params_.ByIndex(index);
        if (!p) continue;
        proj.ClearKeys(index);
        for (const auto &key : setting.keys) {
            if (p->type == PF_Param_SLIDER) {
                // std::get throws std::bad_variant_access when the value's type does not fit the
                // parameter's, so the settings must have been resolved against this session's own
                // parameter list.
                double v = std::get<double>(key.value);
                // The key's time counts only when animated; a constant setting has a single key
                // and its seconds are ignored.
                if (setting.animated)
                    proj.AddSliderKey(index, key.seconds, v);
                else
                    proj.SetSlider(index, v);
            } else if (p->type == PF_Param_COLOR) {
                PF_PixelFloat c = ToHost(std::get<Color>(key.value));
                if (setting.animated)
                    proj.AddColorKey(index, key.seconds, c);
                else
                    proj.SetColor(index, c);
            }
        }
    }
}

A_long Session::Units(double seconds) const {
    // Rounds to the nearest unit: at scale 99984, 0.1 s is 9998.4 units and becomes 9998.
    double u = std::round(seconds * static_cast<double>(time_base_.scale));
    // Tested before the cast, since converting a double beyond A_long's range is undefined. NaN
    // and infinity fail here too. At scale 99984 the limit of 2147483647 units falls at about
    // 21478 s.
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
    // An out-of-range time throws before the project's current time is changed.
    host_.project().SetCurrentTime(Units(seconds));
    pfhost::CommandResult r = host_.UpdateParamsUi();
    if (!r.ok())
        throw EffectError(module_.pipl.name + " failed to update its controls: " + r.message);
}

Session::Rendered Session::Render(pfhost::World input, double seconds, bool legacy,
                                  const std::string &what, pfhost::FramePool *pool) {
    // The callee only borrows the input; if it throws, unwinding destroys this by-value parameter.
    Rendered out = RenderKeepingInput(input, seconds, legacy, what, pool);
    // The input is done with: free it before the output is written.
    input = pfhost::World();
    return out;
}

Session::Rendered Session::RenderKeepingInput(const pfhost::World &input, double seconds,
                                              bool legacy, const std::string &what,
                                              pfhost::FramePool *pool,
                                              const pfhost::FinishRows *finish_rows,
                                              const pfhost::MakeRows *make_rows) {
    pfhost::RenderOptions opts;
    opts.time = Units(seconds);
    opts.output_pool = pool;
    opts.finish_rows = finish_rows;
    opts.make_rows = make_rows;
    // Read outside the two clock readings, so that counting faults adds nothing to render_ms.
    const long long faults_before = MinorFaults();
    auto start = std::chrono::steady_clock::now();
    pfhost::RenderResult r =
        legacy ? host_.LegacyRender(input, opts) : host_.SmartRender(input, opts);
    auto stop = std::chrono::steady_clock::now();
    const long long faults_after = MinorFaults();
    if (!r.ok())
        throw EffectError(module_.pipl.name + " failed on " + what + ": " + r.message, r.err);
    // Checked apart from r.ok(), because a render can report success and still return a frame of
    // another shape.
    if (r.output.width() != input.width() || r.output.height() != input.height() ||
        r.output.depth() != input.depth())
        throw EffectError(module_.pipl.name + " on " + what +
                              ": the output does not match the input's size and depth",
                          r.err);
    Rendered out;
    out.output = std::move(r.output);
    out.output_finished = r.output_finished;
    out.input_made = r.input_made;
    out.render_ms = std::chrono::duration<double, std::milli>(stop - start).count();
    // The render's own count where the host has one; else the whole process's
    // (other frames in flight show in that).
    if (r.faults >= 0)
        out.render_faults = r.faults;
    else if (faults_before >= 0 && faults_after >= 0)
        out.render_faults = faults_after - faults_before;
    return out;
}

}  // namespace cli
