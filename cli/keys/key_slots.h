// The key parameters of an effect like Solvane: the "Enabled Color Num"
// slider and the "Color" parameters it enables, in order.
#ifndef PFHOST_CLI_KEY_SLOTS_H
#define PFHOST_CLI_KEY_SLOTS_H

#include "effect/params.h"
#include "keys/color_syntax.h"

#include <pfhost/project.h>

#include <optional>
#include <vector>

namespace cli {

struct KeySlots {
    const ParamInfo *enabled = nullptr;
    std::vector<const ParamInfo *> colors;  // Color[1], Color[2], ...
};

// nullopt when the effect has no such slider or no colour parameter.
std::optional<KeySlots> FindKeySlots(const ParamList &params);

// The number of enabled slots at a time (the slider's value, 0 to the slot
// count) and their colours, as the host hands them to the module.
int EnabledCount(const KeySlots &slots, const pfhost::Project &project, double seconds);
std::vector<Color> EnabledKeys(const KeySlots &slots, const pfhost::Project &project,
                               double seconds);

}  // namespace cli

#endif
