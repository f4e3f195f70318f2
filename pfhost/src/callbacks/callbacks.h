// The callback tables the host hands the module with a command (as opposed to
// the suites, which the module acquires by name).
#ifndef PFHOST_SRC_CALLBACKS_CALLBACKS_H
#define PFHOST_SRC_CALLBACKS_CALLBACKS_H

#include <PF_Host.h>

namespace pfhost {

// in_data->inter: checkout_param, checkin_param, add_param.
PF_InteractCallbacks InteractCallbacks();
// in_data->utils: copy and the ANSI callbacks.
PF_UtilCallbacks UtilCallbacks();
// The extra of SMART_PRE_RENDER: checkout_layer.
PF_PreRenderCallbacks PreRenderCallbacks();
// The extra of SMART_RENDER: checkout_layer_pixels, checkin_layer_pixels,
// checkout_output.
PF_SmartRenderCallbacks SmartRenderCallbacks();

}  // namespace pfhost

#endif
