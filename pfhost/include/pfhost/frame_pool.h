// Frame-sized buffers kept for reuse once freed, already faulted in.
#ifndef PFHOST_FRAME_POOL_H
#define PFHOST_FRAME_POOL_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pfhost {

// Blocks that a frame's worlds and buffers give back when freed, handed to the
// next request of that size or less. Each page of a block has been touched by
// whoever used it before, so using it again costs no page fault; a fresh block
// costs one per page on first touch, and a render that touches a fresh output
// pays that inside the render, on its threads. The blocks kept stay within a
// limit in bytes; beyond it a freed block goes back to the system. Shared by
// the blocks it handed out, so it may be dropped before them. Thread-safe.
class FramePool {
public:
    struct State;

    // A block from the pool (or none): its contents are what the last user
    // left, never cleared. Goes back to the pool when destroyed.
    class Block {
    public:
        Block() = default;
        Block(Block &&other) noexcept;
        Block &operator=(Block &&other) noexcept;
        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;
        ~Block();

        std::uint8_t *data() const { return data_; }
        std::size_t capacity() const { return capacity_; }
        // Whether the block was kept (touched) rather than freshly allocated.
        bool reused() const { return reused_; }
        // Hands the block back now.
        void Reset();

        // A block that no pool holds, of the C library's allocator
        // (PageAlignedAlloc, or std::malloc and std::calloc off Windows):
        // freed with PageAlignedFree.
        static Block Adopt(std::uint8_t *data, std::size_t capacity) {
            Block block;
            block.data_ = data;
            block.capacity_ = capacity;
            return block;
        }

    private:
        friend class FramePool;
        std::uint8_t *data_ = nullptr;
        std::size_t capacity_ = 0;
        bool reused_ = false;
        std::shared_ptr<State> pool_;
    };

    // limit_bytes: what the kept blocks may hold in all.
    explicit FramePool(std::size_t limit_bytes);
    FramePool(const FramePool &) = delete;
    FramePool &operator=(const FramePool &) = delete;
    ~FramePool();

    // The smallest kept block that holds `size` bytes, else a fresh one from
    // the C library's allocator (PageAlignedAlloc). std::bad_alloc
    // when none can be had. Blocks below kMinimumBytes are not worth keeping
    // and are never pooled: they come and go through the allocator.
    Block Take(std::size_t size);

    // Takes a block of `size` bytes and keeps it at once, for a use to come:
    // made while the allocator still holds memory that something else just
    // freed (pages already touched), the block reuses those pages; the rest
    // of its pages are faulted in here, on the calling thread, so that the
    // block's next user takes no fault. No-op when the pool holds one of that
    // size already or it would pass the limit.
    void Reserve(std::size_t size);

    static constexpr std::size_t kMinimumBytes = std::size_t{1} << 20;

    void SetLimit(std::size_t limit_bytes);  // frees kept blocks beyond it
    // Whether fresh blocks for a render's output (and Reserve's) ask for huge
    // pages: worth it where each block is reused frame after frame; a single
    // frame's output is first touched inside the render, where a fresh huge
    // page can stall far longer than the small faults it saves. Off at first.
    void SetHugePages(bool on);
    bool huge_pages() const;
    std::size_t limit() const;
    std::size_t kept_bytes() const;  // held now, not handed out
    // Takes served by a kept block, and by a fresh one, so far.
    std::size_t reuses() const;
    std::size_t fresh() const;
    void Clear();  // every kept block back to the system

private:
    std::shared_ptr<State> state_;
};

// `size` bytes (at least 1) rounded up to whole pages, page-aligned, from the
// C library's allocator (freed with PageAlignedFree); *capacity gets the
// rounded size. Null when none can be had.
void *PageAlignedAlloc(std::size_t size, std::size_t *capacity);
// Frees a block of PageAlignedAlloc (std::free, or _aligned_free on Windows).
void PageAlignedFree(void *data);

}  // namespace pfhost

#endif
