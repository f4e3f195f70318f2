/*
 * Unpacks a packed module version into text and turns output flag bits into names. Both version
 * functions read major from bits 19 to 21, minor from 15 to 18 and fix from 11 to 14; the long
 * form adds the stage from bits 9 and 10 and the build from the low 9.
 */
#include "text/version_text.h"

#include <PF_Host.h>

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace cli {

namespace {

std::string Flags(std::uint32_t flags,
                  std::initializer_list<std::pair<std::uint32_t, const char *>> names) {
    std::string s;
    // Bits with a known name are cleared from this copy, so what is left at the end has no name in
    // the list.
    std::uint32_t rest = flags;
    for (const auto &[bit, name] : names) {
        if ((flags & bit) == 0) continue;
        s += (s.empty() ? "" : ", ") + std::string(name);
        rest &= ~bit;
    }
    if (rest != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%X", rest);
        s += (s.empty() ? "" : ", ") + std::string(buf);
    }
    return s.empty() ? "none" : s;
}

}  // namespace

// For example, 0x41800 holds 0, 8 and 3 in the three fields, which gives v0.83.
std::string AboutVersion(std::uint32_t packed) {
    return "v" + std::to_string((packed >> 19) & 0x7u) + "." +
           std::to_string((packed >> 15) & 0xFu) + std::to_string((packed >> 11) & 0xFu);
}

std::string LongVersion(std::uint32_t packed) {
    // Indexed by a two-bit field, so the index stays within these four entries.
    static const char *stages[] = {"develop", "alpha", "beta", "release"};
    return std::to_string((packed >> 19) & 0x7u) + "." + std::to_string((packed >> 15) & 0xFu) +
           "." + std::to_string((packed >> 11) & 0xFu) + " " + stages[(packed >> 9) & 0x3u] +
           " build " + std::to_string(packed & 0x1FFu);
}

std::string OutFlagNames(std::uint32_t flags) {
    return Flags(flags, {{PF_OutFlag_USE_OUTPUT_EXTENT, "USE_OUTPUT_EXTENT"},
                         {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"}});
}

std::string OutFlag2Names(std::uint32_t flags) {
    return Flags(flags, {{PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
                         {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"}});
}

}  // namespace cli
