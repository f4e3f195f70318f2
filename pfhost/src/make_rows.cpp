/*
 * Puts off making a render's input rows until something needs them, by arming a guard over the
 * world's pages, or makes them on the pool at once when no guard can be had. The state lives in
 * the CommandContext: StartMaking sets make_rows and input_guard, a fault or MakeInputNow makes
 * the rows, and EndMaking releases whatever is left. A negative input_guard means that no guard is
 * held, and the queries here then answer false.
 */
#include "make_rows.h"

#include "output_guard.h"
#include "rows.h"
#include "world_checks.h"

namespace pfhost {

namespace {

// A fault on the guarded input: every row, in the handler, into the world's
// bytes or into pages that are to take their place.
void MakeAll(void *context, void *into) {
    const auto &ctx = *static_cast<const CommandContext *>(context);
    const PF_EffectWorld &input = *ctx.host_input;
    // One range from 0 to height on the faulting thread, not the pool: a guard's fill may not
    // allocate or lock.
    ctx.make_rows->make(into, static_cast<std::size_t>(input.rowbytes), 0, input.height);
}

std::size_t WorldBytes(const World &w) {
    return static_cast<std::size_t>(w.rowbytes()) * static_cast<std::size_t>(w.height());
}

// Every row into the world, on the pool.
void MakeOnPool(CommandContext &ctx, const MakeRows &make, const PF_EffectWorld &input) noexcept {
    RunRowSlices(*ctx.host->pool, input.height, IterateRowsPerSlice(input.width, input.height),
                 [&](std::size_t, std::int64_t y0, std::int64_t y1) {
                     make.make(RowOf<char>(&input, static_cast<A_long>(y0)),
                               static_cast<std::size_t>(input.rowbytes), static_cast<A_long>(y0),
                               static_cast<A_long>(y1));
                 });
}

}  // namespace

void StartMaking(CommandContext &ctx, const MakeRows *make, const World &input) {
    if (make == nullptr || input.width() <= 0 || input.height() <= 0) return;
    // Set before Arm, because a fault can run MakeAll as soon as the pages are shut, and MakeAll
    // reads make_rows and host_input through ctx.
    ctx.make_rows = make;
    if (guard::Available() &&
        guard::Guardable(input.get()->data, WorldBytes(input), input.capacity())) {
        guard::Work work;
        work.fill = MakeAll;
        // The guard keeps this address, so ctx must stay in place until the guard is claimed.
        work.arg = &ctx;
        ctx.input_guard = guard::Arm(input.get()->data, WorldBytes(input), work);
        if (ctx.input_guard >= 0) return;
    }
    MakeOnPool(ctx, *make, *input.get());
    ctx.make_rows = nullptr;
    ctx.input_made = true;
}

void MakeInputNow(CommandContext &ctx) noexcept {
    if (ctx.make_rows == nullptr || ctx.input_guard < 0) return;
    // False: a fault made it already.
    const bool mine = guard::Claim(ctx.input_guard);
    ctx.input_guard = -1;
    // Claim has opened the pages by now, so the pool's writes do not fault.
    if (mine) MakeOnPool(ctx, *ctx.make_rows, *ctx.host_input);
    ctx.make_rows = nullptr;
    ctx.input_made = true;
}

bool InputToMake(const CommandContext &ctx, const PF_EffectWorld &world) {
    return ctx.input_guard >= 0 && ctx.host_input != nullptr && SameWorld(world, *ctx.host_input);
}

bool MakesBands(const CommandContext &ctx, const PF_EffectWorld *src, const PF_EffectWorld &dst,
                const PF_LRect &area) {
    return ctx.make_rows != nullptr && ctx.input_guard >= 0 && src != nullptr &&
           ctx.host_input != nullptr && SameWorld(*src, *ctx.host_input) && dst.data != src->data &&
           dst.width == src->width && dst.height == src->height && IsWhole(area, *src);
}

bool EndMaking(CommandContext &ctx) noexcept {
    if (ctx.input_guard >= 0) {
        // Still armed: nothing touched the input, which is as it was.
        ctx.input_made = !guard::Claim(ctx.input_guard);
        ctx.input_guard = -1;
    }
    ctx.make_rows = nullptr;
    return ctx.input_made;
}

}  // namespace pfhost
