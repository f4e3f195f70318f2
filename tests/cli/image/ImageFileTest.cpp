// image/image_file.h: reading frames of every channel layout and sample type.
#include "errors.h"
#include "image/image_file.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace cli {
namespace {

// Files of every channel layout read into the world as ARGB: grey and grey
// with alpha spread to the colour channels, missing alpha made opaque, 16-bit
// values on the host's scale, half as float, tiles and data windows.
TEST(ReadFrame, ChannelLayoutsAndTypes) {
    struct Case {
        const char *file;
        int channels;
        OIIO::TypeDesc type;
        int slot[4];  // file channel giving alpha, red, green, blue (-1: opaque)
        bool tiled = false;
        bool window = false;  // a data window inside a larger full frame
        int width = 37;       // wide enough, scanline files are read in several strips
    } cases[] = {
        {"grey.png", 1, OIIO::TypeDesc::UINT8, {-1, 0, 0, 0}},
        {"grey-alpha.png", 2, OIIO::TypeDesc::UINT8, {1, 0, 0, 0}},
        {"rgb.png", 3, OIIO::TypeDesc::UINT16, {-1, 0, 1, 2}},
        {"rgba.png", 4, OIIO::TypeDesc::UINT16, {3, 0, 1, 2}},
        {"rgba.tif", 4, OIIO::TypeDesc::UINT8, {3, 0, 1, 2}},
        {"rgb.exr", 3, OIIO::TypeDesc::FLOAT, {-1, 0, 1, 2}, false, true},
        {"tiled-half.exr", 4, OIIO::TypeDesc::HALF, {3, 0, 1, 2}, true, true},
        {"tiled.tif", 4, OIIO::TypeDesc::UINT16, {3, 0, 1, 2}, true},
        {"tiled-rgb.tif", 3, OIIO::TypeDesc::UINT8, {-1, 0, 1, 2}, true},
        {"wide.exr", 4, OIIO::TypeDesc::FLOAT, {3, 0, 1, 2}, false, true, 1 << 16},
    };
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cli-read-frame-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const int h = 21;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const int w = c.width;
        const std::filesystem::path path = dir / c.file;
        OIIO::ImageSpec spec(w, h, c.channels, c.type);
        spec.attribute("oiio:UnassociatedAlpha", 1);  // PNG would divide by alpha
        // 37 x 21 is no multiple of 16, so the last column of tiles has only 5 valid pixels across
        // and the last row only 5 down. A reader that copied whole tiles would overrun the image
        // or shift its rows.
        if (c.tiled) spec.tile_width = spec.tile_height = 16;
        // The negative y checks that the sign of the origin survives. The full width is always 27
        // more than the data, so mixing up the two sizes shows.
        if (c.window) {
            spec.x = 5;
            spec.y = -3;
            spec.full_width = w + 27;
            spec.full_height = 32;
        }
        // Values every type holds exactly: k / 64 in float and half.
        std::vector<float> values(static_cast<std::size_t>(w) * h * c.channels);
        // The remainder by 65 gives k from 0 to 64, so both 0.0 and 1.0 occur. The i / 7 term
        // shifts the pattern as it goes, which helps swapped channels or rows to show as wrong
        // values.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>((i * 37 + i / 7) % 65) / 64.0f;
        {
            // The writer lives only in this block, so the file is closed and released before
            // ReadFrame opens it.
            auto out = OIIO::ImageOutput::create(path.string());
            ASSERT_TRUE(out && out->open(path.string(), spec)) << OIIO::geterror();
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
            ASSERT_TRUE(out->close());
        }
        // What an integer file should store for a value: k = 32 is 0.5, which gives lround(127.5)
        // = 128 in 8 bits and lround(32767.5) = 32768 in 16. Float and half get a 0 that is not
        // used, as their branch below compares with the values directly.
        auto file_value = [&](std::size_t pixel, int channel) {
            const float v = values[pixel * c.channels + static_cast<std::size_t>(channel)];
            return c.type == OIIO::TypeDesc::UINT8    ? std::lround(v * 255.0f)
                   : c.type == OIIO::TypeDesc::UINT16 ? std::lround(v * 65535.0f)
                                                      : 0L;
        };
        const Frame f = ReadFrame(path);
        ASSERT_EQ(f.world.width(), w);
        ASSERT_EQ(f.world.height(), h);
        // Files without a window are checked here too: their origin stays 0, and the full width is
        // the image's own.
        EXPECT_EQ(f.placement.x, spec.x);
        EXPECT_EQ(f.placement.y, spec.y);
        EXPECT_EQ(f.placement.full_width, spec.full_width);
        // The pixel checks are fatal so that the first mismatch ends the test. The wide file alone
        // has 65536 x 21 pixels, and a report for each wrong one would bury the cause.
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
            const A_long x = static_cast<A_long>(i % w), y = static_cast<A_long>(i / w);
            for (int s = 0; s < 4; ++s) {
                const int ch = c.slot[s];
                if (c.type == OIIO::TypeDesc::UINT8) {
                    ASSERT_EQ(f.world.depth(), pfhost::Depth::k8);
                    const PF_Pixel8 &p = f.world.At8(x, y);
                    // Put in the order of the slot table, so that s picks the same channel in
                    // both.
                    const A_u_char got[4] = {p.alpha, p.red, p.green, p.blue};
                    // A slot of -1 means the file has no alpha, and the pixel must then be opaque,
                    // which is 255 at this depth.
                    ASSERT_EQ(got[s], ch < 0 ? 255 : file_value(i, ch)) << i << " " << s;
                } else if (c.type == OIIO::TypeDesc::UINT16) {
                    ASSERT_EQ(f.world.depth(), pfhost::Depth::k16);
                    const PF_Pixel16 &p = f.world.At16(x, y);
                    const A_u_short got[4] = {p.alpha, p.red, p.green, p.blue};
                    // The file counts to 65535 and the host to PF_MAX_CHAN16, so the expected
                    // value goes through File16ToHost, and opaque is the host's maximum.
                    ASSERT_EQ(got[s],
                              ch < 0 ? std::uint16_t{PF_MAX_CHAN16}
                                     : File16ToHost(static_cast<std::uint16_t>(file_value(i, ch))))
                        << i << " " << s;
                } else {
                    ASSERT_EQ(f.world.depth(), pfhost::Depth::k32);
                    const PF_PixelFloat &p = f.world.AtF(x, y);
                    const float got[4] = {p.alpha, p.red, p.green, p.blue};
                    // Exact equality is right here, because the chosen values lose nothing in half
                    // or float.
                    ASSERT_EQ(got[s], ch < 0 ? 1.0f : values[i * c.channels + ch]) << i << " " << s;
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cli
