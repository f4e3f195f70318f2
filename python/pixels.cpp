#include "pixels.h"

#include "image/pixel_convert.h"
#include "image/with_pixel.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define SOLVANE_PIXEL_VECTORS 1
#endif

namespace solvane_py {

namespace {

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

namespace {

// Whole pixels as machine words, for the loops the compiler vectorises: an
// RGBA pixel's word turned by one channel is its ARGB word (channels in
// memory order, the word little-endian), and back.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

template <class W>
W LoadWord(const void *p) {
    W w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <class W>
void StoreWord(void *p, W w) {
    std::memcpy(p, &w, sizeof w);
}

// cli::File16ToHost as the loops compute it: round(v * 32768 / 65535) is
// (v + 1) / 2, since v / 131070 stays below one half. Four 16-bit lanes of a
// word at once; no lane carries into the next (32767 + 1 at most).
constexpr std::uint64_t kLow15 = 0x7FFF7FFF7FFF7FFFull;
constexpr std::uint64_t kLowBit = 0x0001000100010001ull;
constexpr std::uint64_t FileToHostLanes(std::uint64_t w) {
    return ((w >> 1) & kLow15) + (w & kLowBit);
}
// The same of one level, or of every lane of a vector of levels for the
// vector loops below, whose vectors never pass by value: v less half of it
// rounded down is half of it rounded up.
template <class V>
[[gnu::always_inline]] constexpr void SetHostLevels(V &host, const V &file) {
    host = static_cast<V>(file - (file >> 1));
}
constexpr std::uint16_t FileToHost(std::uint16_t v) {
    std::uint16_t host = 0;
    SetHostLevels<std::uint16_t>(host, v);
    return host;
}
// cli::HostToFile16: round(c * 65535 / 32768) of c clamped to 32768, which
// is 2c up to 16384 and 2c - 1 above, in 16-bit lanes (65536 - 1 wraps to
// 65535).
constexpr std::uint16_t HostToFile(std::uint16_t h) {
    const std::uint16_t c = std::min<std::uint16_t>(h, PF_MAX_CHAN16);
    return static_cast<std::uint16_t>(2 * c - (c > PF_MAX_CHAN16 / 2 ? 1 : 0));
}

// Both against the command's formulas, for every value.
constexpr bool MatchesTheCommand() {
    for (std::uint32_t v = 0; v < 65536; ++v) {
        const auto level = static_cast<std::uint16_t>(v);
        if (FileToHost(level) != levels16::File16ToHost(level) ||
            HostToFile(level) != levels16::HostToFile16(level))
            return false;
    }
    return true;
}
static_assert(MatchesTheCommand());

// A host level's file level reads back as that host level, for every level
// the host has: what turning a finished 16-bit output back relies on.
constexpr bool HostLevelsComeBack() {
    for (std::uint16_t h = 0; h <= PF_MAX_CHAN16; ++h)
        if (FileToHost(HostToFile(h)) != h) return false;
    return true;
}
static_assert(HostLevelsComeBack());

// The loops below by what they do, each compiled at both widths.
enum class Loop { kIn8, kBack8, kIn16, kBack16, kInFloat, kBackFloat };

#if defined(SOLVANE_PIXEL_VECTORS)
// The 16-bit and float RGBA rows in vectors of N bytes, written once with the
// compilers' vector extensions and compiled per width in a function of that
// width's target: 16 bytes in SSE2, 32 in AVX2 (two or four 16-bit pixels,
// one or two float ones). Each returns how many pixels it did, the rest being
// left to the word loops.
template <std::size_t N>
struct Vec;
template <>
struct Vec<16> {
    typedef std::uint16_t Lanes __attribute__((vector_size(16)));  // 16-bit channels
    typedef std::uint32_t Words __attribute__((vector_size(16)));  // float channels' bits
};
template <>
struct Vec<32> {
    typedef std::uint8_t Bytes __attribute__((vector_size(32)));  // 8-bit channels
    typedef std::uint16_t Lanes __attribute__((vector_size(32)));
    typedef std::uint32_t Words __attribute__((vector_size(32)));
};

// The vector of one value in every lane, and vectors from and to memory (no
// vector is passed or returned by a function left out of line).
template <class V>
[[gnu::always_inline]] inline void Splat(V &v, std::uint16_t value) {
    for (std::size_t i = 0; i < sizeof v / sizeof value; ++i) v[i] = value;
}
template <class V>
[[gnu::always_inline]] inline void Load(V &v, const void *p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void Store(void *p, const V &v) {
    std::memcpy(p, &v, sizeof v);
}

// Each 16-bit pixel's four lanes turned by one channel: R, G, B, A to A, R,
// G, B (kToHost) or back. One shuffle (two in SSE2) where shifts and an or
// of whole pixels took three.
template <bool kToHost, class Lanes>
[[gnu::always_inline]] inline void Turn16(Lanes &out, const Lanes &v) {
    if constexpr (sizeof(Lanes) == 16 && kToHost)
        out = __builtin_shufflevector(v, v, 3, 0, 1, 2, 7, 4, 5, 6);
    else if constexpr (sizeof(Lanes) == 16)
        out = __builtin_shufflevector(v, v, 1, 2, 3, 0, 5, 6, 7, 4);
    else if constexpr (kToHost)
        out = __builtin_shufflevector(v, v, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    else
        out = __builtin_shufflevector(v, v, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
}

// ArrayRowsToWorld's row: each channel to its host level (FileToHost, lane by
// lane), then each pixel's word turned by one channel, R, G, B, A to A, R, G, B.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t InRgba16Lanes(unsigned char *row,
                                                        const std::uint16_t *file,
                                                        std::size_t width) {
    using Lanes = typename Vec<N>::Lanes;
    std::size_t x = 0;
    for (; x + N / 8 <= width; x += N / 8) {
        Lanes v;
        Load(v, file + 4 * x);
        Lanes host;
        SetHostLevels(host, v);
        Lanes argb;
        Turn16<true>(argb, host);
        Store(row + 8 * x, argb);
    }
    return x;
}

// WorldRowsToArrayLayout's row: each rendered pixel turned back to R, G, B, A,
// then every channel is the stored file level where the rendered host level
// is that level's, else HostToFile of the rendered level (c, the level at
// most 32768, to 2c, less 1 where c > 16384: where c + 16383 reaches 32768).
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t BackRgba16Lanes(unsigned char *row,
                                                          const std::uint16_t *stored,
                                                          std::size_t width) {
    using Lanes = typename Vec<N>::Lanes;
    Lanes top, below_half;
    Splat(top, PF_MAX_CHAN16);
    Splat(below_half, PF_MAX_CHAN16 / 2 - 1);
    std::size_t x = 0;
    for (; x + N / 8 <= width; x += N / 8) {
        Lanes argb;
        Load(argb, row + 8 * x);
        Lanes h;
        Turn16<false>(h, argb);
        Lanes was;
        Load(was, stored + 4 * x);
        const Lanes c = h > top ? top : h;
        const Lanes file = c + c - ((c + below_half) >> 15);
        Lanes was_host;
        SetHostLevels(was_host, was);
        Store(row + 8 * x, h == was_host ? was : file);
    }
    return x;
}

// Float RGBA rows: each pixel's four channels turned by one, R, G, B, A to
// A, R, G, B (kToHost) or back, as bits, from `from` to `to` (the same row
// or another).
template <std::size_t N, bool kToHost>
[[gnu::always_inline]] inline std::size_t TurnFloatLanes(unsigned char *to,
                                                         const unsigned char *from,
                                                         std::size_t width) {
    using Words = typename Vec<N>::Words;
    std::size_t x = 0;
    for (; x + N / 16 <= width; x += N / 16) {
        Words v;
        Load(v, from + 16 * x);
        if constexpr (N == 16 && kToHost)
            v = __builtin_shufflevector(v, v, 3, 0, 1, 2);
        else if constexpr (N == 16)
            v = __builtin_shufflevector(v, v, 1, 2, 3, 0);
        else if constexpr (kToHost)
            v = __builtin_shufflevector(v, v, 3, 0, 1, 2, 7, 4, 5, 6);
        else
            v = __builtin_shufflevector(v, v, 1, 2, 3, 0, 5, 6, 7, 4);
        Store(to + 16 * x, v);
    }
    return x;
}

// 8-bit RGBA rows: each pixel's four bytes turned by one, R, G, B, A to A, R,
// G, B (kToHost) or back, in one byte shuffle a vector. AVX2 only: SSE2 has
// no byte shuffle, and there the word loops' rotations, which the compiler
// turns into shifts of four pixels at once, do as well.
template <std::size_t N, bool kToHost>
[[gnu::always_inline]] inline std::size_t Turn8Lanes(unsigned char *to, const unsigned char *from,
                                                     std::size_t width) {
    if constexpr (N == 16) {
        (void)to, (void)from, (void)width;
        return 0;
    } else {
        using Bytes = typename Vec<N>::Bytes;
        std::size_t x = 0;
        for (; x + N / 4 <= width; x += N / 4) {
            Bytes v;
            Load(v, from + 4 * x);
            if constexpr (kToHost)
                v = __builtin_shufflevector(v, v, 3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13,
                                            14, 19, 16, 17, 18, 23, 20, 21, 22, 27, 24, 25, 26, 31,
                                            28, 29, 30);
            else
                v = __builtin_shufflevector(v, v, 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15,
                                            12, 17, 18, 19, 16, 21, 22, 23, 20, 25, 26, 27, 24, 29,
                                            30, 31, 28);
            Store(to + 4 * x, v);
        }
        return x;
    }
}

template <Loop L, std::size_t N>
[[gnu::always_inline]] inline std::size_t RunLoop(unsigned char *row, const void *from,
                                                  std::size_t width) {
    if constexpr (L == Loop::kIn8 || L == Loop::kBack8)
        return Turn8Lanes<N, L == Loop::kIn8>(row, static_cast<const unsigned char *>(from), width);
    else if constexpr (L == Loop::kIn16)
        return InRgba16Lanes<N>(row, static_cast<const std::uint16_t *>(from), width);
    else if constexpr (L == Loop::kBack16)
        return BackRgba16Lanes<N>(row, static_cast<const std::uint16_t *>(from), width);
    else
        return TurnFloatLanes<N, L == Loop::kInFloat>(row, static_cast<const unsigned char *>(from),
                                                      width);
}

template <Loop L>
std::size_t Sse2Loop(unsigned char *row, const void *from, std::size_t width) {
    return RunLoop<L, 16>(row, from, width);
}

template <Loop L>
[[gnu::target("avx2")]] std::size_t Avx2Loop(unsigned char *row, const void *from,
                                             std::size_t width) {
    return RunLoop<L, 32>(row, from, width);
}

// Whether a 16-bit channel of the first `channels` (a multiple of N / 2) is
// above the host's top level.
template <std::size_t N>
[[gnu::always_inline]] inline bool AboveTopLanes(const unsigned char *row, std::size_t channels) {
    using Lanes = typename Vec<N>::Lanes;
    // The highest level in each lane (one instruction a vector), then its lanes.
    Lanes most;
    Splat(most, 0);
    for (std::size_t i = 0; i < channels; i += N / 2) {
        Lanes v;
        Load(v, row + 2 * i);
        most = v > most ? v : most;
    }
    for (std::size_t lane = 0; lane < N / 2; ++lane)
        if (most[lane] > PF_MAX_CHAN16) return true;
    return false;
}
bool AboveTopSse2(const unsigned char *row, std::size_t channels) {
    return AboveTopLanes<16>(row, channels);
}
[[gnu::target("avx2")]] bool AboveTopAvx2(const unsigned char *row, std::size_t channels) {
    return AboveTopLanes<32>(row, channels);
}
#endif

// A loop over a row in the vectors a level allows, widest first, beside
// `from`, an array of the same layout (the row itself where it turns in
// place); returns the pixels done, the rest being the word loops'.
template <Loop L>
std::size_t ByVectors(Vectors v, unsigned char *row, const void *from, std::size_t width) {
    std::size_t x = 0;
#if defined(SOLVANE_PIXEL_VECTORS)
    constexpr std::size_t kBytes = L == Loop::kIn8 || L == Loop::kBack8     ? 4
                                   : L == Loop::kIn16 || L == Loop::kBack16 ? 8
                                                                            : 16;
    if (v == Vectors::kAvx2) x = Avx2Loop<L>(row, from, width);
    if (v != Vectors::kNone)
        x += Sse2Loop<L>(row + kBytes * x, static_cast<const unsigned char *>(from) + kBytes * x,
                         width - x);
#else
    (void)v, (void)row, (void)from, (void)width;
#endif
    return x;
}

}  // namespace

Vectors WidestVectors() {
#if defined(SOLVANE_PIXEL_VECTORS)
    static const Vectors widest = __builtin_cpu_supports("avx2") ? Vectors::kAvx2 : Vectors::kSse2;
    return widest;
#else
    return Vectors::kNone;
#endif
}

void ArrayRowsToWorld(const PixelView &in, pfhost::World &world, A_long y0, A_long y1,
                      Vectors vectors) {
    if (y0 >= y1) return;
    ArrayRowsToRows(in, world.Row<unsigned char>(y0), static_cast<std::size_t>(world.rowbytes()),
                    y0, y1, vectors);
}

void ArrayRowsToRows(const PixelView &in, void *rows, std::size_t rowbytes, A_long y0, A_long y1,
                     Vectors vectors) noexcept {
    const bool rgba = in.channels == 4;
    cli::WithPixel(in.depth, [&](auto tag) {
        // A local: the stores through byte pointers could reach a captured one.
        const std::size_t width = static_cast<std::size_t>(in.width);
        using P = decltype(tag);
        using C = cli::ChannelOf<P>;
        for (A_long y = y0; y < y1; ++y) {
            const C *src = static_cast<const C *>(in.data) + Offset(in, y);
            P *dst = reinterpret_cast<P *>(static_cast<unsigned char *>(rows) +
                                           static_cast<std::size_t>(y - y0) * rowbytes);
            if constexpr (std::is_same_v<C, A_u_short>) {
                if (rgba && kLittleEndian) {
                    auto *d = reinterpret_cast<unsigned char *>(dst);
                    for (std::size_t x = ByVectors<Loop::kIn16>(vectors, d, src, width); x < width;
                         ++x)
                        StoreWord(
                            d + 8 * x,
                            std::rotl(FileToHostLanes(LoadWord<std::uint64_t>(src + 4 * x)), 16));
                } else if (rgba) {
                    for (std::size_t x = 0; x < width; ++x, src += 4)
                        dst[x] = P{FileToHost(src[3]), FileToHost(src[0]), FileToHost(src[1]),
                                   FileToHost(src[2])};
                } else {
                    for (std::size_t x = 0; x < width; ++x, src += 3)
                        dst[x] = P{PF_MAX_CHAN16, FileToHost(src[0]), FileToHost(src[1]),
                                   FileToHost(src[2])};
                }
            } else {
                constexpr C kOpaque = std::is_same_v<C, float> ? C{1} : C{PF_MAX_CHAN8};
                if constexpr (std::is_same_v<C, A_u_char>) {
                    if (rgba && kLittleEndian) {
                        auto *d = reinterpret_cast<unsigned char *>(dst);
                        for (std::size_t x = ByVectors<Loop::kIn8>(vectors, d, src, width);
                             x < width; ++x)
                            StoreWord(d + 4 * x,
                                      std::rotl(LoadWord<std::uint32_t>(src + 4 * x), 8));
                        continue;
                    }
                }
                if (rgba) {
                    std::size_t x = 0;
                    if constexpr (std::is_same_v<C, float>) {
                        x = ByVectors<Loop::kInFloat>(
                            vectors, reinterpret_cast<unsigned char *>(dst), src, width);
                        src += 4 * x;
                    }
                    for (; x < width; ++x, src += 4) dst[x] = P{src[3], src[0], src[1], src[2]};
                } else {
                    for (std::size_t x = 0; x < width; ++x, src += 3)
                        dst[x] = P{kOpaque, src[0], src[1], src[2]};
                }
            }
        }
    });
}

void WorldRowsToArrayLayout(pfhost::World &output, const PixelView &input, A_long y0, A_long y1,
                            Vectors vectors) {
    cli::WithPixel(output.depth(), [&](auto tag) {
        // A local: the stores through byte pointers could reach a captured one.
        const std::size_t width = static_cast<std::size_t>(output.width());
        using P = decltype(tag);
        for (A_long y = y0; y < y1; ++y) {
            P *p = output.Row<P>(y);
            if constexpr (std::is_same_v<P, PF_Pixel16>) {
                const std::size_t step = static_cast<std::size_t>(input.channels);
                const auto *stored =
                    static_cast<const std::uint16_t *>(input.data) + Offset(input, y);
                // A value the render left as it read it goes back as the
                // input's own file level, any other as its host level's.
                auto back = [](std::uint16_t rendered, std::uint16_t was) -> std::uint16_t {
                    return rendered == FileToHost(was) ? was : HostToFile(rendered);
                };
                if (step == 4 && kLittleEndian) {
                    auto *bytes = reinterpret_cast<unsigned char *>(p);
                    const std::size_t x = ByVectors<Loop::kBack16>(vectors, bytes, stored, width);
                    // The rest turned to R, G, B, A first, then every channel
                    // against its stored value in one flat loop.
                    for (std::size_t i = x; i < width; ++i)
                        StoreWord(bytes + 8 * i,
                                  std::rotr(LoadWord<std::uint64_t>(bytes + 8 * i), 16));
                    auto *c = reinterpret_cast<std::uint16_t *>(p);
                    for (std::size_t i = 4 * x; i < 4 * width; ++i) c[i] = back(c[i], stored[i]);
                } else {
                    // A file without alpha reads as opaque, stored as the top level.
                    constexpr std::uint16_t kOpaque = 0xFFFF;
                    for (std::size_t x = 0; x < width; ++x, stored += step) {
                        const P q = p[x];
                        const std::uint16_t alpha = step == 4 ? stored[3] : kOpaque;
                        // Memory order R, G, B, A over the ARGB fields.
                        p[x] = P{back(q.red, stored[0]), back(q.green, stored[1]),
                                 back(q.blue, stored[2]), back(q.alpha, alpha)};
                    }
                }
            } else if constexpr (std::is_same_v<P, PF_Pixel8>) {
                auto *bytes = reinterpret_cast<unsigned char *>(p);
                if constexpr (kLittleEndian) {
                    for (std::size_t x = ByVectors<Loop::kBack8>(vectors, bytes, bytes, width);
                         x < width; ++x)
                        StoreWord(bytes + 4 * x,
                                  std::rotr(LoadWord<std::uint32_t>(bytes + 4 * x), 8));
                } else {
                    for (std::size_t x = 0; x < width; ++x) {
                        const P q = p[x];
                        p[x] = P{q.red, q.green, q.blue, q.alpha};
                    }
                }
            } else {
                auto *bytes = reinterpret_cast<unsigned char *>(p);
                for (std::size_t x = ByVectors<Loop::kBackFloat>(vectors, bytes, bytes, width);
                     x < width; ++x) {
                    const P q = p[x];
                    p[x] = P{q.red, q.green, q.blue, q.alpha};
                }
            }
        }
    });
}

bool TurnsBackExactly(const pfhost::World &output, A_long y0, A_long y1) {
    if (output.depth() != pfhost::Depth::k16) return true;
    const std::size_t channels = 4 * static_cast<std::size_t>(output.width());
    for (A_long y = y0; y < y1; ++y) {
        const auto *row = reinterpret_cast<const unsigned char *>(output.Row<PF_Pixel16>(y));
        std::size_t i = 0;
#if defined(SOLVANE_PIXEL_VECTORS)
        // In vectors: the scalar loop costs more than the turn itself.
        static const bool avx2 = WidestVectors() == Vectors::kAvx2;
        const std::size_t step = avx2 ? 16 : 8;
        i = channels / step * step;
        if (avx2 ? AboveTopAvx2(row, i) : AboveTopSse2(row, i)) return false;
#endif
        for (; i < channels; ++i) {
            std::uint16_t c;
            std::memcpy(&c, row + 2 * i, sizeof c);
            if (c > PF_MAX_CHAN16) return false;
        }
    }
    return true;
}

void ArrayLayoutRowsToWorld(pfhost::World &output, A_long y0, A_long y1) noexcept {
    cli::WithPixel(output.depth(), [&](auto tag) {
        using P = decltype(tag);
        using C = cli::ChannelOf<P>;
        static_assert(sizeof(P) == 4 * sizeof(C));
        const std::size_t width = static_cast<std::size_t>(output.width());
        for (A_long y = y0; y < y1; ++y) {
            P *p = output.Row<P>(y);
            for (std::size_t x = 0; x < width; ++x) {
                C v[4];  // R, G, B, A in memory order
                std::memcpy(v, &p[x], sizeof v);
                if constexpr (std::is_same_v<P, PF_Pixel16>)
                    for (C &c : v) c = FileToHost(c);
                p[x] = P{v[3], v[0], v[1], v[2]};
            }
        }
    });
}

}  // namespace solvane_py
