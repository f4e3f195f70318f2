// effect/time_base.h: the project time base for a frame rate.
#include "effect/time_base.h"

#include <gtest/gtest.h>
#include <cmath>

namespace cli {
namespace {

TEST(TimeBase, FramesFallOnWholeUnits) {
    for (double rate : {24.0, 25.0, 30.0, 23.976, 29.97, 59.94, 1.0, 0.5, 120.0, 1000.0}) {
        SCOPED_TRACE(rate);
        TimeBase tb = ChooseTimeBase(rate);
        ASSERT_GT(tb.scale, 0u);
        ASSERT_GT(tb.step, 0);
        // time_step / time_scale is one frame.
        EXPECT_NEAR(static_cast<double>(tb.step) / tb.scale, 1.0 / rate, 1e-12);
        for (long long f : {1LL, 7LL, 1001LL}) {
            double units = static_cast<double>(f) / rate * tb.scale;
            EXPECT_NEAR(units, std::round(units), 1e-6);
        }
    }
}

}  // namespace
}  // namespace cli
