#include <pfhost/host.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host_impl.h"

namespace pfhost {

namespace {

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
    return text;
}

PF_LRect Intersect(const PF_LRect &a, const PF_LRect &b) {
    PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) {
        return PF_LRect{0, 0, 0, 0};
    }
    return r;
}

std::string Returned(PF_Cmd cmd, PF_Err err) {
    return CommandName(cmd) + " returned " + std::to_string(err) + " (" + ErrorName(err) + ")";
}

}  // namespace

std::string ErrorName(PF_Err err) {
    switch (err) {
        case PF_Err_NONE:
            return "PF_Err_NONE";
        case PF_Err_OUT_OF_MEMORY:
            return "PF_Err_OUT_OF_MEMORY";
        case PF_Err_INTERNAL_STRUCT_DAMAGED:
            return "PF_Err_INTERNAL_STRUCT_DAMAGED";
        case PF_Err_INVALID_INDEX:
            return "PF_Err_INVALID_INDEX";
        case PF_Err_UNRECOGNIZED_PARAM_TYPE:
            return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
        case PF_Err_INVALID_CALLBACK:
            return "PF_Err_INVALID_CALLBACK";
        case PF_Err_BAD_CALLBACK_PARAM:
            return "PF_Err_BAD_CALLBACK_PARAM";
        case PF_Interrupt_CANCEL:
            return "PF_Interrupt_CANCEL";
        case PF_Err_CANNOT_PARSE_KEYFRAME_TEXT:
            return "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT";
        case kSPSuiteNotFoundError:
            return "kSPSuiteNotFoundError";
        default:
            return "error " + std::to_string(err);
    }
}

unsigned AvailableCores() {
    const unsigned affinity = platform::AffinityCores();
    return std::max(1u, affinity != 0 ? affinity : std::thread::hardware_concurrency());
}

std::string CommandName(PF_Cmd cmd) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            return "PF_Cmd_ABOUT";
        case PF_Cmd_GLOBAL_SETUP:
            return "PF_Cmd_GLOBAL_SETUP";
        case PF_Cmd_UNUSED_0:
            return "PF_Cmd_UNUSED_0";
        case PF_Cmd_GLOBAL_SETDOWN:
            return "PF_Cmd_GLOBAL_SETDOWN";
        case PF_Cmd_PARAMS_SETUP:
            return "PF_Cmd_PARAMS_SETUP";
        case PF_Cmd_SEQUENCE_SETUP:
            return "PF_Cmd_SEQUENCE_SETUP";
        case PF_Cmd_SEQUENCE_RESETUP:
            return "PF_Cmd_SEQUENCE_RESETUP";
        case PF_Cmd_SEQUENCE_FLATTEN:
            return "PF_Cmd_SEQUENCE_FLATTEN";
        case PF_Cmd_SEQUENCE_SETDOWN:
            return "PF_Cmd_SEQUENCE_SETDOWN";
        case PF_Cmd_DO_DIALOG:
            return "PF_Cmd_DO_DIALOG";
        case PF_Cmd_FRAME_SETUP:
            return "PF_Cmd_FRAME_SETUP";
        case PF_Cmd_RENDER:
            return "PF_Cmd_RENDER";
        case PF_Cmd_FRAME_SETDOWN:
            return "PF_Cmd_FRAME_SETDOWN";
        case PF_Cmd_USER_CHANGED_PARAM:
            return "PF_Cmd_USER_CHANGED_PARAM";
        case PF_Cmd_UPDATE_PARAMS_UI:
            return "PF_Cmd_UPDATE_PARAMS_UI";
        case PF_Cmd_SMART_PRE_RENDER:
            return "PF_Cmd_SMART_PRE_RENDER";
        case PF_Cmd_SMART_RENDER:
            return "PF_Cmd_SMART_RENDER";
        default:
            return "command " + std::to_string(cmd);
    }
}

std::int64_t CallRecord::Arg(const std::string &key, std::int64_t fallback) const {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

bool Outstanding::empty() const {
    return suites.empty() && params.empty() && effects == 0 && streams == 0 && stream_values == 0;
}

std::string Outstanding::Describe() const {
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    for (const auto &[name, version] : suites) {
        add("suite \"" + name + "\" " + std::to_string(version) + " not released");
    }
    for (PF_ParamIndex index : params) {
        add("parameter " + std::to_string(index) + " not checked in");
    }
    if (effects != 0) {
        add(std::to_string(effects) + " effect handle(s) not disposed");
    }
    if (streams != 0) {
        add(std::to_string(streams) + " stream(s) not disposed");
    }
    if (stream_values != 0) {
        add(std::to_string(stream_values) + " stream value(s) not disposed");
    }
    return text;
}

// ---- Impl

Host::Impl::Impl(HostOptions opts) : options(opts), record_calls(opts.record_calls) {
    if (opts.keep_freed_frame_buffers) {
        static std::once_flag buffers_kept;
        std::call_once(buffers_kept, platform::KeepFreedFrameBuffers);
    }
    pool = ThreadPool::Shared(opts.threads);
    layer_token = NewToken();
}

std::uintptr_t Host::Impl::NewToken() {
    // Tokens are never reused and never dereferenced: handles from the module
    // are only looked up.
    next_token += 16;
    return next_token;
}

Injection Host::Impl::CheckFault(const std::string &op) {
    Injection injection;
    for (Fault &fault : faults) {
        if (fault.op != op) {
            continue;
        }
        ++fault.seen;
        if (!injection.hit && (fault.nth == kEveryCall || fault.seen == fault.nth)) {
            injection.hit = true;
            injection.err = fault.err;
            injection.null_result = fault.null_result;
        }
    }
    return injection;
}

void Host::Impl::Log(CallRecord record) {
    if (record_calls) {
        calls.push_back(std::move(record));
    }
}

std::size_t Host::Impl::LogStart(CallRecord record) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!record_calls) {
        return SIZE_MAX;
    }
    calls.push_back(std::move(record));
    return calls.size() - 1;
}

void Host::Impl::LogResult(std::size_t position, std::int64_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    if (position < calls.size() && calls[position].op == "command") {
        calls[position].result = result;
    }
}

void Host::Impl::MakeContext(CommandContext &ctx, PF_Cmd cmd, A_long time, A_long width,
                             A_long height) {
    ctx.host = this;
    ctx.cmd = cmd;
    ctx.utils = UtilCallbacks();
    PF_InData &in = ctx.in_data;
    in = PF_InData{};
    in.inter = InteractCallbacks();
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
    record.op = "command";
    record.name = CommandName(ctx.cmd);
    record.args["cmd"] = ctx.cmd;
    const std::size_t position = LogStart(std::move(record));
    CommandContext *previous = SetCurrentContext(&ctx);
    PF_Err err = PF_Err_NONE;
    try {
        err = entry(ctx.cmd, &ctx.in_data, ctx.out_data, params, output, extra);
    } catch (...) {
        // A module must not throw; treat it as the module's own failure.
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    SetCurrentContext(previous);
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
    impl_->library = std::move(library);
    PF_EntryPointFunc entry = nullptr;
    static_assert(sizeof entry == sizeof symbol);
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
    impl_->project.ResetParams();
    CommandResult result = Plain(PF_Cmd_PARAMS_SETUP, Send(PF_Cmd_PARAMS_SETUP));
    if (result.ok()) {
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

RenderResult Host::SmartRender(const World &input, const RenderOptions &options) {
    if (!attached()) {
        throw std::logic_error("no module attached");
    }
    RenderResult result;
    if (impl_->refused) {
        result.message = "module was refused at global setup";
        return result;
    }
    const A_long time = options.time.value_or(impl_->project.current_time());
    const int bitdepth = options.bitdepth.value_or(static_cast<int>(input.depth()));
    const PF_LRect bounds = input.bounds();

    RenderState state;
    state.input = &input;
    // With the render's copy deferred, the new output is cleared only if that
    // copy does not end up writing every byte of it.
    const bool clear_later = impl_->options.defer_render_copy && options.output_fill == 0;
    state.output = World(input.depth(), input.width(), input.height(), options.output_rowbytes,
                         World::Uninitialized{});
    if (!clear_later) {
        state.output.Fill(options.output_fill);
    }

    PF_RenderRequest request{};
    request.rect = options.request.value_or(bounds);
    request.channel_mask = 0xF;  // alpha, red, green, blue

    PF_OutData out = impl_->out_data;  // renders may run in parallel: a copy each

    // Pre-render.
    CommandContext pre;
    impl_->MakeContext(pre, PF_Cmd_SMART_PRE_RENDER, time, input.width(), input.height());
    pre.out_data = &out;
    pre.render = &state;
    PF_PreRenderInput pre_input{};
    pre_input.output_request = request;
    pre_input.bitdepth = static_cast<A_short>(bitdepth);
    PF_PreRenderOutput pre_output{};
    PF_PreRenderCallbacks pre_callbacks = PreRenderCallbacks();
    PF_PreRenderExtra pre_extra{&pre_input, &pre_output, &pre_callbacks};
    result.pre_render_err = impl_->Invoke(pre, nullptr, nullptr, &pre_extra);
    result.pre_rendered = true;
    result.pre_render_output = pre_output;
    if (auto it = state.layer_checkouts.find(0); it != state.layer_checkouts.end()) {
        result.layer_checkout = it->second;
    }

    if (result.pre_render_err == PF_Err_NONE) {
        state.output.SetExtentHint(Intersect(pre_output.result_rect, bounds));
        CommandContext render;
        impl_->MakeContext(render, PF_Cmd_SMART_RENDER, time, input.width(), input.height());
        render.out_data = &out;
        render.render = &state;
        render.host_input = input.get();
        render.host_output = state.output.get();
        if (clear_later) {
            render.pending_clear = state.output.Bytes();
        }
        PF_SmartRenderInput render_input{};
        render_input.output_request = request;
        render_input.bitdepth = static_cast<A_short>(bitdepth);
        render_input.pre_render_data = pre_output.pre_render_data;
        PF_SmartRenderCallbacks render_callbacks = SmartRenderCallbacks();
        PF_SmartRenderExtra render_extra{&render_input, &render_callbacks};
        result.err = impl_->Invoke(render, nullptr, nullptr, &render_extra);
        result.rendered = true;
        if (result.err != PF_Err_NONE) {
            result.message = Returned(PF_Cmd_SMART_RENDER, result.err);
        }
    } else {
        result.err = result.pre_render_err;
        result.message = Returned(PF_Cmd_SMART_PRE_RENDER, result.err);
        if (clear_later) {
            state.output.Fill(0);
        }
    }
    if (pre_output.pre_render_data != nullptr &&
        pre_output.delete_pre_render_data_func != nullptr) {
        CommandContext cleanup;
        impl_->MakeContext(cleanup, PF_Cmd_SMART_RENDER, time, input.width(), input.height());
        cleanup.out_data = &out;
        CommandContext *previous = SetCurrentContext(&cleanup);
        pre_output.delete_pre_render_data_func(pre_output.pre_render_data);
        SetCurrentContext(previous);
    }
    result.output = std::move(state.output);
    return result;
}

RenderResult Host::LegacyRender(const World &input, const RenderOptions &options) {
    if (!attached()) {
        throw std::logic_error("no module attached");
    }
    RenderResult result;
    if (impl_->refused) {
        result.message = "module was refused at global setup";
        return result;
    }
    if (input.depth() == Depth::k32) {
        result.message = "the legacy render command has no 32-bit float form";
        return result;
    }
    const A_long time = options.time.value_or(impl_->project.current_time());
    const PF_LRect bounds = input.bounds();
    World output(input.depth(), input.width(), input.height(), options.output_rowbytes,
                 World::Uninitialized{});
    output.Fill(options.output_fill);
    const PF_LRect extent = Intersect(options.request.value_or(bounds), bounds);
    output.SetExtentHint(extent);

    CommandContext ctx;
    impl_->MakeContext(ctx, PF_Cmd_RENDER, time, input.width(), input.height());
    PF_OutData out = impl_->out_data;
    ctx.out_data = &out;
    ctx.in_data.extent_hint = extent;
    ctx.host_input = input.get();
    ctx.host_output = output.get();

    const Project &project = impl_->project;
    const double seconds = static_cast<double>(time) / static_cast<double>(project.time_scale());
    std::vector<PF_ParamDef> defs(project.param_count());
    std::vector<PF_ParamDef *> pointers(defs.size() + 1, nullptr);
    defs[0].param_type = PF_Param_LAYER;
    defs[0].u.ld = *input.get();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (std::size_t i = 1; i < defs.size(); ++i) {
            const auto index = static_cast<PF_ParamIndex>(i);
            PF_PixelFloat color{};
            defs[i] = impl_->RecordAt(index, seconds, &color);
            const std::uintptr_t token = impl_->NewToken();
            defs[i].host_reserved = reinterpret_cast<void *>(token);
            impl_->records[token] = HandedRecord{index, color, false};
            ctx.own_records.push_back(token);
        }
    }
    for (std::size_t i = 0; i < defs.size(); ++i) {
        pointers[i] = &defs[i];
    }
    result.err = impl_->Invoke(ctx, pointers.data(), output.get(), nullptr);
    result.rendered = true;
    if (result.err != PF_Err_NONE) {
        result.message = Returned(PF_Cmd_RENDER, result.err);
    }
    result.output = std::move(output);
    return result;
}

PF_OutData &Host::out_data() { return impl_->out_data; }
const PF_OutData &Host::out_data() const { return impl_->out_data; }
bool Host::refused() const { return impl_->refused; }

Project &Host::project() { return impl_->project; }
const Project &Host::project() const { return impl_->project; }

void Host::SetPluginIdToAssign(AEGP_PluginID id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->plugin_id_to_assign = id;
}

std::string Host::RegisteredName() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->registered_name;
}

void Host::SetThreads(unsigned threads) {
    impl_->options.threads = threads;
    impl_->pool = ThreadPool::Shared(threads);
}

unsigned Host::threads() const { return impl_->pool->threads(); }

void Host::SetNullBasicSuite(bool null_suite) { impl_->null_basic_suite = null_suite; }

void Host::InjectError(const std::string &op, int nth, PF_Err err) {
    if (nth < 0) {
        throw std::invalid_argument("nth must be 1 or more, or kEveryCall");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.push_back(Impl::Fault{op, nth, err, false, 0});
}

void Host::InjectNullResult(const std::string &op, int nth, PF_Err err) {
    if (nth < 0) {
        throw std::invalid_argument("nth must be 1 or more, or kEveryCall");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.push_back(Impl::Fault{op, nth, err, true, 0});
}

void Host::SetSuiteMissing(const std::string &name, A_long version, bool missing) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (missing) {
        impl_->missing_suites.insert({name, version});
    } else {
        impl_->missing_suites.erase({name, version});
    }
}

void Host::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
    impl_->missing_suites.clear();
}

std::vector<CallRecord> Host::Calls() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}

std::vector<CallRecord> Host::Calls(const std::string &op) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<CallRecord> found;
    for (const CallRecord &call : impl_->calls) {
        if (call.op == op) {
            found.push_back(call);
        }
    }
    return found;
}

std::size_t Host::CountCalls(const std::string &op) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->calls.begin(), impl_->calls.end(),
                      [&](const CallRecord &call) { return call.op == op; }));
}

void Host::ClearCalls() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->calls.clear();
}

void Host::SetRecordCalls(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->record_calls = on;
}

Outstanding Host::GetOutstanding() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Outstanding out;
    for (const auto &[suite, held] : impl_->held_suites) {
        for (std::size_t i = 0; i < held; ++i) {
            out.suites.push_back(suite);
        }
    }
    for (const auto &[token, record] : impl_->records) {
        if (record.checked_out) {
            out.params.push_back(record.index);
        }
    }
    std::sort(out.params.begin(), out.params.end());
    out.effects = impl_->effects.size();
    out.streams = impl_->streams.size();
    for (const auto &[stream, count] : impl_->stream_values) {
        out.stream_values += count;
    }
    return out;
}

std::size_t Host::AcquireCount(const std::string &name, A_long version) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->acquires.find({name, version});
    return it == impl_->acquires.end() ? 0 : it->second;
}

std::size_t Host::ReleaseCount(const std::string &name, A_long version) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->releases.find({name, version});
    return it == impl_->releases.end() ? 0 : it->second;
}

void Host::ObservePixels(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observe = on;
}

std::vector<IterateObservation> Host::Observations() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->observations;
}

void Host::ClearObservations() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observations.clear();
}

}  // namespace pfhost
