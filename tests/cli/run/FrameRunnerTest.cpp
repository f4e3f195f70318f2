// The frame runner's memory bound: how many frames run at once, and that every
// frame still runs when one alone is over the budget.
#include "run/frame_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {
namespace {

// Frames of `bytes` each that stay a little while, noting how many run at once.
struct Recorder {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> started_before_first_ended{0};
    std::atomic<bool> first_done{false};
    std::mutex mutex;
    std::vector<std::size_t> done;

    std::size_t Frame(std::size_t i, std::size_t bytes) {
        if (i != 0 && !first_done) ++started_before_first_ended;
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        --running;
        if (i == 0) first_done = true;
        std::lock_guard<std::mutex> lock(mutex);
        done.push_back(i);
        return bytes;
    }
};

TEST(FrameRunner, FramesInFlightStayWithinTheBudget) {
    struct Case {
        std::size_t budget;
        std::size_t bytes;
        int most;  // at most this many at once
    } cases[] = {
        {1000, 100, 8},                   // the budget allows more than the workers
        {1000, 400, 2}, {1000, 500, 2},   // exactly two fit
        {1000, 501, 1}, {1000, 5000, 1},  // one over the budget still runs, alone
    };
    for (const Case &c : cases) {
        Recorder r;
        const auto error = RunFrames(
            40, 8, c.budget, [&](std::size_t i) { return r.Frame(i, c.bytes); },
            [](std::size_t) { return std::string("frame"); });
        EXPECT_FALSE(error);
        EXPECT_LE(r.most.load(), c.most) << c.bytes << " of " << c.budget;
        // Until the first frame has told its size, nothing else starts.
        EXPECT_EQ(r.started_before_first_ended.load(), 0);
        std::sort(r.done.begin(), r.done.end());
        ASSERT_EQ(r.done.size(), 40u);
        for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(r.done[i], i);
    }
}

TEST(FrameRunner, AFailureStopsNewFramesAndTheEarliestIsReported) {
    std::atomic<int> ran{0};
    const auto error = RunFrames(
        50, 4, 1 << 20,
        [&](std::size_t i) -> std::size_t {
            ++ran;
            if (i == 3) throw CliError(kExitEffect, "frame 3 failed");
            if (i == 5) throw std::runtime_error("boom");
            // Long enough for the failure to be recorded before many more start.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 1000;
        },
        [](std::size_t i) { return "frame " + std::to_string(i); });
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error->what()), "frame 3 failed");
    EXPECT_LT(ran.load(), 20);
}

}  // namespace
}  // namespace cli
