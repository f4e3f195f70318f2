// Testing aid: PFHOST_INJECT_ERROR=OP:NTH:CODE makes the host answer the NTH
// call of OP (e.g. "iterate", "checkout_param", "command"; NTH 0 = every
// call) with CODE, from the module's global setup on, to exercise the error
// paths end to end.
#ifndef PFHOST_CLI_FAULT_INJECTION_H
#define PFHOST_CLI_FAULT_INJECTION_H

#include <PF_Host.h>

#include <optional>
#include <string>

namespace cli {

struct InjectedFault {
    std::string op;
    int nth = 0;
    PF_Err code = PF_Err_NONE;
};

// "OP:NTH:CODE"; UsageError when it is not of that form, OP is not a host
// operation (the message lists them), NTH is not a whole number in 0..INT_MAX
// or CODE not one in the PF_Err range.
InjectedFault ParseInjectedFault(const std::string &op_nth_code);

// The fault PFHOST_INJECT_ERROR asks for; nullopt when it is not set.
std::optional<InjectedFault> InjectedFaultFromEnvironment();

}  // namespace cli

#endif
