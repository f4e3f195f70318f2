// For the in-process modules of these tests: the smart pre-render a module
// makes that wants its whole input, as the request asks for it.
#ifndef PFHOST_TESTS_SMART_MODULE_H
#define PFHOST_TESTS_SMART_MODULE_H

#include <PF_Host.h>

namespace pfhost::test {

// Checks layer 0 out for the output request and answers with its rects.
inline PF_Err PreRenderCheckingOutInput(PF_InData *in_data, void *extra) {
    auto *pre = static_cast<PF_PreRenderExtra *>(extra);
    PF_CheckoutResult checkout{};
    const PF_Err err = pre->cb->checkout_layer(in_data->effect_ref, 0, 0,
                                               &pre->input->output_request, 0, 1, 1, &checkout);
    pre->output->result_rect = checkout.result_rect;
    pre->output->max_result_rect = checkout.max_result_rect;
    return err;
}

}  // namespace pfhost::test

#endif
