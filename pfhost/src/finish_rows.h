// The caller's work on a render's output rows (RenderOptions::finish_rows):
// done by the iterate that writes the whole output, slice by slice, then kept
// from being seen under a guard until the render ends; whatever would see the
// output first has every row turned back.
#ifndef PFHOST_SRC_FINISH_ROWS_H
#define PFHOST_SRC_FINISH_ROWS_H

#include <cstdint>
#include <vector>

#include "host_impl.h"

namespace pfhost {

// Whether an iterate from `src` onto `dst` over `area` finishes the output's
// rows: the render's first such iterate onto its whole output, from another
// world, where the output can be guarded. Marks the try.
bool StartFinishing(CommandContext &ctx, const PF_EffectWorld *src, const PF_EffectWorld &dst,
                    const PF_LRect &area);

// After that iterate: `finished` holds, per slice of `rows_per_slice` rows
// from row 0, whether its rows were finished (a slice whose pixel function
// failed is not). With every slice finished, the output is guarded; otherwise
// (or when no guard can be had) the finished slices are turned back now.
// Never throws.
void SettleFinished(CommandContext &ctx, const std::vector<std::uint8_t> &finished,
                    std::int64_t rows_per_slice) noexcept;

// Turns the guarded finished output back, if it is: for callbacks about to
// read or write it. Never throws.
void UnfinishOutput(CommandContext &ctx) noexcept;

// At the render's end: true when the output is still finished (its pages are
// open again), false when it is as the module left it.
bool EndFinishing(CommandContext &ctx) noexcept;

}  // namespace pfhost

#endif
