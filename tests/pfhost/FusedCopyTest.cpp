// A module's whole-world copy of its input onto its output may be carried out
// by the iterate that follows it; whatever the module does, the output must
// hold what an immediate copy would have left.
#include <gtest/gtest.h>

#include <pfhost/host.h>

#include "scripted_copy_module.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace pfhost {
namespace {

using namespace scripted;  // NOLINT(google-build-using-namespace)

bool Inside(const PF_LRect &r, A_long x, A_long y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Outside the area and at or after the failing pixel of its row: the source.
// Inside: the inverted source, or (after a failure) the source for pixels
// the iterate did not reach. Row padding keeps the fill.
template <class P>
void ExpectCopiedThenIterated(const World &input, const World &output, bool failed,
                              std::uint8_t padding = kFill) {
    ASSERT_EQ(output.width(), input.width());
    ASSERT_EQ(output.height(), input.height());
    for (A_long y = 0; y < input.height(); ++y) {
        for (A_long x = 0; x < input.width(); ++x) {
            const P &src = input.At<P>(x, y);
            P inverted = src;
            inverted.red = static_cast<decltype(src.red)>(~src.red);
            const P &got = output.At<P>(x, y);
            const bool unreached = y == g_script.fail_y && x >= g_script.fail_x;
            if (!Inside(g_script.area, x, y) || unreached) {
                ASSERT_TRUE(Equal(got, src)) << "pixel " << x << "," << y;
            } else if (failed) {
                ASSERT_TRUE(Equal(got, src) || Equal(got, inverted)) << "pixel " << x << "," << y;
            } else {
                ASSERT_TRUE(Equal(got, inverted)) << "pixel " << x << "," << y;
            }
        }
        const std::size_t row =
            static_cast<std::size_t>(y) * static_cast<std::size_t>(output.rowbytes());
        for (std::size_t i = static_cast<std::size_t>(output.width()) * sizeof(P);
             i < static_cast<std::size_t>(output.rowbytes()); ++i) {
            ASSERT_EQ(output.Bytes()[row + i], padding) << "padding of row " << y;
        }
    }
}

class FusedCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = Script{};
        host_.SetThreads(4);
        host_.Attach(Entry, Pipl{});
        // Wide enough for several iterate slices, with rows above and below.
        input_ = World(Depth::k8, 300, 400, 300 * 4 + 12);
        Pattern<PF_Pixel8>(input_);
        options_.output_rowbytes = 300 * 4 + 20;
        options_.output_fill = kFill;
    }
    Host host_{HostOptions{.defer_render_copy = true}};
    World input_;
    RenderOptions options_;
};

// Without the deferral (the default) the copy is complete when it returns, so
// a module may read the output's pixels itself before it iterates.
TEST(ImmediateCopyTest, OutputHoldsTheSourceAsSoonAsCopyReturns) {
    g_script = Script{};
    g_script.direct_peek = true;
    g_script.area = PF_LRect{0, 0, 300, 400};
    Host host;
    host.SetThreads(4);
    host.Attach(Entry, Pipl{});
    World input(Depth::k8, 300, 400);
    Pattern<PF_Pixel8>(input);
    RenderOptions options;
    options.output_fill = kFill;
    const RenderResult result = host.SmartRender(input, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_TRUE(Equal(g_script.direct_peeked, input.At<PF_Pixel8>(3, 2)));
}

TEST_F(FusedCopyTest, CopyThenIterateLeavesWhatTheTwoInTurnWould) {
    struct Case {
        const char *name;
        PF_LRect area;
        bool in_place;
    };
    const Case cases[] = {
        {"inner area", {40, 50, 240, 350}, false},
        {"whole world", {0, 0, 300, 400}, false},
        {"one row at the bottom", {0, 399, 300, 400}, false},
        {"in place, inner area", {10, 1, 290, 120}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_script = Script{};
        g_script.area = c.area;
        g_script.in_place = c.in_place;
        const RenderResult r = host_.SmartRender(input_, options_);
        ASSERT_EQ(r.err, PF_Err_NONE) << r.message;
        ExpectCopiedThenIterated<PF_Pixel8>(input_, r.output, false);
    }
    EXPECT_EQ(host_.log().Count("copy"), 4u);
    EXPECT_EQ(host_.log().Count("iterate"), 4u);
}

TEST_F(FusedCopyTest, FailedIterateStillLeavesEveryRowCopied) {
    g_script.area = PF_LRect{40, 50, 240, 350};
    g_script.fail_x = 100;
    g_script.fail_y = 60;  // in the first slice: every later slice is skipped
    const RenderResult r = host_.SmartRender(input_, options_);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    ExpectCopiedThenIterated<PF_Pixel8>(input_, r.output, true);
}

TEST_F(FusedCopyTest, CopyWithoutAFollowingIterateIsStillMade) {
    struct Case {
        const char *name;
        bool iterate;
        bool missing_suite;
        bool injected_iterate;
        bool own_target;
    };
    const Case cases[] = {
        {"copy then return", false, false, false, false},
        {"iterate suite missing", true, true, false, false},
        {"iterate fails by injection", true, false, true, false},
        {"iterate onto another world", true, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_script = Script{};
        g_script.iterate = c.iterate;
        g_script.own_target = c.own_target;
        host_.faults().Clear();
        host_.faults().SetSuiteMissing(kPFIterate8Suite, 1, c.missing_suite);
        if (c.injected_iterate) {
            host_.faults().Inject("iterate", 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
        }
        const RenderResult r = host_.SmartRender(input_, options_);
        ASSERT_TRUE(r.rendered);
        // No area: every pixel must equal its source.
        ExpectCopiedThenIterated<PF_Pixel8>(input_, r.output, false);
        if (c.own_target) {
            EXPECT_EQ(r.err, PF_Err_NONE);
            EXPECT_EQ(g_script.own_first.red, static_cast<A_u_char>(~input_.At8(0, 0).red));
        }
    }
}

TEST_F(FusedCopyTest, CheckingTheOutputOutAgainSeesTheCopy) {
    g_script.peek = true;
    g_script.area = PF_LRect{0, 0, 10, 10};
    const RenderResult r = host_.SmartRender(input_, options_);
    ASSERT_EQ(r.err, PF_Err_NONE) << r.message;
    EXPECT_TRUE(Equal(g_script.peeked, input_.At8(3, 2)));
    // The iterate ran over what the copy had left.
    ExpectCopiedThenIterated<PF_Pixel8>(input_, r.output, false);
}

TEST_F(FusedCopyTest, InjectedCopyErrorCopiesNothing) {
    g_script.area = PF_LRect{0, 0, 300, 400};
    host_.faults().Inject("copy", 1, PF_Err_OUT_OF_MEMORY);
    const RenderResult r = host_.SmartRender(input_, options_);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host_.log().Count("copy"), 1u);
    for (std::uint8_t byte : r.output.Bytes()) {
        ASSERT_EQ(byte, kFill);
    }
}

// With the copy deferred, a new output world is cleared only when the copy
// does not write every byte of it; whatever the module does, nothing of what
// the heap held before may show. The worlds are small, so that the output
// reuses the freed block of the same size filled beforehand.
TEST(DeferredClearTest, OutputNeverShowsOldMemory) {
    struct Case {
        const char *name;
        A_long rowbytes;  // of the output; 0 = no padding
        bool copy;
        bool copy_part;
        bool iterate;
        PF_LRect area;
        const char *inject;  // an operation failed once, or null
    };
    const Case cases[] = {
        {"whole copy and iterate, no padding", 0, true, false, true, {2, 3, 30, 20}, nullptr},
        {"whole copy and iterate, padded rows",
         40 * 4 + 16,
         true,
         false,
         true,
         {2, 3, 30, 20},
         nullptr},
        {"iterate alone over part", 0, false, false, true, {2, 3, 30, 20}, nullptr},
        {"a corner copied, then iterate", 0, true, true, true, {20, 15, 40, 30}, nullptr},
        {"nothing written", 0, false, false, false, {}, nullptr},
        {"copy fails", 0, true, false, true, {2, 3, 30, 20}, "copy"},
        {"pre-render fails", 0, true, false, true, {2, 3, 30, 20}, "checkout_layer"},
    };
    World input(Depth::k8, 40, 30);
    Pattern<PF_Pixel8>(input);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_script = Script{};
        g_script.copy = c.copy;
        g_script.copy_part = c.copy_part;
        g_script.iterate = c.iterate;
        g_script.area = c.area;
        Host host{HostOptions{.defer_render_copy = true}};
        host.SetThreads(2);
        host.Attach(Entry, Pipl{});
        if (c.inject != nullptr) {
            host.faults().Inject(c.inject, 1, PF_Err_OUT_OF_MEMORY);
        }
        RenderOptions options;
        options.output_rowbytes = c.rowbytes;
        {
            World junk(Depth::k8, 40, 30, c.rowbytes);
            junk.Fill(0xEE);
        }
        const RenderResult r = host.SmartRender(input, options);
        const bool copied = c.copy && c.inject == nullptr;
        for (A_long y = 0; y < input.height(); ++y) {
            for (A_long x = 0; x < input.width(); ++x) {
                PF_Pixel8 want{};
                const bool corner = x < 10 && y < 10;
                if (copied && (!c.copy_part || corner)) {
                    want = input.At8(x, y);
                }
                if (r.err == PF_Err_NONE && c.iterate && Inside(c.area, x, y)) {
                    want = input.At8(x, y);
                    want.red = static_cast<A_u_char>(~want.red);
                }
                ASSERT_TRUE(Equal(r.output.At8(x, y), want)) << "pixel " << x << "," << y;
            }
            for (std::size_t i = 40 * 4; i < static_cast<std::size_t>(r.output.rowbytes()); ++i) {
                ASSERT_EQ(r.output.Bytes()[static_cast<std::size_t>(y * r.output.rowbytes()) + i],
                          0)
                    << "padding of row " << y;
            }
        }
    }
}

// With the deferral guarded, a module may read and write the output's memory
// itself, on any thread, before the iterate: it sees and leaves exactly what
// it would with an immediate copy and an output cleared up front.
TEST(GuardedDeferralTest, ModuleTouchingTheOutputItselfSeesWhatAnImmediateCopyLeaves) {
#if defined(__linux__)
    EXPECT_TRUE(GuardsDeferredCopy());
#endif
    const World input = GuardInput();
    for (const GuardCase &c : kGuardCases) {
        SCOPED_TRACE(c.name);
        const GuardOutcome outcome = RunGuardCase(c, input);
        EXPECT_EQ(GuardMismatch(c, outcome), "");
        // The comparison saw outputs, and the write where it was made.
        ASSERT_GT(outcome.guarded.Bytes().size(), 0u);
        if (c.write) {
            EXPECT_TRUE(Equal(outcome.guarded.At8(1, 1), kMark));
        }
    }
}

TEST_F(FusedCopyTest, LegacyRenderCopiesAndIteratesToo) {
    World input(Depth::k16, 120, 90, 120 * 8 + 8);
    Pattern<PF_Pixel16>(input);
    g_script.area = PF_LRect{5, 7, 100, 80};
    options_.output_rowbytes = 120 * 8 + 24;
    const RenderResult r = host_.LegacyRender(input, options_);
    ASSERT_EQ(r.err, PF_Err_NONE) << r.message;
    ExpectCopiedThenIterated<PF_Pixel16>(input, r.output, false);
}

}  // namespace
}  // namespace pfhost
