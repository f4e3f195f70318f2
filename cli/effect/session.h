// Driving one effect through pfhost: load, global setup, parameter setup,
// project values, renders.
#ifndef PFHOST_CLI_SESSION_H
#define PFHOST_CLI_SESSION_H

#include "effect/params.h"
#include "effect/project.h"
#include "effect/time_base.h"

#include <pfhost/host.h>
#include <pfhost/pipl.h>
#include <pfhost/world.h>

#include <string>

namespace cli {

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
    void Apply(const ResolvedProject &project);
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
        // Minor page faults of this render: its own thread's and the pool's
        // threads' while they ran its slices, not other frames' in flight.
        // Where the system counts none per thread, the whole process's while
        // the host rendered. -1 where it counts none at all.
        long long render_faults = -1;
        // The render's iterate did the caller's work on every output row
        // (pfhost::FinishRows); false: the output is as the module left it.
        bool output_finished = false;
        // With make_rows: the input world holds the input (pfhost::MakeRows);
        // false: its bytes are as they were.
        bool input_made = false;
    };
    // Renders one frame at the input's depth; the input world is freed once
    // the module is done with it (back to `pool` if it came from there). The
    // output's bytes come from `pool` when given. EffectError names the
    // module's code and its host name.
    Rendered Render(pfhost::World input, double seconds, bool legacy, const std::string &what,
                    pfhost::FramePool *pool = nullptr);
    // The same, the input staying the caller's (kept for the next frame),
    // with the caller's making of the input and work on the output's rows
    // when given. EffectError carries the module's code when it failed.
    Rendered RenderKeepingInput(const pfhost::World &input, double seconds, bool legacy,
                                const std::string &what, pfhost::FramePool *pool = nullptr,
                                const pfhost::FinishRows *finish_rows = nullptr,
                                const pfhost::MakeRows *make_rows = nullptr);

private:
    pfhost::ModuleInfo module_;
    pfhost::Host host_;
    ParamList params_;
    TimeBase time_base_;
};

}  // namespace cli

#endif
