/*
 * Turns the PFHOST_INJECT_ERROR variable into the fault a session hands its host; a malformed
 * value is a UsageError.
 */
#include "fault_injection.h"

#include "errors.h"
#include "param_value.h"

#include <cstdlib>

namespace cli {

InjectedFault ParseInjectedFault(const std::string &spec) {
    auto c1 = spec.find(':');
    auto c2 = c1 == std::string::npos ? c1 : spec.find(':', c1 + 1);
    auto nth =
        c2 == std::string::npos ? std::nullopt : ParseNumber(spec.substr(c1 + 1, c2 - c1 - 1));
    // "RENDER:2:512" gives op RENDER, nth 2 and code 512. With a colon missing, both numbers stay
    // empty and the test below throws.
    auto code = c2 == std::string::npos ? std::nullopt : ParseNumber(spec.substr(c2 + 1));
    if (!nth || !code || *nth < 0)
        throw UsageError("PFHOST_INJECT_ERROR takes OP:NTH:CODE, not '" + spec + "'");
    return InjectedFault{spec.substr(0, c1), static_cast<int>(*nth), static_cast<PF_Err>(*code)};
}

std::optional<InjectedFault> InjectedFaultFromEnvironment() {
    const char *inject = std::getenv("PFHOST_INJECT_ERROR");
    // Only an unset variable means no fault; an empty one is parsed and rejected.
    if (!inject) return std::nullopt;
    return ParseInjectedFault(inject);
}

}  // namespace cli
