#include "effect/fault_injection.h"

#include "effect/param_value.h"
#include "errors.h"

#include <pfhost/operations.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <unistd.h>

namespace cli {

namespace {

// A whole number within [low, high], or nullopt.
std::optional<std::int64_t> WholeIn(const std::string &text, double low, double high) {
    const std::optional<double> n = ParseNumber(text);
    if (!n || std::trunc(*n) != *n || *n < low || *n > high) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

}  // namespace

InjectedFault ParseInjectedFault(const std::string &spec) {
    const auto c1 = spec.find(':');
    const auto c2 = c1 == std::string::npos ? c1 : spec.find(':', c1 + 1);
    if (c2 == std::string::npos)
        throw UsageError("PFHOST_INJECT_ERROR takes OP:NTH:CODE, not '" + spec + "'");
    const std::string op = spec.substr(0, c1);
    if (!pfhost::IsOperation(op))
        throw UsageError("PFHOST_INJECT_ERROR: no host operation is named '" + op +
                         "'; the operations are " + pfhost::OperationList());
    const auto nth = WholeIn(spec.substr(c1 + 1, c2 - c1 - 1), 0,
                             static_cast<double>(std::numeric_limits<int>::max()));
    if (!nth)
        throw UsageError("PFHOST_INJECT_ERROR: NTH must be a whole number from 0 (every call) to " +
                         std::to_string(std::numeric_limits<int>::max()) + ", not '" + spec + "'");
    const auto code =
        WholeIn(spec.substr(c2 + 1), static_cast<double>(std::numeric_limits<PF_Err>::min()),
                static_cast<double>(std::numeric_limits<PF_Err>::max()));
    if (!code)
        throw UsageError("PFHOST_INJECT_ERROR: CODE must be a whole number from " +
                         std::to_string(std::numeric_limits<PF_Err>::min()) + " to " +
                         std::to_string(std::numeric_limits<PF_Err>::max()) + ", not '" + spec +
                         "'");
    return InjectedFault{op, static_cast<int>(*nth), static_cast<PF_Err>(*code)};
}

std::optional<InjectedFault> InjectedFaultFromEnvironment() {
    const char *inject = std::getenv("PFHOST_INJECT_ERROR");
    if (!inject) return std::nullopt;
    return ParseInjectedFault(inject);
}

std::optional<long long> HoldAfterFramesFromEnvironment() {
    const char *hold = std::getenv("PFHOST_HOLD_AFTER_FRAMES");
    if (!hold) return std::nullopt;
    const auto n = WholeIn(hold, 1, 1e15);
    if (!n)
        throw UsageError(
            std::string("PFHOST_HOLD_AFTER_FRAMES takes a whole number from 1, not '") + hold +
            "'");
    return *n;
}

void HoldUntilSignalled() {
    for (;;) ::pause();
}

}  // namespace cli
