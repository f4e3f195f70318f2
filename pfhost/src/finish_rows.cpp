/*
 * Manages output rows that already carry the caller's finishing work but must not be seen in that
 * state. StartFinishing decides whether an iterate may finish them, and SettleFinished then either
 * arms a guard over the output or turns the finished slices back. An armed guard ends in one of
 * three ways: a fault runs UnfinishAll, UnfinishOutput claims it and turns the rows back on the
 * pool, or EndFinishing claims it and keeps the work.
 */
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
    World &output = *ctx.output_world;
    const FinishRows &work = *ctx.finish_rows;
    RunRowSlices(*ctx.host->pool, output.height(), rows_per_slice,
                 [&](std::size_t slice, std::int64_t y0, std::int64_t y1) {
                     if (finished != nullptr && (*finished)[slice] == 0) return;
                     work.unfinish(output, static_cast<A_long>(y0), static_cast<A_long>(y1));
                 });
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
        src->data == dst.data || !IsWhole(area, dst)) {
        return false;
    }
    // Set before the guard checks, so that a render whose output cannot be guarded is not tried
    // again by later iterates.
    ctx.finish_tried = true;
    World &output = *ctx.output_world;
    return guard::Available() && output.get()->data == dst.data &&
           guard::Guardable(dst.data, OutputBytes(output), output.capacity());
}

void SettleFinished(CommandContext &ctx, const std::vector<std::uint8_t> &finished,
                    std::int64_t rows_per_slice) noexcept {
    // An empty vector counts as all finished; a single zero flag sends the finished slices back
    // below.
    bool all = true;
    for (const std::uint8_t f : finished) all = all && f != 0;
    if (all) {
        guard::Work work;
        work.run = UnfinishAll;
        work.arg = &ctx;
        ctx.finish_guard =
            guard::Arm(ctx.output_world->get()->data, OutputBytes(*ctx.output_world), work);
        // A negative handle means that no guard was had, so the rows are turned back here instead.
        if (ctx.finish_guard >= 0) return;
    }
    UnfinishOnPool(ctx, &finished, rows_per_slice);
}

void UnfinishOutput(CommandContext &ctx) noexcept {
    if (ctx.finish_guard < 0) return;
    // The claim settles who turns the rows back: only the winner does, so that no row is
    // unfinished twice.
    const bool mine = guard::Claim(ctx.finish_guard);
    ctx.finish_guard = -1;
    if (mine) {
        const World &output = *ctx.output_world;
        UnfinishOnPool(ctx, nullptr, IterateRowsPerSlice(output.width(), output.height()));
    }
}

bool EndFinishing(CommandContext &ctx) noexcept {
    if (ctx.finish_guard < 0) return false;
    // A lost claim means the output was turned back already, hence false.
    const bool still = guard::Claim(ctx.finish_guard);
    ctx.finish_guard = -1;
    return still;
}

}  // namespace pfhost
