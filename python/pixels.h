// Arrays of R, G, B(, A) as Python hands them over, to and from host worlds,
// converted as `pfhost render` converts a file's pixels.
#ifndef SOLVANE_PYTHON_PIXELS_H
#define SOLVANE_PYTHON_PIXELS_H

#include <pfhost/world.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace solvane_py {

// A C-contiguous height x width x channels array (channels 3 or 4) of the
// channel type of a depth: uint8, uint16 in file levels 0..65535, or float.
struct PixelView {
    const void *data = nullptr;
    pfhost::Depth depth = pfhost::Depth::k8;
    A_long width = 0, height = 0;
    int channels = 4;
};

// Runs band(y0, y1) over bands of rows that cover [0, height), on up to
// `threads` threads (the caller's among them). A frame's conversions are
// memory-bound, and one core does not fill the memory's bandwidth.
void ForEachBand(A_long height, unsigned threads, const std::function<void(A_long, A_long)> &band);

// The vector instructions the 16-bit and float RGBA conversions below use: by
// default the widest this processor has (AVX2, else SSE2 on x86-64); tests
// name each level to check its loops.
enum class Vectors { kNone, kSse2, kAvx2 };
Vectors WidestVectors();

// Rows [y0, y1) of the array into `world`, which has its size and depth:
// ARGB at the host's levels (16-bit file levels to the nearest host level, as
// pfhost's file reader turns them), alpha opaque where the array has none.
void ArrayRowsToWorld(const PixelView &in, pfhost::World &world, A_long y0, A_long y1,
                      Vectors vectors = WidestVectors());
// The same into rows of a world of the array's size and depth at `rows`, row
// y0 first, `rowbytes` apart. Takes no lock and allocates nothing: it may run
// in a fault handler.
void ArrayRowsToRows(const PixelView &in, void *rows, std::size_t rowbytes, A_long y0, A_long y1,
                     Vectors vectors = WidestVectors()) noexcept;

// Rows [y0, y1) of the render's output, in place, as R, G, B, A in the
// array's units. At 16 bits a value the render left as the input had it goes
// back as the input's own file level (two file levels can read as one host
// level), any other as the file level of its host level, as `pfhost render`
// writes a 16-bit file.
void WorldRowsToArrayLayout(pfhost::World &output, const PixelView &input, A_long y0, A_long y1,
                            Vectors vectors = WidestVectors());

// Whether ArrayLayoutRowsToWorld undoes WorldRowsToArrayLayout exactly on rows
// [y0, y1) of `output`: always at 8 bits and in float; at 16 bits when no
// channel is above the host's top level (all such go to the top file level).
bool TurnsBackExactly(const pfhost::World &output, A_long y0, A_long y1);

// Undoes WorldRowsToArrayLayout on rows [y0, y1) of a world it turned:
// R, G, B, A in the array's units back to ARGB at the host's levels. Takes no
// lock and allocates nothing: it may run in a fault handler.
void ArrayLayoutRowsToWorld(pfhost::World &output, A_long y0, A_long y1) noexcept;

}  // namespace solvane_py

#endif
