// Callbacks of smart pre-render (checkout_layer) and smart render
// (checkout_layer_pixels, checkin_layer_pixels, checkout_output).
#include "../call.h"
#include "../deferred_copy.h"
#include "PF_Rect.h"
#include "callbacks.h"

namespace pfhost {

namespace {

// The call is made by this render's own command `cmd`.
bool DuringRender(Call &call, PF_ProgPtr effect_ref, PF_Cmd cmd) {
    // Owns comes first: the render and the command are looked at only once it has accepted
    // effect_ref.
    return call.Owns(effect_ref) && call.ctx().render != nullptr && call.ctx().cmd == cmd;
}

// Settles rectangles only and hands out no pixels. The result is kept under checkout_id, and
// CheckoutLayerPixels later accepts only ids found there, so the id is what ties the pre-render to
// the render.
PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest *req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult *checkout_result) {
    Call call(op::kCheckoutLayer);
    call.Arg(arg::kIndex, index);
    call.Arg(arg::kCheckoutId, checkout_id);
    call.Arg(arg::kTime, what_time);
    call.Arg(arg::kStep, time_step);
    call.Arg(arg::kScale, time_scale);
    if (req != nullptr) {
        call.record().rect = req->rect;
    }
    if (!call.Owns(effect_ref) || call.ctx().render == nullptr ||
        call.ctx().cmd != PF_Cmd_SMART_PRE_RENDER || req == nullptr || checkout_result == nullptr ||
        time_scale == 0) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    if (index != 0) {
        return call.Done(PF_Err{PF_Err_INVALID_INDEX});
    }
    RenderState &state = *call.ctx().render;
    const PF_LRect bounds = state.input->bounds();
    PF_CheckoutResult result{};
    // On a 200 by 100 input, a request of left 50, top 50, right 300, bottom 200 is cut to 50, 50,
    // 200, 100, while max_result_rect stays the whole input.
    result.result_rect = IntersectLRect(req->rect, bounds);
    result.max_result_rect = bounds;
    // Right and bottom serve as width and height, which relies on the bounds starting at 0, 0.
    result.ref_width = bounds.right;
    result.ref_height = bounds.bottom;
    *checkout_result = result;
    {
        std::lock_guard<std::mutex> lock(call.host().mutex);
        state.layer_checkouts[checkout_id] = result;
    }
    return call.Done(PF_Err{PF_Err_NONE});
}

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld **pixels) {
    Call call(op::kCheckoutLayerPixels);
    FlushCopyFor(call);
    call.Arg(arg::kCheckoutId, checkout_id);
    // Comes before the checks, so that a refused or injected call does not leave an earlier
    // pointer in place.
    ClearResult(pixels);
    if (!DuringRender(call, effect_ref, PF_Cmd_SMART_RENDER) || pixels == nullptr) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    RenderState &state = *call.ctx().render;
    std::lock_guard<std::mutex> lock(call.host().mutex);
    auto it = state.layer_checkouts.find(checkout_id);
    if (it == state.layer_checkouts.end()) {
        return call.DoneLocked(kBad, lock);  // not checked out at pre-render
    }
    // A copy of the world record is handed out, so narrowing extent_hint to the rectangle agreed
    // at pre-render leaves the input's own record as it was. The copy lives in the RenderState,
    // and the pointer is good only as long as that is.
    state.input_def = *state.input->get();
    state.input_def.extent_hint = it->second.result_rect;
    state.pixels_out.insert(checkout_id);
    *pixels = &state.input_def;
    return call.DoneLocked(PF_Err{PF_Err_NONE}, lock);
}

// Needs a render but, unlike the checkout, no particular command. An id that is not out gives
// kBad. The entry in layer_checkouts stays, so the same id can be checked out again.
PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id) {
    Call call(op::kCheckinLayerPixels);
    FlushCopyFor(call);
    call.Arg(arg::kCheckoutId, checkout_id);
    if (!call.Owns(effect_ref) || call.ctx().render == nullptr) {
        return call.Bad();
    }
    PF_Err result = kBad;
    {
        std::lock_guard<std::mutex> lock(call.host().mutex);
        if (call.ctx().render->pixels_out.erase(checkout_id) != 0) {
            result = PF_Err_NONE;
        }
    }
    return call.Release(result);
}

// Hands out the render's own output world, not a copy, so what the module writes lands there
// directly. No checkout is recorded, and the table has no matching check-in.
PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld **output) {
    Call call(op::kCheckoutOutput);
    FlushCopyFor(call);
    ClearResult(output);
    if (!DuringRender(call, effect_ref, PF_Cmd_SMART_RENDER) || output == nullptr) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    *output = call.ctx().render->output.get();
    return call.Done(PF_Err{PF_Err_NONE});
}

}  // namespace

PF_PreRenderCallbacks PreRenderCallbacks() { return PF_PreRenderCallbacks{CheckoutLayer}; }

PF_SmartRenderCallbacks SmartRenderCallbacks() {
    return PF_SmartRenderCallbacks{CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};
}

}  // namespace pfhost
