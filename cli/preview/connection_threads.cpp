#include "preview/connection_threads.h"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace cli::preview {

ConnectionThreads::ConnectionThreads(std::size_t max_threads, Starter start)
    : max_threads_(max_threads), start_(std::move(start)) {}

void ConnectionThreads::StartDetached(std::function<void()> job) {
    std::thread(std::move(job)).detach();
}

void ConnectionThreads::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (running_ >= max_threads_) {
        waiting_.push_back(std::move(fn));
        return;
    }
    ++running_;
    // The job is kept here until the thread has it, so that a thread that
    // cannot be started loses no connection.
    auto job = std::make_shared<std::function<void()>>(std::move(fn));
    try {
        start_([this, job]() mutable { Run(std::move(*job)); });
        return;
    } catch (const std::system_error &) {
        // An exception out of here would end the server's accept loop, and
        // with it the server (a loaded machine, or ThreadSanitizer's
        // threads, can run out of them).
        --running_;
    }
    if (running_ > 0) {
        // A running thread takes it when its connection ends.
        waiting_.push_back(std::move(*job));
        return;
    }
    // No thread at all: served here, one connection at a time, until
    // threads can be had again.
    ++running_;
    lock.unlock();
    Run(std::move(*job));
}

void ConnectionThreads::shutdown() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0 && waiting_.empty(); });
}

void ConnectionThreads::Run(std::function<void()> fn) {
    for (;;) {
        fn();
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            idle_.notify_all();
            return;
        }
        fn = std::move(waiting_.front());
        waiting_.pop_front();
    }
}

}  // namespace cli::preview
