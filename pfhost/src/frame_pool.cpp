/*
 * Hands out page-aligned memory blocks and keeps returned ones for reuse, up to a byte limit. Take
 * looks for a kept block before it allocates, and a Block's Reset or destructor passes pooled
 * memory to State::Give, which keeps or frees it. The State is shared by the pool and its blocks,
 * so a block may outlive the pool. One mutex guards the State's fields and is not recursive, so a
 * method must let go of it before calling another that locks.
 */
#include <pfhost/frame_pool.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "platform.h"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#elif defined(_WIN32)
#include <malloc.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace pfhost {

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192, and 0
// counts as 1 and gives 4096. Returns null when the allocation fails or the rounding would
// overflow; in the latter case `capacity` is not written.
void *PageAlignedAlloc(std::size_t size, std::size_t *capacity) {
    std::size_t page = 4096;
#if defined(__unix__) || defined(__APPLE__)
    if (const long p = sysconf(_SC_PAGESIZE); p > 0) page = static_cast<std::size_t>(p);
#elif defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    if (info.dwPageSize > 0) page = info.dwPageSize;
#endif
    size = std::max<std::size_t>(size, 1);
    if (size > SIZE_MAX - page) return nullptr;
    const std::size_t rounded = (size + page - 1) / page * page;
    *capacity = rounded;
#if defined(_WIN32)
    // Whole pages there too, so that a render's output can be guarded; every
    // frame block is freed through PageAlignedFree, which knows the kind.
    return _aligned_malloc(rounded, page);
#else
    return std::aligned_alloc(page, rounded);
#endif
}

void PageAlignedFree(void *data) {
#if defined(_WIN32)
    _aligned_free(data);
#else
    std::free(data);
#endif
}

struct FramePool::State {
    mutable std::mutex mutex;
    std::size_t limit = 0;
    // The sum of the keys in `blocks`; memory out in use is not in it.
    std::size_t kept = 0;
    std::size_t reuses = 0;
    std::size_t fresh = 0;
    bool huge_pages = false;
    std::multimap<std::size_t, std::uint8_t *> blocks;  // by capacity

    // Frees the largest kept blocks until they fit the limit (lock held).
    void TrimTo(std::size_t limit_bytes) {
        // With blocks of 2, 3 and 5 MB kept and a limit of 6, the 5 goes and the loop stops at 5.
        while (kept > limit_bytes && !blocks.empty()) {
            auto last = std::prev(blocks.end());
            kept -= last->first;
            PageAlignedFree(last->second);
            blocks.erase(last);
        }
    }

    void Give(std::uint8_t *data, std::size_t capacity) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A block that does not fit is freed rather than pushing out others. The emplace comes
            // before the sum grows, so a throw leaves `kept` right.
            if (kept + capacity <= limit) {
                try {
                    blocks.emplace(capacity, data);
                    kept += capacity;
                    return;
                } catch (...) {
                    // No room to note it: let it go.
                }
            }
        }
        PageAlignedFree(data);
    }

    ~State() {
        for (auto &[capacity, data] : blocks) PageAlignedFree(data);
    }
};

FramePool::Block::Block(Block &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      reused_(std::exchange(other.reused_, false)),
      pool_(std::move(other.pool_)) {}

FramePool::Block &FramePool::Block::operator=(Block &&other) noexcept {
    if (this != &other) {
        // The block held so far goes back first; without the self check, this would give away the
        // very memory being moved.
        Reset();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        reused_ = std::exchange(other.reused_, false);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

FramePool::Block::~Block() { Reset(); }

void FramePool::Block::Reset() {
    if (data_ == nullptr) return;
    if (pool_) {
        pool_->Give(data_, capacity_);
    } else {
        PageAlignedFree(data_);
    }
    data_ = nullptr;
    capacity_ = 0;
    reused_ = false;
    // Dropped last: this may be the final reference, and Give needs the State alive while it runs.
    pool_.reset();
}

FramePool::FramePool(std::size_t limit_bytes) : state_(std::make_shared<State>()) {
    state_->limit = limit_bytes;
}

FramePool::~FramePool() = default;

FramePool::Block FramePool::Take(std::size_t size) {
    Block block;
    const bool pooled = size >= kMinimumBytes;
    if (pooled) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Finds the smallest kept block that is large enough, with no upper bound: of 4, 8 and 16
        // MB, a request for 5 gets the 8. Its old bytes are not cleared.
        auto it = state_->blocks.lower_bound(size);
        if (it != state_->blocks.end()) {
            block.capacity_ = it->first;
            block.data_ = it->second;
            block.reused_ = true;
            state_->kept -= it->first;
            state_->blocks.erase(it);
            ++state_->reuses;
        } else {
            ++state_->fresh;
        }
    }
    if (block.data_ == nullptr) {
        std::size_t capacity = 0;
        void *p = PageAlignedAlloc(size, &capacity);
        if (p == nullptr) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->TrimTo(0);  // what is kept may be what the system lacks
            p = PageAlignedAlloc(size, &capacity);
            if (p == nullptr) throw std::bad_alloc();
        }
        block.data_ = static_cast<std::uint8_t *>(p);
        block.capacity_ = capacity;
    }
    // Smaller blocks get no pool, so Reset frees them directly; they show in neither counter.
    if (pooled) block.pool_ = state_;
    return block;
}

void FramePool::Reserve(std::size_t size) {
    if (size < kMinimumBytes) return;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->blocks.lower_bound(size) != state_->blocks.end() ||
            state_->kept + size > state_->limit)
            return;
    }
    // The lock is released by now, since Take locks too. Another thread may have returned a
    // fitting block meanwhile, and then there is nothing to fault in.
    Block block = Take(size);
    if (!block.reused()) {
        if (huge_pages()) platform::AdviseHugePages(block.data(), block.capacity());
        // The block holds the pages just freed and, past them, fresh ones
        // from the top of the heap. Faulted in here, on the thread that
        // reserves, so that the render writing its output takes none.
        platform::FaultIn(block.data(), block.capacity());
        // Counted when it is taken for use.
        std::lock_guard<std::mutex> lock(state_->mutex);
        --state_->fresh;
    }
    block.Reset();
}

void FramePool::SetLimit(std::size_t limit_bytes) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->limit = limit_bytes;
    // Trims at once; blocks in use are measured against the new limit when they come back.
    state_->TrimTo(limit_bytes);
}

void FramePool::SetHugePages(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->huge_pages = on;
}

bool FramePool::huge_pages() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->huge_pages;
}

std::size_t FramePool::limit() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->limit;
}

std::size_t FramePool::kept_bytes() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->kept;
}

std::size_t FramePool::reuses() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reuses;
}

std::size_t FramePool::fresh() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->fresh;
}

// Frees the kept blocks only; the limit, the counters and blocks in use stay as they are.
void FramePool::Clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->TrimTo(0);
}

}  // namespace pfhost
