// A render's whole-world copy of its input onto its output, left for the
// iterate that follows (HostOptions::defer_render_copy), and the new output's
// clear left for that copy. Whatever else could see the output first carries
// them out.
#ifndef PFHOST_SRC_DEFERRED_COPY_H
#define PFHOST_SRC_DEFERRED_COPY_H

#include <cstdint>

#include "call.h"
#include "host_impl.h"

namespace pfhost {

// Rows [y0, y1) of a pending copy, full width; the worlds are distinct.
void CopyPendingRows(const PendingCopy &copy, std::int64_t y0, std::int64_t y1);

// Takes back the work of the command's guard, if any: true when the caller
// must still do it, false when a fault on the output already did.
bool ClaimGuard(CommandContext &ctx) noexcept;

// Carries out the command's pending clear of the output, if any.
void FlushClear(CommandContext &ctx) noexcept;
// Carries out the command's pending copy, if any, on the pool.
void FlushCopy(CommandContext &ctx) noexcept;
// Both: the clear first. Never throws.
void FlushPendingCopy(CommandContext &ctx) noexcept;

// Flushes the command's pending copy before a callback that hands out or
// reads worlds, so that it sees what an immediate copy would have left. A
// pending clear of the output stays: these callbacks do not touch its pixels.
inline void FlushCopyFor(Call &call) {
    if (call.has_context()) {
        FlushCopy(call.ctx());
    }
}

}  // namespace pfhost

#endif
