// Entry point, setup handlers and colour slot visibility.
#include "Solvane.h"

#include <cstring>

#include "AEGP_SuiteHandler.h"
#include "AE_Param.h"
#include "SolvaneParams.h"
#include "SolvaneStrings.h"
#include "SolvaneVersion.h"

namespace {

// Assigned by the host at global setup; the only state kept between commands.
AEGP_PluginID S_my_id = 0;

// Slider value to a slot count: truncation toward zero, saturated to the
// int32 range, NaN counting as 0.
A_long CountFromSlider(double value) {
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<A_long>(value);
}

// Disposes the effect handle when an exception leaves UpdateParamsUi before the
// regular dispose, so the handle does not outlive the command.
class EffectGuard {
public:
    EffectGuard(AEGP_SuiteHandler &suites, AEGP_EffectRefH effect)
        : suites_(suites), effect_(effect) {}
    ~EffectGuard() {
        if (effect_ != nullptr) {
            try {
                suites_.EffectSuite3()->AEGP_DisposeEffect(effect_);
            } catch (...) {
                // The effect suite itself is missing: nothing more can be done.
            }
        }
    }
    EffectGuard(const EffectGuard &) = delete;
    EffectGuard &operator=(const EffectGuard &) = delete;

    A_Err Dispose() {
        const AEGP_EffectRefH effect = effect_;
        effect_ = nullptr;
        return suites_.EffectSuite3()->AEGP_DisposeEffect(effect);
    }

private:
    AEGP_SuiteHandler &suites_;
    AEGP_EffectRefH effect_;
};

// A host must hand over every record a command reads; a missing one is
// reported instead of dereferenced.
bool HasRequiredArguments(A_u_long cmd, const PF_InData *in_data, const PF_OutData *out_data,
                          PF_ParamDef *const *params, const PF_LayerDef *output,
                          const void *extra) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
        case PF_Cmd_GLOBAL_SETUP:
        case PF_Cmd_PARAMS_SETUP:
            return in_data != nullptr && out_data != nullptr;
        case PF_Cmd_RENDER:
            return in_data != nullptr && params != nullptr && output != nullptr;
        case PF_Cmd_USER_CHANGED_PARAM:
        case PF_Cmd_UPDATE_PARAMS_UI:
            return in_data != nullptr;
        case PF_Cmd_SMART_PRE_RENDER: {
            const auto *pre = static_cast<const PF_PreRenderExtra *>(extra);
            return in_data != nullptr && pre != nullptr && pre->input != nullptr &&
                   pre->output != nullptr && pre->cb != nullptr;
        }
        case PF_Cmd_SMART_RENDER: {
            const auto *smart = static_cast<const PF_SmartRenderExtra *>(extra);
            return in_data != nullptr && smart != nullptr && smart->input != nullptr &&
                   smart->cb != nullptr;
        }
        default:
            return true;
    }
}

}  // namespace

PF_Err About(PF_InData *in_data, PF_OutData *out_data) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.ANSICallbacksSuite1()->sprintf(out_data->return_msg, "%s v%d.%d%d\r%s",
                                          GetStringPtr(StrID_Name), MAJOR_VERSION, MINOR_VERSION,
                                          BUG_VERSION, GetStringPtr(StrID_Description));
    return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData *in_data, PF_OutData *out_data) {
    // Without a basic suite the command fails before anything is reported.
    if (in_data->pica_basicP == nullptr) {
        MissingSuiteError();
    }
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    out_data->my_version = SOLVANE_VERSION;
    out_data->out_flags = SOLVANE_OUT_FLAGS;
    out_data->out_flags2 = SOLVANE_OUT_FLAGS2;
    // A failed registration leaves S_my_id as the host left it; the visibility
    // pass then hands the host that id, and the host answers for it.
    suites.UtilitySuite7()->AEGP_RegisterWithAEGP(nullptr, GetStringPtr(StrID_Name), &S_my_id);
    return PF_Err_NONE;
}

PF_Err ParamsSetup(PF_InData *in_data, PF_OutData *out_data) {
    PF_ParamDef def;

    std::memset(&def, 0, sizeof def);
    def.flags = PF_ParamFlag_SUPERVISE;
    def.param_type = PF_Param_SLIDER;
    in_data->utils->ansi.strcpy(def.name, GetStringPtr(StrID_EnabledColorNum_Param_Name));
    def.u.sd.valid_min = 0;
    def.u.sd.valid_max = MAX_COLOR_NUM;
    def.u.sd.slider_min = 0;
    def.u.sd.slider_max = MAX_COLOR_NUM;
    def.u.sd.value = 1;
    def.u.sd.dephault = 1;
    def.id = PARAM_ENABLED_COLOR_NUM;
    PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    if (err != PF_Err_NONE) {
        return err;
    }

    for (A_long k = 0; k < MAX_COLOR_NUM; ++k) {
        std::memset(&def, 0, sizeof def);
        def.param_type = PF_Param_COLOR;
        in_data->utils->ansi.strcpy(def.name, GetStringPtr(StrID_Color_Param_Name));
        def.u.cd.value = PF_Pixel{255, 0, 0, 0};
        def.u.cd.dephault = def.u.cd.value;
        def.id = PARAM_COLOR_BASE + k;
        err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) {
            return err;
        }
    }

    out_data->num_params = PARAM_NUM_PARAMS;
    return PF_Err_NONE;
}

PF_Err UpdateParamsUi(PF_InData *in_data, PF_OutData * /*out_data*/) {
    AEGP_SuiteHandler suites(in_data->pica_basicP);

    AEGP_LayerH layer = nullptr;
    PF_Err err = suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer);
    if (err != PF_Err_NONE || layer == nullptr) {
        return err;
    }
    // The suite that disposes the effect handle is acquired before the handle
    // exists, so a missing suite cannot leave the handle behind.
    suites.EffectSuite3();
    AEGP_EffectRefH effect = nullptr;
    err = suites.PFInterfaceSuite1()->AEGP_GetNewEffectForEffect(S_my_id, in_data->effect_ref,
                                                                 &effect);
    if (err != PF_Err_NONE || effect == nullptr) {
        return err;
    }
    EffectGuard effect_guard(suites, effect);

    A_Time time{0, 1};
    err = suites.LayerSuite11()->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &time);
    const bool have_time = err == PF_Err_NONE;

    bool have_value = false;
    double slider = 0.0;
    {
        AEGP_SuiteHandler stream_suites(in_data->pica_basicP);
        const AEGP_StreamSuite7 *streams = stream_suites.StreamSuite7();
        AEGP_StreamRefH stream = nullptr;
        const A_Err stream_err = streams->AEGP_GetNewEffectStreamByIndex(
            S_my_id, effect, PARAM_ENABLED_COLOR_NUM, &stream);
        if (stream_err == PF_Err_NONE && stream != nullptr) {
            AEGP_StreamValue2 value;
            std::memset(&value, 0, sizeof value);
            if (streams->AEGP_GetNewStreamValue(S_my_id, stream, AEGP_LTimeMode_LayerTime, &time, 0,
                                                &value) == PF_Err_NONE) {
                slider = value.val.one_d;
                have_value = true;
                streams->AEGP_DisposeStreamValue(&value);
            }
        }
        if (stream != nullptr) {
            streams->AEGP_DisposeStream(stream);
        }
    }

    // Without the layer's time or the slider's value the count is unknown; all
    // slots are then shown, so that no key colour becomes unreachable in the
    // controls. The next pass with a readable slider corrects it.
    const A_long count = have_time && have_value ? CountFromSlider(slider) : MAX_COLOR_NUM;
    for (A_long i = 0; i < MAX_COLOR_NUM; ++i) {
        AE_Param::UpdateHiddenParameter(S_my_id, in_data, effect, PARAM_COLOR_BASE + i, i >= count);
    }

    const A_Err dispose_err = effect_guard.Dispose();
    if (err == PF_Err_NONE) {
        err = dispose_err;
    }
    return err;
}

extern "C" PF_Err entryPointFunc(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data,
                                 PF_ParamDef *params[], PF_LayerDef *output, void *extra) noexcept {
    try {
        const A_u_long command = static_cast<A_u_long>(cmd);
        if (!HasRequiredArguments(command, in_data, out_data, params, output, extra)) {
            return PF_Err_BAD_CALLBACK_PARAM;
        }
        switch (command) {
            case PF_Cmd_ABOUT:
                return About(in_data, out_data);
            case PF_Cmd_GLOBAL_SETUP:
                return GlobalSetup(in_data, out_data);
            case PF_Cmd_PARAMS_SETUP:
                return ParamsSetup(in_data, out_data);
            case PF_Cmd_RENDER:
                return Render(in_data, params, output);
            case PF_Cmd_USER_CHANGED_PARAM:
            case PF_Cmd_UPDATE_PARAMS_UI:
                return UpdateParamsUi(in_data, out_data);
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
