// Runs code written once for every pixel type on the type of a world's depth.
#ifndef PFHOST_CLI_WITH_PIXEL_H
#define PFHOST_CLI_WITH_PIXEL_H

#include <pfhost/world.h>

namespace cli {

// f(P{}) with P the pixel type of `depth`; a generic lambda takes the type
// from its argument (`using P = decltype(tag);`).
template <class F>
decltype(auto) WithPixel(pfhost::Depth depth, F &&f) {
    switch (depth) {
        case pfhost::Depth::k8:
            return f(PF_Pixel8{});
        case pfhost::Depth::k16:
            return f(PF_Pixel16{});
        default:
            return f(PF_PixelFloat{});
    }
}

}  // namespace cli

#endif
