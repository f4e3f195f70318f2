/*
 * Carries out the clear and the copy of a render's output that were left pending. Either a flush
 * here or a fault on the guarded output does the work, and ClaimGuard settles which, so it is done
 * once. The clear has to go before the copy, since the other order would wipe the copied pixels.
 */
#include "deferred_copy.h"

#include <cstring>

#include "make_rows.h"
#include "output_guard.h"
#include "rows.h"

namespace pfhost {

void CopyPendingRows(const PendingCopy &copy, std::int64_t y0, std::int64_t y1) {
    Depth depth{};
    DepthOfWorld(copy.dst, &depth);
    const std::size_t bytes = static_cast<std::size_t>(copy.dst.width) * PixelSize(depth);
    CopyRows(RowWindow{&copy.src}, RowWindow{&copy.dst}, bytes, y0, y1);
}

bool ClaimGuard(CommandContext &ctx) noexcept {
    if (ctx.guard < 0) {
        return true;
    }
    const bool mine = guard::Claim(ctx.guard);
    ctx.guard = -1;
    return mine;
}

void FlushClear(CommandContext &ctx) noexcept {
    if (!ctx.pending_clear.empty()) {
        if (ClaimGuard(ctx)) {
            std::memset(ctx.pending_clear.data(), 0, ctx.pending_clear.size());
        }
        ctx.pending_clear = {};
    }
}

void FlushCopy(CommandContext &ctx) noexcept {
    if (!ctx.pending.active) {
        return;
    }
    ctx.pending.active = false;
    if (!ClaimGuard(ctx)) {
        return;  // the module touched the output first, and the fault copied
    }
    // Only the active flag was lowered above; both worlds stay readable in ctx.pending while the
    // slices run.
    const PendingCopy &copy = ctx.pending;
    if (InputToMake(ctx, copy.src)) MakeInputNow(ctx);
    RunRowSlices(
        *ctx.host->pool, copy.dst.height,
        CopyRowsPerSlice(static_cast<std::size_t>(copy.dst.rowbytes)),
        [&copy](std::size_t, std::int64_t y0, std::int64_t y1) { CopyPendingRows(copy, y0, y1); });
}

void FlushPendingCopy(CommandContext &ctx) noexcept {
    FlushClear(ctx);
    FlushCopy(ctx);
}

}  // namespace pfhost
