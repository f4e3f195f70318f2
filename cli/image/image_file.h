// Image files in and out, pixels exactly as stored: no alpha association, no
// colour management. Read in image_input.cpp, written in image_output.cpp
// (with output_plan.cpp and output_format.cpp): with what they share, the
// only part of the command that uses OpenImageIO.
#ifndef PFHOST_CLI_IMAGE_FILE_H
#define PFHOST_CLI_IMAGE_FILE_H

#include "image/pixel_convert.h"

#include <pfhost/world.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Where a frame's pixels sit in the file's full frame (kept for formats that
// store a data window).
struct Placement {
    int x = 0, y = 0, full_x = 0, full_y = 0, full_width = 0, full_height = 0;
};

// What a frame needs to be written back as its file came: the header
// (channels, their storage, windows, tiles, compression, attributes), the
// channels that were not keyed as stored, and the keyed channels' own values
// where the world cannot give them back. Defined in file_source.h, for the
// reader and the writer only.
struct FileSource;

// What an input image may declare, checked from its header before any pixel
// buffer is made, so that a small file that claims a huge image is refused
// instead of costing the memory it claims (docs/reliability.md).
constexpr long long kDefaultMaxPixels = 1LL << 28;  // 268435456, 16384 x 16384
constexpr int kMaxImageSide = 1 << 20;              // width or height, 1048576
constexpr int kMaxImageChannels = 1024;

struct ImageLimits {
    long long max_pixels = kDefaultMaxPixels;  // width x height; raised by --max-pixels
};

// The bytes of one host world of that size and depth, in MiB rounded up:
// what a frame costs in memory, for messages.
long long FrameMiB(long long width, long long height, pfhost::Depth depth);

struct ReadOptions {
    ImageLimits limits;
    std::optional<pfhost::Depth> depth;  // none: the file's own depth; else converted to it
    std::string layer;                   // "" for the base layer (R, G, B, A); else NAME.R, ...
    // Once the file is closed, ask the C library to hand the reader's freed
    // buffers back to the system (glibc keeps them in its heaps otherwise).
    // Leave it off where freed frame buffers are meant to stay for reuse
    // (pfhost::HostOptions::keep_freed_frame_buffers).
    bool return_freed_memory = true;
    // Also keep what WriteFrame needs to give the file back as it came.
    bool keep_for_writing = false;
    // A 16-bit file read at 16 bits: also keep its values as stored
    // (Frame::file_values), since two stored values can read as one level.
    bool keep_file_values = false;
    // Where the frame's world comes from (a block already faulted in, when
    // the pool kept one); the world hands it back when dropped. Not owned.
    pfhost::FramePool *pool = nullptr;
    // With a pool: a block the size of the frame's world (at `depth`) kept in
    // it once the file is closed, while the reader's freed buffers can still
    // be reused, so that the render's output, taken from the pool, finds its
    // pages touched.
    bool reserve_output = false;
};

// The memory a source holds (0 for none).
std::size_t SourceBytes(const FileSource *source);

struct Frame {
    pfhost::World world;
    Placement placement;
    std::shared_ptr<const FileSource> source;  // with ReadOptions::keep_for_writing
    // With ReadOptions::keep_file_values, for a 16-bit file read at 16 bits:
    // the keyed channels as the file stores them (0..65535), laid out as the
    // world, alpha FFFF where the file has none. Empty otherwise.
    pfhost::World file_values;
    // What the user should know about the read, one line each, without the
    // file's name.
    std::vector<std::string> notes;
};

// Reads the first image of a file straight into a host world, with no other
// frame-sized buffer: the chosen layer's R, G, B and A at their own depth
// (8-bit files at 8, 16-bit files at 16, half and float at 32) or converted
// to options.depth. A layer without alpha gets an opaque one. UsageError when
// the file cannot be read (with the image library's own reason), is not a
// regular file, declares more than options.limits allow, its pixels do not fit
// in memory, the layer does not exist or its pixel type is not supported.
Frame ReadFrame(const std::filesystem::path &path, const ReadOptions &options);
Frame ReadFrame(const std::filesystem::path &path,
                std::optional<pfhost::Depth> depth = std::nullopt, bool return_freed_memory = true);

// What a file's header says about the channels a render keys.
struct FileHeader {
    pfhost::Depth depth = pfhost::Depth::k8;  // the render depth by default
    std::optional<Storage> storage;           // the keyed channels' storage, when they share one
    int width = 0, height = 0;                // the data window's
};
// From the header alone. UsageError like ReadFrame, limits included.
FileHeader ProbeFile(const std::filesystem::path &path, const std::string &layer = "",
                     const ImageLimits &limits = {});
pfhost::Depth ProbeDepth(const std::filesystem::path &path);

// A file's channels, for listing.
struct FileChannels {
    std::string format;
    int width = 0, height = 0;
    int subimages = 1;
    struct Channel {
        std::string name, type;
    };
    std::vector<Channel> channels;
    int alpha_channel = -1;
};
FileChannels ReadFileChannels(const std::filesystem::path &path);

// When the file's format or compression is lossy (JPEG, an EXR compressed
// with DWAA, DWAB, B44 or, for float channels, PXR24), what it is, e.g.
// "a JPEG file" or "DWAA-compressed"; exact colours rarely survive those.
// nullopt for lossless files. UsageError like ProbeDepth.
std::optional<std::string> LossyCompression(const std::filesystem::path &path);

struct WriteOptions {
    std::optional<Storage> out_type;  // the keyed channels' storage; default: as they came
    bool matte_only = false;          // one channel: the result's alpha
    bool invert_matte = false;        // one minus it (a matte)
    // Where the strips handed to the writer come from; the block goes back
    // there once the file is written. Not owned.
    pfhost::FramePool *pool = nullptr;
    // With a pool, for the last frame: what the pool keeps goes back to the
    // allocator first (so the strips reuse those pages), and what the strips
    // leave of it back to the system, so that blocks no later frame takes do
    // not sit beside the output while it is written.
    bool return_freed_memory = false;
};

// Fails (UsageError) unless the output's format can hold the render:
// the render depth, or the input's storage when it holds every value of that
// depth, or out_type when given.
void CheckOutputFormat(const std::filesystem::path &path, pfhost::Depth depth,
                       std::optional<Storage> input_storage = std::nullopt,
                       std::optional<Storage> out_type = std::nullopt);

// Writes the world to a temporary file renamed over the destination once
// complete. With a source, every channel the render did not key comes back as
// stored, the keyed channels keep the input's storage wherever it holds the
// result exactly (else the render depth's), values the render left as they
// came are written as the file had them, and the header is kept; without
// one, R, G, B, A at the render depth. The world is consumed. Returns notes
// for the user (a storage that could not be kept, and why), without the
// file's name.
std::vector<std::string> WriteFrame(const std::filesystem::path &path, pfhost::World world,
                                    const Placement &placement, const FileSource *source,
                                    const WriteOptions &options);
void WriteFrame(const std::filesystem::path &path, pfhost::World world, const Placement &placement);

// Whether a file is an image the library reads to its last pixel: what
// --skip-existing asks of an output before it leaves it. A file cut short or
// damaged (by another tool, or a run of an older version that did not check
// its writes) is false, and the frame is rendered again.
bool ImageReadsWhole(const std::filesystem::path &path);

}  // namespace cli

#endif
