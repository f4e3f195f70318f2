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

// Where installed modules live, under the install prefix. The command finds
// them from its own place, <prefix>/bin, so a moved prefix or a DESTDIR
// install works as it is.
inline constexpr const char *kInstalledPluginDir = "lib/pfhost/plug-ins";

// One folder of the search path, where it came from ("--plugins",
// "PFHOST_PLUGIN_PATH", "installed", "build") and whether it is there.
struct SearchFolder {
    std::filesystem::path folder;
    std::string from;
    bool exists = false;
};

// Every folder the command considers, in order: --plugins folders, then
// PFHOST_PLUGIN_PATH, then <exe>/../lib/pfhost/plug-ins (the installed
// layout), then <exe>/../plugins (the build tree's layout). Nothing is taken
// from the current folder: a module is code, and the folder a user stands in
// may come from anyone. A missing --plugins folder is a UsageError. Folders
// that are the same are listed once.
std::vector<SearchFolder> PluginSearchFolders(const std::vector<std::string> &extra);

// The folders of PluginSearchFolders that exist, in order.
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
