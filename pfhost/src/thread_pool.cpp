/*
 * Spreads the slices of a job over the calling thread and the pool's workers. Run queues a shared
 * Job, wakes the workers and takes slices itself; each thread claims the next index from the job's
 * atomic counter, and Run returns once the done count reaches the total. The pool's mutex guards
 * the queue and the stop flag, while each job has its own mutex and condition for its finish.
 */
#include "thread_pool.h"

#include <pfhost/host.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "fault_count.h"

namespace pfhost {

struct ThreadPool::Job {
    std::size_t count = 0;
    Body body = nullptr;
    void *context = nullptr;
    // The render the caller works for: the workers' faults on this job go to it.
    faults::Account *account = nullptr;
    std::atomic<std::size_t> next{0};
    // Lags behind next while slices run: with 8 slices, next can be 8 and done 6, so only done
    // tells the caller it may return.
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
};

std::shared_ptr<ThreadPool> ThreadPool::Shared(unsigned threads) {
    if (threads == 0) {
        threads = AvailableCores();
    }
    static std::mutex registry_mutex;
    // Weak pointers let a pool end with its last user; the expired entry stays until the next
    // request replaces it.
    static std::map<unsigned, std::weak_ptr<ThreadPool>> registry;
    std::lock_guard<std::mutex> lock(registry_mutex);
    std::shared_ptr<ThreadPool> pool = registry[threads].lock();
    if (!pool) {
        pool = std::make_shared<ThreadPool>(threads);
        registry[threads] = pool;
    }
    return pool;
}

ThreadPool::ThreadPool(unsigned threads) {
    // The caller is the remaining thread: 8 gives 7 workers, 0 or 1 gives none.
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { WorkerLoop(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, or a worker between its test and its sleep could miss the wake-up.
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_) {
        worker.join();
    }
}

void ThreadPool::Work(Job &job, bool worker) {
    for (;;) {
        const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count) {
            return;
        }
        if (worker) {
            // A worker's faults on the slice go to the caller's render before
            // the slice counts as done: once the last one is, the caller
            // returns, and the account it lent (on its stack) is gone.
            const faults::Stint stint(job.account);
            job.body(i, job.context);
        } else {
            job.body(i, job.context);
        }
        if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.count) {
            // The lock keeps this notify from falling between the caller's test of done and its
            // sleep.
            std::lock_guard<std::mutex> lock(job.mutex);
            job.finished.notify_all();
        }
    }
}

void ThreadPool::WorkerLoop() {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_) {
                return;
            }
            // The shared copy keeps the job alive for a late worker after Run has returned.
            job = jobs_.front();
            if (job->next.load(std::memory_order_relaxed) >= job->count) {
                // Every slice is taken: nothing left for other workers here.
                jobs_.pop_front();
                continue;
            }
        }
        Work(*job, true);
    }
}

void ThreadPool::Run(std::size_t count, Body body, void *context) {
    if (count == 0) {
        return;
    }
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i, context);
        }
        return;
    }
    auto job = std::make_shared<Job>();
    job->count = count;
    job->body = body;
    job->context = context;
    job->account = faults::Current();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job);
    }
    wake_.notify_all();
    Work(*job, false);
    {
        std::unique_lock<std::mutex> lock(job->mutex);
        job->finished.wait(lock,
                           [&] { return job->done.load(std::memory_order_acquire) == job->count; });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A worker may have popped the job already, so it can be missing here.
    auto it = std::find(jobs_.begin(), jobs_.end(), job);
    if (it != jobs_.end()) {
        jobs_.erase(it);
    }
}

}  // namespace pfhost
