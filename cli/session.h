// Finding modules and driving one effect through pfhost: load, global setup,
// parameter setup, project values, renders.
#ifndef PFHOST_CLI_SESSION_H
#define PFHOST_CLI_SESSION_H

#include "image_io.h"
#include "params.h"
#include "project.h"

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

// "v0.83": major, then minor and fix run together, as about texts write it.
std::string AboutVersion(std::uint32_t packed);
// "0.8.3 develop build 0".
std::string LongVersion(std::uint32_t packed);
std::string OutFlagNames(std::uint32_t flags);
std::string OutFlag2Names(std::uint32_t flags);

// The project's time base for a frame rate: time_scale units per second and
// time_step units per frame, so that frame f sits at f / rate seconds exactly.
struct TimeBase {
    A_u_long scale = 0;
    A_long step = 0;
};
TimeBase ChooseTimeBase(double frame_rate);

class Session {
public:
    // Loads the module and runs global setup and parameter setup.
    // EffectError when the module fails.
    // keep_freed_frame_buffers: see pfhost::HostOptions (for sequences).
    Session(const pfhost::ModuleInfo &module, unsigned iterate_threads,
            bool keep_freed_frame_buffers = false);
    // Sends global setdown, as a host does before it unloads a module.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    pfhost::Host &host() { return host_; }
    const pfhost::ModuleInfo &module() const { return module_; }
    const ParamList &params() const { return params_; }

    // Sets the project's time base and parameter streams.
    void Apply(const Project &project);
    const TimeBase &time_base() const { return time_base_; }
    // Seconds in project units; UsageError when out of range.
    A_long Units(double seconds) const;

    // ABOUT; EffectError when the module fails.
    std::string About();
    // UPDATE_PARAMS_UI at a time; EffectError when the module fails.
    void UpdateControls(double seconds);

    struct Rendered {
        pfhost::World output;
        double render_ms = 0;
    };
    // Renders one frame at the input's depth; the input world is freed once
    // the module is done with it. EffectError names the module's code and its
    // host name.
    Rendered Render(pfhost::World input, double seconds, bool legacy, const std::string &what);

private:
    pfhost::ModuleInfo module_;
    pfhost::Host host_;
    ParamList params_;
    TimeBase time_base_;
};

}  // namespace cli

#endif
