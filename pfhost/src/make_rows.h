// The caller's making of a render's input (RenderOptions::make_rows): the
// input world kept inaccessible through the render, made whole by whatever
// touches it first, while the iterate that reads the whole input makes each
// slice's rows into a band of its own.
#ifndef PFHOST_SRC_MAKE_ROWS_H
#define PFHOST_SRC_MAKE_ROWS_H

#include "host_impl.h"

namespace pfhost {

// Before the render command: leaves the input to be made by the iterate, its
// world guarded; where it cannot be guarded, makes it into the world now, on
// the pool. Nothing without `make`.
void StartMaking(CommandContext &ctx, const MakeRows *make, const World &input);

// Whether an iterate from `src` onto `dst` over `area` reads the input from
// bands it makes itself: one from the render's input onto another world of
// its size, over the whole of it, with the input still to be made.
bool MakesBands(const CommandContext &ctx, const PF_EffectWorld *src, const PF_EffectWorld &dst,
                const PF_LRect &area);

// Makes the input into its world now, on the pool, if it is still to be made:
// for the host's own code about to read or write the world. Never throws.
void MakeInputNow(CommandContext &ctx) noexcept;

// Whether `world` is the render's input with rows still to be made.
bool InputToMake(const CommandContext &ctx, const PF_EffectWorld &world);

// At the render's end: the guard released; true when the input world holds
// the input.
bool EndMaking(CommandContext &ctx) noexcept;

}  // namespace pfhost

#endif
