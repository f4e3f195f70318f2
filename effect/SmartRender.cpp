// Smart pre-render, smart render and the legacy render command.
#include <cstring>

#include "AEGP_SuiteHandler.h"
#include "PF_Rect.h"
#include "RenderMultiRes.h"
#include "Solvane.h"
#include "SolvaneParams.h"

namespace {

// The slider and colour records of one smart render. All 101 are checked in
// exactly once: by CheckinAll on the regular path, or by the destructor when an
// exception (a missing colour suite) leaves the set-up, so that the host never
// keeps a checked-out parameter.
class CheckedOutParams {
public:
    explicit CheckedOutParams(PF_InData *in_data) : in_data_(in_data) {
        std::memset(&slider, 0, sizeof slider);
        std::memset(colors, 0, sizeof colors);
    }
    ~CheckedOutParams() {
        if (!checked_in_) {
            CheckinAll();
        }
    }
    CheckedOutParams(const CheckedOutParams &) = delete;
    CheckedOutParams &operator=(const CheckedOutParams &) = delete;

    PF_Err Checkout(PF_ParamIndex index, PF_ParamDef *record) const {
        return in_data_->inter.checkout_param(in_data_->effect_ref, index, in_data_->current_time,
                                              in_data_->time_step, in_data_->time_scale, record);
    }

    // Slider first, then the colours in slot order; also records whose
    // checkout was skipped (they are still cleared). Returns the first error.
    PF_Err CheckinAll() {
        checked_in_ = true;
        PF_Err err = in_data_->inter.checkin_param(in_data_->effect_ref, &slider);
        for (PF_ParamDef &color : colors) {
            const PF_Err checkin_err = in_data_->inter.checkin_param(in_data_->effect_ref, &color);
            if (err == PF_Err_NONE) {
                err = checkin_err;
            }
        }
        return err;
    }

    PF_ParamDef slider;
    PF_ParamDef colors[MAX_COLOR_NUM];

private:
    PF_InData *in_data_;
    bool checked_in_ = false;
};

template <typename T>
PF_Err SetupSmartContext(PF_InData *in_data, PF_EffectWorld *output, Context<T> &ctx) {
    ctx.in_data = in_data;
    ctx.output = output;

    CheckedOutParams records(in_data);
    PF_Err err = records.Checkout(PARAM_ENABLED_COLOR_NUM, &records.slider);
    for (A_long k = 0; k < MAX_COLOR_NUM && err == PF_Err_NONE; ++k) {
        err = records.Checkout(PARAM_COLOR_BASE + k, &records.colors[k]);
    }
    ctx.colorNum = records.slider.u.sd.value;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    for (A_long k = 0; k < MAX_COLOR_NUM && err == PF_Err_NONE; ++k) {
        err = suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(
            ctx.in_data->effect_ref, &records.colors[k], &ctx.colors[k]);
    }

    const PF_Err checkin_err = records.CheckinAll();
    if (err == PF_Err_NONE) {
        err = checkin_err;
    }
    return err;
}

template <typename T>
PF_Err SmartRenderDepth(PF_InData *in_data, PF_EffectWorld *input, PF_EffectWorld *output,
                        PF_Err err) {
    Context<T> ctx;
    if (err == PF_Err_NONE) {
        err = SetupSmartContext(in_data, output, ctx);
    }
    // A host that reports success must also hand over both worlds.
    if (err == PF_Err_NONE && (input == nullptr || output == nullptr)) {
        err = PF_Err_BAD_CALLBACK_PARAM;
    }
    if (err == PF_Err_NONE) {
        err = RenderMultiRes<T>(in_data, input, output, ctx);
    }
    return err;
}

template <typename T>
PF_Err SetupRenderContext(PF_InData *in_data, PF_ParamDef *params[], PF_LayerDef *output,
                          Context<T> &ctx) {
    ctx.in_data = in_data;
    if (params[PARAM_INPUT] == nullptr || params[PARAM_ENABLED_COLOR_NUM] == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    ctx.input = &params[PARAM_INPUT]->u.ld;
    ctx.output = output;
    ctx.colorNum = params[PARAM_ENABLED_COLOR_NUM]->u.sd.value;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    PF_Err err = PF_Err_NONE;
    for (A_long k = 0; k < MAX_COLOR_NUM && err == PF_Err_NONE; ++k) {
        const PF_ParamDef *color = params[PARAM_COLOR_BASE + k];
        if (color == nullptr) {
            err = PF_Err_BAD_CALLBACK_PARAM;
        } else {
            err = suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(
                in_data->effect_ref, color, &ctx.colors[k]);
        }
    }
    return err;
}

template <typename T>
PF_Err LegacyRender(PF_InData *in_data, PF_ParamDef *params[], PF_LayerDef *output) {
    Context<T> ctx;
    PF_Err err = SetupRenderContext(in_data, params, output, ctx);
    if (err == PF_Err_NONE) {
        err = RenderMultiRes<T>(in_data, &params[PARAM_INPUT]->u.ld, output, ctx);
    }
    return err;
}

}  // namespace

PF_Err SmartPreRender(PF_InData *in_data, PF_PreRenderExtra *extra) {
    PF_RenderRequest request = extra->input->output_request;
    // Cleared, so the unions below read defined values even when the checkout
    // fails without filling it.
    PF_CheckoutResult checkout;
    std::memset(&checkout, 0, sizeof checkout);

    const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT, 0, &request,
                                                 in_data->current_time, in_data->time_step,
                                                 in_data->time_scale, &checkout);
    UnionLRect(&checkout.result_rect, &extra->output->result_rect);
    UnionLRect(&checkout.max_result_rect, &extra->output->max_result_rect);
    return err;
}

PF_Err SmartRender(PF_InData *in_data, PF_SmartRenderExtra *extra) {
    const A_short bitdepth = extra->input->bitdepth;
    PF_EffectWorld *input = nullptr;
    PF_EffectWorld *output = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, 0, &input);
    if (err == PF_Err_NONE) {
        err = extra->cb->checkout_output(in_data->effect_ref, &output);
    }

    switch (bitdepth) {
        case 8:
            return SmartRenderDepth<PF_Pixel>(in_data, input, output, err);
        case 16:
            return SmartRenderDepth<PF_Pixel16>(in_data, input, output, err);
        case 32:
            return SmartRenderDepth<PF_PixelFloat>(in_data, input, output, err);
        default:
            // A depth without a pixel type cannot be rendered; answering success would
            // leave the host with an output that was never written. The output stays
            // untouched and the first checkout failure, if any, is still the result.
            return err != PF_Err_NONE ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
}

PF_Err Render(PF_InData *in_data, PF_ParamDef *params[], PF_LayerDef *output) {
    if ((output->world_flags & PF_WorldFlag_DEEP) != 0) {
        return LegacyRender<PF_Pixel16>(in_data, params, output);
    }
    return LegacyRender<PF_Pixel>(in_data, params, output);
}
