/*
 * Searches the plug-in folders for effect modules and prints the accepted ones, the rejected files
 * with their reasons, and the folders themselves. RunList keeps the complete folder list for the
 * report but passes just the existing folders to FindModules. The result goes out either as one
 * JSON object or as a table followed by the rejected files and the search order. AddListCommand
 * connects the options to that run.
 */
#include "commands/list_command.h"

#include "effect/module_search.h"
#include "text/text_format.h"
#include "text/version_text.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <iostream>
#include <memory>

namespace cli {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// The version is given twice: as formatted text for reading, and as the packed number it was
// formatted from.
ordered_json ModuleJson(const pfhost::ModuleInfo &m) {
    return ordered_json{{"name", m.pipl.name},
                        {"category", m.pipl.category},
                        {"match_name", m.pipl.match_name},
                        {"version", AboutVersion(m.pipl.version)},
                        {"packed_version", m.pipl.version},
                        {"file", m.path.string()}};
}

}  // namespace

void RunList(const ListOptions &options) {
    const std::vector<SearchFolder> folders = PluginSearchFolders(options.plugins);
    std::vector<fs::path> path;
    // Missing folders are left out of the search, and the order of the remaining ones is kept.
    for (const auto &f : folders)
        if (f.exists) path.push_back(f.folder);
    const FoundModules found = FindModules(path);
    if (options.json) {
        ordered_json j;
        // search_path lists the folders actually searched; searched below adds the missing ones
        // and tells where each folder came from.
        j["search_path"] = ordered_json::array();
        for (const auto &p : path) j["search_path"].push_back(p.string());
        j["searched"] = ordered_json::array();
        for (const auto &f : folders)
            j["searched"].push_back(
                {{"folder", f.folder.string()}, {"from", f.from}, {"exists", f.exists}});
        j["modules"] = ordered_json::array();
        for (const auto &m : found.modules) j["modules"].push_back(ModuleJson(m));
        j["rejected"] = ordered_json::array();
        for (const auto &r : found.rejected)
            j["rejected"].push_back({{"file", r.path.string()}, {"reason", r.reason}});
        std::cout << j.dump(2) << "\n";
        return;
    }
    // The message needs both lists to be empty. When files were found but all of them were
    // rejected, the rejected lines below tell the story instead.
    if (found.modules.empty() && found.rejected.empty()) std::cout << "no effect modules found\n";
    std::vector<std::array<std::string, 5>> rows{
        {"NAME", "CATEGORY", "MATCH NAME", "VERSION", "FILE"}};
    for (const auto &m : found.modules)
        rows.push_back({m.pipl.name, m.pipl.category, m.pipl.match_name,
                        AboutVersion(m.pipl.version), m.path.string()});
    // The braces set all widths to zero, which the maximum below depends on.
    std::array<std::size_t, 5> width{};
    for (const auto &r : rows)
        for (std::size_t i = 0; i < 5; ++i) width[i] = std::max(width[i], r[i].size());
    // Without modules the table would be a lone heading line, so it is skipped entirely.
    if (!found.modules.empty())
        for (const auto &r : rows) {
            std::string line;
            // The first four columns get two spaces beyond their longest entry, so a longest name
            // of 7 characters gives a width of 9. The path comes last and is left unpadded.
            for (std::size_t i = 0; i < 4; ++i) line += Pad(r[i], width[i] + 2);
            std::cout << line << r[4] << "\n";
        }
    for (const auto &r : found.rejected)
        std::cout << "rejected: " << r.path.string() << ": " << r.reason << "\n";
    // Where it looked, in order, so that a module that is not found can be
    // placed (or an unexpected one explained).
    std::size_t from_width = 0;
    for (const auto &f : folders) from_width = std::max(from_width, f.from.size());
    std::cout << "searched, in order:\n";
    if (folders.empty()) std::cout << "  nothing\n";
    for (const auto &f : folders)
        std::cout << "  " << Pad(f.from, from_width + 2) << f.folder.string()
                  << (f.exists ? "" : "  (missing)") << "\n";
}

Subcommand AddListCommand(CLI::App &app) {
    auto options = std::make_shared<ListOptions>();
    auto *cmd = app.add_subcommand("list", "List the effect modules found, and those rejected");
    // Each --plugins takes exactly one folder. Without allow_extra_args(false), a vector option
    // would also take the arguments that follow its first value.
    cmd->add_option("--plugins", options->plugins, "Also search this folder (repeatable)")
        ->type_name("DIR")
        ->allow_extra_args(false);
    cmd->add_flag("--json", options->json, "JSON for scripts");
    return Subcommand{cmd, [options] { RunList(*options); }};
}

}  // namespace cli
