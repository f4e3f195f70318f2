// The limits on what the command reads, at their edges: the frame rates the
// time base holds and the image sizes a header may declare.
#include "effect/time_base.h"
#include "errors.h"
#include "image/image_file.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace cli {
namespace {

// The hand-picked rates are both limits, values just inside them such as 0.0011 and 999999.9, and
// fractions like 1/3 that no whole number of frames per second describes. Each must give a step
// and a scale that can be divided by and stored.
TEST(TimeBaseLimits, EveryRateInRangeGivesPositiveFieldsThatFit) {
    std::vector<double> rates = {kMinFrameRate, kMaxFrameRate, 0.0011, 1.0 / 3.0,
                                 999999.9,      123456.789,    0.5,    29.97};
    // Multiplying, not adding, spreads the sweep evenly over nine decades: from 0.001 to 1000000
    // in factors of 1.37 is about 66 rates.
    for (double r = kMinFrameRate; r <= kMaxFrameRate; r *= 1.37) rates.push_back(r);
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        const TimeBase tb = ChooseTimeBase(rate);
        EXPECT_GT(tb.scale, 0u);
        // The scale is unsigned, but it is held to the largest signed A_long, so it can be put
        // into a signed field without turning negative.
        EXPECT_LE(tb.scale, static_cast<A_u_long>(std::numeric_limits<A_long>::max()));
        EXPECT_GT(tb.step, 0);
    }
}

TEST(TimeBaseLimits, RatesOutsideTheRangeAreUsageErrors) {
    // 0.000999 and 1000000.5 lie just past the two limits. 4294967296 is 2 to the 32nd, which
    // would wrap to 0 in a 32-bit unsigned integer. NaN compares false with every bound, so a
    // check written as "below the minimum or above the maximum" would let it through.
    for (double rate :
         {0.0, -24.0, 0.000999, 1000000.5, 1e19, 4294967296.0,
          std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        try {
            (void)ChooseTimeBase(rate);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here, and gtest reports it as a failure of its own.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find("outside the frame rate limits 0.001 to 1000000"),
                      std::string::npos)
                << e.what();
        }
    }
}

class DeclaredSize : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/pfhost-limits-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Runs even when SetUp failed. dir_ is then still empty, and removing an empty path removes
    // nothing.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A small image of that size and channel count.
    std::string Image(int width, int height, int channels, const char *ext = ".tif") {
        // The counter gives each image of a test its own file, and the extension makes OpenImageIO
        // choose the format.
        const std::string path = (dir_ / ("d" + std::to_string(n_++) + ext)).string();
        auto out = OIIO::ImageOutput::create(path);
        OIIO::ImageSpec spec(width, height, channels, OIIO::TypeDesc::UINT8);
        EXPECT_TRUE(out->open(path, spec)) << out->geterror();
        std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels, 7);
        for (int y = 0; y < height; ++y)
            out->write_scanline(y, 0, OIIO::TypeDesc::UINT8, row.data());
        // Closed before the path is handed out, so that the reader finds a finished file.
        out->close();
        return path;
    }

    std::filesystem::path dir_;
    int n_ = 0;
};

// The same 50 x 40 file passes at a limit of 2000 and fails at 1999, which pins the comparison to
// "over", not "at or over".
TEST_F(DeclaredSize, ThePixelLimitIsInclusiveAndCanBeRaised) {
    const std::string file = Image(50, 40, 4);  // 2000 pixels
    ReadOptions read;
    read.limits.max_pixels = 2000;
    EXPECT_EQ(ProbeFile(file, "", read.limits).depth, pfhost::Depth::k8);
    EXPECT_EQ(ReadFrame(file, read).world.width(), 50);
    read.limits.max_pixels = 1999;
    // Probing and reading the whole frame are separate ways in, and both must refuse with the same
    // message.
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        try {
            if (whole)
                (void)ReadFrame(file, read);
            else
                (void)ProbeFile(file, "", read.limits);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(
                          "declares 50 x 40 = 2000 pixels, over the pixel limit of 1999"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(DeclaredSize, ChannelCountsOverTheLimitAreRefused) {
    // OpenEXR, whose reader sets no channel limit of its own.
    EXPECT_EQ(ProbeDepth(Image(2, 2, kMaxImageChannels, ".exr")), pfhost::Depth::k32);
    try {
        (void)ProbeDepth(Image(2, 2, kMaxImageChannels + 1, ".exr"));
        ADD_FAILURE() << "accepted";
    } catch (const UsageError &e) {
        EXPECT_NE(
            std::string(e.what()).find("declares 1025 channels, over the channel limit of 1024"),
            std::string::npos)
            << e.what();
    }
}

// The expected figures follow from four channels of 1, 2 or 4 bytes: 1024 x 1024 x 4 bytes is
// exactly 4 MiB, and a single pixel still counts as 1. The last case is 160000000000 bytes, or
// 152587.9 MiB, rounded up; it also needs more than 32 bits on the way.
TEST(FrameMiB, RoundsUpPerDepth) {
    EXPECT_EQ(FrameMiB(1024, 1024, pfhost::Depth::k8), 4);
    EXPECT_EQ(FrameMiB(1024, 1024, pfhost::Depth::k16), 8);
    EXPECT_EQ(FrameMiB(1024, 1024, pfhost::Depth::k32), 16);
    EXPECT_EQ(FrameMiB(1, 1, pfhost::Depth::k8), 1);
    EXPECT_EQ(FrameMiB(100000, 100000, pfhost::Depth::k32), 152588);
}

}  // namespace
}  // namespace cli
