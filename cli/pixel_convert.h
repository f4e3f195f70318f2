// Pixel values between the host's depths and between the host's and the
// files' layouts. The host holds ARGB: 8-bit, 16-bit in 0..32768, or 32-bit
// float; files hold R, G, B, A with 16-bit values in 0..65535.
#ifndef PFHOST_CLI_PIXEL_CONVERT_H
#define PFHOST_CLI_PIXEL_CONVERT_H

#include <PF_Host.h>
#include <pfhost/world.h>

#include <cstddef>
#include <cstdint>

namespace cli {

template <class P>
using ChannelOf = decltype(P::alpha);

// Calls f with a value of the pixel type of a depth (8, 16 or 32).
template <class F>
void WithPixelType(int depth, F &&f) {
    if (depth == 8)
        f(PF_Pixel8{});
    else if (depth == 16)
        f(PF_Pixel16{});
    else
        f(PF_PixelFloat{});
}

pfhost::Depth WorldDepth(int depth);

// 16-bit file values (0..65535) and host values (0..32768), rounding to the
// nearest level (halves up).
std::uint16_t File16ToHost(std::uint16_t v);
std::uint16_t HostToFile16(std::uint16_t h);

// Converts to another depth (8 <-> 16 by rounding; float is clamped to 0..1,
// NaN to 0, when going to an integer depth). Same depth: a copy.
pfhost::World ConvertDepth(const pfhost::World &world, int depth);

// In place, on pixels read from a file into the world's memory:
// R, G, B, A read into the alpha, red, green and blue places become ARGB.
void RgbaToArgb(pfhost::World &w);
// Every pixel's channel at place `to` becomes a copy of the one at `from`
// (places: 0 alpha, 1 red, 2 green, 3 blue).
void CopyPlace(pfhost::World &w, int from, int to);
// 16-bit file values go to host levels; without alpha in the file, alpha
// becomes opaque at every depth.
void FileValuesToHost(pfhost::World &w, bool has_alpha);

// In place, the world being spent on the write: ARGB becomes R, G, B, A in
// memory and 16-bit values go to the file's scale.
void HostToFileLayout(pfhost::World &w);

}  // namespace cli

#endif
