// pfhost list: the effect modules found, and the files rejected.
#ifndef PFHOST_CLI_LIST_COMMAND_H
#define PFHOST_CLI_LIST_COMMAND_H

#include "commands/subcommand.h"

#include <string>
#include <vector>

namespace cli {

struct ListOptions {
    std::vector<std::string> plugins;
    bool json = false;
};

void RunList(const ListOptions &options);
Subcommand AddListCommand(CLI::App &app);

}  // namespace cli

#endif
