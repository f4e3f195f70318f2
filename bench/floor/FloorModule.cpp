// The floor of a frame under this protocol: an effect that does everything
// Solvane's smart render does with the host (checkouts, copy, one iterate over
// the extent hint) but whose pixel function only copies the pixel. Whatever a
// frame costs above this is the keep rule's.
#include <PF_Host.h>

#include "AEGP_SuiteHandler.h"
#include "PF_Rect.h"
#include "SolvaneVersion.h"

namespace {

template <typename T>
PF_Err CopyPixel(void * /*refcon*/, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    *out = *in;
    return PF_Err_NONE;
}

PF_Err SmartPreRender(PF_InData *in_data, PF_PreRenderExtra *extra) {
    PF_RenderRequest req = extra->input->output_request;
    PF_CheckoutResult in_result{};
    const PF_Err err =
        extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &req, in_data->current_time,
                                  in_data->time_step, in_data->time_scale, &in_result);
    UnionLRect(&in_result.result_rect, &extra->output->result_rect);
    UnionLRect(&in_result.max_result_rect, &extra->output->max_result_rect);
    return err;
}

template <typename Suite, typename T>
PF_Err CopyAndIterate(PF_InData *in_data, PF_EffectWorld *input, PF_EffectWorld *output,
                      const Suite *suite) {
    return suite->iterate(in_data, 0, output->extent_hint.bottom - output->extent_hint.top, input,
                          &output->extent_hint, nullptr, CopyPixel<T>, output);
}

PF_Err SmartRender(PF_InData *in_data, PF_SmartRenderExtra *extra) {
    PF_EffectWorld *input = nullptr;
    PF_EffectWorld *output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (!err) {
        err = extra->cb->checkout_output(in_data->effect_ref, &output);
    }
    if (!err) {
        err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    }
    if (err) {
        return err;
    }
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    switch (extra->input->bitdepth) {
        case 8:
            return CopyAndIterate<PF_Iterate8Suite1, PF_Pixel>(in_data, input, output,
                                                               suites.Iterate8Suite1());
        case 16:
            return CopyAndIterate<PF_iterate16Suite1, PF_Pixel16>(in_data, input, output,
                                                                  suites.Iterate16Suite1());
        case 32:
            return CopyAndIterate<PF_iterateFloatSuite1, PF_PixelFloat>(
                in_data, input, output, suites.IterateFloatSuite1());
        default:
            return PF_Err_NONE;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err entryPointFunc(
    PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef * /*params*/[],
    PF_LayerDef * /*output*/, void *extra) {
    try {
        switch (cmd) {
            case PF_Cmd_GLOBAL_SETUP:
                out_data->my_version = SOLVANE_VERSION;
                out_data->out_flags = SOLVANE_OUT_FLAGS;
                out_data->out_flags2 = SOLVANE_OUT_FLAGS2;
                return PF_Err_NONE;
            case PF_Cmd_PARAMS_SETUP:
                out_data->num_params = 1;  // the input layer only
                return PF_Err_NONE;
            case PF_Cmd_SMART_PRE_RENDER:
                return SmartPreRender(in_data, static_cast<PF_PreRenderExtra *>(extra));
            case PF_Cmd_SMART_RENDER:
                return SmartRender(in_data, static_cast<PF_SmartRenderExtra *>(extra));
            default:
                return PF_Err_NONE;
        }
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
