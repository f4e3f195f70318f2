/*
 * Turns image files into host worlds and back through OpenImageIO, and converts pixels between
 * 8-bit, 16-bit and float. Reading runs from OpenImage, which refuses unsupported input and
 * settles the depth, through MapChannels, which picks the colour and alpha channels, to
 * ReadPixels, which fills the world in ARGB order; ConvertDepth follows only if another depth was
 * asked for. Writing checks the format, reorders the world to RGBA in place and commits a
 * temporary file last. WithPixelType turns the runtime depth into the pixel type the templates
 * need. 16-bit values change scale at the file boundary: files run to 65535, worlds to 32768.
 */
#include "image_io.h"

#include "atomic_file.h"
#include "errors.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cli {
namespace fs = std::filesystem;
namespace {

// Library messages can span lines; "bad tile\nat 3\n" comes out as "bad tile at 3", fit for the
// middle of a UsageError.
std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Takes the library-wide error, which is where failures end up when there is no reader or writer
// object to ask.
std::string OiioError(const std::string &fallback) {
    std::string e = OneLine(OIIO::geterror());
    return e.empty() ? fallback : e;
}

// Which channel holds red, green, blue and alpha (-1: none).
struct ChannelMap {
    int r = 0, g = 0, b = 0, a = -1;
};

ChannelMap MapChannels(const OIIO::ImageSpec &spec) {
    ChannelMap m;
    const int n = spec.nchannels;
    auto find = [&](const char *name) {
        for (int i = 0; i < n; ++i)
            if (OIIO::Strutil::iequals(spec.channel_name(i), name)) return i;
        return -1;
    };
    // One or two channels mean grey: all three colours name channel 0, which ReadPixels later
    // reads once and copies. A second channel counts as alpha even when the header does not mark
    // it.
    if (n <= 2) {
        m.r = m.g = m.b = 0;  // grey
        m.a = n == 2 ? (spec.alpha_channel >= 0 ? spec.alpha_channel : 1) : -1;
        return m;
    }
    int r = find("R"), g = find("G"), b = find("B");
    // Names are used only if all three are found. Otherwise the first three channels are taken by
    // position, which is in range because n is at least 3 here.
    if (r >= 0 && g >= 0 && b >= 0) {
        m.r = r;
        m.g = g;
        m.b = b;
    } else {
        m.r = 0;
        m.g = 1;
        m.b = 2;
    }
    // Alpha is taken from the header's mark, then from a channel named A, then from the fourth of
    // exactly four. A file of five or more channels with neither mark nor name gets none, so
    // ReadPixels makes it opaque.
    if (spec.alpha_channel >= 0 && spec.alpha_channel < n)
        m.a = spec.alpha_channel;
    else if (int a = find("A"); a >= 0)
        m.a = a;
    else if (n == 4)
        m.a = 3;
    return m;
}

// 0 stands for an unsupported type, such as 32-bit integer or double; OpenImage turns it into a
// UsageError.
int DepthOfType(OIIO::TypeDesc t) {
    if (t == OIIO::TypeDesc::UINT8) return 8;
    if (t == OIIO::TypeDesc::UINT16) return 16;
    if (t == OIIO::TypeDesc::HALF || t == OIIO::TypeDesc::FLOAT) return 32;
    return 0;
}

// The result is in 0..1 for every input, infinities included, so the casts to integer levels in
// ConvertChannel stay in range; casting a NaN or an oversized float would be undefined.
float Clamp01(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // NaN too
    return v > 1.0f ? 1.0f : v;
}

// All four channels of a pixel type are taken to share the type of its alpha.
template <class P>
using ChannelOf = decltype(P::alpha);

template <class C>
OIIO::TypeDesc TypeOfChannel() {
    if constexpr (std::is_same_v<C, A_u_char>)
        return OIIO::TypeDesc::UINT8;
    else if constexpr (std::is_same_v<C, A_u_short>)
        return OIIO::TypeDesc::UINT16;
    else
        return OIIO::TypeDesc::FLOAT;
}

// One channel from one host depth to another: 8 <-> 16 by rounding, float
// clamped to 0..1 (NaN to 0) on the way to an integer depth.
template <class To, class From>
To ConvertChannel(From v) {
    // Float to float passes through untouched, so values outside 0..1 and NaN survive when no
    // integer depth is involved.
    if constexpr (std::is_same_v<To, From>) {
        return v;
    } else if constexpr (std::is_same_v<To, A_u_char>) {
        if constexpr (std::is_same_v<From, A_u_short>) {
            // Levels above 32768 are capped first, or the result could pass 255 and wrap in the
            // cast. Doubling both sides keeps the rounding in integers: 16384 gives (8355840 +
            // 32768) / 65536 = 128, the half 127.5 going up.
            std::uint32_t c = std::min<std::uint32_t>(v, PF_MAX_CHAN16);
            return static_cast<A_u_char>((2u * c * 255u + 32768u) / 65536u);
        } else {
            return static_cast<A_u_char>(std::floor(double{Clamp01(v)} * 255.0 + 0.5));
        }
    } else if constexpr (std::is_same_v<To, A_u_short>) {
        // Rounds v * 32768 / 255 to the nearest: 1 gives (65536 + 255) / 510 = 129, and 255 gives
        // exactly 32768.
        if constexpr (std::is_same_v<From, A_u_char>)
            return static_cast<A_u_short>((2u * v * 32768u + 255u) / 510u);
        else
            return static_cast<A_u_short>(std::floor(double{Clamp01(v)} * 32768.0 + 0.5));
    } else {
        if constexpr (std::is_same_v<From, A_u_char>)
            return static_cast<float>(v) / 255.0f;
        else
            return static_cast<float>(v) / 32768.0f;
    }
}

template <class To, class From>
To ConvertPixel(const From &p) {
    using C = ChannelOf<To>;
    // The braces follow the field order alpha, red, green, blue. Alpha converts like a colour and
    // scales none of them.
    return To{ConvertChannel<C>(p.alpha), ConvertChannel<C>(p.red), ConvertChannel<C>(p.green),
              ConvertChannel<C>(p.blue)};
}

// Calls f with a value of the pixel type of a depth (8, 16 or 32).
template <class F>
void WithPixelType(int depth, F &&f) {
    // Any depth other than 8 or 16 is treated as float. WorldDepth has the same fallback, and the
    // two must agree, or a world would be walked with the wrong pixel size.
    if (depth == 8)
        f(PF_Pixel8{});
    else if (depth == 16)
        f(PF_Pixel16{});
    else
        f(PF_PixelFloat{});
}

// P must be the pixel type of the world's depth. Rows are fetched one by one, so any padding
// between them is never touched.
template <class P, class F>
void ForEachPixel(pfhost::World &w, F &&f) {
    const std::size_t width = static_cast<std::size_t>(w.width());
    for (A_long y = 0; y < w.height(); ++y) {
        P *row = w.Row<P>(y);
        for (std::size_t x = 0; x < width; ++x) f(row[x]);
    }
}

// The 16-bit value is already on the host's scale. Sent through File16ToHost it would drop from
// 32768 to 16384, half transparent, which is why ReadPixels assigns it without scaling.
template <class C>
constexpr C Opaque() {
    if constexpr (std::is_same_v<C, A_u_char>)
        return PF_MAX_CHAN8;
    else if constexpr (std::is_same_v<C, A_u_short>)
        return PF_MAX_CHAN16;
    else
        return 1.0f;
}

// A pixel's channels by their place in memory: 0 alpha, 1 red, 2 green, 3 blue.
template <class P>
ChannelOf<P> &Slot(P &p, int slot) {
    switch (slot) {
        case 0:
            return p.alpha;
        case 1:
            return p.red;
        case 2:
            return p.green;
        default:
            return p.blue;
    }
}

// Depths that each writable format holds exactly, alpha included.
struct FormatDepths {
    // Compared with OpenImageIO's own format name, so it must be spelt exactly as the library
    // does; the label is only for messages.
    const char *name;
    const char *label;
    bool d8, d16, d32;
};
constexpr FormatDepths FORMATS[] = {
    {"png", "PNG", true, true, false},
    {"tiff", "TIFF", true, true, true},
    {"openexr", "OpenEXR", false, false, true},
};

}  // namespace

// Two file values share most host levels, so this way loses detail: 1 and 2 both give 1, while
// 65535 gives 32768.
std::uint16_t File16ToHost(std::uint16_t v) {
    // round(v * 32768 / 65535); never a tie, since 65535 is odd.
    return static_cast<std::uint16_t>((std::uint64_t{2} * v * 32768u + 65535u) / 131070u);
}

std::uint16_t HostToFile16(std::uint16_t h) {
    // The cap keeps the result within 65535. Each host level survives a trip out and back: 1 goes
    // to 2 and returns as 1; 16384 goes to 32768 (32767.5 rounded up) and returns as 16384.
    std::uint64_t c = std::min<std::uint64_t>(h, PF_MAX_CHAN16);
    return static_cast<std::uint16_t>((2u * c * 65535u + 32768u) / 65536u);
}

int Image::depth() const {
    // The index follows the order of the variant's types in the header; reordering them there
    // would change the depth reported here.
    switch (pixels.index()) {
        case 0:
            return 8;
        case 1:
            return 16;
        default:
            return 32;
    }
}

namespace {

// What OpenImage hands on: a reader that is never null, a copy of its header that outlives the
// reader, and a depth of 8, 16 or 32.
struct Opened {
    std::unique_ptr<OIIO::ImageInput> in;
    OIIO::ImageSpec spec;
    int depth = 0;
};

Opened OpenImage(const fs::path &path) {
    std::error_code ec;
    // With an error code the check does not throw; a path that cannot be examined is reported as
    // missing.
    if (!fs::exists(path, ec)) throw UsageError("input " + path.string() + " does not exist");
    if (fs::is_directory(path, ec))
        throw UsageError("input " + path.string() + " is a folder, not an image");
    OIIO::ImageSpec config;
    // Keep alpha as stored: OpenImageIO would otherwise associate it.
    config.attribute("oiio:UnassociatedAlpha", 1);
    Opened o;
    o.in = OIIO::ImageInput::open(path.string(), &config);
    if (!o.in)
        throw UsageError("cannot read " + path.string() + ": " +
                         OiioError("not an image file OpenImageIO can read"));
    o.spec = o.in->spec();
    const OIIO::ImageSpec &spec = o.spec;
    if (spec.deep) throw UsageError(path.string() + " holds a deep image, which is not supported");
    // MapChannels and the world's size rely on this: at least one channel, a non-empty frame, and
    // no volume.
    if (spec.nchannels < 1 || spec.width < 1 || spec.height < 1 || spec.depth != 1)
        throw UsageError(path.string() + " holds no 2-D image");
    int depth = 0;
    if (spec.channelformats.empty()) {
        depth = DepthOfType(spec.format);
    } else {
        // With a type per channel the deepest one decides, so 8-bit colour beside a half channel
        // reads as 32. One unsupported channel refuses the whole file, and the break stops a later
        // channel from raising the depth again.
        for (const auto &t : spec.channelformats) {
            int d = DepthOfType(t);
            if (d == 0) {
                depth = 0;
                break;
            }
            depth = std::max(depth, d);
        }
    }
    if (depth == 0)
        throw UsageError(path.string() + " stores " + std::string(spec.format.c_str()) +
                         " pixels; supported are 8-bit, 16-bit, half and float");
    o.depth = depth;
    return o;
}

}  // namespace

int ProbeDepth(const fs::path &path) {
    // Shares OpenImage with ReadFrame, so both settle on the same depth and refuse the same
    // headers.
    Opened o = OpenImage(path);
    o.in->close();
    return o.depth;
}

namespace {

// Reads the file's pixels into the world (its depth's channel type, the
// file's size), each pixel ARGB, 16-bit values on the host's scale. The file's
// channels are read into their places with strides; an RGBA run is read in
// one pass and turned in place.
template <class P>
bool ReadPixels(OIIO::ImageInput &in, const ChannelMap &m, pfhost::World &w) {
    using C = ChannelOf<P>;
    // OpenImageIO converts each file channel to this one type, so half data or a mix of channel
    // types arrives uniform.
    const OIIO::TypeDesc type = TypeOfChannel<C>();
    std::uint8_t *base = w.Bytes().data();
    const OIIO::stride_t xstride = sizeof(P), ystride = w.rowbytes();
    const OIIO::ImageSpec &spec = in.spec();
    // Scanline files are read in strips of about 16 MiB: read_image would
    // stage whole chunks of the frame in buffers of its own. Tiled files go
    // through read_image, which reads tile by tile.
    const std::size_t strip = std::max<std::size_t>(
        1, (std::size_t{16} << 20) / std::max<std::size_t>(1, spec.scanline_bytes(true)));
    // File channels [begin, end) into consecutive slots from `slot` on.
    auto read = [&](int begin, int end, int slot) {
        // Slot numbers double as memory offsets: at 16 bits, slot 1 (red) starts 2 bytes into the
        // pixel.
        std::uint8_t *first = base + static_cast<std::size_t>(slot) * sizeof(C);
        if (spec.tile_width != 0)
            return in.read_image(0, 0, begin, end, type, first, xstride, ystride);
        for (std::size_t y = 0; y < static_cast<std::size_t>(spec.height); y += strip) {
            const std::size_t stop = std::min(y + strip, static_cast<std::size_t>(spec.height));
            // Scanlines are numbered in the file's own coordinates, which start at spec.y and not
            // at 0 when there is a data window; the destination still counts from the world's
            // first row.
            if (!in.read_scanlines(0, 0, spec.y + static_cast<int>(y),
                                   spec.y + static_cast<int>(stop), spec.z, begin, end, type,
                                   first + y * static_cast<std::size_t>(ystride), xstride, ystride))
                return false;
        }
        return true;
    };
    const bool rgb_run = m.g == m.r + 1 && m.b == m.r + 2;
    if (rgb_run && m.a == m.r + 3) {
        if (!read(m.r, m.r + 4, 0)) return false;
        // Read as R, G, B, A into the alpha, red, green and blue places.
        ForEachPixel<P>(w, [](P &p) {
            // The copy is needed because every field is overwritten. After the read, blue holds
            // the file's A and alpha its R, so each value moves one place on.
            const P q = p;
            p = P{q.blue, q.alpha, q.red, q.green};
        });
    } else if (rgb_run) {
        if (!read(m.r, m.r + 3, 1)) return false;
        // Alpha lying apart from the colours costs a second pass over the file. Without any, the
        // place stays unset until the opaque fill below.
        if (m.a >= 0 && !read(m.a, m.a + 1, 0)) return false;
    } else {
        // Grey or scattered channels: each file channel is read once, and
        // copied to any other place it fills.
        const int channel[4] = {m.a, m.r, m.g, m.b};
        for (int slot = 0; slot < 4; ++slot) {
            // A missing alpha is skipped before the search for earlier matches. Grey maps to {-1,
            // 0, 0, 0}: slot 1 is read, slots 2 and 3 are copied from it. Going in slot order
            // means the source is always filled first.
            if (channel[slot] < 0) continue;
            int from = -1;
            for (int earlier = 0; earlier < slot; ++earlier)
                if (channel[earlier] == channel[slot]) from = earlier;
            if (from < 0) {
                if (!read(channel[slot], channel[slot] + 1, slot)) return false;
            } else {
                ForEachPixel<P>(w, [&](P &p) { Slot(p, slot) = Slot(p, from); });
            }
        }
    }
    const C opaque = Opaque<C>();
    const bool has_alpha = m.a >= 0;
    if constexpr (std::is_same_v<C, A_u_short>) {
        // Scaling comes after all reads and copies, so each value is scaled exactly once; a second
        // pass would halve it again.
        ForEachPixel<P>(w, [&](P &p) {
            p.alpha = has_alpha ? File16ToHost(p.alpha) : opaque;
            p.red = File16ToHost(p.red);
            p.green = File16ToHost(p.green);
            p.blue = File16ToHost(p.blue);
        });
    } else if (!has_alpha) {
        ForEachPixel<P>(w, [&](P &p) { p.alpha = opaque; });
    }
    return true;
}

// The readers' buffers (OpenEXR keeps two per thread) are freed once the file
// is closed, but glibc keeps freed blocks of that size in its per-thread heaps,
// where they would sit beside the render's two frames. Hand them back.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

pfhost::Depth WorldDepth(int depth) {
    // Takes anything but 8 and 16 as float, in step with WithPixelType.
    return depth == 8 ? pfhost::Depth::k8 : depth == 16 ? pfhost::Depth::k16 : pfhost::Depth::k32;
}

}  // namespace

Frame ReadFrame(const fs::path &path, int depth, bool return_freed_memory) {
    Opened o = OpenImage(path);
    auto &in = o.in;
    const OIIO::ImageSpec &spec = o.spec;
    Frame f;
    f.placement =
        Placement{spec.x, spec.y, spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    // The world takes the file's depth, not the requested one, because ReadPixels stores channels
    // at the file's depth.
    f.world = pfhost::World(WorldDepth(o.depth), spec.width, spec.height);
    const ChannelMap m = MapChannels(spec);
    bool ok = false;
    WithPixelType(o.depth, [&](auto tag) { ok = ReadPixels<decltype(tag)>(*in, m, f.world); });
    if (!ok)
        throw UsageError(
            "cannot read " + path.string() + ": " +
            OneLine(in->geterror().empty() ? OiioError("read failed") : in->geterror()));
    // The reader must be closed and destroyed before the trim, since its buffers can be handed
    // back only once they are freed.
    in->close();
    in.reset();
    if (return_freed_memory) ReturnFreedMemory();
    // Conversion builds a second world, so both exist until this assignment replaces the first.
    if (depth != 0 && depth != o.depth) f.world = ConvertDepth(f.world, depth);
    return f;
}

Image ConvertDepth(const Image &image, int depth) {
    // The copy carries width and height over; its pixels are replaced below, which also switches
    // the variant and with it what depth() reports.
    Image out = image;
    if (image.depth() == depth) return out;
    std::visit(
        [&](const auto &px) {
            WithPixelType(depth, [&](auto tag) {
                using To = decltype(tag);
                std::vector<To> converted(px.size());
                for (std::size_t i = 0; i < px.size(); ++i) converted[i] = ConvertPixel<To>(px[i]);
                out.pixels = std::move(converted);
            });
        },
        image.pixels);
    return out;
}

pfhost::World ConvertDepth(const pfhost::World &world, int depth) {
    // Comparing through int relies on the Depth values being 8, 16 and 32.
    if (static_cast<int>(world.depth()) == depth) return world;
    pfhost::World out(WorldDepth(depth), world.width(), world.height());
    const std::size_t width = static_cast<std::size_t>(world.width());
    // The nested calls fix source and target types once, outside the pixel loop. Rows are looked
    // up in each world separately, since their strides differ with the depth.
    WithPixelType(static_cast<int>(world.depth()), [&](auto from_tag) {
        using From = decltype(from_tag);
        WithPixelType(depth, [&](auto to_tag) {
            using To = decltype(to_tag);
            for (A_long y = 0; y < world.height(); ++y) {
                const From *src = world.Row<From>(y);
                To *dst = out.Row<To>(y);
                for (std::size_t x = 0; x < width; ++x) dst[x] = ConvertPixel<To>(src[x]);
            }
        });
    });
    return out;
}

void CheckOutputFormat(const fs::path &path, int depth) {
    // Only the name's extension picks the writer here; no file is opened or created.
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out)
        throw UsageError("cannot write " + path.string() +
                         ": unknown image format (write .png, .tif or .exr)");
    const std::string name = out->format_name();
    for (const auto &f : FORMATS) {
        if (name != f.name) continue;
        bool ok = depth == 8 ? f.d8 : depth == 16 ? f.d16 : f.d32;
        if (ok) return;
        std::string fix;
        if (depth == 32)
            fix = "write .exr or .tif, or use --depth 8 or 16";
        else
            fix = "write .png or .tif, or use --depth 32";
        throw UsageError(std::string(f.label) + " cannot hold a " + std::to_string(depth) + "-bit" +
                         (depth == 32 ? " float" : "") + " render (" + path.string() + "); " + fix);
    }
    throw UsageError("cannot write " + path.string() + ": the " + name +
                     " format is not supported for output (write .png, .tif or .exr)");
}

void WriteFrame(const fs::path &path, pfhost::World world, const Placement &placement) {
    const int depth = static_cast<int>(world.depth());
    // Checked again before any pixel is changed or file made, so callers need not have done it.
    CheckOutputFormat(path, depth);
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out) throw UsageError("cannot write " + path.string() + ": " + OiioError("no writer"));
    const OIIO::TypeDesc type = depth == 8    ? OIIO::TypeDesc::UINT8
                                : depth == 16 ? OIIO::TypeDesc::UINT16
                                              : OIIO::TypeDesc::FLOAT;
    // Always four channels: a grey or RGB input comes back out as RGBA.
    OIIO::ImageSpec spec(world.width(), world.height(), 4, type);
    spec.x = placement.x;
    spec.y = placement.y;
    spec.full_x = placement.full_x;
    spec.full_y = placement.full_y;
    // A default Placement has a full size of 0, which stands for the world's own size.
    spec.full_width = placement.full_width > 0 ? placement.full_width : world.width();
    spec.full_height = placement.full_height > 0 ? placement.full_height : world.height();
    spec.alpha_channel = 3;
    // Colour channels are written as they are: no un-association on write.
    spec.attribute("oiio:UnassociatedAlpha", 1);

    // In place, the world being ours to spend: ARGB becomes R, G, B, A in
    // memory, 16-bit values go to the file's scale.
    OIIO::stride_t xstride = 0;
    WithPixelType(depth, [&](auto tag) {
        using P = decltype(tag);
        using C = ChannelOf<P>;
        xstride = sizeof(P);
        // From here the field names no longer describe their contents: alpha holds red, and blue
        // holds alpha. An opaque 16-bit alpha goes from 32768 to 65535.
        ForEachPixel<P>(world, [](P &p) {
            const P q = p;
            if constexpr (std::is_same_v<C, A_u_short>)
                p = P{HostToFile16(q.red), HostToFile16(q.green), HostToFile16(q.blue),
                      HostToFile16(q.alpha)};
            else
                p = P{q.red, q.green, q.blue, q.alpha};
        });
    });
    const void *data = world.Bytes().data();
    // Passing the row stride lets the writer step over any padding at the end of a row.
    const OIIO::stride_t ystride = world.rowbytes();

    TempOutput tmp(path);
    auto fail = [&]() {
        std::string e = OneLine(out->geterror());
        return UsageError("cannot write " + path.string() + ": " +
                          (e.empty() ? OiioError("write failed") : e));
    };
    // The writer was chosen from the destination's name, so the temporary name has no say in the
    // format.
    if (!out->open(tmp.path().string(), spec)) throw fail();
    if (!out->write_image(type, data, xstride, ystride)) {
        // The message is built before close(), which could change the writer's error.
        auto err = fail();
        out->close();
        throw err;
    }
    // Some formats write their last data on closing, so a failure here means an incomplete file
    // and must stop the commit.
    if (!out->close()) throw fail();
    // The writer is destroyed first, so that it no longer holds the file when Commit puts it in
    // place.
    out.reset();
    tmp.Commit();
}

}  // namespace cli
