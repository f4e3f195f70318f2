/*
 * Compares the strip or tile table of a TIFF with the file's real size, without decoding pixels.
 * Each entry must lie inside the file, and uncompressed entries must also be long enough for their
 * rows; the first bad entry ends the loop with false. An image with no entries gives false too.
 */
#include "image/tiff_extent.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace cli {

namespace {

// libtiff's messages about a file being checked are not the user's: handled
// (dropped) here, so that its default handler does not print them.
int Quiet(TIFF *, void *, const char *, const char *, va_list) { return 1; }

}  // namespace

std::optional<bool> TiffStripsInFile(const std::filesystem::path &path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return std::nullopt;
    // Handlers set through the options apply to this file alone and leave libtiff's global ones as
    // they were.
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF *tif = TIFFOpenExt(path.c_str(), "rm", options);  // m: read, not mapped
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return std::nullopt;

    const bool tiled = TIFFIsTiled(tif) != 0;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    std::uint32_t height = 0, rows_per_strip = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // Without the tag libtiff's default is the largest 32-bit number, meaning a single strip;
    // clamping brings it down to the height. The lower bound prevents a division by zero.
    rows_per_strip =
        std::clamp<std::uint32_t>(rows_per_strip, 1, std::max<std::uint32_t>(height, 1));
    const std::uint32_t per_image = (height + rows_per_strip - 1) / rows_per_strip;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);

    bool inside = count > 0;
    for (std::uint32_t i = 0; inside && i < count; ++i) {
        int err = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        const std::uint64_t bytes = err == 0 ? TIFFGetStrileByteCountWithErr(tif, i, &err) : 0;
        // Subtracting avoids the overflow that offset + bytes could have, and relies on offset <=
        // size being tested first. In a 1000-byte file, 200 bytes at offset 900 fail because only
        // 100 remain.
        inside = err == 0 && bytes > 0 && offset <= size && bytes <= size - offset;
        if (inside && compression == COMPRESSION_NONE) {
            // Planes of a separate layout follow each other, per_image strips each.
            const std::uint32_t first_row =
                (i % std::max<std::uint32_t>(per_image, 1)) * rows_per_strip;
            // The last strip needs only the rows left: height 100 with 40 rows per strip makes 3
            // strips, and strip 2 starts at row 80 and needs 20.
            const std::uint64_t need =
                tiled ? TIFFTileSize64(tif)
                      : TIFFVStripSize64(
                            tif, std::min(rows_per_strip, height - std::min(height, first_row)));
            inside = bytes >= need;
        }
    }
    TIFFClose(tif);
    return inside;
}

}  // namespace cli
