// pfhost layers: a file's layers and channels, and which channels each
// layer's --layer keys.
#ifndef PFHOST_CLI_LAYERS_COMMAND_H
#define PFHOST_CLI_LAYERS_COMMAND_H

#include "commands/subcommand.h"

#include <string>

namespace cli {

struct LayersOptions {
    std::string input;
    bool json = false;
};

void RunLayers(const LayersOptions &options);
Subcommand AddLayersCommand(CLI::App &app);

}  // namespace cli

#endif
