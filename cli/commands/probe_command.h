// pfhost probe: the stored pixels at given positions, in the syntax keys are
// given in.
#ifndef PFHOST_CLI_PROBE_COMMAND_H
#define PFHOST_CLI_PROBE_COMMAND_H

#include "commands/subcommand.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct ProbeOptions {
    std::string input;
    std::vector<std::string> points;  // "X,Y" from the top-left
    std::optional<long long> frame;
    int depth = 0;      // 0: the file's
    std::string layer;  // "": the base layer
    bool json = false;
};

void RunProbe(const ProbeOptions &options);
Subcommand AddProbeCommand(CLI::App &app);

}  // namespace cli

#endif
