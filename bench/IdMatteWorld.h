// The benchmark frame as a host world, for the benchmarks that drive pfhost.
#ifndef SOLVANE_BENCH_ID_MATTE_WORLD_H
#define SOLVANE_BENCH_ID_MATTE_WORLD_H

#include <pfhost/world.h>

#include <cstring>
#include <type_traits>

#include "IdMatte.h"

namespace bench {

// The frame's pixels at P's depth, copied row by row into a new world.
template <class P>
pfhost::World InputWorld(const IdMatte &m) {
    pfhost::World world(pfhost::DepthOf<P>(), m.width, m.height);
    const auto &pixels = m.Get<P>().pixels;
    for (A_long y = 0; y < m.height; ++y) {
        std::memcpy(world.Row<P>(y), pixels.data() + static_cast<std::size_t>(y) * m.width,
                    sizeof(P) * static_cast<std::size_t>(m.width));
    }
    return world;
}

}  // namespace bench

#endif
