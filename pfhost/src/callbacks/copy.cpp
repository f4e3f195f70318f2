// The copy callback, and the util callbacks table it is handed out in.
#include <algorithm>

#include "../call.h"
#include "../deferred_copy.h"
#include "../finish_rows.h"
#include "../make_rows.h"
#include "../output_guard.h"
#include "../rows.h"
#include "../suites/suites.h"
#include "../world_checks.h"
#include "PF_Rect.h"
#include "callbacks.h"

namespace pfhost {

namespace {

// Rows of one copy, handed out in slices.
struct CopyJob {
    RowWindow from;
    RowWindow to;
    std::size_t row_bytes = 0;
    std::int64_t rows_per_slice = 1;
    std::int64_t height = 0;

    static void Slice(std::size_t slice, void *context) {
        const auto &job = *static_cast<const CopyJob *>(context);
        const SliceRows rows = RowsOfSlice(slice, job.rows_per_slice, job.height);
        CopyRows(job.from, job.to, job.row_bytes, rows.y0, rows.y1);
    }
};

// Leaves the render's whole copy of its input onto its output pending, its
// output's pages guarded where the host guards them; false when it must be
// done now (no guard to be had where one is required).
bool DeferWholeCopy(const HostOptions &options, CommandContext &ctx, const PF_EffectWorld &src,
                    const PF_EffectWorld &dst, bool whole) {
    guard::Work work;
    work.copy = PendingCopy{true, src, dst};
    const std::size_t bytes =
        static_cast<std::size_t>(dst.rowbytes) * static_cast<std::size_t>(dst.height);
    // A guarded clear turns into the guarded copy without opening the pages.
    if (whole && ctx.guard >= 0 && !ctx.pending_clear.empty()) {
        if (guard::Retarget(ctx.guard, work)) {
            ctx.pending_clear = {};
            ctx.pending = work.copy;
            return true;
        }
        ctx.guard = -1;  // the module wrote first, and the fault cleared
        ctx.pending_clear = {};
    }
    if (whole && ctx.guard < 0) {
        ctx.pending_clear = {};
    }
    FlushClear(ctx);
    const bool guardable =
        guard::Available() && guard::Guardable(dst.data, bytes, ctx.host_output_capacity);
    if (guardable) {
        ctx.guard = guard::Arm(dst.data, bytes, work);
    }
    if (ctx.guard < 0 && options.guard_deferred_copy) {
        return false;
    }
    ctx.pending = work.copy;
    return true;
}

PF_Err Copy(PF_ProgPtr effect_ref, PF_EffectWorld *src, PF_EffectWorld *dst, PF_Rect *src_r,
            PF_Rect *dst_r) {
    Call call(op::kCopy);
    FlushCopyFor(call);
    if (src_r != nullptr) {
        call.record().rect = *src_r;
    }
    Depth src_depth{};
    Depth dst_depth{};
    if (!call.Owns(effect_ref) || !ValidWorld(src, &src_depth) || !ValidWorld(dst, &dst_depth) ||
        src_depth != dst_depth) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    PF_LRect from{};
    PF_LRect to{};
    if (src_r == nullptr && dst_r == nullptr) {
        from = to =
            PF_LRect{0, 0, std::min(src->width, dst->width), std::min(src->height, dst->height)};
    } else {
        from = src_r != nullptr ? *src_r : *dst_r;
        to = dst_r != nullptr ? *dst_r : *src_r;
    }
    if (IsEmptyRect(&from) && IsEmptyRect(&to)) {
        return call.Done(PF_Err{PF_Err_NONE});
    }
    CommandContext &ctx = call.ctx();
    // A copy from or onto a finished output finds it as the module left it.
    if (ctx.finish_guard >= 0 &&
        (SameWorld(*src, *ctx.host_output) || SameWorld(*dst, *ctx.host_output))) {
        UnfinishOutput(ctx);
    }
    // The render's input copied whole onto its output: left for the iterate
    // that normally follows, which copies each band just before it visits it.
    if (call.host().options.defer_render_copy && src_r == nullptr && dst_r == nullptr &&
        ctx.host_input != nullptr && ctx.host_output != nullptr &&
        SameWorld(*src, *ctx.host_input) && SameWorld(*dst, *ctx.host_output) &&
        src->data != dst->data && src->width == dst->width && src->height == dst->height) {
        // Rows without padding: the copy writes every byte the clear would,
        // so the clear is dropped. Padded rows are cleared now.
        const bool whole = static_cast<std::size_t>(dst->rowbytes) ==
                           static_cast<std::size_t>(dst->width) * PixelSize(dst_depth);
        if (DeferWholeCopy(call.host().options, ctx, *src, *dst, whole)) {
            return call.Done(PF_Err{PF_Err_NONE});
        }
    }
    // Scaling is not offered: both rectangles must have the same size.
    const std::int64_t width = std::int64_t{from.right} - from.left;
    const std::int64_t height = std::int64_t{from.bottom} - from.top;
    if (IsEmptyRect(&from) || width != std::int64_t{to.right} - to.left ||
        height != std::int64_t{to.bottom} - to.top || !LRectWithin(from, Bounds(*src)) ||
        !LRectWithin(to, Bounds(*dst))) {
        return call.Bad();
    }
    FlushClear(ctx);
    if (InputToMake(ctx, *src) || InputToMake(ctx, *dst)) MakeInputNow(ctx);
    const std::size_t pixel = PixelSize(src_depth);
    CopyJob job;
    job.from = RowWindow{src, from.top, static_cast<std::size_t>(from.left) * pixel};
    job.to = RowWindow{dst, to.top, static_cast<std::size_t>(to.left) * pixel};
    job.row_bytes = static_cast<std::size_t>(width) * pixel;
    job.height = height;
    // Rows are split over the pool like an iterate; overlapping worlds (the
    // same buffer) are copied in order on this thread, as memmove must.
    const bool overlap = src->data == dst->data;
    job.rows_per_slice = overlap ? height : CopyRowsPerSlice(job.row_bytes);
    call.host().pool->Run(SliceCount(height, job.rows_per_slice), &CopyJob::Slice, &job);
    return call.Done(PF_Err{PF_Err_NONE});
}

}  // namespace

PF_UtilCallbacks UtilCallbacks() { return PF_UtilCallbacks{Copy, AnsiCallbacks()}; }

}  // namespace pfhost
