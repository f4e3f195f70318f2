// Reading image files: headers, the keyed channels into a host world, and
// what a frame keeps to be written back as it came.
#include "errors.h"
#include "image/channel_map.h"
#include "image/file_source.h"
#include "image/image_file.h"
#include "image/oiio_support.h"
#include "image/tiff_extent.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace cli {
namespace fs = std::filesystem;

namespace {

struct Opened {
    std::unique_ptr<OIIO::ImageInput> in;
    OIIO::ImageSpec spec;
};

const char *FileKind(fs::file_type t) {
    switch (t) {
        case fs::file_type::fifo:
            return "a FIFO";
        case fs::file_type::character:
            return "a character device";
        case fs::file_type::block:
            return "a block device";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "not a regular file";
    }
}

// Width, height and channels against the limits, before any buffer of that
// size exists.
void CheckDeclaredSize(const fs::path &path, const OIIO::ImageSpec &spec,
                       const ImageLimits &limits) {
    const std::string name = "input " + path.string();
    if (spec.nchannels > kMaxImageChannels)
        throw UsageError(name + " declares " + std::to_string(spec.nchannels) +
                         " channels, over the channel limit of " +
                         std::to_string(kMaxImageChannels));
    if (spec.width > kMaxImageSide || spec.height > kMaxImageSide)
        throw UsageError(name + " declares " + std::to_string(spec.width) + " x " +
                         std::to_string(spec.height) + " pixels, over the side limit of " +
                         std::to_string(kMaxImageSide));
    const long long pixels = static_cast<long long>(spec.width) * spec.height;
    if (pixels > limits.max_pixels)
        throw UsageError(name + " declares " + std::to_string(spec.width) + " x " +
                         std::to_string(spec.height) + " = " + std::to_string(pixels) +
                         " pixels, over the pixel limit of " + std::to_string(limits.max_pixels) +
                         " (--max-pixels raises it)");
}

// limits: null to read a header whatever size it declares (for listing).
Opened OpenImage(const fs::path &path, const ImageLimits *limits) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) throw UsageError("input " + path.string() + " does not exist");
    if (fs::is_directory(status))
        throw UsageError("input " + path.string() + " is a folder, not an image");
    // Reading a FIFO or a device would block or never end.
    if (!fs::is_regular_file(status))
        throw UsageError("input " + path.string() + " is " + FileKind(status.type()) +
                         "; an input must be a regular file");
    Opened o;
    o.in = OpenAsStored(path);
    if (!o.in)
        throw UsageError("cannot read " + path.string() + ": " +
                         OiioError("not an image file OpenImageIO can read"));
    o.spec = o.in->spec();
    const OIIO::ImageSpec &spec = o.spec;
    if (spec.deep) throw UsageError(path.string() + " holds a deep image, which is not supported");
    if (spec.nchannels < 1 || spec.width < 1 || spec.height < 1 || spec.depth != 1)
        throw UsageError(path.string() + " holds no 2-D image");
    if (limits) CheckDeclaredSize(path, spec, *limits);
    return o;
}

struct Keyed {
    ChannelMap map;
    pfhost::Depth depth = pfhost::Depth::k8;
    std::optional<Storage> storage;  // when the keyed channels share one
};

// The channels of the layer and the depth they render at: the deepest of
// their storages.
Keyed KeyedChannels(const fs::path &path, const OIIO::ImageSpec &spec, const std::string &layer) {
    Keyed k;
    try {
        k.map = MapChannels(spec.channelnames, spec.alpha_channel, layer);
    } catch (const UsageError &e) {
        throw UsageError(path.string() + ": " + e.what());
    }
    bool first = true;
    for (int c : {k.map.r, k.map.g, k.map.b, k.map.a}) {
        if (c < 0) continue;
        const OIIO::TypeDesc t = spec.channelformat(c);
        const std::optional<Storage> s = StorageOfType(t);
        if (!s)
            throw UsageError(path.string() + " stores " + std::string(t.c_str()) +
                             " pixels; supported are 8-bit, 16-bit, half and float");
        k.depth = std::max(k.depth, DepthOfStorage(*s));
        if (first)
            k.storage = s;
        else if (k.storage != s)
            k.storage.reset();
        first = false;
    }
    return k;
}

// Reads file channels [begin, end) as `type` into memory at `first`, with
// strides. Scanline files are read in strips of about 16 MiB: read_image
// would stage whole chunks of the frame in buffers of its own. Tiled files go
// through read_image, which reads tile by tile.
bool ReadChannels(OIIO::ImageInput &in, int begin, int end, const OIIO::TypeDesc &type,
                  std::uint8_t *first, OIIO::stride_t xstride, OIIO::stride_t ystride) {
    const OIIO::ImageSpec &spec = in.spec();
    if (spec.tile_width != 0) {
        // One thread: the TIFF reader decoding tiles on several threads lets
        // a damaged tile through in some runs and fails it in others; on one
        // it fails every run, with the decoder's reason.
        if (std::strcmp(in.format_name(), "tiff") == 0) in.threads(1);
        // The TIFF reader can report a tile or strip it could not read and
        // still return success: a pending error fails the read.
        return in.read_image(0, 0, begin, end, type, first, xstride, ystride) && !in.has_error();
    }
    const std::size_t strip = std::max<std::size_t>(
        1, (std::size_t{16} << 20) / std::max<std::size_t>(1, spec.scanline_bytes(true)));
    for (std::size_t y = 0; y < static_cast<std::size_t>(spec.height); y += strip) {
        const std::size_t stop = std::min(y + strip, static_cast<std::size_t>(spec.height));
        if (!in.read_scanlines(0, 0, spec.y + static_cast<int>(y), spec.y + static_cast<int>(stop),
                               spec.z, begin, end, type,
                               first + y * static_cast<std::size_t>(ystride), xstride, ystride) ||
            in.has_error())
            return false;
    }
    return true;
}

// Reads the keyed channels into the world (its depth's channel type, the
// file's size), each pixel ARGB, 16-bit values still as the file has them.
// An RGBA run is read in one pass and turned in place.
template <class P>
bool ReadKeyed(OIIO::ImageInput &in, const ChannelMap &m, pfhost::World &w) {
    using C = ChannelOf<P>;
    const OIIO::TypeDesc type = TypeOfChannel<C>();
    std::uint8_t *base = w.Bytes().data();
    const OIIO::stride_t xstride = sizeof(P), ystride = w.rowbytes();
    // File channels [begin, end) into consecutive slots from `slot` on.
    auto read = [&](int begin, int end, int slot) {
        return ReadChannels(in, begin, end, type, base + static_cast<std::size_t>(slot) * sizeof(C),
                            xstride, ystride);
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
    return true;
}

// The channels outside the keyed ones, as stored, in runs of neighbours.
bool ReadOthers(OIIO::ImageInput &in, const ChannelMap &m, std::vector<StoredRun> &runs) {
    const OIIO::ImageSpec &spec = in.spec();
    auto keyed = [&](int c) { return c == m.r || c == m.g || c == m.b || c == m.a; };
    const std::size_t pixels = static_cast<std::size_t>(spec.width) * spec.height;
    for (int c = 0; c < spec.nchannels;) {
        if (keyed(c)) {
            ++c;
            continue;
        }
        StoredRun run;
        run.begin = c;
        while (c < spec.nchannels && !keyed(c)) {
            run.pixel_bytes += spec.channelformat(c).size();
            ++c;
        }
        run.end = c;
        run.data.resize(pixels * run.pixel_bytes);
        if (!ReadChannels(in, run.begin, run.end, OIIO::TypeUnknown, run.data.data(),
                          static_cast<OIIO::stride_t>(run.pixel_bytes),
                          static_cast<OIIO::stride_t>(run.pixel_bytes) * spec.width))
            return false;
        runs.push_back(std::move(run));
    }
    return true;
}

}  // namespace

std::size_t SourceBytes(const FileSource *source) {
    if (!source) return 0;
    std::size_t bytes = source->original ? source->original->Bytes().size() : 0;
    for (const auto &run : source->others) bytes += run.data.size();
    return bytes;
}

long long FrameMiB(long long width, long long height, pfhost::Depth depth) {
    const auto pixel = static_cast<long long>(pfhost::PixelSize(depth));
    return (width * height * pixel + (1 << 20) - 1) >> 20;
}

FileHeader ProbeFile(const fs::path &path, const std::string &layer, const ImageLimits &limits) {
    Opened o = OpenImage(path, &limits);
    const Keyed k = KeyedChannels(path, o.spec, layer);
    o.in->close();
    return FileHeader{k.depth, k.storage, o.spec.width, o.spec.height};
}

pfhost::Depth ProbeDepth(const fs::path &path) { return ProbeFile(path).depth; }

FileChannels ReadFileChannels(const fs::path &path) {
    Opened o = OpenImage(path, nullptr);
    FileChannels f;
    f.format = o.in->format_name();
    f.width = o.spec.width;
    f.height = o.spec.height;
    f.subimages = std::max(1, o.spec.get_int_attribute("oiio:subimages", 1));
    f.alpha_channel = o.spec.alpha_channel;
    for (int c = 0; c < o.spec.nchannels; ++c)
        f.channels.push_back({o.spec.channel_name(c), o.spec.channelformat(c).c_str()});
    o.in->close();
    return f;
}

std::optional<std::string> LossyCompression(const fs::path &path) {
    Opened o = OpenImage(path, nullptr);
    const std::string format = o.in->format_name();
    const OIIO::ImageSpec &spec = o.spec;
    const std::string compression = OIIO::Strutil::lower(spec.get_string_attribute("compression"));
    o.in->close();
    if (format == "jpeg") return std::string("a JPEG file");
    if (format == "openexr") {
        const std::string base = compression.substr(0, compression.find(':'));
        bool lossy = base == "dwaa" || base == "dwab" || base == "b44" || base == "b44a";
        // PXR24 rounds 32-bit float channels to 24 bits; half channels pass.
        if (base == "pxr24")
            for (int c = 0; c < spec.nchannels; ++c)
                lossy = lossy || spec.channelformat(c) == OIIO::TypeDesc::FLOAT;
        if (lossy) return OIIO::Strutil::upper(base) + "-compressed";
    }
    return std::nullopt;
}

Frame ReadFrame(const fs::path &path, std::optional<pfhost::Depth> depth,
                bool return_freed_memory) {
    ReadOptions options;
    options.depth = depth;
    options.return_freed_memory = return_freed_memory;
    return ReadFrame(path, options);
}

namespace {

// Why a PNG's chunks do not reach its end (a file cut short), from the chunk
// lengths alone; nullopt when they do. libpng, handed such a file, says only
// "hit end of file", so a cut file is told here, with the sizes, before its
// pixels are read.
std::optional<std::string> PngCutShort(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!in || ec) return std::nullopt;  // the reader will say why
    std::uintmax_t at = 8;               // past the signature
    for (;;) {
        unsigned char head[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char *>(head), 8))
            return std::string("the file is cut short: it ends before its IEND chunk");
        const std::uint32_t length = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                     std::uint32_t{head[2]} << 8 | std::uint32_t{head[3]};
        const std::string type(reinterpret_cast<const char *>(head + 4), 4);
        const std::uintmax_t end = at + 8 + std::uintmax_t{length} + 4;  // data and CRC
        if (end > size)
            return "the file is cut short: its " + type + " chunk needs " + std::to_string(end) +
                   " bytes and the file has " + std::to_string(size);
        if (type == "IEND") return std::nullopt;
        at = end;
    }
}

Frame ReadOpened(const fs::path &path, Opened &o, const Keyed &k, const ReadOptions &options) {
    auto &in = o.in;
    const OIIO::ImageSpec &spec = o.spec;
    if (std::string(in->format_name()) == "png")
        if (auto cut = PngCutShort(path))
            throw UsageError("cannot read " + path.string() + ": " + *cut);
    Frame f;
    f.placement =
        Placement{spec.x, spec.y, spec.full_x, spec.full_y, spec.full_width, spec.full_height};
    // Every byte of the world is read or set below, so a kept block's old
    // bytes never show.
    f.world = options.pool != nullptr ? pfhost::World(k.depth, spec.width, spec.height, 0,
                                                      pfhost::World::Pooled{options.pool, true})
                                      : pfhost::World(k.depth, spec.width, spec.height);
    auto fail = [&]() {
        // Some readers leave an empty error here.
        std::string why = LibraryMessage(in->geterror());
        if (why.empty()) why = OiioError("the pixels cannot be read; the file may be cut short");
        return UsageError("cannot read " + path.string() + ": " + why);
    };
    bool ok = false;
    WithPixel(k.depth, [&](auto tag) { ok = ReadKeyed<decltype(tag)>(*in, k.map, f.world); });
    if (!ok) throw fail();
    const pfhost::Depth depth = options.depth.value_or(k.depth);
    std::shared_ptr<FileSource> source;
    if (options.keep_for_writing) {
        source = std::make_shared<FileSource>();
        source->spec = spec;
        source->format = in->format_name();
        source->layer = options.layer;
        source->keyed = k.map;
        // 16-bit values are read to the nearest host level, and a render
        // below the file's depth rounds too: keep what the file had.
        if (k.depth == pfhost::Depth::k16 || depth < k.depth) source->original = f.world;
        if (!ReadOthers(*in, k.map, source->others)) throw fail();
        if (const int parts = spec.get_int_attribute("oiio:subimages", 1); parts > 1)
            f.notes.push_back("holds " + std::to_string(parts) +
                              " images; only the first is keyed and written");
    }
    if (options.keep_file_values && k.depth == pfhost::Depth::k16 && depth == pfhost::Depth::k16) {
        f.file_values = f.world;
        if (k.map.a < 0)
            for (A_long y = 0; y < f.file_values.height(); ++y)
                for (A_long x = 0; x < f.file_values.width(); ++x)
                    f.file_values.At16(x, y).alpha = 0xFFFF;
    }
    FileValuesToHost(f.world, k.map.a >= 0);
    in->close();
    in.reset();
    if (options.pool != nullptr && options.reserve_output)
        options.pool->Reserve(static_cast<std::size_t>(spec.width) *
                              static_cast<std::size_t>(spec.height) * pfhost::PixelSize(depth));
    if (options.return_freed_memory) ReturnFreedMemory();
    if (depth != k.depth) f.world = ConvertDepth(f.world, depth);
    f.source = std::move(source);
    return f;
}

}  // namespace

Frame ReadFrame(const fs::path &path, const ReadOptions &options) {
    Opened o = OpenImage(path, &options.limits);
    const OIIO::ImageSpec &spec = o.spec;
    const Keyed k = KeyedChannels(path, spec, options.layer);
    try {
        return ReadOpened(path, o, k, options);
    } catch (const std::bad_alloc &) {
        // A size within the limits that this process still cannot hold.
        const pfhost::Depth depth = options.depth.value_or(k.depth);
        throw UsageError("cannot read " + path.string() + ": out of memory for its " +
                         std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                         " pixels at " + std::to_string(BitsOf(depth)) + " bits (" +
                         std::to_string(FrameMiB(spec.width, spec.height, depth)) +
                         " MiB a frame)");
    }
}

bool ImageReadsWhole(const fs::path &path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return false;
    auto in = OpenAsStored(path);
    if (!in) {
        (void)OIIO::geterror();
        return false;
    }
    const OIIO::ImageSpec &spec = in->spec();
    if (spec.deep || spec.width < 1 || spec.height < 1 || spec.nchannels < 1 ||
        spec.nchannels > kMaxImageChannels || spec.width > kMaxImageSide ||
        spec.height > kMaxImageSide)
        return false;
    // A TIFF's strips cut short read as zeros, without an error.
    if (std::strcmp(in->format_name(), "tiff") == 0 && TiffStripsInFile(path) == false)
        return false;
    bool whole = false;
    try {
        std::vector<std::uint8_t> pixels(spec.image_bytes(true));
        whole = in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeUnknown, pixels.data());
    } catch (const std::bad_alloc &) {
        whole = false;
    }
    (void)in->geterror();
    in->close();
    return whole;
}

}  // namespace cli
