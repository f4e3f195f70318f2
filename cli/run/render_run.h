// pfhost render's run: load the effect, plan and check the frames, render them
// side by side, then say what the run did and what the keys kept.
#ifndef PFHOST_CLI_RENDER_RUN_H
#define PFHOST_CLI_RENDER_RUN_H

#include "run/render_options.h"

namespace cli {

// Throws UsageError, CliError (the run's exit code) or EffectError.
void RunRender(const RenderOptions &options);

}  // namespace cli

#endif
