// The project's time base for a frame rate.
#ifndef PFHOST_CLI_TIME_BASE_H
#define PFHOST_CLI_TIME_BASE_H

#include <PF_Host.h>

namespace cli {

// Frame rates whose time base fits the host's 32-bit time fields: below the
// lower end a frame lasts more units than the step can hold exactly, above the
// upper end the units per second overflow the scale.
constexpr double kMinFrameRate = 0.001;
constexpr double kMaxFrameRate = 1000000.0;

// time_scale units per second and time_step units per frame, so that frame f
// sits at f / rate seconds exactly. UsageError for a rate outside
// kMinFrameRate..kMaxFrameRate (or not a number).
struct TimeBase {
    A_u_long scale = 0;
    A_long step = 0;
};
TimeBase ChooseTimeBase(double frame_rate);

}  // namespace cli

#endif
