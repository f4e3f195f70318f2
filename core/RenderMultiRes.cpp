#include "RenderMultiRes.h"

#include "AEGP_SuiteHandler.h"

namespace {

const PF_Iterate8Suite1 *IterateSuite(AEGP_SuiteHandler &suites, const PF_Pixel *) {
    return suites.Iterate8Suite1();
}
const PF_iterate16Suite1 *IterateSuite(AEGP_SuiteHandler &suites, const PF_Pixel16 *) {
    return suites.Iterate16Suite1();
}
const PF_iterateFloatSuite1 *IterateSuite(AEGP_SuiteHandler &suites, const PF_PixelFloat *) {
    return suites.IterateFloatSuite1();
}

}  // namespace

template <typename T>
PF_Err RenderMultiRes(PF_InData *in_data, PF_EffectWorld *input, PF_EffectWorld *output,
                      Context<T> &ctx) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    // Wraps instead of overflowing for extreme rectangles; the host gets the
    // same 32-bit difference either way.
    const A_long progress_final =
        static_cast<A_long>(static_cast<A_u_long>(output->extent_hint.bottom) -
                            static_cast<A_u_long>(output->extent_hint.top));

    PF_Err err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    if (err != PF_Err_NONE) {
        return err;
    }
    ctx.input = input;
    ctx.output = output;

    const auto *iterate = IterateSuite(suites, static_cast<const T *>(nullptr));
    ctx.Prepare();
    // Chosen once for the render from what Prepare() found, so that a pixel
    // tests nothing that is the same for every pixel.
    err = iterate->iterate(in_data, 0, progress_final, input, &output->extent_hint, &ctx,
                           PixelFunctionFor(ctx), output);
    return err;
}

template PF_Err RenderMultiRes<PF_Pixel>(PF_InData *, PF_EffectWorld *, PF_EffectWorld *,
                                         Context<PF_Pixel> &);
template PF_Err RenderMultiRes<PF_Pixel16>(PF_InData *, PF_EffectWorld *, PF_EffectWorld *,
                                           Context<PF_Pixel16> &);
template PF_Err RenderMultiRes<PF_PixelFloat>(PF_InData *, PF_EffectWorld *, PF_EffectWorld *,
                                              Context<PF_PixelFloat> &);
