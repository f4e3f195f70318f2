// The project's time base for a frame rate.
#ifndef PFHOST_CLI_TIME_BASE_H
#define PFHOST_CLI_TIME_BASE_H

#include <PF_Host.h>

namespace cli {

// time_scale units per second and time_step units per frame, so that frame f
// sits at f / rate seconds exactly.
struct TimeBase {
    A_u_long scale = 0;
    A_long step = 0;
};
TimeBase ChooseTimeBase(double frame_rate);

}  // namespace cli

#endif
