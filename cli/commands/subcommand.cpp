#include "subcommand.h"

#include "colors_command.h"
#include "info_command.h"
#include "layers_command.h"
#include "list_command.h"
#include "preview/preview_command.h"
#include "probe_command.h"
#include "render_command.h"

namespace cli {

const std::vector<AddSubcommand> &AllSubcommands() {
    static const std::vector<AddSubcommand> all{
        AddListCommand,  AddInfoCommand,   AddRenderCommand,  AddColorsCommand,
        AddProbeCommand, AddLayersCommand, AddPreviewCommand,
    };
    return all;
}

}  // namespace cli
