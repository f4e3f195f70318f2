// pfhost preview: a local page that shows the source and the module's result
// and picks keys by clicking on the source.
#ifndef PFHOST_CLI_PREVIEW_PREVIEW_COMMAND_H
#define PFHOST_CLI_PREVIEW_PREVIEW_COMMAND_H

#include "commands/subcommand.h"
#include "effect/load_effect.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

struct PreviewOptions : EffectOptions {
    std::string input;
    std::optional<std::string> frames;
    std::string layer;
    int port = 0;
    bool open = false;
    std::optional<std::string> save_project;
};

// Serves the page until SIGINT, SIGTERM or SIGHUP. CliError on failure.
void RunPreview(const PreviewOptions &options);
Subcommand AddPreviewCommand(CLI::App &app);

}  // namespace cli

#endif
