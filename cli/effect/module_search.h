// Where the command looks for effect modules, and which one it runs.
#ifndef PFHOST_CLI_DISCOVERY_H
#define PFHOST_CLI_DISCOVERY_H

#include <pfhost/host.h>
#include <pfhost/pipl.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Folders searched for modules, in order: --plugins folders, then
// PFHOST_PLUGIN_PATH, then the installed layout next to the executable
// (<exe>/../lib/solvane/plugins, <exe>/../plugins), then the build's own
// output. Missing default folders are skipped; a missing --plugins folder is
// a UsageError. Folders that are the same are searched once.
std::vector<std::filesystem::path> PluginSearchPath(const std::vector<std::string> &extra);

struct FoundModules {
    std::vector<pfhost::ModuleInfo> modules;  // in search order
    std::vector<pfhost::RejectedFile> rejected;
};
FoundModules FindModules(const std::vector<std::filesystem::path> &folders);

// The effect named by match name or name; the only one when no name is given.
// UsageError when none or several fit.
const pfhost::ModuleInfo &ChooseEffect(const FoundModules &found,
                                       const std::optional<std::string> &name);

}  // namespace cli

#endif
