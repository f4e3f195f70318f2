// Host-owned image worlds.
#ifndef PFHOST_WORLD_H
#define PFHOST_WORLD_H

#include <PF_Host.h>
#include <pfhost/frame_pool.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace pfhost {

// Bits per channel. 16-bit channels run 0..PF_MAX_CHAN16 (32768).
enum class Depth { k8 = 8, k16 = 16, k32 = 32 };

// The depth of a pixel type: PF_Pixel8, PF_Pixel16 or PF_PixelFloat.
template <class P>
constexpr Depth DepthOf() {
    static_assert(std::is_same_v<P, PF_Pixel8> || std::is_same_v<P, PF_Pixel16> ||
                  std::is_same_v<P, PF_PixelFloat>);
    if constexpr (std::is_same_v<P, PF_Pixel8>) {
        return Depth::k8;
    } else if constexpr (std::is_same_v<P, PF_Pixel16>) {
        return Depth::k16;
    } else {
        return Depth::k32;
    }
}

// Bytes per pixel of a depth: 4, 8 or 16.
std::size_t PixelSize(Depth depth);
PF_PixelFormat PixelFormatOf(Depth depth);

// An ARGB image owned by the host. get() is the PF_EffectWorld handed to
// modules; its data points into this object's buffer. Rows are `rowbytes`
// apart; rowbytes may exceed width * PixelSize (padding is part of the buffer
// and can be inspected with Bytes()). extent_hint defaults to the whole world.
// world_flags: PF_WorldFlag_WRITEABLE, plus PF_WorldFlag_DEEP at 16 bits.
class World {
public:
    World() = default;  // empty 0x0 8-bit world with no pixels
    // rowbytes 0 means the minimum, width * PixelSize(depth). A non-zero
    // rowbytes must be >= the minimum and a multiple of the channel size
    // (1, 2 or 4 bytes) so that every pixel stays aligned; otherwise
    // std::invalid_argument. Negative sizes likewise. Pixels start zeroed.
    World(Depth depth, A_long width, A_long height, A_long rowbytes = 0);
    // The same, with the bytes left as the allocator hands them over, for an
    // owner that writes every byte before anything reads one.
    struct Uninitialized {};
    World(Depth depth, A_long width, A_long height, A_long rowbytes, Uninitialized);
    // Zero like the first, on pages of the ordinary size only. Frame-sized
    // worlds otherwise ask for huge pages, which pay off for a buffer that is
    // filled and reused; but the first touch of a fresh huge page can stall
    // for far longer than the small faults it saves, and a render's fresh
    // output is first touched inside the render.
    struct SmallPages {};
    World(Depth depth, A_long width, A_long height, A_long rowbytes, SmallPages);
    // Bytes from `pool`: a kept block if one holds the world (its pages
    // already touched; its bytes whatever its last user left), else a fresh
    // one; either way the owner sets every byte before anything reads one.
    // The block goes back to the pool with the world. huge_pages: ask for
    // huge pages on a fresh block (see SmallPages for when not to).
    // fresh_pages (with huge_pages): a fresh block's memory gives back the
    // pages its last use left (ordinary ones, on which the advice has no
    // effect), so that its first touch maps huge pages. Worth it for a block
    // kept and protected call after call; for one render it costs faults that
    // the pages left would have saved.
    struct Pooled {
        FramePool *pool = nullptr;
        bool huge_pages = true;
        bool fresh_pages = false;
    };
    World(Depth depth, A_long width, A_long height, A_long rowbytes, Pooled pooled);

    World(const World &other);
    World &operator=(const World &other);
    World(World &&other) noexcept;
    World &operator=(World &&other) noexcept;
    ~World() = default;

    Depth depth() const { return depth_; }
    A_long width() const { return def_.width; }
    A_long height() const { return def_.height; }
    A_long rowbytes() const { return def_.rowbytes; }
    PF_LRect bounds() const { return PF_LRect{0, 0, def_.width, def_.height}; }

    PF_EffectWorld *get() { return &def_; }
    const PF_EffectWorld *get() const { return &def_; }
    void SetExtentHint(const PF_LRect &rect) { def_.extent_hint = rect; }

    // Pixel access; P must match the depth (PF_Pixel8, PF_Pixel16, PF_PixelFloat).
    template <class P>
    P *Row(A_long y) {
        return reinterpret_cast<P *>(bytes_.data() + static_cast<std::size_t>(y) *
                                                         static_cast<std::size_t>(def_.rowbytes));
    }
    template <class P>
    const P *Row(A_long y) const {
        return reinterpret_cast<const P *>(
            bytes_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(def_.rowbytes));
    }
    template <class P>
    P &At(A_long x, A_long y) {
        return Row<P>(y)[x];
    }
    template <class P>
    const P &At(A_long x, A_long y) const {
        return Row<P>(y)[x];
    }
    PF_Pixel8 &At8(A_long x, A_long y) { return At<PF_Pixel8>(x, y); }
    PF_Pixel16 &At16(A_long x, A_long y) { return At<PF_Pixel16>(x, y); }
    PF_PixelFloat &AtF(A_long x, A_long y) { return At<PF_PixelFloat>(x, y); }
    const PF_Pixel8 &At8(A_long x, A_long y) const { return At<PF_Pixel8>(x, y); }
    const PF_Pixel16 &At16(A_long x, A_long y) const { return At<PF_Pixel16>(x, y); }
    const PF_PixelFloat &AtF(A_long x, A_long y) const { return At<PF_PixelFloat>(x, y); }

    // Whether the bytes came from a block a pool had kept (already touched).
    bool reused_block() const { return bytes_.reused(); }
    // The bytes the buffer holds from its start: Bytes() and any rounding up.
    std::size_t capacity() const { return bytes_.capacity(); }

    // The whole buffer, row padding included (height * rowbytes bytes).
    std::span<std::uint8_t> Bytes() { return {bytes_.data(), size_}; }
    std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), size_}; }
    void Fill(std::uint8_t byte);  // every byte, padding included

    // True when the pixels (not the padding) and the size and depth are equal.
    bool SamePixels(const World &other) const;

private:
    // Checks the layout, allocates the buffer (zeroed or not) and fills def_.
    void Allocate(A_long width, A_long height, A_long rowbytes, bool zeroed, bool huge_pages = true,
                  FramePool *pool = nullptr, bool fresh_pages = false);
    void Rebind();
    // Asks for huge pages on a frame-sized buffer; `bytes_needed` false lets
    // the pages it has already go first (a block's last use may have left
    // ordinary ones).
    void AdviseFrameBuffer(bool bytes_needed = true);

    Depth depth_ = Depth::k8;
    // From the C library's allocator, which aligns the buffer for every pixel
    // type, and whose calloc hands out fresh pages without writing them; or
    // from a pool, which hands them back there.
    FramePool::Block bytes_;
    std::size_t size_ = 0;
    PF_EffectWorld def_{};
};

// Depth of a module-facing world from its pixel_format; false when unknown.
bool DepthOfWorld(const PF_EffectWorld &world, Depth *depth);

}  // namespace pfhost

#endif
