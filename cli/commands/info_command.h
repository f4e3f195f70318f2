// pfhost info: an effect's about text, version, flags and parameters.
#ifndef PFHOST_CLI_INFO_COMMAND_H
#define PFHOST_CLI_INFO_COMMAND_H

#include "commands/subcommand.h"
#include "effect/load_effect.h"

namespace cli {

struct InfoOptions : EffectOptions {
    double time = 0.0;
    bool json = false;
    bool all = false;  // text: every parameter, hidden ones too
};

void RunInfo(const InfoOptions &options);
Subcommand AddInfoCommand(CLI::App &app);

}  // namespace cli

#endif
