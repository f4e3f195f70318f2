// Values of the effect's parameters as the user writes them.
#ifndef PFHOST_CLI_PARAM_VALUE_H
#define PFHOST_CLI_PARAM_VALUE_H

#include "keys/color_syntax.h"

#include <PF_Host.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

// A slider value (a whole number) or a colour.
using ParamValue = std::variant<double, Color>;

// A finite number. nullopt when the text is not one.
std::optional<double> ParseNumber(std::string_view text);

std::string FormatNumber(double d);

}  // namespace cli

#endif
