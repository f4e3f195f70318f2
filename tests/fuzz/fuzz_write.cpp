// The writers on any frame: a keyed frame of fuzzed size, depth, format and
// channel layout (RGBA, the matte, the inverted matte) is written into a file
// system that holds a fuzzed number of bytes (RLIMIT_FSIZE: a write past it
// fails with EFBIG, as on a full disk). Either the write succeeds and the file
// reads back as written (RGBA: every channel of every pixel; a matte: one
// channel of the frame's size), or it fails with a reason, leaves no
// temporary file and leaves the earlier file under the name as it was.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "errors.h"
#include "fuzz_params.h"
#include "image/image_file.h"

namespace {
constexpr const char *kTarget = "fuzz_write";
namespace fs = std::filesystem;

const fs::path &Folder() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "fuzz_write-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) fuzz::Fail(kTarget, "cannot make a folder");
        // A write past the limit fails with EFBIG instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        // Removed at exit; the name is kept apart from `dir`, which is gone by then.
        static char name[4096];
        std::snprintf(name, sizeof name, "%s", tmpl.c_str());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(name, ec);
        });
        return fs::path(tmpl);
    }();
    return dir;
}

std::string ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Limits file sizes of this process for the length of one write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = std::min(bytes, old_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

bool SameChannel(const pfhost::World &a, const pfhost::World &b, std::size_t at) {
    if (a.depth() != pfhost::Depth::k32) return a.Bytes()[at] == b.Bytes()[at];
    float x, y;
    std::memcpy(&x, &a.Bytes()[at], 4);
    std::memcpy(&y, &b.Bytes()[at], 4);
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, 4) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 8) return 0;
    const int width = 1 + data[0] % 48, height = 1 + data[1] % 48;
    const pfhost::Depth depth = data[2] % 3 == 0
                                    ? pfhost::Depth::k8
                                    : (data[2] % 3 == 1 ? pfhost::Depth::k16 : pfhost::Depth::k32);
    const char *ext = data[3] % 3 == 0 ? ".png" : (data[3] % 3 == 1 ? ".tif" : ".exr");
    cli::WriteOptions options;
    options.matte_only = data[4] % 3 != 0;
    options.invert_matte = data[4] % 3 == 2;
    // 0 to 64 KiB, or no limit.
    const rlim_t limit =
        (data[7] & 1) ? RLIM_INFINITY : static_cast<rlim_t>((data[5] << 8 | data[6]) & 0xffff);
    const std::uint8_t *fill = data + 8;
    const std::size_t fill_size = size - 8;

    pfhost::World world(depth, width, height);
    auto bytes = world.Bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = fill_size ? fill[i % fill_size] : static_cast<std::uint8_t>(i);
    if (depth == pfhost::Depth::k16) {
        // Host levels are 0..32768.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            std::uint16_t v;
            std::memcpy(&v, &bytes[i], 2);
            v = static_cast<std::uint16_t>(v % 32769);
            std::memcpy(&bytes[i], &v, 2);
        }
    }
    const pfhost::World written = world;

    for (const auto &e : fs::directory_iterator(Folder())) fs::remove(e.path());
    const fs::path out = Folder() / (std::string("o") + ext);
    const std::string earlier = "an earlier frame";
    {
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f << earlier;
    }
    bool ok = false;
    try {
        cli::CheckOutputFormat(out, depth);
        FileSizeLimit scope(limit);
        (void)cli::WriteFrame(out, std::move(world), cli::Placement{}, nullptr, options);
        ok = true;
    } catch (const cli::UsageError &e) {
        if (std::string(e.what()).empty()) fuzz::Fail(kTarget, "a write failed without a reason");
    }
    std::size_t files = 0;
    for (const auto &e : fs::directory_iterator(Folder())) {
        (void)e;
        ++files;
    }
    if (files != 1) fuzz::Fail(kTarget, "a temporary file was left");
    if (!ok) {
        if (ReadAll(out) != earlier) fuzz::Fail(kTarget, "a failed write touched the earlier file");
        return 0;
    }
    if (!cli::ImageReadsWhole(out))
        fuzz::Fail(kTarget, "a write that succeeded does not read whole");
    if (options.matte_only) {
        const cli::FileChannels c = cli::ReadFileChannels(out);
        if (c.width != width || c.height != height || c.channels.size() != 1)
            fuzz::Fail(kTarget, "the matte is not one channel of the frame's size");
        return 0;
    }
    const cli::Frame back = cli::ReadFrame(out, depth);
    if (back.world.width() != width || back.world.height() != height || back.world.depth() != depth)
        fuzz::Fail(kTarget, "the file reads back at another size or depth");
    const std::size_t channel = depth == pfhost::Depth::k8    ? 1
                                : depth == pfhost::Depth::k16 ? 2
                                                              : 4;
    for (std::size_t at = 0; at < written.Bytes().size(); at += channel)
        if (!SameChannel(written, back.world, at)) fuzz::Fail(kTarget, "a value read back differs");
    return 0;
}
