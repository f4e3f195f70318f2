// The caller's work on a render's output rows, done by the iterate that writes
// them: the output comes back finished only when nothing could have seen it
// so, and otherwise exactly as the module left it.
#include <gtest/gtest.h>

#include <pfhost/frame_pool.h>
#include <pfhost/host.h>

#include "row_work_renders.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace pfhost {
namespace {

using namespace scripted;  // NOLINT(google-build-using-namespace)

constexpr std::uint8_t kFinishMask = 0xA5;

// Finishing flips bits of every byte of a row; unfinishing flips them back.
// Both count what they did per row; `refused_row`'s slice is refused.
struct CountingFinish {
    explicit CountingFinish(A_long height)
        : finished(static_cast<std::size_t>(height)), unfinished(static_cast<std::size_t>(height)) {
        rows.finish = [this](World &output, A_long y0, A_long y1) {
            if (refused_row >= y0 && refused_row < y1) return false;
            Flip(output, y0, y1, finished);
            return true;
        };
        rows.unfinish = [this](World &output, A_long y0, A_long y1) {
            Flip(output, y0, y1, unfinished);
        };
    }
    static void Flip(World &output, A_long y0, A_long y1, std::vector<std::atomic<int>> &count) {
        const std::size_t bytes = static_cast<std::size_t>(output.rowbytes());
        for (A_long y = y0; y < y1; ++y) {
            std::uint8_t *row = output.Bytes().data() + static_cast<std::size_t>(y) * bytes;
            for (std::size_t i = 0; i < bytes; ++i) row[i] ^= kFinishMask;
            count[static_cast<std::size_t>(y)].fetch_add(1, std::memory_order_relaxed);
        }
    }
    FinishRows rows;
    A_long refused_row = -1;
    std::vector<std::atomic<int>> finished;
    std::vector<std::atomic<int>> unfinished;
};

// Every row finished once and turned back as often as the result says: once
// each when the output is not finished, never when it is.
void ExpectRowCounts(const CountingFinish &f, bool output_finished, bool any_finishing) {
    for (std::size_t y = 0; y < f.finished.size(); ++y) {
        const int done = f.finished[y].load();
        const int undone = f.unfinished[y].load();
        ASSERT_LE(done, 1) << "row " << y << " finished twice";
        if (output_finished) {
            ASSERT_EQ(done, 1) << "row " << y;
            ASSERT_EQ(undone, 0) << "row " << y;
        } else {
            ASSERT_EQ(undone, done) << "row " << y << " left finished";
        }
        if (!any_finishing) {
            ASSERT_EQ(done, 0) << "row " << y;
        }
    }
}

World Flipped(const World &w) {
    World out = w;
    for (std::uint8_t &b : out.Bytes()) b ^= kFinishMask;
    return out;
}

struct Case {
    const char *name;
    PF_LRect area;
    Script::After after;
    // The pixel function fails on that row; -1 never. The last row: every
    // slice before its own runs whole, so that both renders leave the same.
    A_long fail_y;
    A_long refused_row;  // the finish refuses that row's slice; -1 never
    bool finishes;       // whether the output may come back finished
    bool finishing;      // whether the iterate finishes any row at all
};
constexpr PF_LRect kWhole{0, 0, 300, 400};
constexpr Case kCases[] = {
    {"whole output, nothing after", kWhole, Script::After::kNothing, -1, -1, true, true},
    {"inner area", {40, 50, 240, 350}, Script::After::kNothing, -1, -1, false, false},
    {"module writes the output after", kWhole, Script::After::kWrite, -1, -1, false, true},
    {"module reads the output after", kWhole, Script::After::kRead, -1, -1, false, true},
    {"input copied onto the output after", kWhole, Script::After::kCopy, -1, -1, false, true},
    {"second iterate in place after", kWhole, Script::After::kIterateInPlace, -1, -1, false, true},
    {"pixel function fails", kWhole, Script::After::kNothing, 399, -1, false, true},
    {"finish refuses a slice", kWhole, Script::After::kNothing, -1, 123, false, true},
};

class FinishRowsTest : public RowWorkRenders {};

// Each case against the same render without the work.
TEST_P(FinishRowsTest, OutputIsFinishedOnlyWhenNothingSawIt) {
    const bool guards = guards_;
    const World input = PatternWorld(depth(), 300, 400);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        auto script = [&] {
            g_script = Script{};
            g_script.area = c.area;
            g_script.after = c.after;
            g_script.fail_y = c.fail_y;
            g_script.fail_x = c.fail_y >= 0 ? 7 : -1;
        };
        script();
        const RenderResult plain = Render(input, RenderOptions{});
        const PF_Pixel8 plain_peek = g_script.peeked_after;
        EXPECT_FALSE(plain.output_finished);

        script();
        CountingFinish finish(input.height());
        finish.refused_row = c.refused_row;
        RenderOptions options;
        options.finish_rows = &finish.rows;
        const RenderResult r = Render(input, options);
        ASSERT_EQ(r.err, plain.err) << r.message;
        EXPECT_EQ(r.output_finished, guards && c.finishes);
        ExpectRowCounts(finish, r.output_finished, guards && c.finishing);
        EXPECT_TRUE(SameBytes(r.output, r.output_finished ? Flipped(plain.output) : plain.output));
        if (c.after == Script::After::kRead) {
            EXPECT_TRUE(Equal(g_script.peeked_after, plain_peek));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Renders, FinishRowsTest, ::testing::Bool(), RenderName);

}  // namespace
}  // namespace pfhost
