/*
 * Finds an effect's key parameters and reads their values at a given time. FindKeySlots comes
 * first, and EnabledKeys then reads as many leading colours as EnabledCount allows.
 */
#include "keys/key_slots.h"

#include <algorithm>
#include <cmath>

namespace cli {

std::optional<KeySlots> FindKeySlots(const ParamList &params) {
    KeySlots s;
    // The slots point at the list's own entries, so the list must outlive them. The first matching
    // slider wins, while every matching colour is collected.
    for (const auto &p : params.all()) {
        if (p.type == PF_Param_SLIDER && p.name == "Enabled Color Num" && !s.enabled)
            s.enabled = &p;
        if (p.type == PF_Param_COLOR && p.name == "Color") s.colors.push_back(&p);
    }
    if (!s.enabled || s.colors.empty()) return std::nullopt;
    return s;
}

int EnabledCount(const KeySlots &slots, const pfhost::Project &project, double seconds) {
    const double v = project.SliderAt(slots.enabled->index, seconds);
    // Negated so that NaN also gives 0. Above 0 the value is truncated and capped before the cast:
    // 4.9 gives 4, and 20 with 8 slots gives 8.
    if (!(v > 0)) return 0;
    return static_cast<int>(
        std::min<double>(std::trunc(v), static_cast<double>(slots.colors.size())));
}

std::vector<Color> EnabledKeys(const KeySlots &slots, const pfhost::Project &project,
                               double seconds) {
    std::vector<Color> keys;
    const int n = EnabledCount(slots, project, seconds);
    for (int k = 0; k < n; ++k) {
        const PF_PixelFloat c =
            project.ColorAt(slots.colors[static_cast<std::size_t>(k)]->index, seconds);
        keys.push_back(Color{c.alpha, c.red, c.green, c.blue});
    }
    return keys;
}

}  // namespace cli
