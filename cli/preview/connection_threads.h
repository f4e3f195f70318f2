// The preview server's connections, a thread each: one that is slow to send
// its request holds its own thread only, so the others are answered as they
// come. Past the bound, or when no thread can be started, they wait their
// turn; the server goes on either way.
#ifndef PFHOST_CLI_PREVIEW_CONNECTION_THREADS_H
#define PFHOST_CLI_PREVIEW_CONNECTION_THREADS_H

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace cli::preview {

class ConnectionThreads final : public httplib::TaskQueue {
public:
    // Starts a detached thread that runs the job; throws std::system_error
    // when the system has no thread to give (as std::thread does).
    using Starter = std::function<void(std::function<void()>)>;

    explicit ConnectionThreads(std::size_t max_threads, Starter start = StartDetached);

    void enqueue(std::function<void()> fn) override;
    // Every connection accepted is still served (each holds its socket) and
    // ends within the deadlines; the queue waits for the last.
    void shutdown() override;

    static void StartDetached(std::function<void()> job);

private:
    void Run(std::function<void()> fn);

    const std::size_t max_threads_;
    const Starter start_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
    std::deque<std::function<void()>> waiting_;
};

}  // namespace cli::preview

#endif
