// The project reader on any text: it accepts a project or names the fault as a
// usage error, and an accepted project, resolved against the module's
// parameters, written and read again, resolves to the same settings and is
// written to the same text.
#include <cstdint>
#include <cstring>
#include <string>

#include "effect/project.h"
#include "errors.h"
#include "fuzz_params.h"

namespace {

constexpr const char *kTarget = "fuzz_project";

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameValue(const cli::ParamValue &a, const cli::ParamValue &b) {
    if (a.index() != b.index()) return false;
    if (const double *d = std::get_if<double>(&a)) return SameBits(*d, std::get<double>(b));
    const cli::Color &x = std::get<cli::Color>(a);
    const cli::Color &y = std::get<cli::Color>(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

bool Same(const cli::ResolvedProject &a, const cli::ResolvedProject &b) {
    if (a.match_name != b.match_name || !SameBits(a.frame_rate, b.frame_rate) ||
        a.settings.size() != b.settings.size()) {
        return false;
    }
    for (const auto &[index, s] : a.settings) {
        const auto it = b.settings.find(index);
        if (it == b.settings.end() || it->second.animated != s.animated ||
            it->second.keys.size() != s.keys.size()) {
            return false;
        }
        for (std::size_t i = 0; i < s.keys.size(); ++i) {
            if (!SameBits(s.keys[i].seconds, it->second.keys[i].seconds) ||
                !SameValue(s.keys[i].value, it->second.keys[i].value)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const cli::ParamList &params = fuzz::SolvaneParams();
    cli::ResolvedProject first;
    try {
        first = cli::ResolveProject(cli::ParseProjectText(text, "project"), params);
    } catch (const cli::UsageError &e) {
        if (std::string(e.what()).empty()) fuzz::Fail(kTarget, "rejected without a reason");
        return 0;
    }
    // The command writes the module's match name into what it saves.
    first.match_name = "Pelisk Solvane";

    const std::string written = cli::ProjectToText(first, params);
    cli::ResolvedProject second;
    try {
        second = cli::ResolveProject(cli::ParseProjectText(written, "saved project"), params);
    } catch (const cli::UsageError &e) {
        fuzz::Fail(kTarget, e.what());
    }
    if (!Same(first, second)) fuzz::Fail(kTarget, "a saved project reads back differently");
    if (cli::ProjectToText(second, params) != written) {
        fuzz::Fail(kTarget, "a saved project is written differently the second time");
    }
    return 0;
}
