// The benchmark frame as a host world, for the benchmarks that drive pfhost.
#ifndef SOLVANE_BENCH_ID_MATTE_WORLD_H
#define SOLVANE_BENCH_ID_MATTE_WORLD_H

#include <pfhost/world.h>

#include <cstring>
#include <type_traits>

#include "IdMatte.h"

namespace bench {

template <class P>
constexpr pfhost::Depth DepthOf() {
    if constexpr (std::is_same_v<P, PF_Pixel>) {
        return pfhost::Depth::k8;
    } else if constexpr (std::is_same_v<P, PF_Pixel16>) {
        return pfhost::Depth::k16;
    } else {
        return pfhost::Depth::k32;
    }
}

// The frame's pixels at P's depth, copied row by row into a new world.
template <class P>
pfhost::World InputWorld(const IdMatte &m) {
    pfhost::World world(DepthOf<P>(), m.width, m.height);
    const auto &pixels = m.Get<P>().pixels;
    for (A_long y = 0; y < m.height; ++y) {
        std::memcpy(world.Row<P>(y), pixels.data() + static_cast<std::size_t>(y) * m.width,
                    sizeof(P) * static_cast<std::size_t>(m.width));
    }
    return world;
}

}  // namespace bench

#endif
