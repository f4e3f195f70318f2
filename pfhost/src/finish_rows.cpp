#include "finish_rows.h"

#include "output_guard.h"
#include "rows.h"
#include "world_checks.h"

namespace pfhost {

namespace {

// Turns back rows [y0, y1) of slices whose flag is set, on the pool (every
// slice when `finished` is null).
void UnfinishOnPool(CommandContext &ctx, const std::vector<std::uint8_t> *finished,
                    std::int64_t rows_per_slice) noexcept {
    struct Job {
        const FinishRows *work;
        World *output;
        const std::vector<std::uint8_t> *finished;
        std::int64_t rows_per_slice;
        std::int64_t height;
        static void Slice(std::size_t slice, void *context) {
            const auto &job = *static_cast<const Job *>(context);
            if (job.finished != nullptr && (*job.finished)[slice] == 0) return;
            const SliceRows rows = RowsOfSlice(slice, job.rows_per_slice, job.height);
            try {
                job.work->unfinish(*job.output, static_cast<A_long>(rows.y0),
                                   static_cast<A_long>(rows.y1));
            } catch (...) {  // it must not throw; nothing better to do if it does
            }
        }
    } job{ctx.finish_rows, ctx.output_world, finished, rows_per_slice, ctx.output_world->height()};
    const std::size_t slices = SliceCount(job.height, rows_per_slice);
    try {
        ctx.host->pool->Run(slices, &Job::Slice, &job);
    } catch (...) {
        // The pool could not take the job (before any slice ran): here.
        for (std::size_t s = 0; s < slices; ++s) Job::Slice(s, &job);
    }
}

// A fault on the guarded output: every row back, in the fault handler.
void UnfinishAll(void *context) {
    auto &ctx = *static_cast<CommandContext *>(context);
    ctx.finish_rows->unfinish(*ctx.output_world, 0, ctx.output_world->height());
}

std::size_t OutputBytes(const World &output) {
    return static_cast<std::size_t>(output.rowbytes()) * static_cast<std::size_t>(output.height());
}

}  // namespace

bool StartFinishing(CommandContext &ctx, const PF_EffectWorld *src, const PF_EffectWorld &dst,
                    const PF_LRect &area) {
    if (ctx.finish_rows == nullptr || ctx.output_world == nullptr || ctx.finish_tried ||
        ctx.host_output == nullptr || !SameWorld(dst, *ctx.host_output) || src == nullptr ||
        SameWorld(*src, dst) || src->data == dst.data) {
        return false;
    }
    const PF_LRect whole = Bounds(dst);
    if (area.left != whole.left || area.top != whole.top || area.right != whole.right ||
        area.bottom != whole.bottom) {
        return false;
    }
    ctx.finish_tried = true;
    World &output = *ctx.output_world;
    return guard::Available() && output.get()->data == dst.data &&
           guard::Guardable(dst.data, OutputBytes(output), output.capacity());
}

void SettleFinished(CommandContext &ctx, const std::vector<std::uint8_t> &finished,
                    std::int64_t rows_per_slice) noexcept {
    bool all = true;
    for (const std::uint8_t f : finished) all = all && f != 0;
    if (all) {
        guard::Work work;
        work.run = UnfinishAll;
        work.arg = &ctx;
        ctx.finish_guard =
            guard::Arm(ctx.output_world->get()->data, OutputBytes(*ctx.output_world), work);
        if (ctx.finish_guard >= 0) return;
    }
    UnfinishOnPool(ctx, &finished, rows_per_slice);
}

void UnfinishOutput(CommandContext &ctx) noexcept {
    if (ctx.finish_guard < 0) return;
    const bool mine = guard::Claim(ctx.finish_guard);
    ctx.finish_guard = -1;
    if (mine) {
        const World &output = *ctx.output_world;
        UnfinishOnPool(ctx, nullptr, IterateRowsPerSlice(output.width(), output.height()));
    }
}

bool EndFinishing(CommandContext &ctx) noexcept {
    if (ctx.finish_guard < 0) return false;
    const bool still = guard::Claim(ctx.finish_guard);
    ctx.finish_guard = -1;
    return still;
}

}  // namespace pfhost
