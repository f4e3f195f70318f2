// Image files in and out, pixels exactly as stored: no alpha association, no
// colour management. In memory an image is ARGB at the host's depths: 8-bit,
// 16-bit in 0..32768, or 32-bit float.
#ifndef PFHOST_CLI_IMAGE_IO_H
#define PFHOST_CLI_IMAGE_IO_H

#include <PF_Host.h>
#include <pfhost/world.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace cli {

// A frame in plain memory, for converting small images.
struct Image {
    int width = 0, height = 0;
    std::variant<std::vector<PF_Pixel8>, std::vector<PF_Pixel16>, std::vector<PF_PixelFloat>>
        pixels;

    int depth() const;  // 8, 16 or 32
    std::size_t count() const { return static_cast<std::size_t>(width) * height; }
    template <class P>
    std::vector<P> &As() {
        return std::get<std::vector<P>>(pixels);
    }
    template <class P>
    const std::vector<P> &As() const {
        return std::get<std::vector<P>>(pixels);
    }
};

// 16-bit file values (0..65535) and host values (0..32768), rounding to the
// nearest level (halves up).
std::uint16_t File16ToHost(std::uint16_t v);
std::uint16_t HostToFile16(std::uint16_t h);

// Where a frame's pixels sit in the file's full frame (kept for formats that
// store a data window).
struct Placement {
    int x = 0, y = 0, full_x = 0, full_y = 0, full_width = 0, full_height = 0;
};

struct Frame {
    pfhost::World world;
    Placement placement;
};

// Reads the first image of a file straight into a host world, with no other
// frame-sized buffer: at the file's own depth (8-bit files at 8, 16-bit files
// at 16, half and float at 32) or, when `depth` is 8, 16 or 32, converted to
// it. A file without alpha gets an opaque one. UsageError when the file cannot
// be read or its pixel type is not supported.
// return_freed_memory: once the file is closed, the C library is asked to
// hand the reader's freed buffers back to the system (glibc keeps them in its
// heaps otherwise). Leave it off where freed frame buffers are meant to stay
// for reuse (pfhost::HostOptions::keep_freed_frame_buffers).
Frame ReadFrame(const std::filesystem::path &path, int depth = 0, bool return_freed_memory = true);

// The depth a file renders at by default (8, 16 or 32), from its header
// alone. UsageError like ReadFrame.
int ProbeDepth(const std::filesystem::path &path);

// Converts to another depth (8 <-> 16 by rounding; float is clamped to 0..1
// when going to an integer depth). Same depth: a copy.
Image ConvertDepth(const Image &image, int depth);
pfhost::World ConvertDepth(const pfhost::World &world, int depth);

// Fails (UsageError) unless the output's format can hold the depth exactly.
void CheckOutputFormat(const std::filesystem::path &path, int depth);

// Writes the world at its depth, to a temporary file renamed over the
// destination once complete. The world is consumed: its pixels are turned
// into the file's layout in place, so that no second frame is needed.
void WriteFrame(const std::filesystem::path &path, pfhost::World world, const Placement &placement);

}  // namespace cli

#endif
