/*
 * Hands out frame indices through one atomic counter and keeps the failure with the lowest index.
 * The threads share RunFrames' locals by reference, which holds because they are joined before it
 * returns.
 */
#include "frame_runner.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cli {

std::optional<CliError> RunFrames(std::size_t count, unsigned workers,
                                  const std::function<void(std::size_t)> &frame,
                                  const std::function<std::string(std::size_t)> &what) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::optional<std::pair<std::size_t, CliError>> first_error;

    auto work = [&]() {
        while (!stop.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                frame(i);
            } catch (const CliError &e) {
                std::lock_guard<std::mutex> lock(error_mutex);
                stop = true;
                // A lower frame can fail after a higher one: if 5 fails and then 3, 3 replaces 5.
                // Only the CliError part is stored, so an EffectError's module_err is lost.
                if (!first_error || i < first_error->first) first_error.emplace(i, e);
            } catch (const std::exception &e) {
                std::lock_guard<std::mutex> lock(error_mutex);
                stop = true;
                if (!first_error || i < first_error->first)
                    first_error.emplace(i, CliError(EXIT_EFFECT, what(i) + ": " + e.what()));
            }
        }
    };
    {
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
        work();
        for (auto &t : pool) t.join();
    }
    // Read without the lock, as no worker is left after the joins.
    if (!first_error) return std::nullopt;
    return first_error->second;
}

}  // namespace cli
