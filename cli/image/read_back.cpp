/*
 * Confirms a written image by reading it again. Note keeps a digest of each strip handed to the
 * writer; ReadsBackAs opens the file, cuts it into strips of the same height and compares digests
 * in the same order. Strips must therefore be noted from the top down, and the size fields filled
 * in, before the check.
 */
#include "image/read_back.h"

#include "image/oiio_support.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <functional>
#include <new>
#include <string_view>

namespace cli {

namespace {

// std::hash promises equal results for equal bytes only within one run of the program, so digests
// cannot be kept for a later run.
std::size_t Digest(const std::uint8_t *data, std::size_t bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char *>(data), bytes));
}

}  // namespace

void WrittenStrips::Note(const std::uint8_t *strip, std::size_t bytes) {
    digests.push_back(Digest(strip, bytes));
}

bool ReadsBackAs(const std::filesystem::path &path, const WrittenStrips &written) {
    auto in = OpenAsStored(path);
    if (!in) {
        (void)OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec &spec = in->spec();
    // Zero rows must be refused here, as the loop below would never advance.
    bool same = spec.width == written.width && spec.height == written.height &&
                spec.nchannels == written.channels && spec.y == written.y && !spec.deep &&
                spec.scanline_bytes(true) == written.row_bytes && written.rows > 0;
    try {
        std::vector<std::uint8_t> strip;
        const std::size_t height = static_cast<std::size_t>(written.height);
        std::size_t index = 0;
        // Height 10 with 4 rows per strip reads rows 0 to 4, 4 to 8 and 8 to 10 (ends excluded),
        // leaving index at 3.
        for (std::size_t y0 = 0; same && y0 < height; y0 += written.rows, ++index) {
            const std::size_t y1 = std::min(height, y0 + written.rows);
            strip.resize((y1 - y0) * written.row_bytes);
            // A tiled file is written whole, as one strip.
            const bool read =
                spec.tile_width > 0
                    ? y0 == 0 && y1 == height &&
                          in->read_image(0, 0, 0, written.channels, OIIO::TypeUnknown, strip.data())
                    : in->read_scanlines(0, 0, written.y + static_cast<int>(y0),
                                         written.y + static_cast<int>(y1), 0, 0, written.channels,
                                         OIIO::TypeUnknown, strip.data());
            same = index < written.digests.size() && read &&
                   Digest(strip.data(), strip.size()) == written.digests[index];
        }
        // Fails when more strips were noted than the file's height yields.
        same = same && index == written.digests.size();
    } catch (const std::bad_alloc &) {
        same = false;
    }
    (void)in->geterror();
    in->close();
    return same;
}

}  // namespace cli
