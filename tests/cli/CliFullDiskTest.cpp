// Writes that run out of space, into a small tmpfs: the run fails with the
// system's reason, removes its temporary file and leaves every earlier frame
// as it was; a sequence names the frames written and not written. The tests
// mount the tmpfs themselves and are skipped where mounting is not allowed.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/mount.h>

namespace clitest {
namespace {

namespace fs = std::filesystem;

// A tmpfs of `bytes` mounted on a fresh folder, unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(long long bytes) : path_(dir_.path() / "disk") {
        fs::create_directory(path_);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir dir_;
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

struct Format {
    const char *name, *ext;
    OIIO::TypeDesc type;
    int bytes_per_channel;
};

const Format kFormats[] = {
    {"PNG", ".png", OIIO::TypeDesc::UINT8, 1},
    {"TIFF", ".tif", OIIO::TypeDesc::UINT8, 1},
    {"EXR", ".exr", OIIO::TypeDesc::HALF, 2},
};

void PrintTo(const Format &f, std::ostream *os) { *os << f.name; }

constexpr int kSide = 256;

// Noise, which no compression shrinks: each frame costs about its raw size.
void WriteNoise(const std::string &path, const Format &f, unsigned seed, int side = kSide) {
    std::mt19937 random(seed);
    if (f.bytes_per_channel == 1) {
        Pixels<std::uint8_t> px;
        px.width = px.height = side;
        for (int i = 0; i < side * side * 4; ++i)
            px.data.push_back(static_cast<std::uint8_t>(random()));
        WriteFile(path, px, f.type);
    } else {
        Pixels<float> px;
        px.width = px.height = side;
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (int i = 0; i < side * side * 4; ++i) px.data.push_back(unit(random));
        WriteFile(path, px, f.type);
    }
}

// What a frame's output costs: its colour channels (the render clears the
// alpha, which then compresses to almost nothing).
long long FrameBytes(const Format &f) {
    return static_cast<long long>(kSide) * kSide * 3 * f.bytes_per_channel;
}

class FullDisk : public ::testing::TestWithParam<Format> {};

TEST_P(FullDisk, OneImageFailsWithTheReasonAndLeavesTheEarlierFile) {
    const Format &f = GetParam();
    TempDir in;
    const std::string input = in / (std::string("in") + f.ext);
    WriteNoise(input, f, 1);
    // Room for a small file, not for the frame.
    SmallDisk disk(FrameBytes(f) * 2 / 5);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    const std::string output = disk / (std::string("out") + f.ext);
    WriteNoise(output, f, 2, 8);
    const std::string before = ReadText(output);

    const RunResult r = RunPfhost({"render", input, output, "--quiet"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(output), std::string::npos) << r.err;
    EXPECT_EQ(disk.Names(), std::vector<std::string>{fs::path(output).filename().string()})
        << "a temporary file was left";
    EXPECT_EQ(ReadText(output), before) << "the earlier file was touched";
}

TEST_P(FullDisk, SequenceNamesTheFramesWrittenAndNot) {
    const Format &f = GetParam();
    TempDir in;
    for (int frame = 1; frame <= 4; ++frame)
        WriteNoise(in / ("in.000" + std::to_string(frame) + f.ext), f, 10 + frame);
    // Room for two frames and part of a third.
    SmallDisk disk(FrameBytes(f) * 5 / 2);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();

    // One frame at a time, so that the disk fills at the third.
    const RunResult r = RunPfhost({"render", in / (std::string("in.####") + f.ext),
                                   disk / (std::string("out.####") + f.ext), "--frames", "1-4",
                                   "--threads", "1", "--quiet"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("frame 3: cannot write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("written: 1-2; not written: 3-4"), std::string::npos) << r.err;
    const std::vector<std::string> want{std::string("out.0001") + f.ext,
                                        std::string("out.0002") + f.ext};
    EXPECT_EQ(disk.Names(), want) << "a temporary file or a broken frame was left";
    // What is there reads whole.
    for (const auto &name : want) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile<float>(disk / name).width, kSide);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk, ::testing::ValuesIn(kFormats),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clitest
