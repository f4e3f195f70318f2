#include "run/frame_runner.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cli {

std::optional<CliError> RunFrames(std::size_t count, unsigned workers, std::size_t budget_bytes,
                                  const std::function<std::size_t(std::size_t)> &frame,
                                  const std::function<std::string(std::size_t)> &what) {
    std::vector<FrameFailure> failures =
        RunFramesCollecting(count, workers, budget_bytes, frame, what, false);
    if (failures.empty()) return std::nullopt;
    return failures.front().error;
}

std::vector<FrameFailure> RunFramesCollecting(std::size_t count, unsigned workers,
                                              std::size_t budget_bytes,
                                              const std::function<std::size_t(std::size_t)> &frame,
                                              const std::function<std::string(std::size_t)> &what,
                                              bool keep_going) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    std::size_t open = std::min<std::size_t>(count, 1);  // frames [0, open) may be taken
    std::size_t running = 0;
    std::size_t frame_bytes = 0;  // the largest a frame has told
    bool stop = false;
    std::vector<FrameFailure> failures;

    // Whether one more frame may start now (lock held).
    auto fits = [&] { return running == 0 || (running + 1) * frame_bytes <= budget_bytes; };
    auto work = [&]() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || next >= open || fits(); });
                if (stop || next >= open) return;
                i = next++;
                ++running;
            }
            std::size_t bytes = 0;
            std::optional<CliError> failed;
            try {
                bytes = frame(i);
            } catch (const CliError &e) {
                failed = e;
            } catch (const std::exception &e) {
                failed = CliError(kExitEffect, what(i) + ": " + e.what());
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                --running;
                frame_bytes = std::max(frame_bytes, bytes);
                if (failed) {
                    if (!keep_going) stop = true;
                    failures.push_back(FrameFailure{i, *failed});
                }
            }
            changed.notify_all();
        }
    };
    // The first frame alone, on this thread: its size tells how many fit, and
    // only that many threads are started, since each keeps the memory of the
    // frames it ran in a heap arena of its own for reuse.
    work();
    open = count;
    if (frame_bytes != 0) {
        workers = static_cast<unsigned>(
            std::min<std::size_t>(workers, std::max<std::size_t>(1, budget_bytes / frame_bytes)));
    }
    {
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
        work();
        for (auto &t : pool) t.join();
    }
    std::sort(failures.begin(), failures.end(),
              [](const FrameFailure &a, const FrameFailure &b) { return a.index < b.index; });
    return failures;
}

}  // namespace cli
