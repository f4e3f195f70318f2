// Image files in and out, pixels exactly as stored: no alpha association, no
// colour management. The only part of the command that uses OpenImageIO.
#ifndef PFHOST_CLI_IMAGE_FILE_H
#define PFHOST_CLI_IMAGE_FILE_H

#include <pfhost/world.h>

#include <filesystem>

namespace cli {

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

// Fails (UsageError) unless the output's format can hold the depth exactly.
void CheckOutputFormat(const std::filesystem::path &path, int depth);

// Writes the world at its depth, to a temporary file renamed over the
// destination once complete. The world is consumed: its pixels are turned
// into the file's layout in place, so that no second frame is needed.
void WriteFrame(const std::filesystem::path &path, pfhost::World world, const Placement &placement);

}  // namespace cli

#endif
