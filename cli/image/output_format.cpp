/*
 * Decides from the path which of three formats a file gets, and whether that format can hold the
 * render. OutputFormat looks the format up in a fixed table; CheckOutputFormat tests the wanted
 * storages against that entry and throws UsageError with advice when none fits. IsLossy works
 * apart from both, on format and compression names.
 */
#include "image/output_format.h"

#include "errors.h"
#include "image/image_file.h"

#include <OpenImageIO/imageio.h>

namespace cli {
namespace fs = std::filesystem;

namespace {

constexpr FormatInfo kFormats[] = {
    {"png", "PNG", true, true, false, false, false, false},
    {"tiff", "TIFF", true, true, false, true, false, true},
    {"openexr", "OpenEXR", false, false, true, true, true, true},
};

}  // namespace

const FormatInfo &OutputFormat(const fs::path &path) {
    // create only picks a writer, by the file extension; no file is made until it is opened.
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

void CheckOutputFormat(const fs::path &path, pfhost::Depth depth,
                       std::optional<Storage> input_storage, std::optional<Storage> out_type) {
    const FormatInfo &f = OutputFormat(path);
    if (out_type) {
        // An explicit type decides alone; depth and input storage no longer count.
        if (f.Holds(*out_type)) return;
        std::string held;
        for (Storage s : {Storage::kUint8, Storage::kUint16, Storage::kHalf, Storage::kFloat})
            if (f.Holds(s)) held += (held.empty() ? "" : ", ") + std::string(StorageName(s));
        throw UsageError(std::string(f.label) + " cannot hold " + StorageName(*out_type) + " (" +
                         path.string() + "); --out-type " + held + " for this format");
    }
    if (f.Holds(StorageOfDepth(depth))) return;
    // The input's storage will do if it loses nothing. An 8-bit render of a half input can go to
    // OpenEXR, which has no uint8, but a 16-bit one cannot, as half lacks the precision.
    if (input_storage && f.Holds(*input_storage) && HoldsEveryValue(*input_storage, depth)) return;
    std::string fix;
    const bool floats = depth == pfhost::Depth::k32;
    if (floats)
        fix = "write .exr or .tif, or use --depth 8 or 16";
    else
        fix = "write .png or .tif, or use --depth 32";
    throw UsageError(std::string(f.label) + " cannot hold a " + std::to_string(BitsOf(depth)) +
                     "-bit" + (floats ? " float" : "") + " render (" + path.string() + "); " + fix);
}

bool IsLossy(const std::string &format, const std::string &compression, bool any_float) {
    if (format != "openexr") return false;
    // Cuts off a quality suffix: "dwaa:45" gives "dwaa". Without a colon, find gives npos and the
    // whole name stays.
    const std::string name = compression.substr(0, compression.find(':'));
    return name == "dwaa" || name == "dwab" || name == "b44" || name == "b44a" ||
           (name == "pxr24" && any_float);
}

}  // namespace cli
