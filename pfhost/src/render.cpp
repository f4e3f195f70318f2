// The render commands: smart pre-render and smart render, and the legacy
// render, over one input world.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "PF_Rect.h"
#include "call.h"
#include "callbacks/callbacks.h"
#include "fault_count.h"
#include "finish_rows.h"
#include "host_impl.h"
#include "make_rows.h"
#include "output_guard.h"
#include "rows.h"
#include "thread_pool.h"

namespace pfhost {

bool Host::Impl::OpenRender(const RenderOptions &render_options, RenderResult *result,
                            RenderOpening *opening) {
    if (entry == nullptr) {
        throw std::logic_error("no module attached");
    }
    if (refused) {
        result->message = "module was refused at global setup";
        return false;
    }
    opening->time = render_options.time.value_or(project.current_time());
    opening->out = out_data;
    return true;
}

namespace {

// The render's output world: the input's size and depth, bytes not yet set.
// From the caller's pool when it gives one; a fresh block there asks for huge
// pages only as the pool says (FramePool::SetHugePages, and FilledOutput).
// An output whose rows the caller finishes is protected twice a render after
// its copy's guard: on huge pages each protection changes a few entries, so
// a fresh block gets them even where its memory has ordinary pages left.
World NewOutput(const World &input, const RenderOptions &options) {
    if (options.output_pool != nullptr) {
        return World(input.depth(), input.width(), input.height(), options.output_rowbytes,
                     World::Pooled{options.output_pool, options.output_pool->huge_pages(),
                                   options.finish_rows != nullptr});
    }
    return World(input.depth(), input.width(), input.height(), options.output_rowbytes,
                 World::Uninitialized{});
}

// Every byte of the world set to `byte`, in slices over the pool: the first
// touch of a new world's pages (a fault each) is shared by the threads that
// then copy and iterate over it, and the clear does not run on one thread
// while the others wait.
void FillOnPool(ThreadPool &pool, World &world, std::uint8_t byte) {
    const std::span<std::uint8_t> bytes = world.Bytes();
    struct Job {
        std::span<std::uint8_t> bytes;
        std::uint8_t byte;
    } job{bytes, byte};
    const std::size_t slices = (bytes.size() + kCopySliceBytes - 1) / kCopySliceBytes;
    pool.Run(
        slices,
        [](std::size_t slice, void *context) {
            const Job &j = *static_cast<const Job *>(context);
            const std::size_t begin = slice * kCopySliceBytes;
            std::memset(j.bytes.data() + begin, j.byte,
                        std::min(kCopySliceBytes, j.bytes.size() - begin));
        },
        &job);
}

}  // namespace

// The render's output world with every byte set to options.output_fill. Zero
// comes from the allocator when freed frame buffers go back to the system: a
// fresh block's pages are zero without being written, and are first written
// by the copy and iterate on the pool's threads. Those are small pages: fresh
// huge pages made a 4K frame's render take two to four times as long at
// random. Kept buffers (reused, already faulted in: from the caller's pool, or
// the heap's) and other fills are set on the pool.
World Host::Impl::FilledOutput(const World &input, const RenderOptions &render_options) {
    if (render_options.output_fill == 0 && !options.keep_freed_frame_buffers &&
        render_options.output_pool == nullptr) {
        return World(input.depth(), input.width(), input.height(), render_options.output_rowbytes,
                     World::SmallPages{});
    }
    World output = NewOutput(input, render_options);
    FillOnPool(*pool, output, render_options.output_fill);
    return output;
}

// Keeps the unset output inaccessible until its clear: a module that touches
// it before any copy or iterate finds it zero. False where the host must guard
// it and cannot: the caller clears it now.
bool Host::Impl::GuardClear(CommandContext &render) {
    const std::span<std::uint8_t> bytes = render.pending_clear;
    guard::Work work;
    work.clear = bytes;
    if (guard::Guardable(bytes.data(), bytes.size(), render.host_output_capacity)) {
        render.guard = guard::Arm(bytes.data(), bytes.size(), work);
    }
    if (render.guard < 0 && options.guard_deferred_copy) {
        render.pending_clear = {};
        return false;
    }
    return true;
}

bool GuardsDeferredCopy() { return guard::Available(); }

void Host::Impl::MakeRenderContext(CommandContext &ctx, PF_Cmd cmd, const World &input,
                                   RenderOpening &opening) {
    MakeContext(ctx, cmd, opening.time, input.width(), input.height());
    ctx.out_data = &opening.out;
}

RenderResult Host::SmartRender(const World &input, const RenderOptions &options) {
    RenderResult result;
    Impl::RenderOpening opening;
    if (!impl_->OpenRender(options, &result, &opening)) {
        return result;
    }
    faults::Account account;
    std::optional<faults::Scope> counting(std::in_place, account);
    const int bitdepth = options.bitdepth.value_or(static_cast<int>(input.depth()));
    const PF_LRect bounds = input.bounds();

    RenderState state;
    state.input = &input;
    // With the render's copy deferred, the new output is cleared only if that
    // copy does not end up writing every byte of it.
    const bool clear_later = impl_->options.defer_render_copy && options.output_fill == 0;
    state.output = clear_later ? NewOutput(input, options) : impl_->FilledOutput(input, options);

    PF_RenderRequest request{};
    request.rect = options.request.value_or(bounds);
    request.channel_mask = 0xF;  // alpha, red, green, blue

    // Pre-render.
    CommandContext pre;
    impl_->MakeRenderContext(pre, PF_Cmd_SMART_PRE_RENDER, input, opening);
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

    // Kept until the pre-render data is deleted: a guard on its output may
    // still refer to it.
    CommandContext render;
    if (result.pre_render_err == PF_Err_NONE) {
        state.output.SetExtentHint(IntersectLRect(pre_output.result_rect, bounds));
        impl_->MakeRenderContext(render, PF_Cmd_SMART_RENDER, input, opening);
        render.render = &state;
        render.host_input = input.get();
        render.host_output = state.output.get();
        render.host_output_capacity = state.output.capacity();
        render.finish_rows = options.finish_rows;
        render.output_world = &state.output;
        StartMaking(render, options.make_rows, input);
        if (clear_later) {
            render.pending_clear = state.output.Bytes();
            if (!impl_->GuardClear(render)) {
                FillOnPool(*impl_->pool, state.output, 0);
            }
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
        impl_->MakeRenderContext(cleanup, PF_Cmd_SMART_RENDER, input, opening);
        CommandContext *previous = SetCurrentContext(&cleanup);
        pre_output.delete_pre_render_data_func(pre_output.pre_render_data);
        SetCurrentContext(previous);
    }
    result.output_finished = EndFinishing(render);
    result.input_made = EndMaking(render);
    result.output = std::move(state.output);
    counting.reset();
    result.faults = account.faults.load(std::memory_order_relaxed);
    return result;
}

RenderResult Host::LegacyRender(const World &input, const RenderOptions &options) {
    RenderResult result;
    Impl::RenderOpening opening;
    if (!impl_->OpenRender(options, &result, &opening)) {
        return result;
    }
    if (input.depth() == Depth::k32) {
        result.message = "the legacy render command has no 32-bit float form";
        return result;
    }
    faults::Account account;
    std::optional<faults::Scope> counting(std::in_place, account);
    World output = impl_->FilledOutput(input, options);
    const PF_LRect extent =
        IntersectLRect(options.request.value_or(input.bounds()), input.bounds());
    output.SetExtentHint(extent);

    CommandContext ctx;
    impl_->MakeRenderContext(ctx, PF_Cmd_RENDER, input, opening);
    ctx.in_data.extent_hint = extent;
    ctx.host_input = input.get();
    ctx.host_output = output.get();
    ctx.finish_rows = options.finish_rows;
    ctx.output_world = &output;
    StartMaking(ctx, options.make_rows, input);

    const Project &project = impl_->project;
    const double seconds =
        static_cast<double>(opening.time) / static_cast<double>(project.time_scale());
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
            defs[i].host_reserved = HandleOf<void *>(token);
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
    result.output_finished = EndFinishing(ctx);
    result.input_made = EndMaking(ctx);
    result.output = std::move(output);
    counting.reset();
    result.faults = account.faults.load(std::memory_order_relaxed);
    return result;
}

}  // namespace pfhost
