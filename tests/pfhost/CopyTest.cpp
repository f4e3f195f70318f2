/*
 * Checks the host's pixel copy callback and the World buffers it works on. The copy tests fill a
 * source with position-dependent pixels, call the callback from inside a module context and then
 * look at single destination pixels or bytes, including those that must stay as they were. Refused
 * arguments have to come back as an error code, while a World with an impossible layout throws
 * when it is built. The last test also covers who owns the pixels after a World is copied or
 * moved.
 */
#include <gtest/gtest.h>

#include <pfhost/host.h>

namespace pfhost {
namespace {

// Alpha holds x and red holds y, so each pixel tells where it came from; green holds their
// product. The worlds must be 16-bit.
void Pattern(World &w) {
    for (A_long y = 0; y < w.height(); ++y) {
        for (A_long x = 0; x < w.width(); ++x) {
            auto &p = w.At16(x, y);
            p = PF_Pixel16{static_cast<A_u_short>(x), static_cast<A_u_short>(y),
                           static_cast<A_u_short>(x * y), 32768};
        }
    }
}

// The callback is reached through the PF_InData of a module call because it needs a valid
// effect_ref. A null rectangle is passed on as null.
PF_Err Copy(Host &host, World &src, World &dst, PF_Rect *src_r, PF_Rect *dst_r) {
    return host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return in->utils->copy(in->effect_ref, src.get(), dst.get(), src_r, dst_r);
    });
}

TEST(Copy, WholeSourceOntoPaddedDestination) {
    Host host;
    // Different paddings on each side; the padding of the destination survives.
    World src(Depth::k16, 37, 23, 37 * 8 + 16);
    World dst(Depth::k16, 37, 23, 37 * 8 + 40);
    Pattern(src);
    dst.Fill(0x5A);
    ASSERT_EQ(Copy(host, src, dst, nullptr, nullptr), PF_Err_NONE);
    EXPECT_TRUE(dst.SamePixels(src));
    for (A_long y = 0; y < dst.height(); ++y) {
        const std::size_t row = static_cast<std::size_t>(y * dst.rowbytes());
        // Bytes 296 to 335 of each row are padding and must still hold the fill value.
        for (std::size_t i = 37 * 8; i < static_cast<std::size_t>(dst.rowbytes()); ++i) {
            ASSERT_EQ(dst.Bytes()[row + i], 0x5A);
        }
    }
    EXPECT_EQ(host.log().Count("copy"), 1u);
}

TEST(Copy, NullRectanglesCopyTheCommonArea) {
    Host host;
    World src(Depth::k16, 10, 4);
    World dst(Depth::k16, 6, 8);
    Pattern(src);
    dst.Fill(0x11);
    ASSERT_EQ(Copy(host, src, dst, nullptr, nullptr), PF_Err_NONE);
    for (A_long y = 0; y < 8; ++y) {
        for (A_long x = 0; x < 6; ++x) {
            // The common area is 6 by 4 from the top left corner: the smaller width and the
            // smaller height. Lower rows keep the fill, where two 0x11 bytes make one 0x1111
            // channel.
            if (y < 4) {
                EXPECT_EQ(dst.At16(x, y).red, y);
                EXPECT_EQ(dst.At16(x, y).alpha, x);
            } else {
                EXPECT_EQ(dst.At16(x, y).alpha, 0x1111);
            }
        }
    }
}

TEST(Copy, RectanglesMoveThatRegion) {
    Host host;
    World src(Depth::k16, 10, 10);
    World dst(Depth::k16, 10, 10);
    Pattern(src);
    // Rectangles are left, top, right, bottom, with right and bottom exclusive, so both of these
    // are 3 by 3.
    PF_Rect from{2, 3, 5, 6};
    PF_Rect to{6, 0, 9, 3};
    ASSERT_EQ(Copy(host, src, dst, &from, &to), PF_Err_NONE);
    for (A_long y = 0; y < 10; ++y) {
        for (A_long x = 0; x < 10; ++x) {
            const bool inside = x >= 6 && x < 9 && y < 3;
            // The move is 4 right and 3 up, so destination (7, 1) comes from source (3, 4) and
            // holds 12. The smallest product in the source region is 6, so a moved pixel cannot
            // pass for an untouched zero.
            EXPECT_EQ(dst.At16(x, y).green, inside ? (x - 4) * (y + 3) : 0) << x << "," << y;
        }
    }
}

TEST(Copy, RejectsWhatItCannotDo) {
    Host host;
    World a(Depth::k16, 10, 10);
    World b(Depth::k16, 10, 10);
    World other(Depth::k8, 10, 10);
    // Its right edge of 11 is one past the width of 10.
    PF_Rect outside{5, 5, 11, 8};
    PF_Rect wide{0, 0, 4, 2};
    PF_Rect narrow{0, 0, 3, 2};
    EXPECT_EQ(Copy(host, a, other, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(Copy(host, a, b, &outside, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    // The sizes differ, 4 by 2 against 3 by 2, and the callback does not scale.
    EXPECT_EQ(Copy(host, a, b, &wide, &narrow), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return in->utils->copy(in->effect_ref, nullptr, b.get(), nullptr, nullptr);
    }),
              PF_Err_BAD_CALLBACK_PARAM);
    // Only the descriptor is copied; b keeps its own rowbytes. Ten 16-bit pixels need 80 bytes per
    // row.
    PF_EffectWorld damaged = *b.get();
    damaged.rowbytes = 8;  // less than a row
    EXPECT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return in->utils->copy(in->effect_ref, a.get(), &damaged, nullptr, nullptr);
    }),
              PF_Err_BAD_CALLBACK_PARAM);
    // Someone else's effect_ref.
    EXPECT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return in->utils->copy(reinterpret_cast<PF_ProgPtr>(&host), a.get(), b.get(), nullptr,
                               nullptr);
    }),
              PF_Err_BAD_CALLBACK_PARAM);
}

TEST(Worlds, RowbytesMustFitAndKeepPixelsAligned) {
    // Three 8-bit pixels take 12 bytes, so 13 fits and 11 does not. Byte channels need no
    // alignment, but 25 and 50 are refused for the deeper formats although they exceed the 24 and
    // 48 bytes needed.
    EXPECT_NO_THROW(World(Depth::k8, 3, 2, 13));
    EXPECT_THROW(World(Depth::k8, 3, 2, 11), std::invalid_argument);
    EXPECT_THROW(World(Depth::k16, 3, 2, 25), std::invalid_argument);
    EXPECT_THROW(World(Depth::k32, 3, 2, 50), std::invalid_argument);
    EXPECT_THROW(World(Depth::k8, -1, 2), std::invalid_argument);
    const World w(Depth::k32, 3, 2, 64);
    EXPECT_EQ(w.get()->pixel_format, PF_PixelFormat_ARGB128);
    EXPECT_EQ(w.Bytes().size(), 128u);
    const World deep(Depth::k16, 1, 1);
    EXPECT_EQ(deep.get()->world_flags & PF_WorldFlag_DEEP, PF_WorldFlag_DEEP);
    // Copies own their pixels.
    World original(Depth::k8, 2, 2);
    World copy = original;
    copy.At8(0, 0).red = 9;
    EXPECT_EQ(original.At8(0, 0).red, 0);
    // The descriptor must point at the copy's own buffer; a pointer taken over unchanged would
    // still lead to the original's pixels.
    EXPECT_EQ(copy.get()->data, copy.Bytes().data());
    World moved = std::move(copy);
    EXPECT_EQ(moved.get()->data, moved.Bytes().data());
    EXPECT_EQ(moved.At8(0, 0).red, 9);
}

}  // namespace
}  // namespace pfhost
