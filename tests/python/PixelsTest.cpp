// python/pixels.cpp's conversions of an array into a world and of a render's
// output back to the array's layout: at 16 bits against the command's own
// formulas, for every level; at 8 bits and in float byte for byte; through
// each vector width the processor has.
#include "pixels.h"

#include "image/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using solvane_py::PixelView;
using solvane_py::Vectors;

// Every level of vectors up to the widest this processor runs.
std::vector<Vectors> LevelsHere() {
    std::vector<Vectors> levels{Vectors::kNone};
    if (solvane_py::WidestVectors() != Vectors::kNone) levels.push_back(Vectors::kSse2);
    if (solvane_py::WidestVectors() == Vectors::kAvx2) levels.push_back(Vectors::kAvx2);
    return levels;
}

const char *Name(Vectors v) {
    return v == Vectors::kAvx2 ? "AVX2" : v == Vectors::kSse2 ? "SSE2" : "no vectors";
}

// Widths that end on each vector step and past it (8-bit pixels go eight to a
// vector in AVX2).
constexpr A_long kWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 17, 64, 255};

// An RGBA array of a depth's channels.
template <class C>
PixelView ViewOf(const std::vector<C> &pixels, pfhost::Depth depth, A_long width, A_long height) {
    PixelView view;
    view.data = pixels.data();
    view.depth = depth;
    view.width = width;
    view.height = height;
    view.channels = 4;
    return view;
}

// `channels`, R, G, B, A a pixel, padded with `fill` to whole rows of
// `width` pixels; returns how many rows they take.
template <class C>
A_long PadToRows(std::vector<C> &channels, A_long width, C fill) {
    const std::size_t pixels = channels.size() / 4;
    const A_long height = static_cast<A_long>((pixels + width - 1) / width);
    channels.resize(static_cast<std::size_t>(width * height) * 4, fill);
    return height;
}

// What the command writes for a rendered host level `h` of a stored file
// level `was`: the stored level where the render left the value as it read it.
std::uint16_t Expected(std::uint16_t h, std::uint16_t was) {
    return h == cli::File16ToHost(was) ? was : cli::HostToFile16(h);
}

// Rendered ARGB host levels and stored R, G, B, A file levels, pixel by
// pixel, put back through WorldRowsToArrayLayout in rows of `width` pixels.
void CheckBack(const std::vector<std::uint16_t> &rendered_rgba,
               const std::vector<std::uint16_t> &stored, A_long width, Vectors vectors) {
    std::vector<std::uint16_t> padded = stored;
    const A_long height = PadToRows<std::uint16_t>(padded, width, 0);
    std::vector<std::uint16_t> rendered = rendered_rgba;
    rendered.resize(padded.size(), 0);
    pfhost::World world(pfhost::Depth::k16, width, height);
    for (A_long y = 0; y < height; ++y)
        for (A_long x = 0; x < width; ++x) {
            const std::size_t i = 4 * static_cast<std::size_t>(y * width + x);
            world.Row<PF_Pixel16>(y)[x] =
                PF_Pixel16{rendered[i + 3], rendered[i], rendered[i + 1], rendered[i + 2]};
        }
    solvane_py::WorldRowsToArrayLayout(world, ViewOf(padded, pfhost::Depth::k16, width, height), 0,
                                       height, vectors);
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
    for (Vectors v : LevelsHere())
        for (A_long width : kWidths) {
            SCOPED_TRACE(testing::Message() << Name(v) << ", width " << width);
            CheckBack(rendered, stored, width, v);
        }
}

TEST(ArrayLayout16, EveryFileLevelComesInAsTheCommandReadsIt) {
    // Every file level in each channel, the other three channels holding
    // other levels, so that a lane moved to the wrong channel shows.
    std::vector<std::uint16_t> file;
    for (std::uint32_t v = 0; v < 65536; ++v)
        for (std::uint32_t channel = 0; channel < 4; ++channel)
            for (std::uint32_t c = 0; c < 4; ++c)
                file.push_back(static_cast<std::uint16_t>(c == channel ? v : v * 7 + c * 4099));
    for (Vectors v : LevelsHere())
        for (A_long width : kWidths) {
            SCOPED_TRACE(testing::Message() << Name(v) << ", width " << width);
            std::vector<std::uint16_t> padded = file;
            const A_long height = PadToRows<std::uint16_t>(padded, width, 1);
            pfhost::World world(pfhost::Depth::k16, width, height);
            solvane_py::ArrayRowsToWorld(ViewOf(padded, pfhost::Depth::k16, width, height), world,
                                         0, height, v);
            std::size_t wrong = 0;
            for (A_long y = 0; y < height; ++y)
                for (A_long x = 0; x < width; ++x) {
                    const std::uint16_t *f = &padded[4 * static_cast<std::size_t>(y * width + x)];
                    const PF_Pixel16 got = world.Row<PF_Pixel16>(y)[x];
                    const PF_Pixel16 want{cli::File16ToHost(f[3]), cli::File16ToHost(f[0]),
                                          cli::File16ToHost(f[1]), cli::File16ToHost(f[2])};
                    if ((got.alpha != want.alpha || got.red != want.red ||
                         got.green != want.green || got.blue != want.blue) &&
                        wrong++ < 5)
                        ADD_FAILURE()
                            << "file " << f[0] << ", " << f[1] << ", " << f[2] << ", " << f[3]
                            << " came in as ARGB " << got.alpha << ", " << got.red << ", "
                            << got.green << ", " << got.blue << " (x " << x << ")";
                }
            EXPECT_EQ(wrong, 0u);
        }
}

// Channels of type C (8-bit bytes, or float bits) R, G, B, A a pixel into the
// world's A, R, G, B and back, at each vector level and width: as they are.
template <class C, class HostPixel>
void CheckTurnsBothWays(const std::vector<C> &channels, pfhost::Depth depth, C fill) {
    for (Vectors v : LevelsHere())
        for (A_long width : kWidths) {
            SCOPED_TRACE(testing::Message() << Name(v) << ", width " << width);
            std::vector<C> rgba = channels;
            const A_long height = PadToRows(rgba, width, fill);
            const PixelView view = ViewOf(rgba, depth, width, height);
            pfhost::World world(depth, width, height);
            solvane_py::ArrayRowsToWorld(view, world, 0, height, v);
            std::size_t wrong = 0;
            for (A_long y = 0; y < height; ++y)
                for (A_long x = 0; x < width; ++x) {
                    const C *was = &rgba[4 * static_cast<std::size_t>(y * width + x)];
                    C argb[4];
                    std::memcpy(argb, world.Row<HostPixel>(y) + x, sizeof argb);
                    if ((argb[0] != was[3] || argb[1] != was[0] || argb[2] != was[1] ||
                         argb[3] != was[2]) &&
                        wrong++ < 5)
                        ADD_FAILURE() << "in: pixel " << x << ", " << y << " turned wrongly";
                }
            // And back, in place, to the array's own bits.
            solvane_py::WorldRowsToArrayLayout(world, view, 0, height, v);
            for (A_long y = 0; y < height; ++y) {
                const C *want = &rgba[4 * static_cast<std::size_t>(y * width)];
                if (std::memcmp(world.Row<HostPixel>(y), want, 4 * sizeof(C) * width) != 0 &&
                    wrong++ < 5)
                    ADD_FAILURE() << "back: row " << y << " differs";
            }
            EXPECT_EQ(wrong, 0u);
        }
}

TEST(ArrayLayoutFloat, ChannelsTurnBothWaysAsTheyAreBitForBit) {
    // Bit patterns a float conversion could disturb (signalling and quiet NaNs
    // with payloads, -0.0, infinities, subnormals), then random ones; each
    // channel of a pixel different, so that a lane moved to the wrong channel
    // shows.
    std::vector<std::uint32_t> bits = {0x7FA00001u, 0xFFC00123u, 0x7FC00000u, 0x80000000u,
                                       0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu,
                                       0x3F800000u, 0x00000000u, 0x38D1B717u, 0xC2C80000u};
    std::mt19937 rng(7);
    while (bits.size() < 4 * 1021) bits.push_back(static_cast<std::uint32_t>(rng()));
    CheckTurnsBothWays<std::uint32_t, PF_PixelFloat>(bits, pfhost::Depth::k32, 0x3F800000u);
}

TEST(ArrayLayout8, BytesTurnBothWays) {
    // Each byte of a pixel different, so that one moved to the wrong channel
    // shows.
    std::mt19937 rng(5);
    std::vector<std::uint8_t> bytes(4 * 1021);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(4 * (rng() % 64) + i % 4);
    CheckTurnsBothWays<std::uint8_t, PF_Pixel8>(bytes, pfhost::Depth::k8, std::uint8_t{0xFF});
}

// A render's output turned into the array's layout comes back bit for bit as
// the render left it (the host turns a finished output back so when something
// looks at it before the render ends), at every depth; at 16 bits, for levels
// the render kept as read and for levels it changed. A 16-bit level above the
// host's top cannot come back, and is said so.
TEST(ArrayLayout, TurnedOutputTurnsBackBitForBit) {
    constexpr A_long kWidth = 67;
    constexpr A_long kHeight = 9;
    std::mt19937 rng(11);
    for (pfhost::Depth depth : {pfhost::Depth::k8, pfhost::Depth::k16, pfhost::Depth::k32}) {
        SCOPED_TRACE(testing::Message() << "depth " << static_cast<int>(depth));
        pfhost::World output(depth, kWidth, kHeight);
        // The input the array held: at 16 bits, file levels of which every
        // other channel reads as what the output holds there.
        std::vector<std::uint16_t> was(4 * kWidth * kHeight);
        for (std::size_t i = 0; i < was.size(); ++i) was[i] = static_cast<std::uint16_t>(rng());
        for (A_long y = 0; y < kHeight; ++y) {
            auto *bytes = reinterpret_cast<unsigned char *>(output.Row<PF_Pixel8>(y));
            const std::size_t row_bytes =
                static_cast<std::size_t>(kWidth) * pfhost::PixelSize(depth);
            if (depth == pfhost::Depth::k16) {
                auto *c = reinterpret_cast<std::uint16_t *>(bytes);
                for (std::size_t i = 0; i < 4 * static_cast<std::size_t>(kWidth); ++i) {
                    // ARGB here against R, G, B, A there.
                    const std::size_t x = i / 4, ch = i % 4;
                    const std::uint16_t stored =
                        was[4 * (static_cast<std::size_t>(y) * kWidth + x) + (ch + 3) % 4];
                    c[i] = i % 2 == 0 ? cli::File16ToHost(stored)
                                      : static_cast<std::uint16_t>(rng() % (PF_MAX_CHAN16 + 1));
                }
            } else {
                for (std::size_t i = 0; i < row_bytes; ++i)
                    bytes[i] = static_cast<unsigned char>(rng());
            }
        }
        const pfhost::World rendered = output;
        PixelView view = ViewOf(was, depth, kWidth, kHeight);
        EXPECT_TRUE(solvane_py::TurnsBackExactly(output, 0, kHeight));
        solvane_py::WorldRowsToArrayLayout(output, view, 0, kHeight);
        ASSERT_FALSE(
            std::equal(output.Bytes().begin(), output.Bytes().end(), rendered.Bytes().begin()));
        solvane_py::ArrayLayoutRowsToWorld(output, 0, kHeight);
        EXPECT_TRUE(
            std::equal(output.Bytes().begin(), output.Bytes().end(), rendered.Bytes().begin()));
    }
    // Five pixels a row: the first four in vectors, the last after them.
    pfhost::World over(pfhost::Depth::k16, 5, 4);
    over.At16(1, 1).red = PF_MAX_CHAN16;  // the top itself comes back
    over.At16(4, 2).alpha = PF_MAX_CHAN16 - 1;
    EXPECT_TRUE(solvane_py::TurnsBackExactly(over, 0, 4));
    for (const A_long x : {1, 4})
        for (const int above : {PF_MAX_CHAN16 + 1, 0x8100, 0xFFFF}) {
            const std::uint16_t was = over.At16(x, 3).green;
            over.At16(x, 3).green = static_cast<std::uint16_t>(above);
            EXPECT_TRUE(solvane_py::TurnsBackExactly(over, 0, 3));
            EXPECT_FALSE(solvane_py::TurnsBackExactly(over, 0, 4))
                << "pixel " << x << ", " << above;
            over.At16(x, 3).green = was;
        }
}

}  // namespace
