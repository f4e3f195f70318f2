// text/version_text.h: versions as the about text writes them.
#include "text/version_text.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(Versions, AsTheAboutTextWritesThem) {
    EXPECT_EQ(AboutVersion(0x41800), "v0.83");
    EXPECT_EQ(LongVersion(0x41800), "0.8.3 develop build 0");
    EXPECT_EQ(OutFlagNames(0x02000040), "USE_OUTPUT_EXTENT, DEEP_COLOR_AWARE");
    EXPECT_EQ(OutFlag2Names(0x1400), "SUPPORTS_SMART_RENDER, FLOAT_COLOR_AWARE");
    EXPECT_EQ(OutFlag2Names(0x1401), "SUPPORTS_SMART_RENDER, FLOAT_COLOR_AWARE, 0x1");
}

}  // namespace
}  // namespace cli
