/*
 * Holds one table of the functions that add the list, info and render subcommands, in that order,
 * built on the first call.
 */
#include "subcommand.h"

#include "info_command.h"
#include "list_command.h"
#include "render_command.h"

namespace cli {

const std::vector<AddSubcommand> &AllSubcommands() {
    static const std::vector<AddSubcommand> all{
        AddListCommand,
        AddInfoCommand,
        AddRenderCommand,
    };
    return all;
}

}  // namespace cli
