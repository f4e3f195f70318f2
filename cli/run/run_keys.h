// The keys of a render run: each frame's enabled keys as the module will see
// them, what is probably wrong with them (told once the run is through), and
// after the run what the float rule kept and which keys kept nothing.
#ifndef PFHOST_CLI_RUN_KEYS_H
#define PFHOST_CLI_RUN_KEYS_H

#include "effect/project.h"
#include "effect/session.h"
#include "keys/color_syntax.h"
#include "keys/key_slots.h"
#include "keys/key_warnings.h"
#include "run/render_options.h"
#include "run/render_plan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct RunKeys {
    std::optional<KeySlots> slots;         // none: the effect has no key slots
    std::vector<std::vector<Color>> keys;  // per job (empty for jobs not rendered)
    std::vector<std::string> warnings;     // about the values, said once the run is through
    // Float keys close enough to keep the same pixels, from the first frame
    // rendered in float; under --strict these fail the run.
    std::vector<std::string> float_warnings;
    // Per slot, the first job it is enabled in, where a key that keeps nothing
    // in the whole run is told the colours nearest to it; SIZE_MAX where it is
    // not to be told (left at its default, and not --strict; or --quiet).
    std::vector<std::size_t> first_enabled;

    std::size_t slot_count() const { return slots ? slots->colors.size() : 0; }
};

// The keys of the jobs in `todo`, once their depths are known.
RunKeys PrepareRunKeys(const RenderOptions &options, const std::vector<Job> &jobs,
                       const std::vector<std::size_t> &todo, Session &session,
                       const ResolvedProject &project);

// After a run that wrote every frame: what the float rule kept besides the
// keys' own colours, then the keys that kept no pixel (each with
// `kept_nothing_about[slot]`, made as its frame was rendered). Prints them as
// warnings, or with --strict as errors and throws kExitKeptNothing.
void ReportRunKeys(const RenderOptions &options, const RunKeys &keys, const KeyTally &tally,
                   const std::vector<std::string> &kept_nothing_about, const std::vector<Job> &jobs,
                   const std::vector<std::size_t> &todo, const Session &session);

}  // namespace cli

#endif
