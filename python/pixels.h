// Arrays of R, G, B(, A) as Python hands them over, to and from host worlds,
// converted as `pfhost render` converts a file's pixels.
#ifndef SOLVANE_PYTHON_PIXELS_H
#define SOLVANE_PYTHON_PIXELS_H

#include <pfhost/world.h>

#include <cstddef>
#include <cstdint>

namespace solvane_py {

// A C-contiguous height x width x channels array (channels 3 or 4) of the
// channel type of a depth: uint8, uint16 in file levels 0..65535, or float.
struct PixelView {
    const void *data = nullptr;
    pfhost::Depth depth = pfhost::Depth::k8;
    A_long width = 0, height = 0;
    int channels = 4;
};

// The array into `world` (made anew only when its size or depth differs):
// ARGB at the host's levels, alpha opaque where the array has none, as a
// file with those channels reads.
void ArrayToWorld(const PixelView &in, pfhost::World &world);

// The render's output, in place, as R, G, B, A in the array's units. At 16
// bits a value the render left as the input had it goes back as the input's
// own file level (two file levels can read as one host level), any other as
// the file level of the host level, as `pfhost render` writes a 16-bit file.
void WorldToArrayLayout(pfhost::World &output, const PixelView &input);

}  // namespace solvane_py

#endif
