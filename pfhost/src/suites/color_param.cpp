// "PF ColorParamSuite": the float value of a colour parameter record.
#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

PF_Err GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef *color_def,
                                         PF_PixelFloat *fp_color) {
    Call call(op::kColorFromColorDef);
    if (!call.Owns(effect_ref) || color_def == nullptr || fp_color == nullptr) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    {
        Host::Impl &host = call.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.records.find(TokenOf(color_def->host_reserved));
        if (it != host.records.end()) {
            call.Arg(arg::kIndex, it->second.index);
            *fp_color = it->second.color;
        } else {
            // Not a record the host handed out: all it has is the 8-bit view.
            call.Arg(arg::kIndex, -1);
            *fp_color = ColorFrom8(color_def->u.cd.value);
        }
    }
    return call.Done(PF_Err{PF_Err_NONE});
}

const PF_ColorParamSuite1 kColorParamSuite1{GetFloatingPointColorFromColorDef};

}  // namespace

const void *suites::ColorParam(A_long v) {
    return IfVersion(v, kPFColorParamSuiteVersion1, kColorParamSuite1);
}

}  // namespace pfhost
