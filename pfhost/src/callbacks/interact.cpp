// Parameter callbacks: checkout_param, checkin_param, add_param.
#include <cstring>

#include "../call.h"
#include "../deferred_copy.h"
#include "callbacks.h"

namespace pfhost {

namespace {

// Evaluates one parameter at the requested time and hands it out under a new token. The host mutex
// is held from the index check through DoneLocked, so the parameter count, the value and the token
// entry all belong to one state of the project.
PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef *param) {
    Call call(op::kCheckoutParam);
    FlushCopyFor(call);  // index 0 hands out the input world
    call.Arg(arg::kIndex, index);
    call.Arg(arg::kTime, what_time);
    call.Arg(arg::kStep, time_step);
    call.Arg(arg::kScale, time_scale);
    if (!call.Owns(effect_ref) || param == nullptr || time_scale == 0) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    Host::Impl &host = call.host();
    std::lock_guard<std::mutex> lock(host.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= host.project.param_count()) {
        return call.DoneLocked(PF_Err{PF_Err_INVALID_INDEX}, lock);
    }
    // A what_time of 48 at a time_scale of 24 is 2.0 seconds; a zero scale was turned away above,
    // so the division is defined.
    const double seconds = static_cast<double>(what_time) / static_cast<double>(time_scale);
    PF_PixelFloat color{};
    *param = host.RecordAt(index, seconds, &color);
    if (index == 0 && call.ctx().render != nullptr && call.ctx().render->input != nullptr) {
        param->u.ld = *call.ctx().render->input->get();
    }
    // The token travels in host_reserved and keys the entry in host.records. CheckinParam finds
    // the checkout only through it, so the module has to hand that field back unchanged.
    const std::uintptr_t token = host.NewToken();
    param->host_reserved = HandleOf<void *>(token);
    host.records[token] = HandedRecord{index, color, true};
    return call.DoneLocked(PF_Err{PF_Err_NONE}, lock);
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef *param) {
    Call call(op::kCheckinParam);
    // The -1 marks a check-in whose token leads to no live checkout, so that such a record still
    // carries an index argument.
    call.Arg(arg::kIndex, -1);
    if (!call.Owns(effect_ref) || param == nullptr) {
        return call.Bad();
    }
    const auto token = TokenOf(param->host_reserved);
    PF_Err result = PF_Err_NONE;
    {
        Host::Impl &host = call.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.records.find(token);
        if (it != host.records.end() && it->second.checked_out) {
            call.Arg(arg::kIndex, it->second.index);
            host.records.erase(it);
        } else if (token != 0) {
            // Checked in twice, or a record the host never handed out.
            result = kBad;
        }
        // A cleared record (never checked out) has nothing to release.
    }
    return call.Release(result);
}

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef *def) {
    Call call(op::kAddParam);
    call.Arg(arg::kIndex, index);
    if (!call.Owns(effect_ref) || def == nullptr) {
        return call.Bad();
    }
    call.Arg(arg::kId, def->id);
    call.Arg(arg::kType, def->param_type);
    call.Arg(arg::kFlags, def->flags);
    // strnlen stops at the end of the array, so a name that fills it without a terminator is not
    // read past.
    call.record().name.assign(def->name, strnlen(def->name, sizeof def->name));
    if (call.injected()) {
        return call.Injected();
    }
    if (call.ctx().cmd != PF_Cmd_PARAMS_SETUP && !call.ctx().as_module) {
        return call.Bad();
    }
    if (def->param_type != PF_Param_SLIDER && def->param_type != PF_Param_COLOR) {
        return call.Done(PF_Err{PF_Err_UNRECOGNIZED_PARAM_TYPE});
    }
    Host::Impl &host = call.host();
    std::lock_guard<std::mutex> lock(host.mutex);
    const auto next = static_cast<PF_ParamIndex>(host.project.param_count());
    // Parameters are only appended. With three present, -1 and 3 are accepted, while 2 and 4 are
    // refused. The lock keeps that count true until AddParam has run.
    if (index != -1 && index != next) {
        return call.DoneLocked(PF_Err{PF_Err_INVALID_INDEX}, lock);
    }
    call.Arg(arg::kParam, host.project.AddParam(*def));
    return call.DoneLocked(PF_Err{PF_Err_NONE}, lock);
}

}  // namespace

PF_InteractCallbacks InteractCallbacks() {
    // Filled by position, so the order must follow the members of the struct.
    return PF_InteractCallbacks{CheckoutParam, CheckinParam, AddParam};
}

}  // namespace pfhost
