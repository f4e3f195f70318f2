// A persistent pool of worker threads. Each Run() call is its own job; the
// calling thread works on its job too, so several threads can run jobs at the
// same time without one waiting for another's to drain.
#ifndef PFHOST_SRC_THREAD_POOL_H
#define PFHOST_SRC_THREAD_POOL_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pfhost {

class ThreadPool {
public:
    // The process-wide pool for this thread count (caller included; 0 means
    // AvailableCores()), created on first request and kept while in use.
    static std::shared_ptr<ThreadPool> Shared(unsigned threads);

    explicit ThreadPool(unsigned threads);  // starts threads - 1 workers
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls body(i, context) for every i in [0, count) exactly once and returns
    // when all calls have finished. body must not throw.
    using Body = void (*)(std::size_t index, void *context);
    void Run(std::size_t count, Body body, void *context);

private:
    struct Job;
    // Runs slices of the job until none is left; worker: on a pool thread,
    // whose faults go to the job's account.
    static void Work(Job &job, bool worker);
    void WorkerLoop();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stop_ = false;
};

}  // namespace pfhost

#endif
