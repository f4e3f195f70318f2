// "AEGP Dynamic Stream Suite": the shown/hidden flags of a parameter stream.
#include "../call.h"
#include "stream_lookup.h"
#include "suites.h"

namespace pfhost {

namespace {

// Reads and changes the flag word kept with a stream's parameter. Each function checks its own
// arguments, then leaves the handle to OnStream, whose callback receives the host and the
// parameter index to work on.
A_Err GetDynamicStreamFlags(AEGP_StreamRefH stream, AEGP_DynStreamFlags *flags) {
    Call call(op::kGetDynamicStreamFlags);
    if (!call.has_context() || flags == nullptr) {
        return call.Bad();
    }
    return OnStream(call, stream, [&](Host::Impl &host, auto, auto index) {
        *flags = host.project.param(index).dyn_flags;
    });
}

A_Err SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag, A_Boolean undoable,
                           A_Boolean set) {
    Call call(op::kSetDynamicStreamFlag);
    call.Arg(arg::kFlag, one_flag);
    call.Arg(arg::kUndoable, undoable);
    call.Arg(arg::kSet, set);
    // One flag per call: a combination such as ACTIVE_EYEBALL | HIDDEN equals none of the three
    // and is refused.
    if (!call.has_context() ||
        (one_flag != AEGP_DynStreamFlag_ACTIVE_EYEBALL && one_flag != AEGP_DynStreamFlag_HIDDEN &&
         one_flag != AEGP_DynStreamFlag_DISABLED)) {
        return call.Bad();
    }
    return OnStream(call, stream, [&](Host::Impl &host, auto, auto index) {
        AEGP_DynStreamFlags &flags = host.project.param(index).dyn_flags;
        // Only the bit of one_flag changes, the others keep their state; undoable is recorded but
        // has no effect here.
        flags = set ? (flags | one_flag) : (flags & ~one_flag);
    });
}

const AEGP_DynamicStreamSuite2 kDynamicStreamSuite2{GetDynamicStreamFlags, SetDynamicStreamFlag};

}  // namespace

const void *suites::DynamicStream(A_long v) {
    return IfVersion(v, kAEGPDynamicStreamSuiteVersion2, kDynamicStreamSuite2);
}

}  // namespace pfhost
