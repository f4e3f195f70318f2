#include "image_file.h"

#include "atomic_file.h"
#include "channel_map.h"
#include "errors.h"
#include "pixel_convert.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cli {
namespace fs = std::filesystem;
namespace {

std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string OiioError(const std::string &fallback) {
    std::string e = OneLine(OIIO::geterror());
    return e.empty() ? fallback : e;
}

int DepthOfType(OIIO::TypeDesc t) {
    if (t == OIIO::TypeDesc::UINT8) return 8;
    if (t == OIIO::TypeDesc::UINT16) return 16;
    if (t == OIIO::TypeDesc::HALF || t == OIIO::TypeDesc::FLOAT) return 32;
    return 0;
}

template <class C>
OIIO::TypeDesc TypeOfChannel() {
    if constexpr (std::is_same_v<C, A_u_char>)
        return OIIO::TypeDesc::UINT8;
    else if constexpr (std::is_same_v<C, A_u_short>)
        return OIIO::TypeDesc::UINT16;
    else
        return OIIO::TypeDesc::FLOAT;
}

// Depths that each writable format holds exactly, alpha included.
struct FormatDepths {
    const char *name;
    const char *label;
    bool d8, d16, d32;
};
constexpr FormatDepths FORMATS[] = {
    {"png", "PNG", true, true, false},
    {"tiff", "TIFF", true, true, true},
    {"openexr", "OpenEXR", false, false, true},
};

struct Opened {
    std::unique_ptr<OIIO::ImageInput> in;
    OIIO::ImageSpec spec;
    int depth = 0;
};

Opened OpenImage(const fs::path &path) {
    std::error_code ec;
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
    if (spec.nchannels < 1 || spec.width < 1 || spec.height < 1 || spec.depth != 1)
        throw UsageError(path.string() + " holds no 2-D image");
    int depth = 0;
    if (spec.channelformats.empty()) {
        depth = DepthOfType(spec.format);
    } else {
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
        std::uint8_t *first = base + static_cast<std::size_t>(slot) * sizeof(C);
        if (spec.tile_width != 0)
            return in.read_image(0, 0, begin, end, type, first, xstride, ystride);
        for (std::size_t y = 0; y < static_cast<std::size_t>(spec.height); y += strip) {
            const std::size_t stop = std::min(y + strip, static_cast<std::size_t>(spec.height));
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
        RgbaToArgb(w);
    } else if (rgb_run) {
        if (!read(m.r, m.r + 3, 1)) return false;
        if (m.a >= 0 && !read(m.a, m.a + 1, 0)) return false;
    } else {
        // Grey or scattered channels: each file channel is read once, and
        // copied to any other place it fills.
        const int channel[4] = {m.a, m.r, m.g, m.b};
        for (int slot = 0; slot < 4; ++slot) {
            if (channel[slot] < 0) continue;
            int from = -1;
            for (int earlier = 0; earlier < slot; ++earlier)
                if (channel[earlier] == channel[slot]) from = earlier;
            if (from < 0) {
                if (!read(channel[slot], channel[slot] + 1, slot)) return false;
            } else {
                CopyPlace(w, from, slot);
            }
        }
    }
    FileValuesToHost(w, m.a >= 0);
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

}  // namespace

Frame ReadFrame(const fs::path &path, int depth, bool return_freed_memory) {
    Opened o = OpenImage(path);
    auto &in = o.in;
    const OIIO::ImageSpec &spec = o.spec;
    Frame f;
    f.placement =
        Placement{spec.x, spec.y, spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    f.world = pfhost::World(WorldDepth(o.depth), spec.width, spec.height);
    const ChannelMap m = MapChannels(spec.channelnames, spec.alpha_channel);
    bool ok = false;
    WithPixelType(o.depth, [&](auto tag) { ok = ReadPixels<decltype(tag)>(*in, m, f.world); });
    if (!ok)
        throw UsageError(
            "cannot read " + path.string() + ": " +
            OneLine(in->geterror().empty() ? OiioError("read failed") : in->geterror()));
    in->close();
    in.reset();
    if (return_freed_memory) ReturnFreedMemory();
    if (depth != 0 && depth != o.depth) f.world = ConvertDepth(f.world, depth);
    return f;
}

void CheckOutputFormat(const fs::path &path, int depth) {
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
    CheckOutputFormat(path, depth);
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out) throw UsageError("cannot write " + path.string() + ": " + OiioError("no writer"));
    const OIIO::TypeDesc type = depth == 8    ? OIIO::TypeDesc::UINT8
                                : depth == 16 ? OIIO::TypeDesc::UINT16
                                              : OIIO::TypeDesc::FLOAT;
    OIIO::ImageSpec spec(world.width(), world.height(), 4, type);
    spec.x = placement.x;
    spec.y = placement.y;
    spec.full_x = placement.full_x;
    spec.full_y = placement.full_y;
    spec.full_width = placement.full_width > 0 ? placement.full_width : world.width();
    spec.full_height = placement.full_height > 0 ? placement.full_height : world.height();
    spec.alpha_channel = 3;
    // Colour channels are written as they are: no un-association on write.
    spec.attribute("oiio:UnassociatedAlpha", 1);

    // In place, the world being ours to spend.
    HostToFileLayout(world);
    OIIO::stride_t xstride = 0;
    WithPixelType(depth, [&](auto tag) { xstride = sizeof(decltype(tag)); });
    const void *data = world.Bytes().data();
    const OIIO::stride_t ystride = world.rowbytes();

    TempOutput tmp(path);
    auto fail = [&]() {
        std::string e = OneLine(out->geterror());
        return UsageError("cannot write " + path.string() + ": " +
                          (e.empty() ? OiioError("write failed") : e));
    };
    if (!out->open(tmp.path().string(), spec)) throw fail();
    if (!out->write_image(type, data, xstride, ystride)) {
        auto err = fail();
        out->close();
        throw err;
    }
    if (!out->close()) throw fail();
    out.reset();
    tmp.Commit();
}

}  // namespace cli
