// --set PARAM=VALUE on any text: the reference resolves to one parameter or
// is refused with a reason; a parsed value is within the parameter's range;
// a parsed colour written back reads back to the same floats (a NaN channel
// as a NaN: keys may name nan and inf, which the float rule gives a meaning),
// and a colour written by the command parses.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "effect/param_value.h"
#include "errors.h"
#include "fuzz_params.h"

namespace {

constexpr const char *kTarget = "fuzz_set";

bool SameChannel(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameColor(const cli::Color &a, const cli::Color &b) {
    return SameChannel(a.alpha, b.alpha) && SameChannel(a.red, b.red) &&
           SameChannel(a.green, b.green) && SameChannel(a.blue, b.blue);
}

void CheckColorRoundTrip(const cli::Color &c) {
    std::string why;
    const auto again = cli::ParseColor(cli::FormatColor(c), &why);
    if (!again) fuzz::Fail(kTarget, ("a written colour does not parse: " + why).c_str());
    if (!SameColor(*again, c)) fuzz::Fail(kTarget, "a written colour reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const cli::ParamList &params = fuzz::SolvaneParams();

    std::string why;
    if (const auto c = cli::ParseColor(text, &why)) {
        CheckColorRoundTrip(*c);
    } else if (why.empty()) {
        fuzz::Fail(kTarget, "a colour refused without a reason");
    }
    if (const auto d = cli::ParseNumber(text)) {
        if (!std::isfinite(*d)) fuzz::Fail(kTarget, "a number that is not finite");
    }

    try {
        const auto [ref, value] = cli::SplitAssignment(text);
        if (ref.empty() || ref.find('=') != std::string::npos) {
            fuzz::Fail(kTarget, "the reference holds the '='");
        }
        const cli::ParamInfo &p = params.Resolve(ref);
        if (&params.Resolve(params.CanonicalRef(p)) != &p) {
            fuzz::Fail(kTarget, "the canonical reference names another parameter");
        }
        const cli::ParamValue v = params.ParseValue(p, value);
        if (p.type == PF_Param_SLIDER) {
            const double d = std::get<double>(v);
            if (!(d >= p.valid_min && d <= p.valid_max) || std::trunc(d) != d) {
                fuzz::Fail(kTarget, "a slider value outside its range was accepted");
            }
        } else {
            CheckColorRoundTrip(std::get<cli::Color>(v));
        }
    } catch (const cli::UsageError &e) {
        if (std::string(e.what()).empty()) fuzz::Fail(kTarget, "refused without a reason");
    }
    return 0;
}
