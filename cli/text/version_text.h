// Module versions and output flags as people read them.
#ifndef PFHOST_CLI_VERSION_TEXT_H
#define PFHOST_CLI_VERSION_TEXT_H

#include <cstdint>
#include <string>

namespace cli {

// "v0.83": major, then minor and fix run together, as about texts write it.
std::string AboutVersion(std::uint32_t packed);
// "0.8.3 develop build 0".
std::string LongVersion(std::uint32_t packed);
// The names of the known flags set, then any other bits in hex; "none".
std::string OutFlagNames(std::uint32_t flags);
std::string OutFlag2Names(std::uint32_t flags);

}  // namespace cli

#endif
