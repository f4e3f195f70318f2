// The lookup shared by the AEGP calls that read or change a parameter stream.
#ifndef PFHOST_SRC_SUITES_STREAM_LOOKUP_H
#define PFHOST_SRC_SUITES_STREAM_LOOKUP_H

#include "../call.h"

namespace pfhost {

// Finds `stream` under the host's lock, logs its parameter index and, unless
// the call fails by injection, runs act(host, token, index) on it. An unknown
// stream is a bad argument.
template <class Act>
A_Err OnStream(Call &call, AEGP_StreamRefH stream, Act act) {
    Host::Impl &host = call.host();
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.streams.find(TokenOf(stream));
        if (it != host.streams.end()) {
            found = true;
            call.Arg(arg::kIndex, it->second);
            if (!call.injected()) {
                act(host, it->first, it->second);
            }
        }
    }
    if (!found) {
        return call.Done(A_Err{kBad});
    }
    if (call.injected()) {
        return call.Injected();
    }
    return call.Done(A_Err{PF_Err_NONE});
}

}  // namespace pfhost

#endif
