// The caller's making of a render's input, done by the iterate that reads it
// into bands of its own: whatever the module does, the output is what the
// input made beforehand gives, and the input world is left made or untouched,
// as the result says.
#include <gtest/gtest.h>

#include <pfhost/frame_pool.h>
#include <pfhost/host.h>

#include "row_work_renders.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace pfhost {
namespace {

using namespace scripted;  // NOLINT(google-build-using-namespace)

constexpr std::uint8_t kUnset = 0xEE;  // the input world's bytes before they are made

// Makes rows of `want` into whatever rows the host gives, counting each row.
struct CountingMake {
    explicit CountingMake(const World &source)
        : want(source), made(static_cast<std::size_t>(source.height())) {
        rows.make = [this](void *into, std::size_t rowbytes, A_long y0, A_long y1) {
            const std::size_t bytes =
                static_cast<std::size_t>(want.width()) * PixelSize(want.depth());
            for (A_long y = y0; y < y1; ++y) {
                std::memcpy(static_cast<char *>(into) + static_cast<std::size_t>(y - y0) * rowbytes,
                            want.Row<char>(y), bytes);
                made[static_cast<std::size_t>(y)].fetch_add(1, std::memory_order_relaxed);
            }
        };
    }
    const World &want;
    std::vector<std::atomic<int>> made;
    MakeRows rows;
};

struct Case {
    const char *name;
    PF_LRect area;
    bool copy;
    bool iterate;
    bool in_place;
    bool peek_input;  // the module reads its input's memory before the copy
    bool from_below;  // the pixel function reads other rows of the input world
    A_long fail_y;    // the pixel function fails on that row (the last: deterministic)
    bool banded;      // whether the iterate may make the input in bands, touching nothing else
};
constexpr PF_LRect kWhole{0, 0, 300, 400};
constexpr Case kCases[] = {
    {"copy and iterate over the whole input", kWhole, true, true, false, false, false, -1, true},
    {"iterate with no copy", kWhole, false, true, false, false, false, -1, true},
    {"pixel function fails", kWhole, true, true, false, false, false, 399, true},
    {"inner area", {40, 50, 240, 350}, true, true, false, false, false, -1, false},
    {"module reads its input first", kWhole, true, true, false, true, false, -1, false},
    {"iterate in place over the copy", kWhole, true, true, true, false, false, -1, false},
    {"copy and no iterate", kWhole, true, false, false, false, false, -1, false},
    // Every thread of the pool may touch the unmade world at once: none may
    // find it half made.
    {"pixel function reads the rows below", kWhole, true, true, false, false, true, -1, false},
};

class MakeRowsTest : public RowWorkRenders {};

// Each case against the same render of the input made beforehand.
TEST_P(MakeRowsTest, OutputIsWhatTheMadeInputGives) {
    const bool smart = this->smart();
    const bool guards = guards_;
    const Depth depth = this->depth();
    const World made = PatternWorld(depth, 300, 400);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        auto script = [&] {
            g_script = Script{};
            g_script.area = c.area;
            g_script.copy = c.copy;
            g_script.iterate = c.iterate;
            g_script.in_place = c.in_place;
            g_script.peek_input = c.peek_input;
            g_script.from_below = c.from_below;
            g_script.fail_y = c.fail_y;
            g_script.fail_x = c.fail_y >= 0 ? 7 : -1;
        };
        script();
        const RenderResult plain = Render(made, RenderOptions{});
        const PF_Pixel8 plain_peek = g_script.input_peeked;

        script();
        World input(depth, 300, 400, 0, World::Uninitialized{});
        std::fill(input.Bytes().begin(), input.Bytes().end(), kUnset);
        CountingMake make(made);
        RenderOptions options;
        options.make_rows = &make.rows;
        const RenderResult r = Render(input, options);
        ASSERT_EQ(r.err, plain.err) << r.message;
        EXPECT_TRUE(SameBytes(r.output, plain.output));
        // Made in bands only, the input world untouched; otherwise made whole.
        // The legacy render's copy is never left for the iterate: it reads
        // the input at once.
        const bool untouched = guards && c.banded && (smart || !c.copy);
        EXPECT_EQ(r.input_made, !untouched);
        if (untouched) {
            // Never written: its pages were given back where the system can
            // (so that guarding it changes no page's entry), else as it was.
#if defined(__linux__)
            constexpr std::uint8_t kLeft = 0;
#else
            constexpr std::uint8_t kLeft = kUnset;
#endif
            EXPECT_TRUE(std::all_of(input.Bytes().begin(), input.Bytes().end(),
                                    [](std::uint8_t b) { return b == kLeft; }));
        } else {
            EXPECT_TRUE(SameBytes(input, made));
        }
        for (std::size_t y = 0; y < make.made.size(); ++y) {
            const int times = make.made[y].load();
            // Once in its band and once whole at most; once when made up front.
            ASSERT_TRUE(guards ? times >= 1 && times <= 2 : times == 1)
                << "row " << y << ": " << times;
        }
        if (c.peek_input) {
            EXPECT_TRUE(Equal(g_script.input_peeked, plain_peek));
        }
    }
}

// With the output's rows finished too, as a caller converting both ways has
// them: the output comes back finished from an input never made into its world.
TEST(MakeRowsTest, WorksWithTheOutputsRowsFinished) {
    const bool guards = GuardsDeferredCopy();
    Host host{HostOptions{.defer_render_copy = guards, .guard_deferred_copy = true}};
    host.SetThreads(4);
    host.Attach(Entry, Pipl{});
    const World made = PatternWorld(Depth::k8, 300, 400);
    FramePool pool(std::size_t{16} << 20);
    g_script = Script{};
    g_script.area = kWhole;
    RenderOptions plain_options;
    plain_options.output_pool = &pool;
    const RenderResult plain = host.SmartRender(made, plain_options);
    ASSERT_TRUE(plain.ok()) << plain.message;

    g_script = Script{};
    g_script.area = kWhole;
    World input(Depth::k8, 300, 400, 0, World::Uninitialized{});
    CountingMake make(made);
    FinishRows finish;
    finish.finish = [](World &output, A_long y0, A_long y1) {
        for (A_long y = y0; y < y1; ++y)
            for (A_long x = 0; x < output.width(); ++x)
                std::swap(output.At8(x, y).red, output.At8(x, y).blue);
        return true;
    };
    finish.unfinish = finish.finish;  // its own inverse
    RenderOptions options;
    options.output_pool = &pool;
    options.make_rows = &make.rows;
    options.finish_rows = &finish;
    const RenderResult r = host.SmartRender(input, options);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.output_finished, guards);
    EXPECT_EQ(r.input_made, !guards);
    for (A_long y = 0; y < made.height(); ++y)
        for (A_long x = 0; x < made.width(); ++x) {
            PF_Pixel8 want = plain.output.At8(x, y);
            if (guards) std::swap(want.red, want.blue);
            ASSERT_TRUE(Equal(r.output.At8(x, y), want)) << "pixel " << x << ", " << y;
        }
}

INSTANTIATE_TEST_SUITE_P(Renders, MakeRowsTest, ::testing::Bool(), RenderName);

}  // namespace
}  // namespace pfhost
