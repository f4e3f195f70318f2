// image/pixel_convert.h: 16-bit levels and depth conversion.
#include "image/pixel_convert.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace cli {
namespace {

// Both loops cover the whole range rather than samples. Their counters are wider than 16 bits
// because a uint16_t could never pass 65535, so the second loop would not end. Only host to file
// and back is lossless: 65536 file values share 32769 host levels.
TEST(SixteenBit, FileAndHostLevels) {
    // Every host level survives the trip through the file unchanged.
    for (unsigned h = 0; h <= PF_MAX_CHAN16; ++h)
        ASSERT_EQ(File16ToHost(HostToFile16(static_cast<std::uint16_t>(h))), h) << h;
    // File values go to the nearest host level.
    for (unsigned v = 0; v <= 65535; ++v) {
        double exact = v * 32768.0 / 65535.0;
        unsigned h = File16ToHost(static_cast<std::uint16_t>(v));
        // exact is a double, so h is converted before the subtraction and the difference can go
        // below zero without unsigned wraparound.
        ASSERT_LE(std::abs(h - exact), 0.5) << v;
    }
    EXPECT_EQ(File16ToHost(65535), PF_MAX_CHAN16);
    EXPECT_EQ(HostToFile16(PF_MAX_CHAN16), 65535);
    EXPECT_EQ(HostToFile16(16384), 32768);  // 32767.5 rounds up
    // Unclamped, 40000 * 65535 / 32768 is about 79999, which does not fit in 16 bits.
    EXPECT_EQ(HostToFile16(40000), 65535);  // beyond the host's range: clamped
}

TEST(DepthOfBits, TheOptionsNumbers) {
    // The number --depth takes; any other is no depth (0 asks for the file's).
    const struct {
        int bits;
        std::optional<pfhost::Depth> depth;
    } cases[] = {{8, pfhost::Depth::k8}, {16, pfhost::Depth::k16}, {32, pfhost::Depth::k32},
                 {0, std::nullopt},      {1, std::nullopt},        {24, std::nullopt},
                 {64, std::nullopt},     {-8, std::nullopt},       {-32, std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(DepthOfBits(c.bits), c.depth);
        // An empty optional must not be dereferenced, so only the three real depths are checked in
        // the other direction.
        if (c.depth) {
            EXPECT_EQ(BitsOf(*c.depth), c.bits);
        }
    }
}

// Lays the pixels out as a world one row high, so pixel i is found at (i, 0).
pfhost::World RowOf8(const std::vector<PF_Pixel8> &pixels) {
    pfhost::World w(pfhost::Depth::k8, static_cast<A_long>(pixels.size()), 1);
    for (std::size_t i = 0; i < pixels.size(); ++i) w.At8(static_cast<A_long>(i), 0) = pixels[i];
    return w;
}

TEST(DepthConversion, IntegerDepthsAndFloat) {
    const std::vector<PF_Pixel8> px{{255, 0, 128, 1}, {0, 255, 127, 254}, {10, 20, 30, 40}};
    const pfhost::World img = RowOf8(px);
    const pfhost::World f = ConvertDepth(img, pfhost::Depth::k32);
    // Pixels list alpha first, so green is the third value, 128. The comparison is exact, with no
    // tolerance.
    EXPECT_EQ(f.AtF(0, 0).green, 128 / 255.0f);
    const pfhost::World back = ConvertDepth(f, pfhost::Depth::k8);
    const pfhost::World h = ConvertDepth(img, pfhost::Depth::k16);
    const pfhost::World back16 = ConvertDepth(h, pfhost::Depth::k8);
    // back came through float and back16 through 16 bits; each must return all four bytes of every
    // pixel.
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &a = px[i];
        for (const pfhost::World *b : {&back, &back16}) {
            const auto &p = b->At8(static_cast<A_long>(i), 0);
            EXPECT_EQ(std::memcmp(&a, &p, sizeof a), 0) << i;
        }
    }
    EXPECT_EQ(h.At16(0, 0).alpha, PF_MAX_CHAN16);
    EXPECT_EQ(h.At16(0, 0).green, 16448);  // 128 * 32768 / 255 = 16448.25
    pfhost::World wild(pfhost::Depth::k32, 1, 1);
    wild.AtF(0, 0) = PF_PixelFloat{1.5f, -0.25f, std::nanf(""), 0.5f};
    // auto copies the pixel, since the converted world is a temporary that ends with this
    // statement.
    const auto w8 = ConvertDepth(wild, pfhost::Depth::k8).At8(0, 0);
    EXPECT_EQ(w8.alpha, 255);
    EXPECT_EQ(w8.red, 0);
    EXPECT_EQ(w8.green, 0);
    // 0.5 * 255 = 127.5, which rounds up.
    EXPECT_EQ(w8.blue, 128);
}

}  // namespace
}  // namespace cli
