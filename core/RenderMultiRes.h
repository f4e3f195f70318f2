// The render pass: the host copies the source onto the destination, then the
// keep rule runs over the destination's extent hint.
#ifndef SOLVANE_RENDER_MULTI_RES_H
#define SOLVANE_RENDER_MULTI_RES_H

#include "KeepRule.h"
#include "PF_Host.h"

// Returns 0 or the first host error. A missing iterate suite throws the
// missing-suite exception after the copy.
template <typename T>
PF_Err RenderMultiRes(PF_InData *in_data, PF_EffectWorld *input, PF_EffectWorld *output,
                      Context<T> &ctx);

extern template PF_Err RenderMultiRes<PF_Pixel>(PF_InData *, PF_EffectWorld *, PF_EffectWorld *,
                                                Context<PF_Pixel> &);
extern template PF_Err RenderMultiRes<PF_Pixel16>(PF_InData *, PF_EffectWorld *, PF_EffectWorld *,
                                                  Context<PF_Pixel16> &);
extern template PF_Err RenderMultiRes<PF_PixelFloat>(PF_InData *, PF_EffectWorld *,
                                                     PF_EffectWorld *, Context<PF_PixelFloat> &);

#endif
