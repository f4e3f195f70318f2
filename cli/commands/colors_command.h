// pfhost colors: every distinct colour of an image, region or sequence with
// its pixel count, most frequent first, in the syntax keys are given in.
#ifndef PFHOST_CLI_COLORS_COMMAND_H
#define PFHOST_CLI_COLORS_COMMAND_H

#include "commands/subcommand.h"

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

struct ColorsOptions {
    std::string input;
    std::optional<std::string> frames;
    std::optional<std::string> region;
    std::uint64_t top = 0;        // 0: all
    std::uint64_t min_count = 1;  // colours with fewer pixels are left out
    int depth = 0;                // 0: the file's
    std::string layer;            // "": the base layer
    bool json = false, csv = false;
};

void RunColors(const ColorsOptions &options);
Subcommand AddColorsCommand(CLI::App &app);

}  // namespace cli

#endif
