// What the host checks of a world the module hands back.
#ifndef PFHOST_SRC_WORLD_CHECKS_H
#define PFHOST_SRC_WORLD_CHECKS_H

#include <pfhost/world.h>

namespace pfhost {

inline PF_LRect Bounds(const PF_EffectWorld &w) { return PF_LRect{0, 0, w.width, w.height}; }

// Whether `area` is the whole of `w`.
inline bool IsWhole(const PF_LRect &area, const PF_EffectWorld &w) {
    return area.left == 0 && area.top == 0 && area.right == w.width && area.bottom == w.height;
}

// A world the module hands back: sane size, stride and pixels for its depth.
bool ValidWorld(const PF_EffectWorld *world, Depth *depth);

// Same buffer and layout: the module handed back one of the host's worlds.
inline bool SameWorld(const PF_EffectWorld &a, const PF_EffectWorld &b) {
    return a.data == b.data && a.width == b.width && a.height == b.height &&
           a.rowbytes == b.rowbytes && a.pixel_format == b.pixel_format;
}

}  // namespace pfhost

#endif
