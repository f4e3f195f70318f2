#include "pixels.h"

#include "image/pixel_convert.h"
#include "image/with_pixel.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace solvane_py {

namespace {

// The command's 16-bit conversions as tables: a division per channel would
// cost more than the render.
const std::array<std::uint16_t, 65536> &FileToHostTable() {
    static const auto table = [] {
        std::array<std::uint16_t, 65536> t{};
        for (std::size_t v = 0; v < t.size(); ++v)
            t[v] = cli::File16ToHost(static_cast<std::uint16_t>(v));
        return t;
    }();
    return table;
}

const std::array<std::uint16_t, PF_MAX_CHAN16 + 1> &HostToFileTable() {
    static const auto table = [] {
        std::array<std::uint16_t, PF_MAX_CHAN16 + 1> t{};
        for (std::size_t h = 0; h < t.size(); ++h)
            t[h] = cli::HostToFile16(static_cast<std::uint16_t>(h));
        return t;
    }();
    return table;
}

std::size_t Offset(const PixelView &v, A_long y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(v.width) *
           static_cast<std::size_t>(v.channels);
}

}  // namespace

namespace {

// Threads kept for the bands of every call, so that a frame does not pay for
// starting and joining threads two or three times over. Calls from several
// threads share them; each caller works on its own bands too.
class BandPool {
public:
    static BandPool &Shared() {
        static BandPool pool;
        return pool;
    }

    // `n` bands on the caller and at most threads - 1 helpers at a time.
    void Run(A_long height, A_long n, unsigned threads,
             const std::function<void(A_long, A_long)> &band) {
        Job job;
        job.band = &band;
        job.height = height;
        job.n = n;
        job.helpers = threads - 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (threads_.size() < job.helpers) threads_.emplace_back([this] { Loop(); });
            jobs_.push_back(&job);
        }
        work_.notify_all();
        while (RunOne(job)) {
        }
        std::unique_lock<std::mutex> lock(job.mutex);
        // Every band is claimed by now, so the queue no longer holds the job.
        job.finished.wait(lock, [&] { return job.done == job.n; });
    }

    ~BandPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto &t : threads_) t.join();
    }

private:
    struct Job {
        const std::function<void(A_long, A_long)> *band = nullptr;
        A_long height = 0, n = 0;
        A_long next = 0;       // the next band to claim, under the pool's mutex
        unsigned helpers = 0;  // how many helpers may work on it at once
        unsigned running = 0;  // helpers on it now, under the pool's mutex
        std::mutex mutex;
        std::condition_variable finished;
        A_long done = 0;
    };

    // Claims one band of the job and runs it; false when none is left.
    bool RunOne(Job &job) {
        A_long i;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (job.next >= job.n) return false;
            i = job.next++;
            if (job.next == job.n) Remove(&job);
        }
        (*job.band)(Edge(job, i), Edge(job, i + 1));
        Done(job);
        return true;
    }

    static A_long Edge(const Job &job, A_long k) {
        return static_cast<A_long>(static_cast<long long>(job.height) * k / job.n);
    }

    void Done(Job &job) {
        std::lock_guard<std::mutex> lock(job.mutex);
        ++job.done;
        // Under the lock: the caller may end the job as soon as it sees done == n.
        job.finished.notify_all();
    }

    void Remove(Job *job) {
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (*it == job) {
                jobs_.erase(it);
                return;
            }
    }

    // A job that one more helper may work on, or null; under the pool's mutex.
    Job *Open() {
        for (Job *job : jobs_)
            if (job->running < job->helpers) return job;
        return nullptr;
    }

    void Loop() {
        for (;;) {
            Job *job = nullptr;
            A_long i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                work_.wait(lock, [&] { return stop_ || Open() != nullptr; });
                if (stop_) return;
                job = Open();
                i = job->next++;
                ++job->running;
                if (job->next == job->n) Remove(job);
            }
            (*job->band)(Edge(*job, i), Edge(*job, i + 1));
            {
                // The job lives until its last band is counted below.
                std::lock_guard<std::mutex> lock(mutex_);
                --job->running;
            }
            work_.notify_one();
            Done(*job);
        }
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job *> jobs_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

}  // namespace

void ForEachBand(A_long height, unsigned threads, const std::function<void(A_long, A_long)> &band) {
    // Four bands a thread, claimed as threads come free, so that a thread
    // the system runs late holds up a quarter of its share rather than all
    // of it; at least 32 rows a band, so that a small image stays on one.
    const A_long most = std::max<A_long>(1, height / 32);
    const A_long n = std::clamp<A_long>(static_cast<A_long>(threads) * 4, 1, most);
    if (n == 1 || threads <= 1) {
        band(0, height);
        return;
    }
    BandPool::Shared().Run(height, n, threads, band);
}

void ArrayRowsToWorld(const PixelView &in, pfhost::World &world, A_long y0, A_long y1) {
    const std::size_t width = static_cast<std::size_t>(in.width);
    const bool rgba = in.channels == 4;
    cli::WithPixel(in.depth, [&](auto tag) {
        using P = decltype(tag);
        using C = cli::ChannelOf<P>;
        for (A_long y = y0; y < y1; ++y) {
            const C *src = static_cast<const C *>(in.data) + Offset(in, y);
            P *dst = world.Row<P>(y);
            if constexpr (std::is_same_v<C, A_u_short>) {
                const auto &host = FileToHostTable();
                if (rgba)
                    for (std::size_t x = 0; x < width; ++x, src += 4)
                        dst[x] = P{host[src[3]], host[src[0]], host[src[1]], host[src[2]]};
                else
                    for (std::size_t x = 0; x < width; ++x, src += 3)
                        dst[x] = P{PF_MAX_CHAN16, host[src[0]], host[src[1]], host[src[2]]};
            } else {
                constexpr C kOpaque = std::is_same_v<C, float> ? C{1} : C{PF_MAX_CHAN8};
                if (rgba)
                    for (std::size_t x = 0; x < width; ++x, src += 4)
                        dst[x] = P{src[3], src[0], src[1], src[2]};
                else
                    for (std::size_t x = 0; x < width; ++x, src += 3)
                        dst[x] = P{kOpaque, src[0], src[1], src[2]};
            }
        }
    });
}

void WorldRowsToArrayLayout(pfhost::World &output, const PixelView &input, A_long y0, A_long y1) {
    const std::size_t width = static_cast<std::size_t>(output.width());
    cli::WithPixel(output.depth(), [&](auto tag) {
        using P = decltype(tag);
        for (A_long y = y0; y < y1; ++y) {
            P *p = output.Row<P>(y);
            if constexpr (std::is_same_v<P, PF_Pixel16>) {
                const auto &host = FileToHostTable();
                const auto &file = HostToFileTable();
                auto back = [&](A_u_short rendered, std::uint16_t stored) -> A_u_short {
                    if (rendered == host[stored]) return stored;
                    return rendered <= PF_MAX_CHAN16 ? file[rendered] : cli::HostToFile16(rendered);
                };
                const std::size_t step = static_cast<std::size_t>(input.channels);
                const auto *stored =
                    static_cast<const std::uint16_t *>(input.data) + Offset(input, y);
                // A file without alpha reads as opaque, stored as the top level.
                constexpr std::uint16_t kOpaque = 0xFFFF;
                for (std::size_t x = 0; x < width; ++x, stored += step) {
                    const P q = p[x];
                    const std::uint16_t alpha = step == 4 ? stored[3] : kOpaque;
                    // Memory order R, G, B, A over the ARGB fields.
                    p[x] = P{back(q.red, stored[0]), back(q.green, stored[1]),
                             back(q.blue, stored[2]), back(q.alpha, alpha)};
                }
            } else {
                for (std::size_t x = 0; x < width; ++x) {
                    const P q = p[x];
                    p[x] = P{q.red, q.green, q.blue, q.alpha};
                }
            }
        }
    });
}

}  // namespace solvane_py
