/*
 * Gathers the folders that may hold effect modules, scans them and picks the one module to run.
 * Candidates are collected in priority order, normalised and stripped of repeats; PluginSearchPath
 * keeps those that exist, FindModules scans them in that order and ChooseEffect reads the result.
 * The order survives each step, so of two modules with the same match name the one from the
 * earlier folder wins. ChooseEffect returns a reference into the FoundModules it is given, which
 * must outlive that reference.
 */
#include "effect/module_search.h"

#include "errors.h"
#include "image/paths.h"

#include <cstdlib>
#include <set>

namespace cli {
namespace fs = std::filesystem;

namespace {

// Returns an empty path when the link cannot be read; the caller then leaves out both folders
// placed relative to the executable.
fs::path ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

}  // namespace

std::vector<SearchFolder> PluginSearchFolders(const std::vector<std::string> &extra) {
    std::vector<SearchFolder> candidates;
    for (const auto &dir : extra) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw UsageError("--plugins " + dir + ": no such folder");
        candidates.push_back({dir, "--plugins"});
    }
    if (const char *env = std::getenv("PFHOST_PLUGIN_PATH")) {
        std::string s = env;
        std::size_t start = 0;
        // Empty parts are dropped, so "/a::/b" gives /a and /b, and a trailing colon adds nothing.
        while (start <= s.size()) {
            std::size_t colon = s.find(':', start);
            std::string part =
                s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!part.empty()) candidates.push_back({part, "PFHOST_PLUGIN_PATH"});
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    const fs::path exe_dir = ExecutableDir();
    if (!exe_dir.empty()) {
        candidates.push_back({exe_dir / ".." / kInstalledPluginDir, "installed"});
        candidates.push_back({exe_dir / ".." / "plugins", "build"});
    }
    std::vector<SearchFolder> out;
    std::set<fs::path> seen;
    for (auto &c : candidates) {
        c.folder = NormalPath(c.folder);
        // The first mention keeps its place and its origin: a folder given by both --plugins and
        // the variable is listed as "--plugins".
        if (!seen.insert(c.folder).second) continue;
        std::error_code ec;
        c.exists = fs::is_directory(c.folder, ec);
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<fs::path> PluginSearchPath(const std::vector<std::string> &extra) {
    std::vector<fs::path> out;
    for (const auto &f : PluginSearchFolders(extra))
        if (f.exists) out.push_back(f.folder);
    return out;
}

FoundModules FindModules(const std::vector<fs::path> &folders) {
    FoundModules found;
    std::set<fs::path> seen;
    for (const auto &folder : folders) {
        // One seen set serves both lists, so a file reached through two folders is reported once.
        pfhost::Discovery d = pfhost::DiscoverModules({folder});
        for (auto &m : d.modules)
            if (seen.insert(NormalPath(m.path)).second) found.modules.push_back(std::move(m));
        for (auto &r : d.rejected)
            if (seen.insert(NormalPath(r.path)).second) found.rejected.push_back(std::move(r));
    }
    return found;
}

const pfhost::ModuleInfo &ChooseEffect(const FoundModules &found,
                                       const std::optional<std::string> &name) {
    if (found.modules.empty())
        throw UsageError(
            "no effect module found; add a folder with --plugins DIR or "
            "PFHOST_PLUGIN_PATH (see pfhost list)");
    if (name) {
        for (const auto &m : found.modules)
            if (m.pipl.match_name == *name) return m;
        // A second pass, so that a match name in a later folder still beats a plain name in an
        // earlier one.
        for (const auto &m : found.modules)
            if (m.pipl.name == *name) return m;
        std::string known;
        for (const auto &m : found.modules)
            known += (known.empty() ? "" : ", ") + ("\"" + m.pipl.match_name + "\"");
        throw UsageError("no effect named \"" + *name + "\" (found: " + known + ")");
    }
    // Distinct match names are counted, not modules: two copies of one effect are no ambiguity.
    std::set<std::string> names;
    for (const auto &m : found.modules) names.insert(m.pipl.match_name);
    if (names.size() > 1) {
        std::string known;
        for (const auto &n : names) known += (known.empty() ? "" : ", ") + ("\"" + n + "\"");
        throw UsageError("several effects found (" + known + "); choose one with --effect");
    }
    return found.modules.front();  // the first in search order
}

}  // namespace cli
