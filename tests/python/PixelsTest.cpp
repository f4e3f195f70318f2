// python/pixels.cpp's 16-bit conversion of a render's output back to the
// array's file levels, against the command's own formulas, for every level.
#include "pixels.h"

#include "image/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using solvane_py::PixelView;

// What the command writes for a rendered host level `h` of a stored file
// level `was`: the stored level where the render left the value as it read it.
std::uint16_t Expected(std::uint16_t h, std::uint16_t was) {
    return h == cli::File16ToHost(was) ? was : cli::HostToFile16(h);
}

// Rendered ARGB host levels and stored R, G, B, A file levels, pixel by
// pixel, put back through WorldRowsToArrayLayout in rows of `width` pixels.
void CheckBack(const std::vector<std::uint16_t> &rendered_rgba,
               const std::vector<std::uint16_t> &stored, A_long width) {
    const std::size_t pixels = stored.size() / 4;
    const A_long height = static_cast<A_long>((pixels + width - 1) / width);
    std::vector<std::uint16_t> padded = stored;
    padded.resize(static_cast<std::size_t>(width * height) * 4, 0);
    std::vector<std::uint16_t> rendered = rendered_rgba;
    rendered.resize(padded.size(), 0);
    pfhost::World world(pfhost::Depth::k16, width, height);
    for (A_long y = 0; y < height; ++y)
        for (A_long x = 0; x < width; ++x) {
            const std::size_t i = 4 * static_cast<std::size_t>(y * width + x);
            world.Row<PF_Pixel16>(y)[x] =
                PF_Pixel16{rendered[i + 3], rendered[i], rendered[i + 1], rendered[i + 2]};
        }
    PixelView view;
    view.data = padded.data();
    view.depth = pfhost::Depth::k16;
    view.width = width;
    view.height = height;
    view.channels = 4;
    solvane_py::WorldRowsToArrayLayout(world, view, 0, height);
    std::size_t wrong = 0;
    for (A_long y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const std::uint16_t *>(world.Row<PF_Pixel16>(y));
        for (A_long c = 0; c < 4 * width; ++c) {
            const std::size_t i = 4 * static_cast<std::size_t>(y * width) + c;
            const std::uint16_t want = Expected(rendered[i], padded[i]);
            if (row[c] != want && wrong++ < 5)
                ADD_FAILURE() << "rendered " << rendered[i] << ", stored " << padded[i] << ": gave "
                              << row[c] << ", the command writes " << want << " (width " << width
                              << ", channel " << c % 4 << ")";
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(ArrayLayout16, EveryLevelGoesBackAsTheCommandWritesIt) {
    // Every rendered level (to 65535, past the host's 32768) against stored
    // levels it is and is not the host level of; then every stored level
    // with the render leaving it as read, one level off, and cleared to 0.
    std::vector<std::uint16_t> rendered, stored;
    for (std::uint32_t v = 0; v < 65536; ++v) {
        const auto h = static_cast<std::uint16_t>(v);
        for (std::uint16_t was :
             {static_cast<std::uint16_t>(2 * std::min<std::uint32_t>(v, 32767)),
              static_cast<std::uint16_t>(v), std::uint16_t{0}, std::uint16_t{65535}}) {
            rendered.push_back(h);
            stored.push_back(was);
        }
        const auto was = static_cast<std::uint16_t>(v);
        const std::uint16_t read = cli::File16ToHost(was);
        for (std::uint16_t h2 : {read, static_cast<std::uint16_t>(read + 1),
                                 static_cast<std::uint16_t>(read - 1), std::uint16_t{0}}) {
            rendered.push_back(h2);
            stored.push_back(was);
        }
    }
    // Widths that end on the two-pixel step and after it.
    for (A_long width : {1, 2, 3, 64, 255}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        CheckBack(rendered, stored, width);
    }
}

}  // namespace
