#include "image/image_file.h"

#include "errors.h"
#include "image/atomic_file.h"
#include "image/channel_map.h"
#include "image/read_back.h"
#include "image/tiff_extent.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cli {
namespace fs = std::filesystem;

// The channels that were not keyed, as stored: one buffer per run of
// consecutive channels, pixel after pixel.
struct StoredRun {
    int begin = 0, end = 0;
    std::size_t pixel_bytes = 0;
    std::vector<std::uint8_t> data;
};

struct FileSource {
    OIIO::ImageSpec spec;  // the header; no pixels
    std::string format;
    std::string layer;
    ChannelMap keyed;
    // The keyed channels' values at the depth the file was read at, where
    // the world's values cannot be turned back into them.
    std::optional<pfhost::World> original;
    std::vector<StoredRun> others;
};

namespace {

std::string OneLine(std::string s) {
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The image library's error text, which may hold the same error several
// times over as each layer adds its own words ("Read error: hit end of file",
// then "PNG read error: IDAT: Read error: hit end of file"): each line once,
// a line another one already holds left out, in one line.
std::string LibraryMessage(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(line.begin());
        if (!line.empty()) lines.push_back(line);
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool held = false;
        for (std::size_t j = 0; j < lines.size() && !held; ++j)
            held = j != i && lines[j].find(lines[i]) != std::string::npos &&
                   (lines[j] != lines[i] || j < i);
        if (!held) out += (out.empty() ? "" : "; ") + lines[i];
    }
    return out;
}

std::string OiioError(const std::string &fallback) {
    std::string e = LibraryMessage(OIIO::geterror());
    return e.empty() ? fallback : e;
}

// OpenImageIO's writers write through this into the temporary file: every
// write is checked to its last byte, and the first failure's reason is kept
// (a writer may go on after one, or not check it at all).
class TempFileProxy final : public OIIO::Filesystem::IOProxy {
public:
    explicit TempFileProxy(TempOutput &file)
        : IOProxy(file.path().string(), IOProxy::Write), file_(file) {}
    const char *proxytype() const override { return "pfhost-temp"; }
    size_t write(const void *buf, size_t size) override {
        const size_t n = pwrite(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pwrite(const void *buf, size_t size, int64_t offset) override {
        if (failed()) return 0;
        if (!file_.WriteAt(buf, size, offset)) {
            Fail(errno);
            return 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        end_ = std::max(end_, offset + static_cast<int64_t>(size));
        return size;
    }
    size_t read(void *buf, size_t size) override {
        const size_t n = pread(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pread(void *buf, size_t size, int64_t offset) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(file_.fd(), static_cast<char *>(buf) + done, size - done,
                                      static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    bool seek(int64_t offset) override {
        if (offset < 0) return false;
        m_pos = offset;
        return true;
    }
    size_t size() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(end_);
    }
    bool failed() const { return failed_.load(); }
    std::string reason() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reason_;
    }

private:
    void Fail(int err) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_.exchange(true)) return;
        reason_ = std::strerror(err);
    }
    TempOutput &file_;
    mutable std::mutex mutex_;
    int64_t end_ = 0;
    std::atomic<bool> failed_{false};
    std::string reason_;
};

std::optional<Storage> StorageOfType(OIIO::TypeDesc t) {
    if (t == OIIO::TypeDesc::UINT8) return Storage::kUint8;
    if (t == OIIO::TypeDesc::UINT16) return Storage::kUint16;
    if (t == OIIO::TypeDesc::HALF) return Storage::kHalf;
    if (t == OIIO::TypeDesc::FLOAT) return Storage::kFloat;
    return std::nullopt;
}

OIIO::TypeDesc TypeOfStorage(Storage s) {
    switch (s) {
        case Storage::kUint8:
            return OIIO::TypeDesc::UINT8;
        case Storage::kUint16:
            return OIIO::TypeDesc::UINT16;
        case Storage::kHalf:
            return OIIO::TypeDesc::HALF;
        default:
            return OIIO::TypeDesc::FLOAT;
    }
}

int DepthOfStorage(Storage s) { return s == Storage::kUint8 ? 8 : s == Storage::kUint16 ? 16 : 32; }

template <class C>
OIIO::TypeDesc TypeOfChannel() {
    if constexpr (std::is_same_v<C, A_u_char>)
        return OIIO::TypeDesc::UINT8;
    else if constexpr (std::is_same_v<C, A_u_short>)
        return OIIO::TypeDesc::UINT16;
    else
        return OIIO::TypeDesc::FLOAT;
}

// The storages each writable format holds, and whether its channels may
// differ in storage.
struct FormatInfo {
    const char *name;
    const char *label;
    bool u8, u16, half, f32;
    bool per_channel, tiles;
    bool Holds(Storage s) const {
        switch (s) {
            case Storage::kUint8:
                return u8;
            case Storage::kUint16:
                return u16;
            case Storage::kHalf:
                return half;
            default:
                return f32;
        }
    }
};
constexpr FormatInfo kFormats[] = {
    {"png", "PNG", true, true, false, false, false, false},
    {"tiff", "TIFF", true, true, false, true, false, true},
    {"openexr", "OpenEXR", false, false, true, true, true, true},
};

const FormatInfo &OutputFormat(const fs::path &path) {
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out)
        throw UsageError("cannot write " + path.string() +
                         ": unknown image format (write .png, .tif or .exr)");
    const std::string name = out->format_name();
    for (const auto &f : kFormats)
        if (name == f.name) return f;
    throw UsageError("cannot write " + path.string() + ": the " + name +
                     " format is not supported for output (write .png, .tif or .exr)");
}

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
    if (limits) CheckDeclaredSize(path, spec, *limits);
    return o;
}

struct Keyed {
    ChannelMap map;
    int depth = 0;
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
bool ReadChannels(OIIO::ImageInput &in, int begin, int end, OIIO::TypeDesc type,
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

// The readers' buffers (OpenEXR keeps two per thread) are freed once the file
// is closed, but glibc keeps freed blocks of that size in its per-thread heaps,
// where they would sit beside the render's two frames. Hand them back.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

std::size_t SourceBytes(const FileSource *source) {
    if (!source) return 0;
    std::size_t bytes = source->original ? source->original->Bytes().size() : 0;
    for (const auto &run : source->others) bytes += run.data.size();
    return bytes;
}

long long FrameMiB(long long width, long long height, int depth) {
    const long long pixel = depth == 8 ? 4 : depth == 16 ? 8 : 16;
    return (width * height * pixel + (1 << 20) - 1) >> 20;
}

FileHeader ProbeFile(const fs::path &path, const std::string &layer, const ImageLimits &limits) {
    Opened o = OpenImage(path, &limits);
    const Keyed k = KeyedChannels(path, o.spec, layer);
    o.in->close();
    return FileHeader{k.depth, k.storage, o.spec.width, o.spec.height};
}

int ProbeDepth(const fs::path &path) { return ProbeFile(path).depth; }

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

Frame ReadFrame(const fs::path &path, int depth, bool return_freed_memory) {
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
    f.world = options.pool != nullptr ? pfhost::World(WorldDepth(k.depth), spec.width, spec.height,
                                                      0, pfhost::World::Pooled{options.pool, true})
                                      : pfhost::World(WorldDepth(k.depth), spec.width, spec.height);
    auto fail = [&]() {
        // Some readers leave an empty error here.
        std::string why = LibraryMessage(in->geterror());
        if (why.empty()) why = OiioError("the pixels cannot be read; the file may be cut short");
        return UsageError("cannot read " + path.string() + ": " + why);
    };
    bool ok = false;
    WithPixelType(k.depth, [&](auto tag) { ok = ReadKeyed<decltype(tag)>(*in, k.map, f.world); });
    if (!ok) throw fail();
    const int depth = options.depth != 0 ? options.depth : k.depth;
    std::shared_ptr<FileSource> source;
    if (options.keep_for_writing) {
        source = std::make_shared<FileSource>();
        source->spec = spec;
        source->format = in->format_name();
        source->layer = options.layer;
        source->keyed = k.map;
        // 16-bit values are read to the nearest host level, and a render
        // below the file's depth rounds too: keep what the file had.
        if (k.depth == 16 || depth < k.depth) source->original = f.world;
        if (!ReadOthers(*in, k.map, source->others)) throw fail();
        if (const int parts = spec.get_int_attribute("oiio:subimages", 1); parts > 1)
            f.notes.push_back("holds " + std::to_string(parts) +
                              " images; only the first is keyed and written");
    }
    if (options.keep_file_values && k.depth == 16 && depth == 16) {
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
                              static_cast<std::size_t>(spec.height) *
                              pfhost::PixelSize(WorldDepth(depth)));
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
        const int depth = options.depth != 0 ? options.depth : k.depth;
        throw UsageError("cannot read " + path.string() + ": out of memory for its " +
                         std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                         " pixels at " + std::to_string(depth) + " bits (" +
                         std::to_string(FrameMiB(spec.width, spec.height, depth)) +
                         " MiB a frame)");
    }
}

void CheckOutputFormat(const fs::path &path, int depth, std::optional<Storage> input_storage,
                       std::optional<Storage> out_type) {
    const FormatInfo &f = OutputFormat(path);
    if (out_type) {
        if (f.Holds(*out_type)) return;
        std::string held;
        for (Storage s : {Storage::kUint8, Storage::kUint16, Storage::kHalf, Storage::kFloat})
            if (f.Holds(s)) held += (held.empty() ? "" : ", ") + std::string(StorageName(s));
        throw UsageError(std::string(f.label) + " cannot hold " + StorageName(*out_type) + " (" +
                         path.string() + "); --out-type " + held + " for this format");
    }
    if (f.Holds(StorageOfDepth(depth))) return;
    if (input_storage && f.Holds(*input_storage) && HoldsEveryValue(*input_storage, depth)) return;
    std::string fix;
    if (depth == 32)
        fix = "write .exr or .tif, or use --depth 8 or 16";
    else
        fix = "write .png or .tif, or use --depth 32";
    throw UsageError(std::string(f.label) + " cannot hold a " + std::to_string(depth) + "-bit" +
                     (depth == 32 ? " float" : "") + " render (" + path.string() + "); " + fix);
}

namespace {

// One channel of the output file.
struct OutChannel {
    std::string name;
    OIIO::TypeDesc type;
    // A keyed place of the world, or a channel passed through as stored.
    std::optional<PlaceSource> place;
    const StoredRun *run = nullptr;
    std::size_t run_offset = 0;
    OIIO::TypeDesc stored_type;
    int from = -1;  // the input's channel; -1 for a new one
};

// Compressions that do not give back the values they were given.
// pxr24 rounds float to 24 bits but keeps half as it is.
bool IsLossy(const std::string &format, const std::string &compression, bool any_float) {
    if (format != "openexr") return false;
    const std::string name = compression.substr(0, compression.find(':'));
    return name == "dwaa" || name == "dwab" || name == "b44" || name == "b44a" ||
           (name == "pxr24" && any_float);
}

// The name of a keyed layer's channel: "A" in the base layer, "id.A" in
// layer id.
std::string InLayer(const std::string &layer, const std::string &channel) {
    return layer.empty() ? channel : layer + "." + channel;
}

}  // namespace

std::vector<std::string> WriteFrame(const fs::path &path, pfhost::World world,
                                    const Placement &placement, const FileSource *source,
                                    const WriteOptions &options) {
    std::vector<std::string> notes;
    const int depth = static_cast<int>(world.depth());
    const FormatInfo &format = OutputFormat(path);
    const bool matte = options.matte_only || options.invert_matte;
    const std::optional<OIIO::ImageSpec> in_spec =
        source ? std::optional<OIIO::ImageSpec>(source->spec) : std::nullopt;
    const std::string layer = source ? source->layer : "";
    const ChannelMap m = source ? source->keyed : ChannelMap{-1, -1, -1, -1};

    // The input's storage of a keyed channel; a new alpha takes red's.
    auto file_type = [&](int c, int fallback) -> Storage {
        if (!in_spec) return StorageOfDepth(depth);
        const int at = c >= 0 ? c : fallback;
        return StorageOfType(in_spec->channelformat(at)).value_or(StorageOfDepth(depth));
    };
    auto keyed = [&](int place, int channel, const std::string &name) {
        OutChannel oc;
        oc.name = name;
        PlaceSource ps;
        ps.place = place;
        ps.file_type = file_type(channel, m.r);
        if (source && source->original && channel >= 0) {
            ps.original = &*source->original;
            ps.original_place = place;
        }
        oc.place = ps;
        oc.from = channel;
        return oc;
    };

    std::vector<OutChannel> channels;
    int alpha_channel = -1;
    if (matte) {
        OutChannel oc = keyed(
            0, m.a,
            in_spec && m.a >= 0 ? std::string(in_spec->channel_name(m.a)) : InLayer(layer, "A"));
        oc.place->invert = options.invert_matte;
        if (oc.place->invert) oc.place->original = nullptr;
        channels.push_back(std::move(oc));
    } else if (!in_spec) {
        channels = {keyed(1, -1, "R"), keyed(2, -1, "G"), keyed(3, -1, "B"), keyed(0, -1, "A")};
        alpha_channel = 3;
    } else {
        const bool grey = m.r == m.g && m.g == m.b;
        const bool expand = grey && !SameColorChannels(world);
        if (expand)
            notes.push_back("the render made the grey " +
                            (layer.empty() ? std::string("image") : "layer " + layer) +
                            " coloured; written as R, G and B");
        const int last_color = std::max({m.r, m.g, m.b});
        for (int c = 0; c < in_spec->nchannels; ++c) {
            const std::string name = in_spec->channel_name(c);
            if (c == m.a) {
                channels.push_back(keyed(0, c, name));
            } else if (c == m.r && grey) {
                if (expand) {
                    for (int place = 1; place <= 3; ++place) {
                        channels.push_back(
                            keyed(place, c, InLayer(layer, std::string(1, "RGB"[place - 1]))));
                    }
                } else {
                    channels.push_back(keyed(1, c, name));
                }
            } else if (c == m.r || c == m.g || c == m.b) {
                channels.push_back(keyed(c == m.r ? 1 : c == m.g ? 2 : 3, c, name));
            } else {
                OutChannel oc;
                oc.name = name;
                oc.from = c;
                oc.stored_type = in_spec->channelformat(c);
                for (const auto &run : source->others) {
                    if (c < run.begin || c >= run.end) continue;
                    oc.run = &run;
                    for (int before = run.begin; before < c; ++before)
                        oc.run_offset += in_spec->channelformat(before).size();
                }
                channels.push_back(std::move(oc));
            }
            if (c == last_color && m.a < 0) {
                if (layer.empty()) alpha_channel = static_cast<int>(channels.size());
                channels.push_back(keyed(0, -1, InLayer(layer, "A")));
            }
        }
        for (std::size_t i = 0; i < channels.size(); ++i)
            if (channels[i].from >= 0 && channels[i].from == in_spec->alpha_channel)
                alpha_channel = static_cast<int>(i);
    }

    // Storage: the keyed channels keep the input's where the format and the
    // values allow; the others keep theirs. Formats with one storage for
    // every channel take the keyed channels' for all.
    // A keyed channel is first written in the storage its input had; should
    // the render hold a value that storage cannot, the file is written again
    // at the render depth for that channel.
    std::set<std::size_t> inexact;
    const std::vector<std::string> notes_before = notes;
    for (;;) {
        notes = notes_before;
        // Channels that fell back the same way are named in one note.
        std::vector<std::pair<std::string, std::string>> fell_back;  // names, change
        std::optional<Storage> common;
        for (std::size_t index = 0; index < channels.size(); ++index) {
            OutChannel &oc = channels[index];
            if (!oc.place) continue;
            const PlaceSource &ps = *oc.place;
            Storage want = options.out_type.value_or(ps.file_type);
            if (!format.per_channel && common) want = *common;
            if (!options.out_type) {
                std::string why;
                if (!format.Holds(want))
                    why = std::string(format.label) + " cannot hold " + StorageName(want);
                else if (inexact.count(index))
                    why = std::string("the render holds values that ") + StorageName(want) +
                          " cannot";
                if (!why.empty()) {
                    const Storage fallback = StorageOfDepth(depth);
                    if (!format.Holds(fallback)) CheckOutputFormat(path, depth);
                    // Said also when --depth asked for the render depth: the
                    // storage changes from the input's all the same.
                    if (fallback != want) {
                        const std::string change = std::string(" written as ") +
                                                   StorageName(fallback) + ", not " +
                                                   StorageName(want) + ": " + why;
                        auto it = std::find_if(fell_back.begin(), fell_back.end(),
                                               [&](const auto &f) { return f.second == change; });
                        if (it == fell_back.end())
                            fell_back.push_back({oc.name, change});
                        else
                            it->first += ", " + oc.name;
                    }
                    want = fallback;
                }
            } else {
                CheckOutputFormat(path, depth, std::nullopt, want);
            }
            if (!format.per_channel && common && *common != want) {
                // A later channel fell back: every keyed channel takes its storage.
                common = want;
                for (auto &earlier : channels)
                    if (earlier.place) earlier.type = TypeOfStorage(want);
            }
            if (!format.per_channel) common = want;
            oc.type = TypeOfStorage(want);
        }
        for (const auto &[names, change] : fell_back) notes.push_back(names + change);
        for (auto &oc : channels) {
            if (oc.place) continue;
            if (common)
                oc.type = TypeOfStorage(*common);
            else if (StorageOfType(oc.stored_type) && !format.Holds(*StorageOfType(oc.stored_type)))
                oc.type = OIIO::TypeDesc::FLOAT;
            else
                oc.type = oc.stored_type;
            if (oc.type != oc.stored_type)
                notes.push_back(oc.name + " written as " + oc.type.c_str() + ", not as stored (" +
                                oc.stored_type.c_str() + ")");
        }

        OIIO::ImageSpec spec(world.width(), world.height(), static_cast<int>(channels.size()),
                             channels.front().type);
        const bool any_float =
            std::any_of(channels.begin(), channels.end(),
                        [](const OutChannel &oc) { return oc.type == OIIO::TypeDesc::FLOAT; });
        if (in_spec) {
            for (const auto &attr : in_spec->extra_attribs) {
                const std::string name = attr.name().string();
                if (name == "compression" && source->format != format.name) continue;
                if (name == "compression" && IsLossy(format.name, attr.get_string(), any_float)) {
                    // Coding decoded values again would change the ones the
                    // render did not touch.
                    notes.push_back("its " + attr.get_string() +
                                    " compression is lossy; written with zip, which keeps every "
                                    "value as read");
                    spec.attribute("compression", "zip");
                    continue;
                }
                if (name == "oiio:BitsPerSample" || name == "oiio:subimages") continue;
                spec.extra_attribs.push_back(attr);
            }
            if (format.tiles && in_spec->tile_width > 0) {
                spec.tile_width = in_spec->tile_width;
                spec.tile_height = in_spec->tile_height;
                spec.tile_depth = 1;
            }
            if (const int bits = in_spec->get_int_attribute("oiio:BitsPerSample", 0);
                bits != 0 && channels.front().type == in_spec->format)
                spec.attribute("oiio:BitsPerSample", bits);
        }
        spec.x = placement.x;
        spec.y = placement.y;
        spec.full_x = placement.full_x;
        spec.full_y = placement.full_y;
        spec.full_width = placement.full_width > 0 ? placement.full_width : world.width();
        spec.full_height = placement.full_height > 0 ? placement.full_height : world.height();
        spec.channelnames.clear();
        spec.channelformats.clear();
        bool mixed = false;
        for (const auto &oc : channels) {
            spec.channelnames.push_back(oc.name);
            mixed = mixed || oc.type != channels.front().type;
        }
        if (mixed)
            for (const auto &oc : channels) spec.channelformats.push_back(oc.type);
        spec.alpha_channel = alpha_channel;
        // Colour channels are written as they are: no un-association on write.
        spec.attribute("oiio:UnassociatedAlpha", 1);

        std::vector<std::size_t> offset;
        std::size_t pixel_bytes = 0;
        for (const auto &oc : channels) {
            offset.push_back(pixel_bytes);
            pixel_bytes += oc.type.size();
        }
        const std::size_t row_bytes = pixel_bytes * static_cast<std::size_t>(world.width());
        std::size_t strip = std::max<std::size_t>(1, (std::size_t{16} << 20) / row_bytes);
        const std::size_t height = static_cast<std::size_t>(world.height());
        // Tiled files are written whole: the writer cuts the tiles.
        strip = spec.tile_width > 0 ? height : std::min(strip, height);
        // Each strip sets every byte it hands over, so a kept block will do.
        std::vector<std::uint8_t> own;
        pfhost::FramePool::Block kept;
        std::uint8_t *buffer = nullptr;
        if (options.pool != nullptr) {
            if (options.return_freed_memory) options.pool->Clear();
            kept = options.pool->Take(strip * row_bytes);
            if (options.return_freed_memory) ReturnFreedMemory();
            buffer = kept.data();
        } else {
            own.resize(strip * row_bytes);
            buffer = own.data();
        }

        TempOutput tmp(path);
        // The writer writes through the open temporary file, so that every
        // failed write is seen with the system's reason (the PNG and TIFF
        // writers do not check all of theirs) and the file is never opened
        // again by name. The writer is made after both, so that it is gone
        // before them. One exception: through a proxy, the TIFF writer loses
        // the main directory of a file with Exif data (OpenImageIO 2.4), so
        // such a TIFF opens the temporary file by name, inside the gate that
        // keeps a signal from removing the file just before, and what it
        // wrote is read back below and compared with what it was handed.
        TempFileProxy proxy(tmp);
        // Exif data: its own attributes, GPS ones, and the colour space the
        // writer turns into Exif's.
        const bool has_exif = std::any_of(
            spec.extra_attribs.begin(), spec.extra_attribs.end(), [](const OIIO::ParamValue &a) {
                const std::string name = a.name().string();
                return OIIO::Strutil::istarts_with(name, "Exif:") ||
                       OIIO::Strutil::istarts_with(name, "GPS:") ||
                       OIIO::Strutil::iequals(name, "oiio:ColorSpace");
            });
        const bool by_name = std::strcmp(format.name, "tiff") == 0 && has_exif;
        auto out = OIIO::ImageOutput::create(path.string());
        if (!out) throw UsageError("cannot write " + path.string() + ": " + OiioError("no writer"));
        if (!by_name && (!out->supports("ioproxy") || !out->set_ioproxy(&proxy)))
            throw UsageError("cannot write " + path.string() + ": its writer cannot be checked");
        // errno of the failed call, for a writer that gives no reason of its own.
        int system_error = 0;
        auto fail = [&]() {
            if (proxy.failed())
                return UsageError("cannot write " + path.string() + ": " + proxy.reason());
            std::string e = OneLine(out->geterror());
            if (e.empty()) e = OiioError("write failed");
            if (system_error != 0) e += " (" + std::string(std::strerror(system_error)) + ")";
            return UsageError("cannot write " + path.string() + ": " + e);
        };
        auto checked = [&](bool ok) {
            if (!ok && system_error == 0) system_error = errno;
            return ok;
        };
        bool opened = false;
        errno = 0;
        if (by_name) {
            CreationGate gate;
            opened = checked(out->open(tmp.path().string(), spec));
        } else {
            opened = checked(out->open(tmp.path().string(), spec));
        }
        if (!opened) throw fail();
        WrittenStrips handed{world.width(),
                             world.height(),
                             static_cast<int>(channels.size()),
                             spec.y,
                             strip,
                             row_bytes,
                             {}};
        // Per channel: every value written reads back as rendered.
        std::vector<std::atomic<bool>> exact(channels.size());
        for (auto &e : exact) e = true;
        for (std::size_t y0 = 0; y0 < height; y0 += strip) {
            const std::size_t y1 = std::min(height, y0 + strip);
            // The strip's rows [r0, r1) of every channel.
            auto compose = [&](std::size_t r0, std::size_t r1) {
                const std::size_t rows = r1 - r0;
                for (std::size_t i = 0; i < channels.size(); ++i) {
                    const OutChannel &oc = channels[i];
                    std::uint8_t *first = buffer + (r0 - y0) * row_bytes + offset[i];
                    if (oc.place) {
                        if (!PlaceToFile(world, *oc.place, *StorageOfType(oc.type),
                                         static_cast<A_long>(r0), static_cast<A_long>(r1), first,
                                         pixel_bytes, row_bytes))
                            exact[i].store(false, std::memory_order_relaxed);
                        continue;
                    }
                    const std::size_t size = oc.stored_type.size();
                    const std::uint8_t *from = oc.run->data.data() +
                                               r0 * world.width() * oc.run->pixel_bytes +
                                               oc.run_offset;
                    const std::size_t pixels = rows * static_cast<std::size_t>(world.width());
                    if (oc.type == oc.stored_type) {
                        for (std::size_t p = 0; p < pixels; ++p)
                            std::memcpy(first + p * pixel_bytes, from + p * oc.run->pixel_bytes,
                                        size);
                    } else {
                        for (std::size_t p = 0; p < pixels; ++p)
                            OIIO::convert_pixel_values(oc.stored_type,
                                                       from + p * oc.run->pixel_bytes, oc.type,
                                                       first + p * pixel_bytes, 1);
                    }
                }
            };
            // Row by row, so that a row of the world stays in cache while each of
            // its channels is written.
            for (std::size_t r = y0; r < y1; ++r) compose(r, r + 1);
            if (by_name) handed.Note(buffer, (y1 - y0) * row_bytes);
            const int ya = spec.y + static_cast<int>(y0), yb = spec.y + static_cast<int>(y1);
            const bool written =
                spec.tile_width > 0
                    ? out->write_image(mixed ? OIIO::TypeUnknown : channels.front().type, buffer)
                    : out->write_scanlines(ya, yb, 0, OIIO::TypeUnknown, buffer);
            if (!checked(written)) {
                auto err = fail();
                out->close();
                throw err;
            }
        }
        std::set<std::size_t> found;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            if (!channels[i].place || exact[i]) continue;
            if (options.out_type)
                notes.push_back(channels[i].name + " as --out-type " +
                                StorageName(*options.out_type) + " rounds values the render gave");
            else if (channels[i].type != TypeOfStorage(StorageOfDepth(depth)) && !inexact.count(i))
                found.insert(i);
        }
        if (!found.empty()) {
            out->close();
            inexact.insert(found.begin(), found.end());
            continue;  // the temporary file goes with tmp
        }
        errno = 0;
        if (!checked(out->close()) || proxy.failed()) throw fail();
        out.reset();
        // The TIFF writer does not report every failed write (a full disk
        // at close gives success and a file cut short), so what it wrote by
        // name must read back, strip for strip, as it was handed over before
        // it takes the name: a strip cut short that still decodes is caught.
        if (by_name && !ReadsBackAs(tmp.path(), handed))
            throw UsageError("cannot write " + path.string() + ": " +
                             (system_error != 0 ? std::string(std::strerror(system_error))
                                                : std::string("the file written does not read back "
                                                              "as written (is the disk full?)")));
        tmp.Commit(true);
        return notes;
    }
}

void WriteFrame(const fs::path &path, pfhost::World world, const Placement &placement) {
    CheckOutputFormat(path, static_cast<int>(world.depth()));
    (void)WriteFrame(path, std::move(world), placement, nullptr, WriteOptions{});
}

bool ImageReadsWhole(const fs::path &path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return false;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.string(), &config);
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
