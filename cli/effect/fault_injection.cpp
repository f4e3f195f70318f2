/*
 * Turns the text of an environment variable into the host operation, call number and error code of
 * a fault to inject. The text is split at its first two colons, and each part is checked before
 * the next is used, so the error message names the first part that is wrong.
 */
#include "effect/fault_injection.h"

#include "effect/param_value.h"
#include "errors.h"

#include <pfhost/operations.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace cli {

namespace {

// A whole number within [low, high], or nullopt.
std::optional<std::int64_t> WholeIn(const std::string &text, double low, double high) {
    // The comparison with trunc refuses fractions such as 2.5, and NaN too, since it is unequal to
    // itself. The range is tested before the cast because converting a double outside the
    // integer's range is undefined.
    const std::optional<double> n = ParseNumber(text);
    if (!n || std::trunc(*n) != *n || *n < low || *n > high) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

}  // namespace

InjectedFault ParseInjectedFault(const std::string &op_nth_code) {
    const auto op_end = op_nth_code.find(':');
    // A missing first colon carries npos over to nth_end, so the single test below covers both
    // separators.
    const auto nth_end = op_end == std::string::npos ? op_end : op_nth_code.find(':', op_end + 1);
    if (nth_end == std::string::npos)
        throw UsageError("PFHOST_INJECT_ERROR takes OP:NTH:CODE, not '" + op_nth_code + "'");
    const std::string op = op_nth_code.substr(0, op_end);
    if (!pfhost::IsOperation(op))
        throw UsageError("PFHOST_INJECT_ERROR: no host operation is named '" + op +
                         "'; the operations are " + pfhost::OperationList());
    // For "iterate:2:5" the colons are at 7 and 9, so NTH is the one character at 8 and CODE
    // starts at 10.
    const auto nth = WholeIn(op_nth_code.substr(op_end + 1, nth_end - op_end - 1), 0,
                             static_cast<double>(std::numeric_limits<int>::max()));
    if (!nth)
        throw UsageError("PFHOST_INJECT_ERROR: NTH must be a whole number from 0 (every call) to " +
                         std::to_string(std::numeric_limits<int>::max()) + ", not '" + op_nth_code +
                         "'");
    const auto code = WholeIn(op_nth_code.substr(nth_end + 1),
                              static_cast<double>(std::numeric_limits<PF_Err>::min()),
                              static_cast<double>(std::numeric_limits<PF_Err>::max()));
    if (!code)
        throw UsageError("PFHOST_INJECT_ERROR: CODE must be a whole number from " +
                         std::to_string(std::numeric_limits<PF_Err>::min()) + " to " +
                         std::to_string(std::numeric_limits<PF_Err>::max()) + ", not '" +
                         op_nth_code + "'");
    // WholeIn has bounded both numbers by the limits of their target types, so these casts lose
    // nothing.
    return InjectedFault{op, static_cast<int>(*nth), static_cast<PF_Err>(*code)};
}

std::optional<InjectedFault> InjectedFaultFromEnvironment() {
    const char *inject = std::getenv("PFHOST_INJECT_ERROR");
    // An unset variable means no fault. One that is set but empty goes on to the parser and is
    // refused for its missing colons.
    if (!inject) return std::nullopt;
    return ParseInjectedFault(inject);
}

}  // namespace cli
