/*
 * Keeps the one table of functions through which the subcommands are added to the command line.
 */
#include "commands/subcommand.h"

#include "commands/colors_command.h"
#include "commands/completion_command.h"
#include "commands/info_command.h"
#include "commands/layers_command.h"
#include "commands/list_command.h"
#include "commands/probe_command.h"
#include "commands/render_command.h"
#include "preview/preview_command.h"

namespace cli {

const std::vector<AddSubcommand> &AllSubcommands() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<AddSubcommand> all{
        AddListCommand,  AddInfoCommand,   AddRenderCommand,  AddColorsCommand,
        AddProbeCommand, AddLayersCommand, AddPreviewCommand, AddCompletionCommand,
    };
    return all;
}

}  // namespace cli
