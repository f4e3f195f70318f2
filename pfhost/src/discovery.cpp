/*
 * Scans folders for files with the platform's module extension and sorts them into usable modules
 * and rejected files with a reason. For each file, ReadModuleInfo gets the property list bytes
 * from the platform layer and has ParsePipl turn them into a record. Subfolders are not entered,
 * and files with another extension leave no trace in the result.
 */
#include <algorithm>
#include <system_error>

#include <pfhost/pipl.h>

#include "platform.h"

namespace pfhost {

const char *ModuleFileExtension() { return platform::ModuleExtension(); }

// The pointer leads into modules and lasts only while that vector is unchanged. If two modules
// share a match name, the first in the list wins.
const ModuleInfo *Discovery::FindByMatchName(const std::string &match_name) const {
    for (const ModuleInfo &module : modules) {
        if (module.pipl.match_name == match_name) {
            return &module;
        }
    }
    return nullptr;
}

std::optional<ModuleInfo> ReadModuleInfo(const std::filesystem::path &file, std::string *error) {
    std::string why;
    auto bytes = platform::ReadPiplBytes(file, &why);
    if (!bytes) {
        if (error != nullptr) {
            *error = why;
        }
        return std::nullopt;
    }
    PiplParseResult parsed = ParsePipl(*bytes);
    if (!parsed.ok()) {
        if (error != nullptr) {
            *error = parsed.error;
        }
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // If no absolute path can be formed, the path is kept as given; the module is still accepted.
    return ModuleInfo{ec ? file : absolute, std::move(*parsed.pipl)};
}

Discovery DiscoverModules(const std::vector<std::filesystem::path> &folders) {
    Discovery found;
    const std::string extension = ModuleFileExtension();
    for (const std::filesystem::path &folder : folders) {
        // With an error code a missing folder does not throw: it is listed as rejected and the
        // scan goes on.
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) {
            found.rejected.push_back({folder, "cannot read the folder: " + ec.message()});
            continue;
        }
        for (const auto &entry : it) {
            const std::filesystem::path &path = entry.path();
            if (path.extension() != extension) {
                continue;
            }
            std::error_code type_ec;
            if (!entry.is_regular_file(type_ec)) {
                continue;
            }
            std::string why;
            if (auto module = ReadModuleInfo(path, &why)) {
                found.modules.push_back(std::move(*module));
            } else {
                found.rejected.push_back({path, why});
            }
        }
    }
    // Directory order is unspecified, so sorting by path makes repeated scans comparable.
    std::sort(found.modules.begin(), found.modules.end(),
              [](const ModuleInfo &a, const ModuleInfo &b) { return a.path < b.path; });
    std::sort(found.rejected.begin(), found.rejected.end(),
              [](const RejectedFile &a, const RejectedFile &b) { return a.path < b.path; });
    return found;
}

}  // namespace pfhost
