// The floor of a frame under this protocol: an effect that does everything
// Solvane's smart render does with the host (the same 101 parameters declared,
// checked out, their colours converted and checked in; copy; one iterate over
// the extent hint) but whose pixel function only copies the pixel. Whatever a
// frame costs above this is the keep rule's.
#include <PF_Host.h>

#include <cstring>

#include "AEGP_SuiteHandler.h"
#include "PF_Rect.h"
#include "SolvaneParams.h"
#include "SolvaneVersion.h"

namespace {

// Handed by CopyAndIterate to the host's iterate, which calls it for each pixel of the area, with
// T matching the render's bit depth. It needs neither position nor refcon, so a null refcon is
// enough.
template <typename T>
PF_Err CopyPixel(void * /*refcon*/, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    *out = *in;
    return PF_Err_NONE;
}

// Asks for the input layer over the same rectangle the host wants as output, since no output pixel
// depends on its neighbours. The checkout id 0 given here is the one SmartRender later passes to
// checkout_layer_pixels, so the two must stay equal.
PF_Err SmartPreRender(PF_InData *in_data, PF_PreRenderExtra *extra) {
    PF_RenderRequest req = extra->input->output_request;
    // Zeroed first because both unions below run even when the checkout fails; they then read
    // empty rectangles, not indeterminate ones.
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
    // Progress runs from 0 to the number of rows in the extent hint: top 10 and bottom 110 give
    // 100. Only that area is iterated; output pixels outside it keep what the earlier whole-frame
    // copy put there.
    return suite->iterate(in_data, 0, output->extent_hint.bottom - output->extent_hint.top, input,
                          &output->extent_hint, nullptr, CopyPixel<T>, output);
}

// Solvane's parameters: the slider and the colour slots, under the same ids.
PF_Err ParamsSetup(PF_InData *in_data, PF_OutData *out_data) {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.param_type = PF_Param_SLIDER;
    std::strcpy(def.name, "Enabled Color Num");
    // The minimums stay at 0 from the memset, so the slider runs from 0 to MAX_COLOR_NUM.
    def.u.sd.valid_max = def.u.sd.slider_max = MAX_COLOR_NUM;
    def.u.sd.value = def.u.sd.dephault = 1;
    def.id = PARAM_ENABLED_COLOR_NUM;
    PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    for (A_long k = 0; k < MAX_COLOR_NUM && err == PF_Err_NONE; ++k) {
        // The record is reused, and its union still holds the slider's fields or the previous
        // colour's, so it is cleared before each declaration.
        std::memset(&def, 0, sizeof def);
        def.param_type = PF_Param_COLOR;
        std::strcpy(def.name, "Color");
        // Alpha comes first in PF_Pixel, so this default is opaque black.
        def.u.cd.value = def.u.cd.dephault = PF_Pixel{255, 0, 0, 0};
        // ReadParams uses these same constants as parameter indices, so the ids must follow the
        // order of declaration: slider first, then the colours without gaps.
        def.id = PARAM_COLOR_BASE + k;
        err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    }
    out_data->num_params = PARAM_NUM_PARAMS;
    return err;
}

// What Solvane asks of the host before its pixels: the slider and every colour
// checked out, each colour converted to float, all checked in again.
PF_Err ReadParams(PF_InData *in_data) {
    PF_ParamDef slider;
    PF_ParamDef colors[MAX_COLOR_NUM];
    // Every record is checked in at the end, including those a failed checkout loop never reached,
    // so all start as zeroes.
    std::memset(&slider, 0, sizeof slider);
    std::memset(colors, 0, sizeof colors);
    auto checkout = [in_data](PF_ParamIndex index, PF_ParamDef *record) {
        return in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                             in_data->time_step, in_data->time_scale, record);
    };
    PF_Err err = checkout(PARAM_ENABLED_COLOR_NUM, &slider);
    for (A_long k = 0; k < MAX_COLOR_NUM && err == PF_Err_NONE; ++k) {
        err = checkout(PARAM_COLOR_BASE + k, &colors[k]);
    }
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    PF_PixelFloat converted[MAX_COLOR_NUM];
    for (A_long k = 0; k < MAX_COLOR_NUM && err == PF_Err_NONE; ++k) {
        err = suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(
            in_data->effect_ref, &colors[k], &converted[k]);
    }
    PF_Err checkin = in_data->inter.checkin_param(in_data->effect_ref, &slider);
    for (PF_ParamDef &c : colors) {
        const PF_Err e = in_data->inter.checkin_param(in_data->effect_ref, &c);
        // Keeps the first check-in error while still checking in the remaining slots. The final
        // return puts a checkout or conversion error ahead of it.
        checkin = checkin != PF_Err_NONE ? checkin : e;
    }
    return err != PF_Err_NONE ? err : checkin;
}

// Checks out input and output, reads the parameters, copies the whole frame, then iterates over
// it. Each step runs only if those before it succeeded, so a failure leaves no pixel function
// called.
PF_Err SmartRender(PF_InData *in_data, PF_SmartRenderExtra *extra) {
    PF_EffectWorld *input = nullptr;
    PF_EffectWorld *output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (!err) {
        err = extra->cb->checkout_output(in_data->effect_ref, &output);
    }
    if (!err) {
        err = ReadParams(in_data);
    }
    if (!err) {
        // Null rectangles mean the whole of both worlds.
        err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    }
    if (err) {
        return err;
    }
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    // The suite and the pixel type must change together, as the suite's iterate expects a callback
    // for its own pixel layout. At any other depth the copy above is the entire render.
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

// C linkage and default visibility keep the name unmangled and exported, so a host can look it up
// in the loaded module.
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
                return ParamsSetup(in_data, out_data);
            case PF_Cmd_SMART_PRE_RENDER:
                return SmartPreRender(in_data, static_cast<PF_PreRenderExtra *>(extra));
            case PF_Cmd_SMART_RENDER:
                return SmartRender(in_data, static_cast<PF_SmartRenderExtra *>(extra));
            // Commands not handled here report success, leaving out_data untouched.
            default:
                return PF_Err_NONE;
        }
    } catch (...) {
        // The suite accessors throw when a suite can't be acquired. An exception must not cross
        // the C boundary into the host, so it becomes an error code.
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
