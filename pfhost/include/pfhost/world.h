// Host-owned image worlds.
#ifndef PFHOST_WORLD_H
#define PFHOST_WORLD_H

#include <PF_Host.h>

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
        return reinterpret_cast<P *>(bytes_.get() + static_cast<std::size_t>(y) *
                                                        static_cast<std::size_t>(def_.rowbytes));
    }
    template <class P>
    const P *Row(A_long y) const {
        return reinterpret_cast<const P *>(
            bytes_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(def_.rowbytes));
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

    // The whole buffer, row padding included (height * rowbytes bytes).
    std::span<std::uint8_t> Bytes() { return {bytes_.get(), size_}; }
    std::span<const std::uint8_t> Bytes() const { return {bytes_.get(), size_}; }
    void Fill(std::uint8_t byte);  // every byte, padding included

    // True when the pixels (not the padding) and the size and depth are equal.
    bool SamePixels(const World &other) const;

private:
    // Checks the layout, allocates the buffer (zeroed or not) and fills def_.
    void Allocate(A_long width, A_long height, A_long rowbytes, bool zeroed,
                  bool huge_pages = true);
    void Rebind();
    void AdviseFrameBuffer();

    Depth depth_ = Depth::k8;
    // From the C library's allocator, which aligns the buffer for every pixel
    // type, and whose calloc hands out fresh pages without writing them.
    struct FreeBytes {
        void operator()(std::uint8_t *p) const noexcept;
    };
    std::unique_ptr<std::uint8_t[], FreeBytes> bytes_;
    std::size_t size_ = 0;
    PF_EffectWorld def_{};
};

// Depth of a module-facing world from its pixel_format; false when unknown.
bool DepthOfWorld(const PF_EffectWorld &world, Depth *depth);

}  // namespace pfhost

#endif
