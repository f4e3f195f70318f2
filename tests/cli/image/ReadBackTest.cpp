// image/read_back.h: a file read back strip by strip against the bytes its
// writer was handed, which finds damage that still decodes.
#include "image/image_file.h"
#include "image/read_back.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 16, kHeight = 20, kChannels = 4;
constexpr std::size_t kRows = 8;  // rows per strip: two whole strips and a short one
constexpr std::size_t kRowBytes = kWidth * kChannels;

std::string ReadBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// An uncompressed TIFF (strips, or tiles of 16 x 16) of distinct bytes, and
// what its writer was handed.
WrittenStrips WriteTiff(const fs::path &path, bool tiled, std::vector<std::uint8_t> &pixels) {
    pixels.resize(kRowBytes * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
    OIIO::ImageSpec spec(kWidth, kHeight, kChannels, OIIO::TypeDesc::UINT8);
    spec.attribute("compression", "none");
    spec.attribute("oiio:UnassociatedAlpha", 1);
    if (tiled) {
        spec.tile_width = spec.tile_height = 16;
    } else {
        spec.attribute("tiff:RowsPerStrip", static_cast<int>(kRows));
    }
    auto out = OIIO::ImageOutput::create(path.string());
    EXPECT_TRUE(out && out->open(path.string(), spec)) << OIIO::geterror();
    WrittenStrips w{kWidth, kHeight, kChannels, 0, tiled ? kHeight : kRows, kRowBytes, {}};
    if (tiled) {
        EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        w.Note(pixels.data(), pixels.size());
    } else {
        for (std::size_t y0 = 0; y0 < kHeight; y0 += kRows) {
            const std::size_t y1 = std::min<std::size_t>(kHeight, y0 + kRows);
            const std::uint8_t *strip = pixels.data() + y0 * kRowBytes;
            EXPECT_TRUE(out->write_scanlines(static_cast<int>(y0), static_cast<int>(y1), 0,
                                             OIIO::TypeDesc::UINT8, strip));
            w.Note(strip, (y1 - y0) * kRowBytes);
        }
    }
    EXPECT_TRUE(out->close());
    return w;
}

TEST(ReadsBackAs, FindsWhatDiffersFromTheBytesHandedOver) {
    enum class Damage { kNone, kZeroedInside, kCut, kOtherWidth, kStripMissing };
    struct Case {
        const char *what;
        bool tiled;
        Damage damage;
        bool reads_whole;  // what a plain read says of the file
        bool as_written;
    } cases[] = {
        {"strips as written", false, Damage::kNone, true, true},
        {"tiles as written", true, Damage::kNone, true, true},
        // The damage a plain read cannot see: the file decodes, to zeros.
        {"a strip's bytes zeroed", false, Damage::kZeroedInside, true, false},
        {"a tile's bytes zeroed", true, Damage::kZeroedInside, true, false},
        // OpenImageIO 2.4 reads uncompressed strips cut short without an
        // error; ImageReadsWhole asks libtiff where they end.
        {"strips cut short", false, Damage::kCut, false, false},
        {"tiles cut short", true, Damage::kCut, false, false},
        {"another width noted", false, Damage::kOtherWidth, true, false},
        {"a strip not noted", false, Damage::kStripMissing, true, false},
    };
    const fs::path dir = fs::temp_directory_path() / ("read-back-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "out.tif";
        std::vector<std::uint8_t> pixels;
        WrittenStrips w = WriteTiff(path, c.tiled, pixels);
        std::string bytes = ReadBytes(path);
        // The second strip's (or the tile's second row's) bytes in the file.
        const std::string second(reinterpret_cast<const char *>(pixels.data()) + kRows * kRowBytes,
                                 kRowBytes);
        const std::size_t at = bytes.find(second);
        ASSERT_NE(at, std::string::npos) << "the strip is not stored as written";
        switch (c.damage) {
            case Damage::kZeroedInside:
                bytes.replace(at + 8, 16, std::string(16, '\0'));
                break;
            case Damage::kCut:
                bytes.resize(at + 8);
                break;
            case Damage::kOtherWidth:
                w.width += 1;
                break;
            case Damage::kStripMissing:
                w.digests.pop_back();
                break;
            case Damage::kNone:
                break;
        }
        WriteBytes(path, bytes);
        EXPECT_EQ(ImageReadsWhole(path), c.reads_whole);
        EXPECT_EQ(ReadsBackAs(path, w), c.as_written);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace cli
