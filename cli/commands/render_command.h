// pfhost render: an image or a sequence through the effect.
#ifndef PFHOST_CLI_RENDER_COMMAND_H
#define PFHOST_CLI_RENDER_COMMAND_H

#include "commands/subcommand.h"

namespace cli {

// Registers the subcommand; its run is RunRender (run/render_run.h).
Subcommand AddRenderCommand(CLI::App &app);

}  // namespace cli

#endif
