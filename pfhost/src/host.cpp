/*
 * Drives one effect module through its commands and checks what it reports. Load finds the entry
 * point and Attach stores it with a fresh out_data; the command methods here then go through Send,
 * which builds a CommandContext and passes it to Impl::Invoke, where the module is called. The
 * context's address travels as effect_ref, and it is the thread's current context for the length
 * of the call. GlobalSetup and ParamsSetup also compare the answers left in out_data with the
 * property list and the declared parameters.
 */
#include <pfhost/host.h>
#include <pfhost/operations.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "callbacks/callbacks.h"
#include "deferred_copy.h"
#include "host_impl.h"
#include "suites/suites.h"

namespace pfhost {

namespace {

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

}  // namespace

// An affinity of 0 counts as no answer and falls back to hardware_concurrency, which may itself
// return 0; hence the floor of 1. An affinity of 4 on a 16-core machine gives 4.
unsigned AvailableCores() {
    const unsigned affinity = platform::AffinityCores();
    return std::max(1u, affinity != 0 ? affinity : std::thread::hardware_concurrency());
}

// ---- Impl

Host::Impl::Impl(HostOptions opts) : options(opts), record_calls(opts.record_calls) {
    if (opts.keep_freed_frame_buffers) {
        static std::once_flag buffers_kept;
        std::call_once(buffers_kept, platform::KeepFreedFrameBuffers);
    }
    pool = ThreadPool::Shared(opts.threads);
    // The first token, 0x1010 from the start value 0x1000. No lock is needed while no other thread
    // can have this object.
    layer_token = NewToken();
}

std::uintptr_t Host::Impl::NewToken() {
    // Tokens are never reused and never dereferenced: handles from the module
    // are only looked up.
    next_token += 16;
    return next_token;
}

void Host::Impl::MakeContext(CommandContext &ctx, PF_Cmd cmd, A_long time, A_long width,
                             A_long height) {
    ctx.host = this;
    ctx.cmd = cmd;
    ctx.utils = UtilCallbacks();
    PF_InData &in = ctx.in_data;
    in = PF_InData{};
    in.inter = InteractCallbacks();
    // This pointer and effect_ref below point into ctx itself, so ctx must stay at its address for
    // the whole command; a copy would still refer to the first one.
    in.utils = &ctx.utils;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(&ctx);
    in.version_major = 13;
    in.version_minor = 28;
    in.current_time = time;
    in.time_step = project.time_step();
    in.total_time = project.total_time();
    in.time_scale = project.time_scale();
    in.width = width;
    in.height = height;
    in.extent_hint = PF_LRect{0, 0, width, height};
    in.pica_basicP = null_basic_suite ? nullptr : BasicSuite();
    in.appl_id = static_cast<A_long>(FourCC("PFhs"));
    ctx.out_data = &out_data;
}

PF_Err Host::Impl::Invoke(CommandContext &ctx, PF_ParamDef *params[], PF_LayerDef *output,
                          void *extra) {
    CallRecord record;
    record.op = op::kCommand;
    record.name = CommandName(ctx.cmd);
    record.args[arg::kCmd] = ctx.cmd;
    Injection injection;
    {
        // Held for the fault check only: the module runs unlocked, and the clean-up below takes
        // the same mutex again.
        std::lock_guard<std::mutex> lock(mutex);
        injection = CheckFault(record.op);
    }
    record.injected = injection.hit;
    const std::size_t position = LogStart(std::move(record));
    PF_Err err = injection.err;  // an injected command is not sent
    if (!injection.hit) {
        // The old context is put back after the call, even after a throw, so that a command sent
        // from inside another leaves the outer one current.
        CommandContext *previous = SetCurrentContext(&ctx);
        try {
            err = entry(ctx.cmd, &ctx.in_data, ctx.out_data, params, output, extra);
        } catch (...) {
            // A module must not throw; treat it as the module's own failure.
            err = PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        SetCurrentContext(previous);
    }
    // Nothing outside the command may see the output before its copy is done.
    FlushPendingCopy(ctx);
    if (!ctx.own_records.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::uintptr_t token : ctx.own_records) {
            records.erase(token);
        }
        ctx.own_records.clear();
    }
    LogResult(position, err);
    return err;
}

// Copies the stored definition and fills in the value at `seconds` for sliders and colors; other
// types keep what the definition holds. `color` must not be null: it is zeroed first, and a color
// parameter then leaves its float value there, since the record itself takes the 8-bit one.
PF_ParamDef Host::Impl::RecordAt(PF_ParamIndex index, double seconds, PF_PixelFloat *color) const {
    const ParamStream &stream = project.param(index);
    PF_ParamDef def = stream.def;
    def.host_reserved = nullptr;
    *color = PF_PixelFloat{};
    if (stream.type() == PF_Param_SLIDER) {
        def.u.sd.value = TruncateSlider(project.SliderAt(index, seconds));
    } else if (stream.type() == PF_Param_COLOR) {
        *color = project.ColorAt(index, seconds);
        def.u.cd.value = ColorTo8(*color);
    }
    return def;
}

// ---- Host

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(options)) {}

Host::~Host() = default;

CommandResult Host::Load(const ModuleInfo &module) {
    CommandResult result;
    std::string error;
    auto library = platform::OpenLibrary(module.path, &error);
    if (!library) {
        result.message = error;
        return result;
    }
    void *symbol = library->Symbol(module.pipl.entry_point.c_str());
    if (symbol == nullptr) {
        result.message = module.path.string() + " does not export \"" + module.pipl.entry_point +
                         "\" named by its property list";
        return result;
    }
    // Nothing of the host has changed before this point, so a failed Load leaves an earlier module
    // attached. The library is kept because `entry` points into it.
    impl_->library = std::move(library);
    PF_EntryPointFunc entry = nullptr;
    static_assert(sizeof entry == sizeof symbol);
    // Copied as bytes, since C++ does not promise a cast from an object pointer to a function
    // pointer.
    std::memcpy(&entry, &symbol, sizeof entry);
    Attach(entry, module.pipl);
    return result;
}

void Host::Attach(PF_EntryPointFunc entry, Pipl pipl) {
    impl_->entry = entry;
    impl_->pipl = std::move(pipl);
    impl_->refused = false;
    impl_->out_data = PF_OutData{};
    std::snprintf(impl_->out_data.name, sizeof impl_->out_data.name, "%s",
                  impl_->pipl.name.c_str());
}

bool Host::attached() const { return impl_->entry != nullptr; }
const Pipl &Host::pipl() const { return impl_->pipl; }

// Lets host-side code use the callbacks as if it were the module. Unlike Invoke, it writes no
// record for the call itself and checks no injected fault. The pointers given to `fn` are dead
// once this returns.
PF_Err Host::RunAsModule(
    const std::function<PF_Err(PF_InData *in_data, PF_OutData *out_data)> &fn) {
    CommandContext ctx;
    impl_->MakeContext(ctx, -1, impl_->project.current_time(), impl_->project.layer_width(),
                       impl_->project.layer_height());
    ctx.as_module = true;
    CommandContext *previous = SetCurrentContext(&ctx);
    PF_Err err = PF_Err_NONE;
    try {
        err = fn(&ctx.in_data, ctx.out_data);
    } catch (...) {
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    SetCurrentContext(previous);
    return err;
}

PF_Err Host::Send(PF_Cmd cmd, PF_ParamDef *params[], PF_LayerDef *output, void *extra) {
    if (!attached()) {
        throw std::logic_error("no module attached");
    }
    CommandContext ctx;
    impl_->MakeContext(ctx, cmd, impl_->project.current_time(), impl_->project.layer_width(),
                       impl_->project.layer_height());
    return impl_->Invoke(ctx, params, output, extra);
}

namespace {

CommandResult Plain(PF_Cmd cmd, PF_Err err) {
    CommandResult result;
    result.err = err;
    if (err != PF_Err_NONE) {
        result.message = Returned(cmd, err);
    }
    return result;
}

}  // namespace

CommandResult Host::GlobalSetup() {
    CommandResult result = Plain(PF_Cmd_GLOBAL_SETUP, Send(PF_Cmd_GLOBAL_SETUP));
    if (!result.ok()) {
        return result;
    }
    const PF_OutData &out = impl_->out_data;
    const Pipl &pipl = impl_->pipl;
    struct Check {
        const char *field;
        std::uint32_t reported;
        const char *property;
        std::uint32_t listed;
    };
    const Check checks[] = {
        {"my_version", out.my_version, "eVER", pipl.version},
        {"out_flags", static_cast<std::uint32_t>(out.out_flags), "eGLO", pipl.out_flags},
        {"out_flags2", static_cast<std::uint32_t>(out.out_flags2), "eGL2", pipl.out_flags2},
    };
    // Each mismatch adds a part, joined by "; ". Flags of 0x6 against a listed 0x2 give "global
    // setup reports out_flags 0x6 but the property list has eGLO 0x2".
    for (const Check &check : checks) {
        if (check.reported != check.listed) {
            result.message += (result.message.empty() ? "" : "; ") +
                              std::string("global setup reports ") + check.field + " " +
                              Hex(check.reported) + " but the property list has " + check.property +
                              " " + Hex(check.listed);
        }
    }
    if (!result.message.empty()) {
        impl_->refused = true;
        result.message = "module refused: " + result.message;
    }
    return result;
}

CommandResult Host::ParamsSetup() {
    // Reset first, so that the count below covers the parameters of this setup only.
    impl_->project.ResetParams();
    CommandResult result = Plain(PF_Cmd_PARAMS_SETUP, Send(PF_Cmd_PARAMS_SETUP));
    if (result.ok()) {
        // The count includes the input layer: three added parameters make 4, so a num_params of 3
        // is a mismatch and the message says that 3 were added. It sets the message only;
        // `refused` is left alone.
        const auto declared = static_cast<A_long>(impl_->project.param_count());
        if (impl_->out_data.num_params != declared) {
            result.message = "parameter setup reports num_params " +
                             std::to_string(impl_->out_data.num_params) + " but " +
                             std::to_string(declared - 1) +
                             " parameters were added (plus the input layer)";
        }
    }
    return result;
}

CommandResult Host::About() { return Plain(PF_Cmd_ABOUT, Send(PF_Cmd_ABOUT)); }

std::string Host::AboutText() const {
    const char *msg = impl_->out_data.return_msg;
    // Bounded, because the module may fill the whole array and leave no terminating zero.
    return std::string(msg, strnlen(msg, sizeof impl_->out_data.return_msg));
}

CommandResult Host::UserChangedParam() {
    return Plain(PF_Cmd_USER_CHANGED_PARAM, Send(PF_Cmd_USER_CHANGED_PARAM));
}

CommandResult Host::UpdateParamsUi() {
    return Plain(PF_Cmd_UPDATE_PARAMS_UI, Send(PF_Cmd_UPDATE_PARAMS_UI));
}

CommandResult Host::GlobalSetdown() {
    return Plain(PF_Cmd_GLOBAL_SETDOWN, Send(PF_Cmd_GLOBAL_SETDOWN));
}

PF_OutData &Host::out_data() { return impl_->out_data; }
const PF_OutData &Host::out_data() const { return impl_->out_data; }
bool Host::refused() const { return impl_->refused; }

Project &Host::project() { return impl_->project; }
const Project &Host::project() const { return impl_->project; }

void Host::SetThreads(unsigned threads) {
    impl_->options.threads = threads;
    // Swapped without the mutex, and running work reaches the pool through this pointer, so no
    // render of this host may be under way.
    impl_->pool = ThreadPool::Shared(threads);
}

unsigned Host::threads() const { return impl_->pool->threads(); }

}  // namespace pfhost
