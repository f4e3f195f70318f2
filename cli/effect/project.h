// Projects: the effect's match name, a frame rate and, per parameter, a value
// or keyframes [seconds, value]. Stored as JSON (see docs/project-format.md).
#ifndef PFHOST_CLI_PROJECT_H
#define PFHOST_CLI_PROJECT_H

#include "effect/param_value.h"
#include "effect/params.h"
#include "effect/time_base.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

constexpr double kDefaultFrameRate = 24.0;

// What a project file may hold (docs/project-format.md). A real project is a
// few kilobytes and four levels deep; these bound the memory and time that a
// damaged or hostile file can cost before anything is built from it.
constexpr std::size_t kMaxProjectBytes = std::size_t{16} << 20;  // 16 MiB
constexpr int kMaxProjectDepth = 64;                             // nested objects and arrays

struct Keyframe {
    double seconds = 0;
    ParamValue value;
};

// A parameter's setting: one value, or keyframes sorted by time.
struct ParamSetting {
    bool animated = false;
    std::vector<Keyframe> keys;  // one key at 0 s when not animated
};

// A project as read from its file, before the module's parameter list is known.
struct ProjectFile {
    std::optional<std::string> match_name;
    std::optional<double> frame_rate;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> params;  // in file order
};

// A project resolved against the parameter list of one effect (the host's
// own project, the values it hands the module, is pfhost::Project).
struct ResolvedProject {
    std::string match_name;
    double frame_rate = kDefaultFrameRate;
    std::map<int, ParamSetting> settings;  // by parameter index
};

// Reads and checks the structure of a project file; UsageError on failure,
// also for a file over kMaxProjectBytes, nesting deeper than
// kMaxProjectDepth, a number beyond double range or a frame rate outside
// kMinFrameRate..kMaxFrameRate. Parsing is O(n log n) in the entries.
ProjectFile ReadProjectFile(const std::filesystem::path &path);
ProjectFile ParseProjectText(const std::string &text, const std::string &origin);

// Resolves parameter references and values; UsageError names what to fix.
ResolvedProject ResolveProject(const ProjectFile &file, const ParamList &params);

// Serialises a project; references are written in their shortest form.
std::string ProjectToText(const ResolvedProject &project, const ParamList &params);

}  // namespace cli

#endif
