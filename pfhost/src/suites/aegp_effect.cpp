// "AEGP Effect Suite": disposing of an effect handle.
#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

// Ends an effect handle by erasing its token from the host's set of live effects under the host
// mutex; a token not in the set, such as one already disposed of, gives kBad.
A_Err DisposeEffect(AEGP_EffectRefH effect) {
    Call call(op::kDisposeEffect);
    if (!call.has_context()) {
        return call.Bad();
    }
    A_Err result = kBad;
    {
        std::lock_guard<std::mutex> lock(call.host().mutex);
        if (call.host().effects.erase(TokenOf(effect)) != 0) {
            result = PF_Err_NONE;
        }
    }
    return call.Release(result);
}

const AEGP_EffectSuite3 kEffectSuite3{DisposeEffect};

}  // namespace

const void *suites::Effect(A_long v) {
    return IfVersion(v, kAEGPEffectSuiteVersion3, kEffectSuite3);
}

}  // namespace pfhost
