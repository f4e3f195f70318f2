// Files come back as they went in: for every format and storage the command
// writes, each channel and attribute the module did not change is compared
// with the input as OpenImageIO reads both, and the keyed alpha with what the
// keys select.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace clitest {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Channels of one file as stored, each its own byte string.
struct Stored {
    // Describes the pixels as the reader delivers them. Its channel order and per-channel formats
    // are what the indexes into channels refer to, so the two fields must come from the same open
    // file.
    ImageSpec spec;
    // One packed buffer per channel, in file order. Each is width * height * sample size bytes
    // long, with no padding between rows, so pixel p starts at p times the sample size.
    std::vector<std::vector<std::uint8_t>> channels;
    std::uintmax_t bytes = 0;
};

// Reads a file channel by channel, each in its own storage type, so that mixed half and float
// files are compared without any conversion. A file that cannot be opened records a failure and
// gives back an empty result with no channels.
Stored ReadStored(const std::string &path) {
    Stored s;
    ImageSpec config;
    // Asks OpenImageIO to leave colour as stored. Without this hint, formats that store
    // unassociated alpha, such as PNG and TIFF, are multiplied by alpha on reading, and the
    // comparison would no longer be of the file's own values.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path << ": " << OIIO::geterror();
        return s;
    }
    s.spec = in->spec();
    // The width and height are those of the data window, not of the larger display window. The
    // cast comes first so that the product is computed in size_t rather than int.
    const std::size_t pixels = static_cast<std::size_t>(s.spec.width) * s.spec.height;
    for (int c = 0; c < s.spec.nchannels; ++c) {
        std::vector<std::uint8_t> data(pixels * s.spec.channelformat(c).size());
        // The channel range is half open, so c to c + 1 reads a single channel. Asking for the
        // channel's own format means the bytes arrive unconverted.
        EXPECT_TRUE(in->read_image(0, 0, c, c + 1, s.spec.channelformat(c), data.data()))
            << in->geterror();
        // Appended even after a failed read, so that positions in this list keep matching the
        // channel numbers of the spec.
        s.channels.push_back(std::move(data));
    }
    in->close();
    s.bytes = std::filesystem::file_size(path);
    return s;
}

// Matches the whole name, case included, and returns -1 when there is none. The tests rely on -1
// to tell a layer without alpha from one that has it.
int ChannelIndex(const ImageSpec &spec, const std::string &name) {
    for (int c = 0; c < spec.nchannels; ++c)
        if (spec.channel_name(c) == name) return c;
    return -1;
}

// A channel's value of one pixel as a float (exact for every storage here).
float ValueAt(const Stored &s, int c, std::size_t pixel) {
    // The channel's own format gives both the step between pixels and the conversion. For UINT16,
    // pixel 10 starts at byte 20. Integer types are scaled to 0..1, so a stored 65535 becomes 1.0,
    // while half and float keep their values.
    const TypeDesc t = s.spec.channelformat(c);
    float v = 0;
    OIIO::convert_pixel_values(t, s.channels[static_cast<std::size_t>(c)].data() + pixel * t.size(),
                               TypeDesc::FLOAT, &v, 1);
    return v;
}

// One input file: its layout, and the values of its keyed layer.
struct RoundTripCase {
    // Also used as the googletest parameter name, so it must be unique in the list and made of
    // letters, digits and underscores.
    const char *name;
    // Chooses the writer by file name, and also decides which format-specific attributes the test
    // adds.
    const char *ext;
    TypeDesc type;                      // storage of the keyed channels
    std::vector<std::string> channels;  // in file order
    std::string layer = "";             // keyed with --layer when not empty
    std::vector<std::string> extra_args = {};
    bool tiled = false;
    bool window = false;  // data window inside a larger display window
    // Empty leaves the choice to the writer. A case that names one should name a lossless one: the
    // test demands silence on stderr and exact pixels, and StorageNotes shows that dwaa draws a
    // message.
    std::string compression = "";
    // When given, it needs one entry per channel, in the order of the channel list. Empty means
    // that every channel has the type above.
    std::vector<TypeDesc> channel_types = {};  // when channels differ in storage
};

// googletest finds this by argument lookup and uses it in failure messages. Without it, the
// parameter would be printed as raw bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

// Values every storage holds exactly: k / 64 for half and float, k / 255
// for 8 bits, any 16-bit file value (most are not host levels).
float Sample(TypeDesc t, std::uint32_t h) {
    // For example h = 300 gives code 300 % 256 = 44, so the value is 44 / 255.
    if (t == TypeDesc::UINT8) return static_cast<float>(h % 256) / 255.0f;
    if (t == TypeDesc::UINT16) return static_cast<float>(h % 65536) / 65535.0f;
    // The remainder is 0 to 256, so the result runs from -64 / 64 = -1 to 192 / 64 = 3. That takes
    // in negative values and values above 1, and each numerator is small enough for half to hold
    // the fraction exactly.
    return static_cast<float>(static_cast<int>(h % 257) - 64) / 64.0f;
}

// A key in the syntax of the storage: #RRGGBBAA, #RRRRGGGGBBBBAAAA or floats.
std::string KeyText(TypeDesc t, const float rgba[4]) {
    char buf[128];
    if (t == TypeDesc::UINT8) {
        // Rounded, not truncated: k / 255 * 255 in float may land just below k, and cutting it off
        // would name the neighbouring code and miss the pixels meant to match.
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", int(std::lround(rgba[0] * 255)),
                      int(std::lround(rgba[1] * 255)), int(std::lround(rgba[2] * 255)),
                      int(std::lround(rgba[3] * 255)));
    } else if (t == TypeDesc::UINT16) {
        std::snprintf(buf, sizeof buf, "#%04X%04X%04X%04X", int(std::lround(rgba[0] * 65535)),
                      int(std::lround(rgba[1] * 65535)), int(std::lround(rgba[2] * 65535)),
                      int(std::lround(rgba[3] * 65535)));
    } else {
        // Nine significant digits are enough to bring any float back unchanged, which matters
        // because the test expects float keys to match exactly.
        std::snprintf(buf, sizeof buf, "%.9g,%.9g,%.9g,%.9g", rgba[0], rgba[1], rgba[2], rgba[3]);
    }
    return buf;
}

// googletest builds a new fixture for every case, so each one has a folder object of its own and
// can reuse the same in and out file names.
class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {
protected:
    TempDir dir;
};

// The base layer's channels have bare names. Layer "id" and channel "R" give "id.R", while an
// empty layer gives "R".
std::string InLayer(const std::string &layer, const std::string &c) {
    return layer.empty() ? c : layer + "." + c;
}

// Builds a file in which every third pixel is exactly one of three keys, renders it with those
// keys, then reads both files back. Header, attributes and untouched channels are compared first.
// The expected alpha is then worked out pixel by pixel from the input as read, not from the values
// that were written.
TEST_P(RoundTrip, EveryChannelAndAttributeTheModuleDidNotChangeComesBack) {
    const RoundTripCase &tc = GetParam();
    // Neither side is a multiple of the 16-pixel tile: 41 = 2 * 16 + 9 and 37 = 2 * 16 + 5. The
    // tiled cases therefore have partly filled tiles at the right and bottom edges.
    const int w = 41, h = 37;
    const int n = static_cast<int>(tc.channels.size());
    const std::string in = dir / (std::string("in.") + tc.ext);
    const std::string out = dir / (std::string("out.") + tc.ext);

    ImageSpec spec(w, h, n, tc.type);
    spec.channelnames = tc.channels;
    if (!tc.channel_types.empty()) spec.channelformats = tc.channel_types;
    // The ImageSpec constructor guesses an alpha position from the channel count. It is cleared
    // here and set again only for a channel named exactly "A", so "id.A" never becomes the file's
    // alpha.
    spec.alpha_channel = -1;
    for (int c = 0; c < n; ++c)
        if (tc.channels[static_cast<std::size_t>(c)] == "A") spec.alpha_channel = c;
    // Tells the writer that colour is not multiplied by alpha, so it has nothing to undo before
    // storing it. This pairs with the same hint in ReadStored.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    spec.attribute("Artist", "round trip");
    spec.attribute("ImageDescription", "keyed by the tests");
    if (tc.tiled) spec.tile_width = spec.tile_height = 16;
    // Puts the 41 x 37 data window at (7, 5) inside a 61 x 46 display window. The offset and the
    // two sizes all differ, so mixing up any of them shows in the header checks.
    if (tc.window) {
        spec.x = 7;
        spec.y = 5;
        spec.full_x = 0;
        spec.full_y = 0;
        spec.full_width = w + 20;
        spec.full_height = h + 9;
    }
    if (!tc.compression.empty()) spec.attribute("compression", tc.compression);
    if (std::string(tc.ext) == "exr") {
        spec.attribute("studio:shot", "sq010_0040");
        spec.attribute("studio:take", 3);
    }
    if (std::string(tc.ext) == "tif") {
        spec.attribute("XResolution", 300.0f);
        spec.attribute("YResolution", 300.0f);
        spec.attribute("ResolutionUnit", "in");
        // The content is only filler. What matters is that a 200-element byte array has to come
        // back with its type and every element.
        const std::vector<std::uint8_t> icc(200, 0x2A);
        spec.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(icc.size())),
                       icc.data());
    }

    // The keyed layer's R, G, B, A (alpha opaque when the layer has none).
    const int r = ChannelIndex(spec, InLayer(tc.layer, "R"));
    const int g = ChannelIndex(spec, InLayer(tc.layer, "G"));
    const int b = ChannelIndex(spec, InLayer(tc.layer, "B"));
    const int a = ChannelIndex(spec, InLayer(tc.layer, "A"));
    ASSERT_GE(r, 0);
    // The red channel stands for the whole keyed layer: its storage decides the key syntax, how
    // values are compared, and the type expected of a newly added alpha.
    const TypeDesc keyed_type = spec.channelformat(r);
    float keys[3][4];
    // A layer without alpha gets 1.0 in its keys, because its pixels are taken as opaque further
    // down. Any other alpha there could never match.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 4; ++c)
            keys[k][c] = c == 3 && a < 0 ? 1.0f : Sample(keyed_type, Hash(977u * k + c));
    // Interleaved by pixel: channel c of pixel p is at p * n + c. This is the layout write_image
    // expects by default.
    std::vector<float> values(static_cast<std::size_t>(w) * h * n);
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p)
        for (int c = 0; c < n; ++c)
            values[p * n + c] =
                Sample(spec.channelformat(c), Hash(static_cast<std::uint32_t>(p * 31 + c)));
    // Every third pixel is exactly a key.
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; p += 3) {
        // Evaluated left to right: p = 0, 3, 6 gives key 0, 1, 2, and p = 9 starts again at key 0.
        // The three keys thus share the keyed pixels almost evenly.
        const float *k = keys[p % 9 / 3];
        values[p * n + r] = k[0];
        values[p * n + g] = k[1];
        values[p * n + b] = k[2];
        if (a >= 0) values[p * n + a] = k[3];
    }
    {
        // The file must be closed before the command opens it, since a writer may hold back data
        // until then. Float input is converted to each channel's storage, which loses nothing for
        // the values Sample makes.
        auto o = OIIO::ImageOutput::create(in);
        ASSERT_TRUE(o && o->open(in, spec)) << OIIO::geterror();
        ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, values.data()));
        ASSERT_TRUE(o->close());
    }

    std::vector<std::string> args{"render", in, out, "--set", "Enabled Color Num=3"};
    for (int k = 0; k < 3; ++k) {
        args.push_back("--set");
        // Parameter names count from 1 while the array counts from 0, so keys[0] becomes Color[1].
        args.push_back("Color[" + std::to_string(k + 1) + "]=" + KeyText(keyed_type, keys[k]));
    }
    if (!tc.layer.empty()) {
        args.push_back("--layer");
        args.push_back(tc.layer);
    }
    args.insert(args.end(), tc.extra_args.begin(), tc.extra_args.end());
    const RunResult run = RunPfhost(args);
    ASSERT_EQ(run.code, 0) << run.err;
    // The command reports storage it cannot keep on stderr, as StorageNotes checks. A new case
    // whose format or compression cannot be kept would therefore fail here even with correct
    // pixels.
    EXPECT_EQ(run.err, "") << "nothing to say when everything is kept";

    const Stored src = ReadStored(in), dst = ReadStored(out);
    // The header: size, windows, tiles, the channels and their storage.
    EXPECT_EQ(dst.spec.width, src.spec.width);
    EXPECT_EQ(dst.spec.height, src.spec.height);
    EXPECT_EQ(dst.spec.x, src.spec.x);
    EXPECT_EQ(dst.spec.y, src.spec.y);
    EXPECT_EQ(dst.spec.full_x, src.spec.full_x);
    EXPECT_EQ(dst.spec.full_y, src.spec.full_y);
    EXPECT_EQ(dst.spec.full_width, src.spec.full_width);
    EXPECT_EQ(dst.spec.full_height, src.spec.full_height);
    EXPECT_EQ(dst.spec.tile_width, src.spec.tile_width);
    EXPECT_EQ(dst.spec.tile_height, src.spec.tile_height);
    // Taken from the file as read rather than from the case, because a format may not keep the
    // order given. OpenEXR, for one, sorts its channels by name.
    std::vector<std::string> want_names = src.spec.channelnames;
    const std::string alpha_name = InLayer(tc.layer, "A");
    if (a < 0) {
        // A new alpha follows the layer's last colour channel.
        const int last = std::max({ChannelIndex(src.spec, InLayer(tc.layer, "R")),
                                   ChannelIndex(src.spec, InLayer(tc.layer, "G")),
                                   ChannelIndex(src.spec, InLayer(tc.layer, "B"))});
        // With R, G, B the last colour is at index 2, so the new alpha goes in at index 3. Taking
        // the maximum of the three positions also covers a layer whose colours are listed as B, G,
        // R.
        want_names.insert(want_names.begin() + last + 1, alpha_name);
    }
    // Stops the test here on a mismatch, since the lookups by name below count on the keyed alpha
    // being the only name the input may lack.
    ASSERT_EQ(dst.spec.channelnames, want_names);
    for (int c = 0; c < dst.spec.nchannels; ++c) {
        const int from = ChannelIndex(src.spec, dst.spec.channel_name(c));
        EXPECT_EQ(dst.spec.channelformat(c),
                  from >= 0 ? src.spec.channelformat(from) : src.spec.channelformat(r))
            << dst.spec.channel_name(c);
    }
    // Every attribute of the input, with its value.
    for (const auto &attr : src.spec.extra_attribs) {
        SCOPED_TRACE(attr.name().string());
        // The check runs one way: every attribute of the input must be in the output, but the
        // output may carry more.
        const OIIO::ParamValue *got = dst.spec.find_attribute(attr.name());
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->type(), attr.type());
        // The argument is the number of array elements to print. The default of 64 would compare
        // only the start of the 200-byte profile.
        EXPECT_EQ(got->get_string(1000), attr.get_string(1000));
    }

    // Every channel but the keyed alpha bit for bit; the alpha as keyed.
    const int src_r = ChannelIndex(src.spec, InLayer(tc.layer, "R"));
    // Looked up again in the files as read, since the indexes used for writing need not hold after
    // a reader has reordered the channels. The output's alpha index is separate because an added
    // alpha has no counterpart in the input.
    const int src_g = ChannelIndex(src.spec, InLayer(tc.layer, "G"));
    const int src_b = ChannelIndex(src.spec, InLayer(tc.layer, "B"));
    const int src_a = ChannelIndex(src.spec, alpha_name);
    const int dst_a = ChannelIndex(dst.spec, alpha_name);
    ASSERT_GE(dst_a, 0);
    for (int c = 0; c < dst.spec.nchannels; ++c) {
        // The keyed alpha is the one channel allowed to differ. Skipping it also keeps the lookup
        // below from returning -1 when the alpha is new.
        if (c == dst_a) continue;
        const int from = ChannelIndex(src.spec, dst.spec.channel_name(c));
        EXPECT_TRUE(dst.channels[static_cast<std::size_t>(c)] ==
                    src.channels[static_cast<std::size_t>(from)])
            << dst.spec.channel_name(c) << " changed";
    }
    std::size_t kept = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p) {
        const float px[4] = {ValueAt(src, src_r, p), ValueAt(src, src_g, p), ValueAt(src, src_b, p),
                             src_a >= 0 ? ValueAt(src, src_a, p) : 1.0f};
        // Compared as stored: as 8-bit or 16-bit codes, or as floats.
        auto code = [&](float v) -> double {
            // Integer storage is compared as whole codes, so 44 / 255 counts as 44 even if the
            // float arithmetic is off in its last bit.
            if (keyed_type == TypeDesc::UINT8) return static_cast<double>(std::lround(v * 255.0f));
            if (keyed_type == TypeDesc::UINT16)
                return static_cast<double>(std::lround(v * 65535.0f));
            return v;
        };
        bool match = false;
        for (const auto &k : keys)
            match |= code(px[0]) == code(k[0]) && code(px[1]) == code(k[1]) &&
                     code(px[2]) == code(k[2]) && code(px[3]) == code(k[3]);
        // A matching pixel whose own alpha is 0 looks the same as a dropped one, so it is not
        // counted.
        kept += match && px[3] != 0;
        const float got = ValueAt(dst, dst_a, p);
        ASSERT_EQ(got, match ? px[3] : 0.0f) << "pixel " << p;
        // Equal floats can still differ in their bits, as 0 and -0 do, so a kept alpha is also
        // compared byte by byte. A newly added alpha has no stored bytes to compare with.
        if (match && src_a >= 0) {
            const std::size_t size = src.spec.channelformat(src_a).size();
            ASSERT_EQ(
                std::memcmp(dst.channels[static_cast<std::size_t>(dst_a)].data() + p * size,
                            src.channels[static_cast<std::size_t>(src_a)].data() + p * size, size),
                0)
                << "kept alpha of pixel " << p << " not as stored";
        }
    }
    // Guards against a test that passes with hardly anything kept. Of 1517 pixels, 506 are set to
    // a key, and the bound is 1517 / 3 - 3 = 502. If one key had alpha 0, about a third of them
    // would not count and this would fail.
    EXPECT_GE(kept, static_cast<std::size_t>(w) * h / 3 - 3);
}

const TypeDesc kU8 = TypeDesc::UINT8, kU16 = TypeDesc::UINT16, kHalf = TypeDesc::HALF,
               kFloat = TypeDesc::FLOAT;
const std::vector<std::string> kRgba{"R", "G", "B", "A"}, kRgb{"R", "G", "B"};

// The values are positional: after the channels come layer, extra arguments, tiled, window,
// compression and channel types. So {}, false, true in exr_data_window means no extra arguments,
// not tiled, with a data window.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    ::testing::Values(
        RoundTripCase{"png8", "png", kU8, kRgba}, RoundTripCase{"png16", "png", kU16, kRgba},
        RoundTripCase{"png16_without_alpha", "png", kU16, kRgb},
        RoundTripCase{"tif8_lzw", "tif", kU8, kRgba, "", {}, false, false, "lzw"},
        RoundTripCase{"tif16_without_alpha", "tif", kU16, kRgb, "", {}, false, false, "zip"},
        RoundTripCase{"tif32", "tif", kFloat, kRgba},
        RoundTripCase{"tif16_tiled", "tif", kU16, kRgba, "", {}, true},
        RoundTripCase{"exr_half_piz", "exr", kHalf, kRgba, "", {}, false, false, "piz"},
        RoundTripCase{"exr_float_zip", "exr", kFloat, kRgba, "", {}, false, false, "zip"},
        RoundTripCase{"exr_half_with_z",
                      "exr",
                      kHalf,
                      {"R", "G", "B", "A", "Z"},
                      "",
                      {},
                      false,
                      false,
                      "zips",
                      {kHalf, kHalf, kHalf, kHalf, kFloat}},
        RoundTripCase{"exr_multi_layer",
                      "exr",
                      kHalf,
                      {"R", "G", "B", "A", "id.R", "id.G", "id.B", "id.A", "Z"},
                      "id",
                      {},
                      false,
                      false,
                      "piz",
                      {kHalf, kHalf, kHalf, kHalf, kHalf, kHalf, kHalf, kHalf, kFloat}},
        RoundTripCase{"exr_layer_without_alpha",
                      "exr",
                      kHalf,
                      {"R", "G", "B", "A", "id.B", "id.G", "id.R"},
                      "id"},
        RoundTripCase{
            "exr_base_layer_of_many", "exr", kHalf, {"R", "G", "B", "A", "id.R", "id.G", "id.B"}},
        RoundTripCase{"exr_tiled", "exr", kHalf, kRgba, "", {}, true, false, "zip"},
        RoundTripCase{"exr_tiled_with_z",
                      "exr",
                      kHalf,
                      {"R", "G", "B", "A", "Z"},
                      "",
                      {},
                      true,
                      false,
                      "piz",
                      {kHalf, kHalf, kHalf, kHalf, kFloat}},
        RoundTripCase{"exr_data_window", "exr", kHalf, kRgba, "", {}, false, true, "zip"},
        RoundTripCase{"exr_tiled_data_window", "exr", kFloat, kRgb, "", {}, true, true}),
    [](const ::testing::TestParamInfo<RoundTripCase> &p) { return std::string(p.param.name); });

// A multi-layer half EXR: a beauty pass, an ID pass with alpha, a depth
// channel. Pixels of the ID pass are one of three colours or noise.
struct MultiLayer {
    std::string path;
    // The keys as R, G, B, A for the "id" layer. KeyArgs turns them into the arguments that select
    // its flat regions.
    float keys[3][4];
};

// Writes nine interleaved channels: the base layer at 0 to 3, the ID pass at 4 to 7 and depth at
// 8. The same arguments give the same pixels, so the tests differ only in size and compression.
MultiLayer MakeMultiLayer(const std::string &path, int w, int h, const char *compression) {
    MultiLayer m;
    m.path = path;
    const std::vector<std::string> names{"R", "G", "B", "A", "id.R", "id.G", "id.B", "id.A", "Z"};
    ImageSpec spec(w, h, 9, TypeDesc::HALF);
    spec.channelnames = names;
    spec.channelformats = {TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF,
                           TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF,
                           TypeDesc::HALF, TypeDesc::HALF, TypeDesc::FLOAT};
    spec.alpha_channel = 3;
    spec.attribute("compression", compression);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // Alpha 0.75 is exact in half and is neither 0 nor 1. A kept pixel can thus be told from a
    // dropped one and from an opaque one, and its inverse, 0.25, from all three.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 4; ++c)
            m.keys[k][c] = c == 3 ? 0.75f : Sample(TypeDesc::HALF, Hash(31u * k + c));
    std::vector<float> values(static_cast<std::size_t>(w) * h * 9);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float *p = values.data() + (static_cast<std::size_t>(y) * w + x) * 9;
            // Flat regions with ragged edges, as an ID pass has.
            const std::uint32_t region = static_cast<std::uint32_t>(x / 37 + 7 * (y / 29));
            // Decided by a hash of the pixel index, for about one pixel in eleven. These pixels
            // get noise in the ID pass and make up the part the keys should drop.
            const bool edge = Hash(static_cast<std::uint32_t>(y * w + x)) % 11 == 0;
            for (int c = 0; c < 4; ++c) {
                // The seed depends on the region only, so the colour is flat within it. The index
                // passed on is 64 to 127, which Sample turns into 0 to 63 / 64.
                p[c] = Sample(TypeDesc::HALF, Hash(region * 4 + c) % 64 + 64);
                // At x = 40, y = 30 the region is 40 / 37 + 7 * (30 / 29) = 8, and 8 % 3 = 2, so a
                // pixel that is not an edge takes keys[2] exactly.
                p[4 + c] = edge ? Sample(TypeDesc::HALF,
                                         Hash(static_cast<std::uint32_t>((y * w + x) * 4 + c)))
                                : m.keys[region % 3][c];
            }
            p[8] = 1.0f + static_cast<float>(x + y) / 256.0f;
        }
    auto o = OIIO::ImageOutput::create(path);
    EXPECT_TRUE(o && o->open(path, spec)) << OIIO::geterror();
    EXPECT_TRUE(o->write_image(TypeDesc::FLOAT, values.data()));
    EXPECT_TRUE(o->close());
    return m;
}

// Uses the float syntax for half storage. The layer is not included, so a caller has to add
// --layer itself to key the ID pass.
std::vector<std::string> KeyArgs(const float keys[3][4]) {
    std::vector<std::string> args{"--set", "Enabled Color Num=3"};
    for (int k = 0; k < 3; ++k) {
        args.push_back("--set");
        args.push_back("Color[" + std::to_string(k + 1) + "]=" + KeyText(TypeDesc::HALF, keys[k]));
    }
    return args;
}

// Checks the matte in two ways: for a half EXR, against the alpha of a full keyed render of the
// same input, and for a 16-bit PNG, against codes worked out here.
TEST(MatteOutput, OneChannelHoldingTheAlphaOrOneMinusIt) {
    TempDir dir;
    const MultiLayer m = MakeMultiLayer(dir / "passes.exr", 64, 40, "piz");
    struct Case {
        const char *flag;
        bool inverted;
    } cases[] = {{"--matte-only", false}, {"--invert-matte", true}};
    // The full keyed output is the reference for the matte.
    std::vector<std::string> args{"render", m.path, dir / "keyed.exr", "--layer", "id"};
    for (const auto &a : KeyArgs(m.keys)) args.push_back(a);
    RunResult r = RunPfhost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const Stored keyed = ReadStored(dir / "keyed.exr");
    const int keyed_a = ChannelIndex(keyed.spec, "id.A");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flag);
        const std::string out = dir / (std::string("matte") + c.flag + ".exr");
        // Element 2 is the output path. The rest of the arguments stay as they were for the
        // reference render, so only the flag separates the two results.
        args[2] = out;
        args.push_back(c.flag);
        r = RunPfhost(args);
        // Removes the flag again, so the second case does not run with both.
        args.pop_back();
        ASSERT_EQ(r.code, 0) << r.err;
        const Stored matte = ReadStored(out);
        ASSERT_EQ(matte.spec.nchannels, 1);
        EXPECT_EQ(matte.spec.channel_name(0), "id.A");
        EXPECT_EQ(matte.spec.channelformat(0), TypeDesc::HALF);
        EXPECT_EQ(matte.spec.get_string_attribute("compression"), "piz");
        std::size_t zero = 0, other = 0;
        for (std::size_t p = 0; p < 64 * 40; ++p) {
            const float a = ValueAt(keyed, keyed_a, p);
            // Exact equality holds because the kept 0.75 and its inverse 0.25 are both exact in
            // half, as are 0 and 1.
            ASSERT_EQ(ValueAt(matte, 0, p), c.inverted ? 1.0f - a : a) << p;
            (a == 0.0f ? zero : other) += 1;
        }
        // Together with the next check, makes sure that the input exercised both kept and dropped
        // pixels.
        EXPECT_GT(zero, 0u);
        EXPECT_GT(other, 0u);
    }
    // 16 bits, no layers: a grey file of the alpha, on the file's scale.
    Pixels<std::uint16_t> px;
    px.width = 256;
    px.height = 4;
    for (int i = 0; i < 256 * 4; ++i) {
        // The largest value is 1023 * 61 + 7 = 62410, which fits 16 bits without wrapping. All
        // 1024 alphas are therefore different, and a key can select only one pixel.
        const std::uint16_t v = static_cast<std::uint16_t>(i * 61 + 7);
        px.data.insert(px.data.end(), {0, 0, 0, v});
    }
    WriteFile(dir / "a16.png", px, TypeDesc::UINT16);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flag);
        const std::string out = dir / (std::string("a16") + c.flag + ".png");
        // Slider 40 with black keys of the first 40 alphas keeps those.
        std::vector<std::string> a16{"render", dir / "a16.png", out,
                                     c.flag,   "--set",         "Enabled Color Num=40"};
        for (int k = 0; k < 40; ++k) {
            char hex[32];
            // Twelve zeros are black R, G, B at four digits each, followed by the alpha. The first
            // pixel's alpha of 7 gives #0000000000000007.
            std::snprintf(hex, sizeof hex, "#000000000000%04X", px.data[4 * k + 3]);
            a16.push_back("--set");
            a16.push_back("Color[" + std::to_string(k + 1) + "]=" + hex);
        }
        r = RunPfhost(a16);
        ASSERT_EQ(r.code, 0) << r.err;
        TypeDesc t;
        const Pixels<std::uint16_t> back = ReadFile<std::uint16_t>(out, &t);
        EXPECT_EQ(t, TypeDesc::UINT16);
        ASSERT_EQ(back.channels, 1);
        for (int i = 0; i < 256 * 4; ++i) {
            const std::uint16_t v = px.data[4 * i + 3];
            const bool kept = i < 40;
            const std::uint16_t level = kept ? FileToHost16(v) : 0;
            // The inverse is taken on the host's scale, which tops out at 32768, and then
            // converted back to a file code. The expected value follows the same two conversions
            // instead of being computed as 65535 - v.
            const std::uint16_t want = c.inverted
                                           ? HostToFile16(static_cast<std::uint16_t>(32768 - level))
                                           : (kept ? v : 0);
            ASSERT_EQ(back.data[static_cast<std::size_t>(i)], want) << i;
        }
    }
}

TEST(OddDepths, EachChannelComesBackAtTheBitsItWasReadAtWithItsCodes) {
    // Files whose samples hold fewer bits than their type (10-bit DPX, 4-bit
    // TIFF, ...): where the output format holds that depth, the colour
    // channels are written at it with the very codes of the input; where it
    // does not (PNG has no 10 bits), at the type read, with the values read.
    // Readers expand codes to 16 bits in their own ways (DPX repeats the top
    // bits, TIFF scales), so codes are compared as the top bits of each
    // value, which both ways keep.
    struct Case {
        const char *in, *out;
        int channels, bits;
        // The type the samples are unpacked into, which is wider than their real depth: 10 and 12
        // bits sit in UINT16, 4 bits and fewer in UINT8.
        TypeDesc type;
        int out_bits;  // 0: written at the full type
    } cases[] = {
        {"d10.dpx", "d10.tif", 3, 10, TypeDesc::UINT16, 10},
        {"d12.dpx", "d12.tif", 3, 12, TypeDesc::UINT16, 12},
        {"d10.dpx", "d10.png", 3, 10, TypeDesc::UINT16, 0},
        {"t10.tif", "t10.tif", 3, 10, TypeDesc::UINT16, 10},
        {"t12.tif", "t12.tif", 4, 12, TypeDesc::UINT16, 12},
        {"t4.tif", "t4.tif", 3, 4, TypeDesc::UINT8, 4},
        {"t2.tif", "t2.tif", 1, 2, TypeDesc::UINT8, 2},
        {"t1.tif", "t1.tif", 1, 1, TypeDesc::UINT8, 1},
    };
    TempDir dir;
    // The odd width makes packed rows end inside a byte: 37 one-bit samples take 4 bytes and 5
    // bits, so a mistake in row padding would shift the rows after it.
    const int w = 37, h = 5;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out);
        // The prefix is needed because several cases use the same name for input and output, and
        // the render would otherwise write over its own source.
        const std::string in = dir / c.in, out = dir / ("o_" + std::string(c.out));
        {
            // Every code of the depth, in order, then repeated.
            const int top = (1 << c.bits) - 1;
            std::vector<float> v(static_cast<std::size_t>(w) * h * c.channels);
            // Stepping by 7 moves neighbouring samples far apart, and since 7 is odd it visits
            // each code of a power-of-two range before repeating. At 10 bits, i = 200 gives 1400 %
            // 1024 = 376, stored as 376 / 1023.
            for (std::size_t i = 0; i < v.size(); ++i)
                v[i] = static_cast<float>((i * 7) % (static_cast<std::size_t>(top) + 1)) /
                       static_cast<float>(top);
            auto o = OIIO::ImageOutput::create(in);
            ImageSpec spec(w, h, c.channels, c.type);
            spec.attribute("oiio:BitsPerSample", c.bits);
            ASSERT_TRUE(o && o->open(in, spec)) << OIIO::geterror();
            ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, v.data()));
            o->close();
        }
        const RunResult r = RunPfhost({"render", in, out, "--key", "0,0,0,1", "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        // Reads any depth as 16-bit values so that all cases share one scale, and reports the
        // file's stated depth separately. The depth is 0 when the file gives none, which is what
        // out_bits 0 expects.
        auto read = [](const std::string &path, int *bits) {
            ImageSpec config;
            config.attribute("oiio:UnassociatedAlpha", 1);
            auto i = OIIO::ImageInput::open(path, &config);
            EXPECT_TRUE(i) << OIIO::geterror();
            std::vector<std::uint16_t> px;
            if (!i) return std::make_pair(ImageSpec(), px);
            const ImageSpec spec = i->spec();
            *bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
            px.resize(static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
            EXPECT_TRUE(i->read_image(0, 0, 0, spec.nchannels, TypeDesc::UINT16, px.data()));
            return std::make_pair(spec, px);
        };
        int in_bits = 0, out_bits = 0;
        const auto [in_spec, in_px] = read(in, &in_bits);
        const auto [out_spec, out_px] = read(out, &out_bits);
        // If the writer had not stored the input at the reduced depth, the rest of the case would
        // prove nothing, so it stops here.
        ASSERT_EQ(in_bits, c.bits);
        EXPECT_EQ(out_spec.format, c.type);
        EXPECT_EQ(out_bits, c.out_bits);
        // The colour channels (grey, or R, G, B); the alpha is the render's.
        const int colour = std::min(c.channels, 3);
        // Compares pixel counts rather than buffer sizes, because the output may have an alpha
        // channel that the input lacks.
        ASSERT_EQ(out_px.size() / out_spec.nchannels, in_px.size() / in_spec.nchannels);
        for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p)
            for (int k = 0; k < colour; ++k) {
                // Each buffer is stepped by its own channel count. With three channels in and four
                // out, the same pixel starts at 3p in one and 4p in the other.
                const std::uint16_t a = in_px[p * in_spec.nchannels + k];
                const std::uint16_t b = out_px[p * out_spec.nchannels + k];
                // At 10 bits the shift is 16 - 10 = 6. Code 376 expands to 24087, and 24087 >> 6
                // gives 376 again. With no reduced depth in the output, the full 16-bit values
                // must agree instead.
                if (c.out_bits == 0)
                    ASSERT_EQ(b, a) << "pixel " << p << " channel " << k;
                else
                    ASSERT_EQ(b >> (16 - c.out_bits), a >> (16 - c.bits))
                        << "pixel " << p << " channel " << k;
            }
    }
}

TEST(StorageNotes, SaidWhenTheStorageCannotBeKeptAndLossyCompressionIsNotRedone) {
    TempDir dir;
    const MultiLayer m = MakeMultiLayer(dir / "passes.exr", 48, 30, "dwaa");
    // The reference is the input as decoded after its lossy compression, not the values first
    // generated. Because the output is compressed losslessly or not by dwaa, it can be held to
    // exact equality with that.
    const Stored src = ReadStored(m.path);
    struct Case {
        const char *out;
        std::vector<std::string> extra;
        const char *says;  // on stderr
        TypeDesc type;     // of the keyed colour channels in the output
        // Null where the compression is not checked.
        const char *compression;
    } cases[] = {
        {"keyed.exr", {}, "its dwaa compression is lossy; written with zip", TypeDesc::HALF, "zip"},
        {"keyed.tif",
         {},
         "written as float, not half: TIFF cannot hold half",
         TypeDesc::FLOAT,
         nullptr},
        {"forced.exr",
         {"--out-type", "float"},
         "its dwaa compression is lossy",
         TypeDesc::FLOAT,
         "zip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args{"render", m.path, dir / c.out};
        // The lossy input may no longer hold the key colours exactly. That does no harm here,
        // because only the red channel is compared and the alpha is left out.
        for (const auto &a : KeyArgs(m.keys)) args.push_back(a);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back("--layer");
        args.push_back("id");
        const RunResult r = RunPfhost(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        const Stored dst = ReadStored(dir / c.out);
        // TIFF keeps no channel names, only their order.
        const int r_in = ChannelIndex(src.spec, "id.R");
        // The ID pass already has an alpha, so no channel is inserted and the input's index still
        // points to the same channel in the TIFF.
        const int r_out =
            std::string(c.out).ends_with(".tif") ? r_in : ChannelIndex(dst.spec, "id.R");
        ASSERT_GE(r_out, 0);
        // Widening half to float loses nothing, so the value comparison below can be exact for the
        // float outputs too.
        EXPECT_EQ(dst.spec.channelformat(r_out), c.type);
        if (c.compression) {
            EXPECT_EQ(dst.spec.get_string_attribute("compression"), c.compression);
        }
        // Whatever the storage, the values are the input's.
        for (std::size_t p = 0; p < 48 * 30; ++p)
            ASSERT_EQ(ValueAt(dst, r_out, p), ValueAt(src, r_in, p)) << p;
    }
}

// Guards against the storage being widened. A pixel here takes 8 * 2 + 4 = 20 bytes before
// compression, and would take 36 if all nine channels became float.
TEST(HalfOutput, SizeWithinATenthOfTheInputAtTheSameCompression) {
    TempDir dir;
    for (const char *compression : {"piz", "zip"}) {
        SCOPED_TRACE(compression);
        const MultiLayer m = MakeMultiLayer(dir / "passes.exr", 480, 270, compression);
        std::vector<std::string> args{"render", m.path, dir / "keyed.exr", "--layer", "id"};
        for (const auto &a : KeyArgs(m.keys)) args.push_back(a);
        const RunResult r = RunPfhost(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const double in = static_cast<double>(std::filesystem::file_size(m.path));
        const double out = static_cast<double>(std::filesystem::file_size(dir / "keyed.exr"));
        // The bound works both ways: an input of 1000000 bytes allows 900000 to 1100000. A much
        // smaller output fails as well, since it would suggest that data was lost.
        EXPECT_LE(std::abs(out - in), 0.1 * in) << in << " -> " << out;
    }
}

TEST(Layers, ListsEachLayerAndWhatItKeys) {
    TempDir dir;
    const MultiLayer m = MakeMultiLayer(dir / "passes.exr", 8, 4, "zip");
    RunResult r = RunPfhost({"layers", m.path});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("(base)  R G B A"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("id.R id.G id.B id.A"), std::string::npos) << r.out;
    // Depth is the only float channel among halves, so this also checks that a differing storage
    // type is listed with the name.
    EXPECT_NE(r.out.find("Z:float"), std::string::npos) << r.out;
    r = RunPfhost({"layers", m.path, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"name\": \"id\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"a\": \"id.A\""), std::string::npos) << r.out;

    // Named layers only: render asks for one instead of keying any.
    ImageSpec spec(4, 2, 3, TypeDesc::HALF);
    // No bare R, G, B here, so there is no base layer for render to fall back on.
    spec.channelnames = {"id.R", "id.G", "id.B"};
    const std::string only = dir / "only.exr";
    {
        auto o = OIIO::ImageOutput::create(only);
        ASSERT_TRUE(o && o->open(only, spec));
        const std::vector<float> zero(4 * 2 * 3, 0.0f);
        ASSERT_TRUE(o->write_image(TypeDesc::FLOAT, zero.data()));
        ASSERT_TRUE(o->close());
    }
    r = RunPfhost({"render", only, dir / "o.exr"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("named layers only (id); choose one with --layer"), std::string::npos)
        << r.err;
    // The refusal has to come before the output file is created, or an unusable file would be left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.exr"));
    // The same file that render refuses must still be listed with exit code 0, since this command
    // is how a user finds the layer to name.
    r = RunPfhost({"layers", only});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("key a layer with"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace clitest
