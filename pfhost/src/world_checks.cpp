/*
 * Tests a world's format, signs, row stride and pixel pointer in turn, and stops at the first
 * failure.
 */
#include "world_checks.h"

#include <cstddef>

namespace pfhost {

bool ValidWorld(const PF_EffectWorld *world, Depth *depth) {
    if (world == nullptr || !DepthOfWorld(*world, depth)) {
        return false;
    }
    if (world->width < 0 || world->height < 0 || world->rowbytes < 0) {
        return false;
    }
    // The caller's depth is already written here, even if a later test fails.
    const std::size_t pixel = PixelSize(*depth);
    if (static_cast<std::size_t>(world->rowbytes) <
            static_cast<std::size_t>(world->width) * pixel ||
        world->rowbytes % static_cast<A_long>(pixel / 4) != 0) {
        return false;
    }
    return world->data != nullptr || world->width == 0 || world->height == 0;
}

}  // namespace pfhost
