/*
 * Runs the render pass at three pixel depths against a fake host that logs the calls it receives.
 * The expected sequence is to copy the source world, acquire the iterate suite for the depth,
 * iterate over the destination's extent hint and release the suite. The tests check the resulting
 * pixels, the arguments handed to iterate and what happens when one of these steps fails. Depth
 * supplies the suite name and pixel construction, so the typed tests share one body.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHost.h"
#include "RenderMultiRes.h"
#include "TestPixels.h"

namespace {

template <typename T>
struct Depth;
template <>
struct Depth<PF_Pixel> {
    static constexpr const char *SUITE = "PF Iterate8 Suite";
    static PF_Pixel Px(int a, int r) {
        return PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r), 0, 0};
    }
};
template <>
struct Depth<PF_Pixel16> {
    static constexpr const char *SUITE = "PF iterate16 Suite";
    // 255 maps to full scale, 32768.
    static A_u_short C(int v) { return static_cast<A_u_short>(v >= 255 ? 32768 : v * 128); }
    // Scaling 255 by 128 would give 32640, short of opaque, which is why C treats it separately;
    // 100 becomes 12800.
    static PF_Pixel16 Px(int a, int r) { return PF_Pixel16{C(a), C(r), 0, 0}; }
};
template <>
struct Depth<PF_PixelFloat> {
    static constexpr const char *SUITE = "PF iterateFloat Suite";
    static PF_PixelFloat Px(int a, int r) {
        return PF_PixelFloat{static_cast<float>(a) / 255.0f, static_cast<float>(r) / 255.0f, 0, 0};
    }
};

template <typename T>
class RenderPass : public testing::Test {
protected:
    static constexpr A_long W = 40;
    static constexpr A_long H = 30;

    RenderPass() : src(W, H), dst(W, H) {
        // Every fourth pixel is the key (opaque red); the rest miss it.
        for (A_long y = 0; y < H; ++y) {
            for (A_long x = 0; x < W; ++x) {
                // Missing pixels have the key's colour but alpha from 100 to 139, so only the
                // alpha comparison tells them apart, and their alpha is visibly nonzero before
                // clearing.
                src.At(x, y) = (x + y) % 4 == 0 ? Depth<T>::Px(255, 255)
                                                : Depth<T>::Px(static_cast<int>(100 + x), 255);
            }
        }
        ctx.colorNum = 1;
        ctx.colors[0] = Key(1.0f, 1.0f, 0.0f, 0.0f);
    }

    PF_Err Run() { return RenderMultiRes<T>(&host.in_data, &src.def, &dst.def, ctx); }

    FakeHost host;
    TestWorld<T> src;
    TestWorld<T> dst;
    Context<T> ctx;
};

using PixelTypes = testing::Types<PF_Pixel, PF_Pixel16, PF_PixelFloat>;
TYPED_TEST_SUITE(RenderPass, PixelTypes);

TYPED_TEST(RenderPass, KeysTheExtentHintAndCopiesTheRest) {
    using T = TypeParam;
    // An area of 20 by 20 inside the 40 by 30 world, leaving a border on each side that must come
    // through as a plain copy.
    this->dst.def.extent_hint = PF_LRect{10, 5, 30, 25};
    ASSERT_EQ(this->Run(), PF_Err_NONE);

    const std::vector<std::string> expected = {"copy", std::string("acquire ") + Depth<T>::SUITE,
                                               "iterate",
                                               std::string("release ") + Depth<T>::SUITE};
    EXPECT_EQ(this->host.log, expected);
    const IterateCall &call = this->host.last_iterate;
    EXPECT_EQ(call.progress_base, 0);
    // The height of the hint, 25 - 5, not the height of the world.
    EXPECT_EQ(call.progress_final, 20);
    EXPECT_EQ(call.area, &this->dst.def.extent_hint);  // the field itself, not a copy
    EXPECT_EQ(call.refcon, &this->ctx);
    EXPECT_EQ(call.src, &this->src.def);
    EXPECT_EQ(call.dst, &this->dst.def);
    EXPECT_EQ(this->ctx.input, &this->src.def);
    EXPECT_EQ(this->ctx.output, &this->dst.def);

    int kept = 0;
    for (A_long y = 0; y < this->H; ++y) {
        for (A_long x = 0; x < this->W; ++x) {
            const T in = this->src.At(x, y);
            const bool inside = x >= 10 && x < 30 && y >= 5 && y < 25;
            const bool key = (x + y) % 4 == 0;
            const T want = !inside || key ? in : Cleared(in);
            ASSERT_TRUE(SameBits(this->dst.At(x, y), want)) << "at " << x << "," << y;
            kept += inside && key ? 1 : 0;
        }
    }
    // One pixel in four of the 400 inside matches. The count confirms that the loop really met
    // kept pixels.
    EXPECT_EQ(kept, 100);
}

// The extent hint is left as TestWorld set it, so checking the full world relies on that default
// covering it.
TYPED_TEST(RenderPass, CountZeroClearsTheWholeArea) {
    this->ctx.colorNum = 0;
    ASSERT_EQ(this->Run(), PF_Err_NONE);
    for (A_long y = 0; y < this->H; ++y) {
        for (A_long x = 0; x < this->W; ++x) {
            ASSERT_TRUE(SameBits(this->dst.At(x, y), Cleared(this->src.At(x, y))));
        }
    }
}

// The host's error code is returned unchanged, and the null pointers show that the context
// receives its worlds only after a successful copy.
TYPED_TEST(RenderPass, FailedCopyStopsBeforeTheSuite) {
    this->host.copy_result = 7;
    EXPECT_EQ(this->Run(), 7);
    EXPECT_EQ(this->host.log, std::vector<std::string>{"copy"});
    EXPECT_EQ(this->ctx.input, nullptr);
    EXPECT_EQ(this->ctx.output, nullptr);
}

// A missing suite is reported by throwing a PF_Err, not by returning one, so callers need a
// handler. The log ends at the acquire: nothing was obtained, so nothing is released.
TYPED_TEST(RenderPass, MissingIterateSuiteThrowsAfterTheCopy) {
    using T = TypeParam;
    this->host.missing_suites.insert(Depth<T>::SUITE);
    try {
        this->Run();
        ADD_FAILURE() << "no exception";
    } catch (PF_Err err) {
        EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    }
    const std::vector<std::string> expected = {"copy", std::string("acquire ") + Depth<T>::SUITE};
    EXPECT_EQ(this->host.log, expected);
    EXPECT_TRUE(SameBits(this->dst.At(0, 0), this->src.At(0, 0)));
    // This pixel misses the key, so a nonzero alpha here proves that no keying took place.
    EXPECT_TRUE(SameBits(this->dst.At(1, 0), this->src.At(1, 0)));  // copied, unkeyed
}

// The suite must be released even when iterate fails, and the release must not replace the error
// 9.
TYPED_TEST(RenderPass, IterateErrorIsTheResultAfterRelease) {
    this->host.iterate_result = 9;
    EXPECT_EQ(this->Run(), 9);
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // logged.
    ASSERT_FALSE(this->host.log.empty());
    EXPECT_EQ(this->host.log.back(), std::string("release ") + Depth<TypeParam>::SUITE);
}

TEST(RenderPassProgress, TotalIsTheExtentHeightWithoutOverflow) {
    FakeHost host;
    TestWorld<PF_Pixel> src(1, 1);
    TestWorld<PF_Pixel> dst(1, 1);
    Context<PF_Pixel> ctx;
    // Empty areas too: iterate is still called, with the 32-bit difference.
    const std::pair<PF_LRect, A_long> cases[] = {
        {{0, 0, 0, 1080}, 1080},  // zero width: only the progress values matter here
        {{0, 5, 0, 5}, 0},
        {{0, 10, 0, 4}, -6},
        {{0, INT32_MIN, 0, INT32_MAX}, -1},
    };
    for (const auto &[rect, total] : cases) {
        dst.def.extent_hint = rect;
        EXPECT_EQ(RenderMultiRes<PF_Pixel>(&host.in_data, &src.def, &dst.def, ctx), PF_Err_NONE);
        EXPECT_EQ(host.last_iterate.progress_final, total);
    }
}

}  // namespace
