// pfhost render: an image or a sequence through the effect.
#ifndef PFHOST_CLI_RENDER_COMMAND_H
#define PFHOST_CLI_RENDER_COMMAND_H

#include "commands/subcommand.h"
#include "run/render_options.h"

namespace cli {

void RunRender(const RenderOptions &options);
Subcommand AddRenderCommand(CLI::App &app);

}  // namespace cli

#endif
