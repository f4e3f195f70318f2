// "AEGP Layer Suite": the layer's current time.
#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

A_Err GetLayerCurrentTime(AEGP_LayerH layer, AEGP_LTimeMode time_mode, A_Time *curr_time) {
    Call call(op::kGetLayerCurrentTime);
    call.Arg(arg::kMode, time_mode);
    if (!call.has_context() || curr_time == nullptr || TokenOf(layer) != call.host().layer_token ||
        (time_mode != AEGP_LTimeMode_LayerTime && time_mode != AEGP_LTimeMode_CompTime)) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    // One layer starting at 0: layer time and composition time agree.
    curr_time->value = call.host().project.current_time();
    curr_time->scale = call.host().project.time_scale();
    call.Arg(arg::kValue, curr_time->value);
    call.Arg(arg::kScale, curr_time->scale);
    return call.Done(A_Err{PF_Err_NONE});
}

const AEGP_LayerSuite11 kSuite11{GetLayerCurrentTime};

}  // namespace

const void *suites::Layer(A_long v) { return IfVersion(v, kAEGPLayerSuiteVersion11, kSuite11); }

}  // namespace pfhost
