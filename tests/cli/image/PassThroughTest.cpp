// The host-side pass-through: which file channels a layer keys, and how a
// rendered value goes back to the file's storage (the file's own value where
// the render left it, whatever the module).
#include "FloatBits.h"
#include "errors.h"
#include "image/channel_map.h"
#include "image/image_file.h"
#include "image/pixel_convert.h"

#include <Imath/half.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <limits>

namespace cli {
namespace {

using floatbits::Bits;
using floatbits::FromBits;

// Checks which file channel feeds each colour of a layer, given only the channel names, the file's
// alpha channel and the layer asked for. An empty layer name means the base image, and -1 stands
// for no alpha.
TEST(ChannelMapping, LayersAndTheirChannels) {
    struct Case {
        const char *what;
        std::vector<std::string> names;
        // Describes the base image only. The case "a layer" passes 3, yet expects 7, the alpha
        // found by name inside that layer.
        int alpha_channel;
        std::string layer;
        // In the order red, green, blue, alpha. A single grey channel fills all three colours, and
        // so does a layer that holds nothing but an alpha: it is keyed as a picture, with no alpha
        // of its own. A base without known names goes by position, so X, Y, Z and W become the
        // four channels.
        ChannelMap want;
    } cases[] = {
        {"rgba", {"R", "G", "B", "A"}, 3, "", {0, 1, 2, 3}},
        {"base of a multi-layer file",
         {"A", "B", "G", "R", "id.A", "id.B", "id.G", "id.R"},
         0,
         "",
         {3, 2, 1, 0}},
        {"a layer", {"R", "G", "B", "A", "id.R", "id.G", "id.B", "id.A"}, 3, "id", {4, 5, 6, 7}},
        {"a layer without alpha",
         {"R", "G", "B", "A", "id.B", "id.G", "id.R"},
         3,
         "id",
         {6, 5, 4, -1}},
        {"long names, any case",
         {"R", "G", "B", "x.Red", "x.GREEN", "x.blue", "x.Alpha"},
         -1,
         "x",
         {3, 4, 5, 6}},
        {"nested layer names", {"a.b.R", "a.b.G", "a.b.B", "a.R"}, -1, "a.b", {0, 1, 2, -1}},
        {"a grey layer", {"R", "G", "B", "mask.Y"}, -1, "mask", {3, 3, 3, -1}},
        {"a matte layer", {"R", "G", "B", "id.A"}, -1, "id", {3, 3, 3, -1}},
        {"grey and alpha in a layer", {"R", "G", "B", "m.A", "m.Y"}, -1, "m", {4, 4, 4, 3}},
        {"grey with alpha", {"Y", "A", "id.R", "id.G", "id.B"}, 1, "", {0, 0, 0, 1}},
        {"base without names", {"X", "Y", "Z", "W", "id.R", "id.G", "id.B"}, -1, "", {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ChannelMap m = MapChannels(c.names, c.alpha_channel, c.layer);
        EXPECT_EQ(m.r, c.want.r);
        EXPECT_EQ(m.g, c.want.g);
        EXPECT_EQ(m.b, c.want.b);
        EXPECT_EQ(m.a, c.want.a);
    }
}

// Each refusal has to tell the user what could be chosen instead: the layers there are, a near
// match for a typing slip such as "idd", or the channels that a layer does have.
TEST(ChannelMapping, RefusalsNameTheLayers) {
    struct Case {
        const char *what;
        std::vector<std::string> names;
        std::string layer;
        const char *says;
    } cases[] = {
        {"unknown layer",
         {"R", "G", "B", "id.R", "id.G", "id.B", "z.Z"},
         "depth",
         "no layer named depth (layers: id, z)"},
        {"no layers at all", {"R", "G", "B"}, "id", "no layer named id (the file has none)"},
        {"a mistyped layer",
         {"R", "G", "B", "id.R", "id.G", "id.B", "z.Z"},
         "idd",
         "no layer named idd (layers: id, z); did you mean --layer id?"},
        {"named layers only",
         {"id.R", "id.G", "id.B", "n.X"},
         "",
         "named layers only (id, n); choose one with --layer"},
        {"a layer with nothing to key",
         {"R", "G", "B", "n.X", "n.Y", "n.Z"},
         "n",
         "layer n has no R, G and B channels to key (it has n.X, n.Y, n.Z)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // The result is dropped because only the exception matters. No alpha channel is given,
            // as none of these cases turns on it.
            MapChannels(c.names, -1, c.layer);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(HalfStorage, ExactlyTheFloatsThatSurviveHalf) {
    auto check = [](float v) {
        // The yardstick is the conversion itself: to half and back, compared by bits, so that the
        // sign of zero and the bits of a NaN count as well.
        const float back = static_cast<float>(Imath::half(v));
        const bool survives = Bits(back) == Bits(v);
        ASSERT_EQ(HalfHoldsExactly(v), survives) << std::hex << Bits(v);
    };
    // Every half, its float neighbours, and a sweep of all float patterns.
    for (std::uint32_t h = 0; h < 65536; ++h) {
        Imath::half x;
        x.setBits(static_cast<unsigned short>(h));
        const std::uint32_t b = Bits(static_cast<float>(x));
        // A float has 13 more fraction bits than a half, so normal halves lie 0x2000 apart in
        // float bits. The offsets are therefore the half itself, the nearest float to it, the
        // midpoint where rounding turns, and the next half.
        for (std::uint32_t d : {0u, 1u, 0x1000u, 0x2000u}) {
            check(FromBits(b + d));
            // For small b this wraps below zero to the top of the unsigned range, which is well
            // defined and just gives another pattern to check.
            check(FromBits(b - d));
        }
    }
    // The counter is 64 bits wide because a 32-bit one could never reach the end value. The step
    // is odd, so the low bits change from one pattern to the next, and the sweep takes 65552 of
    // them.
    for (std::uint64_t b = 0; b < (std::uint64_t{1} << 32); b += 65521)
        check(FromBits(static_cast<std::uint32_t>(b)));
}

// A 16-bit file with every value; a module that changes some levels and
// leaves the rest. The unchanged values go back as the file had them, the
// changed ones through the level conversion, for colour and alpha alike.
TEST(PassThrough, UnchangedValuesGoBackAsTheFileHadThem) {
    // Holds the file's own numbers from 0 to 65535, not host levels, although it is a 16-bit
    // world. Counting down and the XOR both only reorder the range, so each channel contains every
    // value exactly once.
    pfhost::World original(pfhost::Depth::k16, 256, 256);
    for (int v = 0; v < 65536; ++v) {
        PF_Pixel16 &p = original.At16(v % 256, v / 256);
        p.alpha = static_cast<A_u_short>(v);
        p.red = static_cast<A_u_short>(65535 - v);
        p.green = static_cast<A_u_short>(v ^ 0x5A5A);
        p.blue = static_cast<A_u_short>(v);
    }
    pfhost::World out(pfhost::Depth::k16, 256, 256);
    // One value in seven, 9362 in all, spread over the whole range.
    auto changed = [](int v) { return v % 7 == 3; };
    for (int v = 0; v < 65536; ++v) {
        const PF_Pixel16 &o = original.At16(v % 256, v / 256);
        PF_Pixel16 &p = out.At16(v % 256, v / 256);
        // What a module that changes nothing would return: the file's values brought to the host's
        // levels.
        p = PF_Pixel16{File16ToHost(o.alpha), File16ToHost(o.red), File16ToHost(o.green),
                       File16ToHost(o.blue)};
        if (changed(v)) {
            // The remainder keeps the level within 0 to 32768: the highest one wraps to 0 instead
            // of leaving the range. Blue is mirrored, which cannot leave it either. Red and green
            // stay untouched, as channels with no change at all.
            p.alpha = static_cast<A_u_short>((p.alpha + 1) % 32769);
            p.blue = static_cast<A_u_short>(32768 - p.blue);
        }
    }
    // Places count alpha, red, green, blue from 0, the order of the in and level arrays below.
    for (int place = 0; place < 4; ++place) {
        SCOPED_TRACE(place);
        PlaceSource src;
        src.place = place;
        src.file_type = Storage::kUint16;
        src.original = &original;
        src.original_place = place;
        EXPECT_TRUE(HoldsExactly(out, src, Storage::kUint16));
        std::vector<std::uint16_t> file(65536);
        // The last two arguments are distances in bytes: 2 from one value to the next and 512 from
        // one row to the next, 256 values of 2 bytes.
        PlaceToFile(out, src, Storage::kUint16, 0, 256,
                    reinterpret_cast<std::uint8_t *>(file.data()), 2, 512);
        std::size_t restored = 0;
        for (int v = 0; v < 65536; ++v) {
            const PF_Pixel16 &o = original.At16(v % 256, v / 256);
            const PF_Pixel16 &p = out.At16(v % 256, v / 256);
            const A_u_short in[4] = {o.alpha, o.red, o.green, o.blue};
            const A_u_short level[4] = {p.alpha, p.red, p.green, p.blue};
            // Decided by comparing levels and not by changed(), because a module's change can
            // leave a level where it was: a blue of 16384 mirrors onto itself. The file's value is
            // then still the right one.
            const bool same = File16ToHost(in[place]) == level[place];
            ASSERT_EQ(file[static_cast<std::size_t>(v)],
                      same ? in[place] : HostToFile16(level[place]))
                << v;
            // Counts the values that the level conversion alone would have altered, to prove that
            // the restoring did some work.
            restored += same && HostToFile16(level[place]) != in[place];
        }
        // 65536 file values share 32769 levels, so at least 32767 of them cannot come back from
        // their level. Even if all 9362 changed ones were among these, 23405 would be left.
        EXPECT_GT(restored, 20000u);  // values between levels, given back exactly
    }
    // Without the file's values, levels are all there is.
    PlaceSource plain;
    // Red was not changed by the module, but with no original to compare with it must still come
    // out as its level converted, and not as the file's number.
    plain.place = 1;
    plain.file_type = Storage::kUint16;
    std::vector<std::uint16_t> file(65536);
    PlaceToFile(out, plain, Storage::kUint16, 0, 256, reinterpret_cast<std::uint8_t *>(file.data()),
                2, 512);
    for (int v = 0; v < 65536; ++v)
        ASSERT_EQ(file[static_cast<std::size_t>(v)], HostToFile16(out.At16(v % 256, v / 256).red));
}

// Storage other than the render depth's holds a value only when it reads
// back as that value; the input's own values always do.
TEST(PassThrough, StorageHoldsTheResultOnlyWhenItReadsBackTheSame) {
    pfhost::World original(pfhost::Depth::k32, 4, 1);
    // 0.1 lies between two halves, and 65504 is the largest finite half.
    const float half_values[4] = {0.5f, 0.1f, -2.0f, 65504.0f};
    for (int x = 0; x < 4; ++x) {
        // Passing through half first makes each of them a value that half holds, 0.1 included, so
        // the first check has to succeed.
        const float h = static_cast<float>(Imath::half(half_values[x]));
        original.AtF(x, 0) = PF_PixelFloat{h, h, h, h};
    }
    pfhost::World out = original;
    PlaceSource src;
    src.place = 1;
    src.file_type = Storage::kHalf;
    EXPECT_TRUE(HoldsExactly(out, src, Storage::kHalf));
    // This time the float 0.1 goes in unrounded. One such pixel is enough to rule half out, while
    // float still holds it.
    out.AtF(2, 0).red = 0.1f;  // no half is 0.1
    EXPECT_FALSE(HoldsExactly(out, src, Storage::kHalf));
    EXPECT_TRUE(HoldsExactly(out, src, Storage::kFloat));
    // Only the place asked about counts: the red of 0.1 is still there, but alpha is now the one
    // checked.
    src.place = 0;
    out.AtF(2, 0).alpha = 0.0f;  // a cleared alpha is always held
    EXPECT_TRUE(HoldsExactly(out, src, Storage::kHalf));

    // A float file rendered at 16 bits: unchanged values go back as floats
    // the file had, though no 16-bit level stands for them.
    pfhost::World f(pfhost::Depth::k32, 3, 1);
    // The fields run alpha, red, green, blue, so the greens used below are 1.5, 0.5 and 0.2.
    f.AtF(0, 0) = PF_PixelFloat{0.3f, 0.123456f, 1.5f, -0.25f};
    f.AtF(1, 0) = PF_PixelFloat{1.0f, 0.0f, 0.5f, 0.7f};
    f.AtF(2, 0) = PF_PixelFloat{0.0f, 0.9f, 0.2f, 0.1f};
    // Stands in for a render at 16 bits. 1.5 is above the highest level, so the world itself no
    // longer holds it.
    pfhost::World r16 = ConvertDepth(f, pfhost::Depth::k16);
    r16.At16(1, 0).green = 100;  // the one the module changed
    PlaceSource g;
    g.place = 2;
    g.file_type = Storage::kFloat;
    g.original = &f;
    g.original_place = 2;
    float file[3];
    PlaceToFile(r16, g, Storage::kFloat, 0, 1, reinterpret_cast<std::uint8_t *>(file), 4, 12);
    // Only the original can supply this value. The pixel counts as unchanged because its level is
    // still the one that the original converts to.
    EXPECT_EQ(Bits(file[0]), Bits(1.5f));
    // The changed pixel is written from its level, 100 of 32768, and its old 0.5 must not return.
    EXPECT_EQ(Bits(file[1]), Bits(100.0f / 32768.0f));
    EXPECT_EQ(Bits(file[2]), Bits(0.2f));
    // An inverted matte is the module's value turned, never the file's.
    PlaceSource inv = g;
    // Turned to alpha, where the last two pixels are 1.0 and 0.0 and so come out as 0 and 1. The
    // original is taken away, since its values are not inverted and would be the wrong ones to
    // give back.
    inv.place = 0;
    inv.original_place = 0;
    inv.invert = true;
    inv.original = nullptr;
    PlaceToFile(r16, inv, Storage::kFloat, 0, 1, reinterpret_cast<std::uint8_t *>(file), 4, 12);
    EXPECT_EQ(file[1], 0.0f);
    EXPECT_EQ(file[2], 1.0f);
}

// Tests the answers of HoldsEveryValue in both directions. Where it says yes, each value is
// written, read back and compared; where it says no, HoldsExactly has to find a value that is
// lost.
TEST(PassThrough, StoragesThatHoldEveryValueOfADepth) {
    // Checked against the conversions themselves, value by value.
    for (pfhost::Depth depth : {pfhost::Depth::k8, pfhost::Depth::k16}) {
        for (Storage s : {Storage::kUint8, Storage::kUint16, Storage::kHalf, Storage::kFloat}) {
            SCOPED_TRACE(std::string(StorageName(s)) + " at " + std::to_string(BitsOf(depth)));
            // One pixel for each value of the depth: 0 to 255 at 8 bits, and 0 to 32768 at 16,
            // which makes 32769.
            pfhost::World w(depth, depth == pfhost::Depth::k8 ? 256 : 32769, 1);
            for (int v = 0; v < w.width(); ++v) {
                // The value goes into alpha, and alpha is also what is read back at the end.
                if (depth == pfhost::Depth::k8)
                    w.At8(v, 0) = PF_Pixel8{static_cast<A_u_char>(v), 0, 0, 0};
                else
                    w.At16(v, 0) = PF_Pixel16{static_cast<A_u_short>(v), 0, 0, 0};
            }
            PlaceSource src;
            src.file_type = StorageOfDepth(depth);
            if (HoldsEveryValue(s, depth)) {
                // Chosen so that the file type always differs from the storage under test.
                src.file_type = s == Storage::kUint8 ? Storage::kUint16 : Storage::kUint8;
                // HoldsExactly takes the shortcut; check the values by hand.
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w.width()) * 4);
                // Each value gets 4 bytes whatever the storage, room enough for a float, so the
                // loop below finds value v at 4 * v for all four types.
                PlaceToFile(w, src, s, 0, 1, bytes.data(), 4, bytes.size());
                pfhost::World back(depth, w.width(), 1);
                for (int v = 0; v < w.width(); ++v) {
                    float f = 0;
                    const std::uint8_t *b = bytes.data() + 4 * v;
                    // Each storage is brought to a float on the scale where 1.0 is full, so that
                    // one conversion can judge them all.
                    if (s == Storage::kUint8) f = static_cast<float>(b[0]) / 255.0f;
                    if (s == Storage::kUint16) {
                        std::uint16_t u;
                        // Copied out by bytes, because the buffer is made of bytes and reading it
                        // through a pointer to another type is not allowed.
                        std::memcpy(&u, b, 2);
                        f = static_cast<float>(File16ToHost(u)) / 32768.0f;
                    }
                    if (s == Storage::kHalf) {
                        Imath::half x;
                        std::memcpy(&x, b, 2);
                        f = static_cast<float>(x);
                    }
                    if (s == Storage::kFloat) std::memcpy(&f, b, 4);
                    // A world of one pixel lets ConvertDepth do the final rounding, so the test
                    // does not repeat that rule in its own words.
                    pfhost::World one(pfhost::Depth::k32, 1, 1);
                    one.AtF(0, 0).alpha = f;
                    const pfhost::World d = ConvertDepth(one, depth);
                    const int got =
                        depth == pfhost::Depth::k8 ? d.At8(0, 0).alpha : d.At16(0, 0).alpha;
                    ASSERT_EQ(got, v);
                }
            } else {
                // The world holds every value of the depth, so a single loss is enough. Half at 16
                // bits is such a case: level 32767 is nearest to the half 1.0 and would read back
                // as 32768.
                EXPECT_FALSE(HoldsExactly(w, src, s));
            }
        }
    }
}

// A module that gives a value half cannot hold: that channel is written at
// the render depth and said so; the others stay half.
TEST(PassThrough, AChannelHalfCannotHoldIsWrittenAsFloat) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cli-pass-through-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.exr").string(), out = (dir / "out.exr").string();
    OIIO::ImageSpec spec(5, 3, 4, OIIO::TypeDesc::HALF);
    // Set to see that the output takes over the compression of the input.
    spec.attribute("compression", "piz");
    std::vector<float> values(5 * 3 * 4);
    // Sixteenths from 0 to 1, all exact in half, so only the pixel changed below can force another
    // storage.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 17) / 16.0f;
    {
        auto o = OIIO::ImageOutput::create(in);
        ASSERT_TRUE(o && o->open(in, spec));
        ASSERT_TRUE(o->write_image(OIIO::TypeDesc::FLOAT, values.data()));
        ASSERT_TRUE(o->close());
    }
    ReadOptions read;
    // The writer is handed f.source further down, and this option asks the reader to keep what
    // that needs.
    read.keep_for_writing = true;
    Frame f = ReadFrame(in, read);
    f.world.AtF(2, 1).red = 0.1f;
    // Only the world is moved out of the frame; the placement and the source are still used in the
    // same call.
    const std::vector<std::string> notes =
        WriteFrame(out, std::move(f.world), f.placement, f.source.get(), WriteOptions{});
    // Fatal, as the next line reads the first note. Exactly one note also shows that the three
    // channels left alone are not reported.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "R written as float, not half: the render holds values that half cannot");
    auto back = OIIO::ImageInput::open(out);
    ASSERT_TRUE(back);
    const OIIO::ImageSpec &s = back->spec();
    // The storage is chosen channel by channel: R becomes float, and G, B and A stay half.
    EXPECT_EQ(s.channelformat(0), OIIO::TypeDesc::FLOAT);
    for (int c = 1; c < 4; ++c) EXPECT_EQ(s.channelformat(c), OIIO::TypeDesc::HALF) << c;
    EXPECT_EQ(s.get_string_attribute("compression"), "piz");
    std::vector<float> got(values.size());
    ASSERT_TRUE(back->read_image(0, 0, 0, 4, OIIO::TypeDesc::FLOAT, got.data()));
    // Column 2 of row 1 in a picture 5 wide is pixel 7, and its red is value 28. That one is the
    // new 0.1, exact because it was stored as float; the other 59 equal the input.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(got[i], i == (1 * 5 + 2) * 4 ? 0.1f : values[i]) << i;
    // Closed first, so that the file is no longer open when its directory is removed.
    back->close();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cli
