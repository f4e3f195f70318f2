// "AEGP Utility Suite": registration, which hands the module its plug-in id.
#include <cstring>

#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

// Registers the module: hands it the plug-in id the host has ready and keeps the name it gave.
A_Err RegisterWithAEGP(AEGP_GlobalRefcon, const A_char *plugin_name, AEGP_PluginID *plugin_id) {
    Call call(op::kRegisterWithAEGP);
    if (plugin_name != nullptr) {
        // strnlen stops at kTextLimit, so a longer name is cut. This precedes the checks, so a
        // refused call also has its name on record.
        call.record().name.assign(plugin_name, strnlen(plugin_name, kTextLimit));
    }
    if (!call.has_context() || plugin_id == nullptr) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    {
        std::lock_guard<std::mutex> lock(call.host().mutex);
        *plugin_id = call.host().plugin_id_to_assign;
        // Stores the name already cut to the limit.
        call.host().registered_name = call.record().name;
    }
    call.Arg(arg::kPluginId, *plugin_id);
    return call.Done(A_Err{PF_Err_NONE});
}

const AEGP_UtilitySuite7 kUtilitySuite7{RegisterWithAEGP};

}  // namespace

const void *suites::Utility(A_long v) {
    return IfVersion(v, kAEGPUtilitySuiteVersion7, kUtilitySuite7);
}

}  // namespace pfhost
