#include <pfhost/world.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform.h"

namespace pfhost {

namespace {

// Each depth's pixel size and the pixel format that names it in a world.
struct DepthLayout {
    Depth depth;
    std::size_t pixel;
    PF_PixelFormat format;
};

constexpr DepthLayout kLayouts[] = {
    {Depth::k8, sizeof(PF_Pixel8), PF_PixelFormat_ARGB32},
    {Depth::k16, sizeof(PF_Pixel16), PF_PixelFormat_ARGB64},
    {Depth::k32, sizeof(PF_PixelFloat), PF_PixelFormat_ARGB128},
};

// The layout of `depth`; an out-of-range value is read as 8 bits.
const DepthLayout &LayoutOf(Depth depth) {
    for (const DepthLayout &layout : kLayouts) {
        if (layout.depth == depth) {
            return layout;
        }
    }
    return kLayouts[0];
}

}  // namespace

std::size_t PixelSize(Depth depth) { return LayoutOf(depth).pixel; }

PF_PixelFormat PixelFormatOf(Depth depth) { return LayoutOf(depth).format; }

bool DepthOfWorld(const PF_EffectWorld &world, Depth *depth) {
    for (const DepthLayout &layout : kLayouts) {
        if (layout.format == world.pixel_format) {
            *depth = layout.depth;
            return true;
        }
    }
    return false;
}

World::World(Depth depth, A_long width, A_long height, A_long rowbytes) : depth_(depth) {
    // Zero from calloc: a fresh block's pages are zero already, and are then
    // first written by whoever fills them with pixels.
    Allocate(width, height, rowbytes, true);
}

World::World(Depth depth, A_long width, A_long height, A_long rowbytes, Uninitialized)
    : depth_(depth) {
    Allocate(width, height, rowbytes, false);
}

World::World(Depth depth, A_long width, A_long height, A_long rowbytes, SmallPages)
    : depth_(depth) {
    Allocate(width, height, rowbytes, true, false);
}

World::World(Depth depth, A_long width, A_long height, A_long rowbytes, Pooled pooled)
    : depth_(depth) {
    if (pooled.pool == nullptr) {
        throw std::invalid_argument("a pooled world needs a pool");
    }
    Allocate(width, height, rowbytes, false, pooled.huge_pages, pooled.pool, pooled.fresh_pages);
}

namespace {

// A block of the C library's allocator, freed with the world. Bytes left
// unset for their owner come in whole pages, page-aligned (PageAlignedAlloc),
// so that the host may guard a render's output whose clear or copy it has left
// for later; copies come from malloc, which reuses a freed block of the same
// size where an aligned request would leave it and take fresh pages.
enum class Contents { kZero, kCopy, kUnset };
FramePool::Block AllocateBytes(std::size_t size, Contents contents) {
    std::size_t capacity = size;
#if defined(_WIN32)
    // One allocator there, whose blocks PageAlignedFree frees.
    void *p = PageAlignedAlloc(size, &capacity);
    if (p != nullptr && contents == Contents::kZero) std::memset(p, 0, capacity);
#else
    void *p = contents == Contents::kZero   ? std::calloc(size, 1)
              : contents == Contents::kCopy ? std::malloc(size)
                                            : PageAlignedAlloc(size, &capacity);
#endif
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return FramePool::Block::Adopt(static_cast<std::uint8_t *>(p), capacity);
}

}  // namespace

void World::Allocate(A_long width, A_long height, A_long rowbytes, bool zeroed, bool huge_pages,
                     FramePool *pool, bool fresh_pages) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("world size " + std::to_string(width) + " x " +
                                    std::to_string(height) + " is negative");
    }
    const std::size_t pixel = PixelSize(depth_);
    const std::size_t minimum = static_cast<std::size_t>(width) * pixel;
    if (minimum > static_cast<std::size_t>(std::numeric_limits<A_long>::max())) {
        throw std::invalid_argument("world width " + std::to_string(width) + " is too large");
    }
    if (rowbytes == 0) {
        rowbytes = static_cast<A_long>(minimum);
    }
    const std::size_t channel = pixel / 4;
    if (rowbytes < 0 || static_cast<std::size_t>(rowbytes) < minimum ||
        static_cast<std::size_t>(rowbytes) % channel != 0) {
        throw std::invalid_argument("rowbytes " + std::to_string(rowbytes) + " must be at least " +
                                    std::to_string(minimum) + " and a multiple of " +
                                    std::to_string(channel));
    }
    size_ = static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(height);
    if (size_ == 0) {
        bytes_ = FramePool::Block();
    } else if (pool != nullptr) {
        bytes_ = pool->Take(size_);
    } else {
        bytes_ = AllocateBytes(size_, zeroed ? Contents::kZero : Contents::kUnset);
    }
    // A kept block's pages are faulted in already, in whatever size they came.
    // A fresh one from a pool is the owner's to set (Pooled): what its memory
    // held before does not matter.
    if (huge_pages && !bytes_.reused()) AdviseFrameBuffer(!(pool != nullptr && fresh_pages));
    def_.world_flags = PF_WorldFlag_WRITEABLE | (depth_ == Depth::k16 ? PF_WorldFlag_DEEP : 0);
    def_.rowbytes = rowbytes;
    def_.width = width;
    def_.height = height;
    def_.extent_hint = PF_LRect{0, 0, width, height};
    def_.pixel_format = PixelFormatOf(depth_);
    Rebind();
}

World::World(const World &other)
    : depth_(other.depth_),
      bytes_(other.size_ != 0 ? AllocateBytes(other.size_, Contents::kCopy) : FramePool::Block()),
      size_(other.size_),
      def_(other.def_) {
    AdviseFrameBuffer();
    if (size_ != 0) {
        std::memcpy(bytes_.data(), other.bytes_.data(), size_);
    }
    Rebind();
}

World &World::operator=(const World &other) {
    if (this != &other) {
        *this = World(other);
    }
    return *this;
}

World::World(World &&other) noexcept
    : depth_(other.depth_),
      bytes_(std::move(other.bytes_)),
      size_(std::exchange(other.size_, 0)),
      def_(std::exchange(other.def_, PF_EffectWorld{})) {
    Rebind();
}

World &World::operator=(World &&other) noexcept {
    if (this != &other) {
        depth_ = other.depth_;
        bytes_ = std::move(other.bytes_);
        size_ = std::exchange(other.size_, 0);
        def_ = std::exchange(other.def_, PF_EffectWorld{});
        Rebind();
    }
    return *this;
}

void World::AdviseFrameBuffer(bool bytes_needed) {
    // Frame-sized only: smaller blocks share their pages with other data.
    constexpr std::size_t kFrameSized = std::size_t{4} << 20;
    if (size_ < kFrameSized) return;
    if (bytes_needed) {
        platform::AdviseHugePages(bytes_.data(), size_);
    } else {
        platform::AdviseHugePagesAfresh(bytes_.data(), size_);
    }
}

void World::Rebind() { def_.data = size_ == 0 ? nullptr : bytes_.data(); }

void World::Fill(std::uint8_t byte) {
    if (size_ != 0) {
        std::memset(bytes_.data(), byte, size_);
    }
}

bool World::SamePixels(const World &other) const {
    if (depth_ != other.depth_ || width() != other.width() || height() != other.height()) {
        return false;
    }
    const std::size_t row = static_cast<std::size_t>(width()) * PixelSize(depth_);
    for (A_long y = 0; y < height(); ++y) {
        if (std::memcmp(Row<std::uint8_t>(y), other.Row<std::uint8_t>(y), row) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace pfhost
