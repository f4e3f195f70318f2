// Values of the effect's parameters as the user writes them.
#ifndef PFHOST_CLI_PARAM_VALUE_H
#define PFHOST_CLI_PARAM_VALUE_H

#include <PF_Host.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace cli {

// A colour as float ARGB, stored exactly as given (no clamping).
struct Colour {
    float alpha = 1.0f, red = 0.0f, green = 0.0f, blue = 0.0f;
    bool operator==(const Colour &) const = default;
};

// A slider value (a whole number) or a colour.
using ParamValue = std::variant<double, Colour>;

// "#RRGGBB", "#RRGGBBAA" (8-bit, alpha last) or "r,g,b" / "r,g,b,a" with
// finite real numbers. nullopt with *why set on bad syntax.
std::optional<Colour> ParseColour(std::string_view text, std::string *why);

// A finite number. nullopt when the text is not one.
std::optional<double> ParseNumber(std::string_view text);

// "#RRGGBBAA" when every channel is exactly an 8-bit level (c / 255 in single
// precision), so it reads back to the same floats; else "r,g,b,a" with the
// shortest decimal form that reads back to each float.
std::string FormatColour(const Colour &c);

// The shortest decimal form of a float that reads back to the same float.
std::string FormatFloat(float f);
std::string FormatNumber(double d);

}  // namespace cli

#endif
