// Image files in and out, pixels exactly as stored: no alpha association, no
// colour management. In memory an image is ARGB at the host's depths: 8-bit,
// 16-bit in 0..32768, or 32-bit float.
#ifndef PFHOST_CLI_IMAGE_IO_H
#define PFHOST_CLI_IMAGE_IO_H

#include <PF_Host.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace cli {

struct Image {
    int width = 0, height = 0;
    // Where the pixels sit in the file's full frame (kept for formats that
    // store a data window).
    int x = 0, y = 0, full_x = 0, full_y = 0, full_width = 0, full_height = 0;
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

// Reads the first image of a file at its own depth: 8-bit files at 8, 16-bit
// files at 16, half and float at 32. A file without alpha gets an opaque one.
// UsageError when the file cannot be read or its pixel type is not supported.
Image ReadImage(const std::filesystem::path &path);

// The depth a file renders at by default (8, 16 or 32), from its header
// alone. UsageError like ReadImage.
int ProbeDepth(const std::filesystem::path &path);

// Converts to another depth (8 <-> 16 by rounding; float is clamped to 0..1
// when going to an integer depth). Same depth: a copy.
Image ConvertDepth(const Image &image, int depth);

// Fails (UsageError) unless the output's format can hold the depth exactly.
void CheckOutputFormat(const std::filesystem::path &path, int depth);

// Writes the image at its depth, to a temporary file renamed over the
// destination once complete.
void WriteImage(const std::filesystem::path &path, const Image &image);

}  // namespace cli

#endif
