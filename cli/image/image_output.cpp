// Writing image files: the planned channels composed strip by strip into a
// checked temporary file, which takes the destination's name once whole.
#include "errors.h"
#include "image/atomic_file.h"
#include "image/image_file.h"
#include "image/oiio_support.h"
#include "image/output_format.h"
#include "image/output_plan.h"
#include "image/read_back.h"
#include "image/temp_file_proxy.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cli {
namespace fs = std::filesystem;

namespace {

// Where each channel sits in a pixel of the strips handed to the writer, and
// how many rows a strip holds.
struct StripLayout {
    std::vector<std::size_t> offset;
    std::size_t pixel_bytes = 0, row_bytes = 0, rows = 0;
};

StripLayout LayOut(const std::vector<OutChannel> &channels, const OIIO::ImageSpec &spec,
                   const pfhost::World &world) {
    StripLayout layout;
    for (const auto &oc : channels) {
        layout.offset.push_back(layout.pixel_bytes);
        layout.pixel_bytes += oc.type.size();
    }
    layout.row_bytes = layout.pixel_bytes * static_cast<std::size_t>(world.width());
    const std::size_t strip = std::max<std::size_t>(1, (std::size_t{16} << 20) / layout.row_bytes);
    const std::size_t height = static_cast<std::size_t>(world.height());
    // Tiled files are written whole: the writer cuts the tiles.
    layout.rows = spec.tile_width > 0 ? height : std::min(strip, height);
    return layout;
}

// The strips' memory: a block of the pool when there is one (it goes back
// there when this ends), else its own. Each strip sets every byte it hands
// over, so a kept block will do.
class StripBuffer {
public:
    StripBuffer(std::size_t bytes, const WriteOptions &options) {
        if (options.pool != nullptr) {
            if (options.return_freed_memory) options.pool->Clear();
            kept_ = options.pool->Take(bytes);
            if (options.return_freed_memory) ReturnFreedMemory();
            data_ = kept_.data();
        } else {
            own_.resize(bytes);
            data_ = own_.data();
        }
    }
    std::uint8_t *data() const { return data_; }

private:
    std::vector<std::uint8_t> own_;
    pfhost::FramePool::Block kept_;
    std::uint8_t *data_ = nullptr;
};

// Rows [r0, r1) of every channel into the strip that starts at row y0.
// A keyed channel whose values do not all read back as rendered is marked
// in `exact`.
void ComposeRows(const pfhost::World &world, const std::vector<OutChannel> &channels,
                 const StripLayout &layout, std::uint8_t *buffer, std::size_t y0, std::size_t r0,
                 std::size_t r1, std::vector<bool> &exact) {
    const std::size_t rows = r1 - r0;
    const std::size_t width = static_cast<std::size_t>(world.width());
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const OutChannel &oc = channels[i];
        std::uint8_t *first = buffer + (r0 - y0) * layout.row_bytes + layout.offset[i];
        if (oc.place) {
            if (!PlaceToFile(world, *oc.place, *StorageOfType(oc.type), static_cast<A_long>(r0),
                             static_cast<A_long>(r1), first, layout.pixel_bytes, layout.row_bytes))
                exact[i] = false;
            continue;
        }
        const std::size_t size = oc.stored_type.size();
        const std::uint8_t *from =
            oc.run->data.data() + r0 * width * oc.run->pixel_bytes + oc.run_offset;
        const std::size_t pixels = rows * width;
        if (oc.type == oc.stored_type) {
            for (std::size_t p = 0; p < pixels; ++p)
                std::memcpy(first + p * layout.pixel_bytes, from + p * oc.run->pixel_bytes, size);
        } else {
            for (std::size_t p = 0; p < pixels; ++p)
                OIIO::convert_pixel_values(oc.stored_type, from + p * oc.run->pixel_bytes, oc.type,
                                           first + p * layout.pixel_bytes, 1);
        }
    }
}

// Exif data: its own attributes, GPS ones, and the colour space the writer
// turns into Exif's.
bool HasExif(const OIIO::ImageSpec &spec) {
    return std::any_of(spec.extra_attribs.begin(), spec.extra_attribs.end(),
                       [](const OIIO::ParamValue &a) {
                           const std::string name = a.name().string();
                           return OIIO::Strutil::istarts_with(name, "Exif:") ||
                                  OIIO::Strutil::istarts_with(name, "GPS:") ||
                                  OIIO::Strutil::iequals(name, "oiio:ColorSpace");
                       });
}

// The image library's writer on a temporary file beside the destination,
// every call checked. The writer writes through the open temporary file, so
// that every failed write is seen with the system's reason (the PNG and TIFF
// writers do not check all of theirs) and the file is never opened again by
// name. One exception: through a proxy, the TIFF writer loses the main
// directory of a file with Exif data (OpenImageIO 2.4), so such a TIFF opens
// the temporary file by name, inside the gate that keeps a signal from
// removing the file just before, and what it wrote is read back in Finish
// and compared with what it was handed.
// Dropped unfinished, the temporary file goes.
class CheckedWriter {
public:
    CheckedWriter(const fs::path &path, const FormatInfo &format, const OIIO::ImageSpec &spec,
                  WrittenStrips handed)
        : path_(path),
          tmp_(path),
          proxy_(tmp_),
          by_name_(std::strcmp(format.name, "tiff") == 0 && HasExif(spec)),
          out_(OIIO::ImageOutput::create(path.string())),
          handed_(std::move(handed)) {
        if (!out_)
            throw UsageError("cannot write " + path.string() + ": " + OiioError("no writer"));
        if (!by_name_ && (!out_->supports("ioproxy") || !out_->set_ioproxy(&proxy_)))
            throw UsageError("cannot write " + path.string() + ": its writer cannot be checked");
        bool opened = false;
        errno = 0;
        if (by_name_) {
            CreationGate gate;
            opened = Checked(out_->open(tmp_.path().string(), spec));
        } else {
            opened = Checked(out_->open(tmp_.path().string(), spec));
        }
        if (!opened) throw Failure();
    }

    // Hands a strip to the writer: rows [ya, yb) of a scanline file, or the
    // whole of a tiled one.
    void Write(const OIIO::ImageSpec &spec, int ya, int yb, const std::uint8_t *buffer) {
        if (by_name_) handed_.Note(buffer, static_cast<std::size_t>(yb - ya) * handed_.row_bytes);
        const bool written =
            spec.tile_width > 0
                ? out_->write_image(spec.channelformats.empty() ? spec.format : OIIO::TypeUnknown,
                                    buffer)
                : out_->write_scanlines(ya, yb, 0, OIIO::TypeUnknown, buffer);
        if (!Checked(written)) {
            auto err = Failure();
            out_->close();
            throw err;
        }
    }

    // Stops without keeping anything: the temporary file goes with this.
    void Abandon() { out_->close(); }

    // Closes the file and renames it over the destination.
    void Finish() {
        errno = 0;
        if (!Checked(out_->close()) || proxy_.failed()) throw Failure();
        out_.reset();
        // The TIFF writer does not report every failed write (a full disk
        // at close gives success and a file cut short), so what it wrote by
        // name must read back, strip for strip, as it was handed over before
        // it takes the name: a strip cut short that still decodes is caught.
        if (by_name_ && !ReadsBackAs(tmp_.path(), handed_))
            throw UsageError("cannot write " + path_.string() + ": " +
                             (system_error_ != 0 ? std::string(std::strerror(system_error_))
                                                 : std::string("the file written does not read "
                                                               "back as written (is the disk "
                                                               "full?)")));
        tmp_.Commit(true);
    }

private:
    UsageError Failure() const {
        if (proxy_.failed())
            return UsageError("cannot write " + path_.string() + ": " + proxy_.reason());
        std::string e = OneLine(out_->geterror());
        if (e.empty()) e = OiioError("write failed");
        if (system_error_ != 0) e += " (" + std::string(std::strerror(system_error_)) + ")";
        return UsageError("cannot write " + path_.string() + ": " + e);
    }
    // Keeps errno of the first failed call, for a writer that gives no reason
    // of its own.
    bool Checked(bool ok) {
        if (!ok && system_error_ == 0) system_error_ = errno;
        return ok;
    }

    fs::path path_;
    // Declared in this order so that the writer is gone before the proxy and
    // the file it writes through.
    TempOutput tmp_;
    TempFileProxy proxy_;
    bool by_name_;
    std::unique_ptr<OIIO::ImageOutput> out_;
    WrittenStrips handed_;
    int system_error_ = 0;
};

// Writes every strip of the planned channels; per channel, whether every
// value written reads back as rendered.
std::vector<bool> WriteStrips(CheckedWriter &writer, const pfhost::World &world,
                              const std::vector<OutChannel> &channels, const OIIO::ImageSpec &spec,
                              const StripLayout &layout, std::uint8_t *buffer) {
    std::vector<bool> exact(channels.size(), true);
    const std::size_t height = static_cast<std::size_t>(world.height());
    for (std::size_t y0 = 0; y0 < height; y0 += layout.rows) {
        const std::size_t y1 = std::min(height, y0 + layout.rows);
        // Row by row, so that a row of the world stays in cache while each of
        // its channels is written.
        for (std::size_t r = y0; r < y1; ++r)
            ComposeRows(world, channels, layout, buffer, y0, r, r + 1, exact);
        writer.Write(spec, spec.y + static_cast<int>(y0), spec.y + static_cast<int>(y1), buffer);
    }
    return exact;
}

}  // namespace

// The world is taken, not borrowed, so that its memory goes once the file is
// written.
std::vector<std::string> WriteFrame(
    const fs::path &path,
    pfhost::World world,  // NOLINT(performance-unnecessary-value-param)
    const Placement &placement, const FileSource *source, const WriteOptions &options) {
    const pfhost::Depth depth = world.depth();
    const FormatInfo &format = OutputFormat(path);
    ChannelPlan plan = PlanChannels(world, source, options);
    // A keyed channel is first written in the storage its input had; should
    // the render hold a value that storage cannot, the file is written again
    // at the render depth for that channel.
    std::set<std::size_t> inexact;
    for (;;) {
        std::vector<std::string> notes = plan.notes;
        for (std::string &note :
             ChooseStorage(path, depth, format, options, inexact, plan.channels))
            notes.push_back(std::move(note));
        const OIIO::ImageSpec spec = OutputHeader(plan, source, format, placement, world, notes);
        const StripLayout layout = LayOut(plan.channels, spec, world);
        StripBuffer buffer(layout.rows * layout.row_bytes, options);
        CheckedWriter writer(path, format, spec,
                             WrittenStrips{world.width(),
                                           world.height(),
                                           static_cast<int>(plan.channels.size()),
                                           spec.y,
                                           layout.rows,
                                           layout.row_bytes,
                                           {}});
        const std::vector<bool> exact =
            WriteStrips(writer, world, plan.channels, spec, layout, buffer.data());
        std::set<std::size_t> found;
        for (std::size_t i = 0; i < plan.channels.size(); ++i) {
            const OutChannel &oc = plan.channels[i];
            if (!oc.place || exact[i]) continue;
            if (options.out_type)
                notes.push_back(oc.name + " as --out-type " + StorageName(*options.out_type) +
                                " rounds values the render gave");
            else if (oc.type != TypeOfStorage(StorageOfDepth(depth)) && !inexact.count(i))
                found.insert(i);
        }
        if (!found.empty()) {
            writer.Abandon();
            inexact.insert(found.begin(), found.end());
            continue;
        }
        writer.Finish();
        return notes;
    }
}

void WriteFrame(const fs::path &path, pfhost::World world, const Placement &placement) {
    CheckOutputFormat(path, world.depth());
    (void)WriteFrame(path, std::move(world), placement, nullptr, WriteOptions{});
}

}  // namespace cli
