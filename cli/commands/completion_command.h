// pfhost completion bash: the shell completion script, written from the
// command's own option definitions, so that it cannot list an option the
// command does not take. Hidden from help; the build installs its output.
#ifndef PFHOST_CLI_COMPLETION_COMMAND_H
#define PFHOST_CLI_COMPLETION_COMMAND_H

#include "commands/subcommand.h"

#include <string>

namespace cli {

// The bash completion script for the command line `app` defines.
std::string BashCompletion(const CLI::App &app);

Subcommand AddCompletionCommand(CLI::App &app);

}  // namespace cli

#endif
