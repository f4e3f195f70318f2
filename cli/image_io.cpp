#include "image_io.h"

#include "atomic_file.h"
#include "errors.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cmath>
#include <memory>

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
    if (n <= 2) {
        m.r = m.g = m.b = 0;  // grey
        m.a = n == 2 ? (spec.alpha_channel >= 0 ? spec.alpha_channel : 1) : -1;
        return m;
    }
    int r = find("R"), g = find("G"), b = find("B");
    if (r >= 0 && g >= 0 && b >= 0) {
        m.r = r;
        m.g = g;
        m.b = b;
    } else {
        m.r = 0;
        m.g = 1;
        m.b = 2;
    }
    if (spec.alpha_channel >= 0 && spec.alpha_channel < n)
        m.a = spec.alpha_channel;
    else if (int a = find("A"); a >= 0)
        m.a = a;
    else if (n == 4)
        m.a = 3;
    return m;
}

int DepthOfType(OIIO::TypeDesc t) {
    if (t == OIIO::TypeDesc::UINT8) return 8;
    if (t == OIIO::TypeDesc::UINT16) return 16;
    if (t == OIIO::TypeDesc::HALF || t == OIIO::TypeDesc::FLOAT) return 32;
    return 0;
}

template <class P, class C>
void Gather(const std::vector<C> &buf, int nch, const ChannelMap &m, C opaque,
            std::vector<P> &out) {
    out.resize(buf.size() / static_cast<std::size_t>(nch));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const C *s = buf.data() + i * static_cast<std::size_t>(nch);
        out[i].alpha = m.a >= 0 ? s[m.a] : opaque;
        out[i].red = s[m.r];
        out[i].green = s[m.g];
        out[i].blue = s[m.b];
    }
}

float Clamp01(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // NaN too
    return v > 1.0f ? 1.0f : v;
}

template <class From, class To, class F>
std::vector<To> MapPixels(const std::vector<From> &in, F f) {
    std::vector<To> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        out[i].alpha = f(in[i].alpha);
        out[i].red = f(in[i].red);
        out[i].green = f(in[i].green);
        out[i].blue = f(in[i].blue);
    }
    return out;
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

}  // namespace

std::uint16_t File16ToHost(std::uint16_t v) {
    // round(v * 32768 / 65535); never a tie, since 65535 is odd.
    return static_cast<std::uint16_t>((std::uint64_t{2} * v * 32768u + 65535u) / 131070u);
}

std::uint16_t HostToFile16(std::uint16_t h) {
    std::uint64_t c = std::min<std::uint64_t>(h, PF_MAX_CHAN16);
    return static_cast<std::uint16_t>((2u * c * 65535u + 32768u) / 65536u);
}

int Image::depth() const {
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

Image ReadImage(const fs::path &path) {
    Opened o = OpenImage(path);
    auto &in = o.in;
    const OIIO::ImageSpec &spec = o.spec;
    const int depth = o.depth;
    Image img;
    img.width = spec.width;
    img.height = spec.height;
    img.x = spec.x;
    img.y = spec.y;
    img.full_x = spec.full_x;
    img.full_y = spec.full_y;
    img.full_width = spec.full_width;
    img.full_height = spec.full_height;
    const int nch = spec.nchannels;
    const ChannelMap m = MapChannels(spec);
    const std::size_t n = static_cast<std::size_t>(spec.width) * spec.height * nch;
    auto fail = [&]() {
        return UsageError(
            "cannot read " + path.string() + ": " +
            OneLine(in->geterror().empty() ? OiioError("read failed") : in->geterror()));
    };
    if (depth == 8) {
        std::vector<std::uint8_t> buf(n);
        if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::UINT8, buf.data())) throw fail();
        std::vector<PF_Pixel8> px;
        Gather(buf, nch, m, std::uint8_t{PF_MAX_CHAN8}, px);
        img.pixels = std::move(px);
    } else if (depth == 16) {
        std::vector<std::uint16_t> buf(n);
        if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::UINT16, buf.data())) throw fail();
        for (auto &v : buf) v = File16ToHost(v);
        std::vector<PF_Pixel16> px;
        Gather(buf, nch, m, std::uint16_t{PF_MAX_CHAN16}, px);
        img.pixels = std::move(px);
    } else {
        std::vector<float> buf(n);
        if (!in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, buf.data())) throw fail();
        std::vector<PF_PixelFloat> px;
        Gather(buf, nch, m, 1.0f, px);
        img.pixels = std::move(px);
    }
    in->close();
    return img;
}

Image ConvertDepth(const Image &image, int depth) {
    Image out = image;
    const int from = image.depth();
    if (from == depth) return out;
    if (depth == 8) {
        if (from == 16)
            out.pixels = MapPixels<PF_Pixel16, PF_Pixel8>(image.As<PF_Pixel16>(), [](A_u_short h) {
                std::uint32_t c = std::min<std::uint32_t>(h, PF_MAX_CHAN16);
                return static_cast<A_u_char>((2u * c * 255u + 32768u) / 65536u);
            });
        else
            out.pixels =
                MapPixels<PF_PixelFloat, PF_Pixel8>(image.As<PF_PixelFloat>(), [](float v) {
                    return static_cast<A_u_char>(std::floor(double{Clamp01(v)} * 255.0 + 0.5));
                });
    } else if (depth == 16) {
        if (from == 8)
            out.pixels = MapPixels<PF_Pixel8, PF_Pixel16>(image.As<PF_Pixel8>(), [](A_u_char c) {
                return static_cast<A_u_short>((2u * c * 32768u + 255u) / 510u);
            });
        else
            out.pixels =
                MapPixels<PF_PixelFloat, PF_Pixel16>(image.As<PF_PixelFloat>(), [](float v) {
                    return static_cast<A_u_short>(std::floor(double{Clamp01(v)} * 32768.0 + 0.5));
                });
    } else {
        if (from == 8)
            out.pixels = MapPixels<PF_Pixel8, PF_PixelFloat>(
                image.As<PF_Pixel8>(), [](A_u_char c) { return static_cast<float>(c) / 255.0f; });
        else
            out.pixels = MapPixels<PF_Pixel16, PF_PixelFloat>(
                image.As<PF_Pixel16>(),
                [](A_u_short h) { return static_cast<float>(h) / 32768.0f; });
    }
    return out;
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

void WriteImage(const fs::path &path, const Image &image) {
    const int depth = image.depth();
    CheckOutputFormat(path, depth);
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out) throw UsageError("cannot write " + path.string() + ": " + OiioError("no writer"));
    const OIIO::TypeDesc type = depth == 8    ? OIIO::TypeDesc::UINT8
                                : depth == 16 ? OIIO::TypeDesc::UINT16
                                              : OIIO::TypeDesc::FLOAT;
    OIIO::ImageSpec spec(image.width, image.height, 4, type);
    spec.x = image.x;
    spec.y = image.y;
    spec.full_x = image.full_x;
    spec.full_y = image.full_y;
    spec.full_width = image.full_width > 0 ? image.full_width : image.width;
    spec.full_height = image.full_height > 0 ? image.full_height : image.height;
    spec.alpha_channel = 3;
    // Colour channels are written as they are: no un-association on write.
    spec.attribute("oiio:UnassociatedAlpha", 1);

    const std::size_t n = image.count();
    std::vector<std::uint8_t> b8;
    std::vector<std::uint16_t> b16;
    std::vector<float> b32;
    const void *data = nullptr;
    if (depth == 8) {
        b8.resize(n * 4);
        const auto &px = image.As<PF_Pixel8>();
        for (std::size_t i = 0; i < n; ++i) {
            b8[4 * i] = px[i].red;
            b8[4 * i + 1] = px[i].green;
            b8[4 * i + 2] = px[i].blue;
            b8[4 * i + 3] = px[i].alpha;
        }
        data = b8.data();
    } else if (depth == 16) {
        b16.resize(n * 4);
        const auto &px = image.As<PF_Pixel16>();
        for (std::size_t i = 0; i < n; ++i) {
            b16[4 * i] = HostToFile16(px[i].red);
            b16[4 * i + 1] = HostToFile16(px[i].green);
            b16[4 * i + 2] = HostToFile16(px[i].blue);
            b16[4 * i + 3] = HostToFile16(px[i].alpha);
        }
        data = b16.data();
    } else {
        b32.resize(n * 4);
        const auto &px = image.As<PF_PixelFloat>();
        for (std::size_t i = 0; i < n; ++i) {
            b32[4 * i] = px[i].red;
            b32[4 * i + 1] = px[i].green;
            b32[4 * i + 2] = px[i].blue;
            b32[4 * i + 3] = px[i].alpha;
        }
        data = b32.data();
    }

    TempOutput tmp(path);
    auto fail = [&]() {
        std::string e = OneLine(out->geterror());
        return UsageError("cannot write " + path.string() + ": " +
                          (e.empty() ? OiioError("write failed") : e));
    };
    if (!out->open(tmp.path().string(), spec)) throw fail();
    if (!out->write_image(type, data)) {
        auto err = fail();
        out->close();
        throw err;
    }
    if (!out->close()) throw fail();
    out.reset();
    tmp.Commit();
}

}  // namespace cli
