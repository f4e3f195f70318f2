// "AEGP PF Interface Suite": the effect's layer and an effect handle.
#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

// Gives an effect the handles it needs for other suites: its layer, and a new effect handle whose
// token joins the host's set of live effects. Both functions clear the result before any check, so
// a refused or injected call leaves no stale handle behind.
A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH *layer) {
    Call call(op::kGetEffectLayer);
    ClearResult(layer);
    if (!call.Owns(effect_ref) || layer == nullptr) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    if (call.host().project.on_layer()) {
        *layer = HandleOf<AEGP_LayerH>(call.host().layer_token);
    }
    // An effect that is not on a layer gets a null handle and still no error.
    call.Arg(arg::kLayer, *layer != nullptr ? 1 : 0);
    return call.Done(A_Err{PF_Err_NONE});
}

A_Err GetNewEffectForEffect(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                            AEGP_EffectRefH *effect) {
    Call call(op::kGetNewEffectForEffect);
    call.Arg(arg::kPluginId, plugin_id);
    ClearResult(effect);
    if (!call.Owns(effect_ref) || effect == nullptr) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    {
        // The token is made and entered under one lock, so it is already live when the caller
        // receives the handle.
        std::lock_guard<std::mutex> lock(call.host().mutex);
        const std::uintptr_t token = call.host().NewToken();
        call.host().effects.insert(token);
        *effect = HandleOf<AEGP_EffectRefH>(token);
    }
    return call.Done(A_Err{PF_Err_NONE});
}

const AEGP_PFInterfaceSuite1 kPFInterfaceSuite1{GetEffectLayer, GetNewEffectForEffect};

}  // namespace

const void *suites::PFInterface(A_long v) {
    return IfVersion(v, kAEGPPFInterfaceSuiteVersion1, kPFInterfaceSuite1);
}

}  // namespace pfhost
