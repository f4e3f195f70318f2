// Writes that run out of space, into a small tmpfs: the run fails with the
// system's reason, removes its temporary file and leaves every earlier frame
// as it was; a sequence names the frames written and not written. The tests
// mount the tmpfs themselves and are skipped where mounting is not allowed.
// Also: an output that is a symbolic link, and what --skip-existing leaves.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/wait.h>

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
    const char *in_ext = nullptr;  // the input's, where it differs
    const char *In() const { return in_ext ? in_ext : ext; }
};

const Format kFormats[] = {
    {"PNG", ".png", OIIO::TypeDesc::UINT8, 1},
    {"TIFF", ".tif", OIIO::TypeDesc::UINT8, 1},
    {"EXR", ".exr", OIIO::TypeDesc::HALF, 2},
    // A PNG's colour space goes into a TIFF as Exif data, which the TIFF
    // writer writes by name, not through the checked file: what it wrote is
    // read back against what it was handed.
    {"TIFFWithExif", ".tif", OIIO::TypeDesc::UINT8, 1, ".png"},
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
    const std::string input = in / (std::string("in") + f.In());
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
        WriteNoise(in / ("in.000" + std::to_string(frame) + f.In()), f, 10 + frame);
    // Room for two frames and part of a third.
    SmallDisk disk(FrameBytes(f) * 5 / 2);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();

    // One frame at a time, so that the disk fills at the third.
    const RunResult r = RunPfhost({"render", in / (std::string("in.####") + f.In()),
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

// The other files a run writes: the project and what goes to standard output.
TEST(FullDiskText, ProjectAndStandardOutputFailWithTheReason) {
    TempDir in;
    Pixels<std::uint8_t> px;
    px.width = px.height = 4;
    px.data.assign(4 * 4 * 4, 200);
    WriteFile(in / "in.png", px, OIIO::TypeDesc::UINT8);
    SmallDisk disk(4096);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    // Fill it to the last byte.
    {
        std::FILE *f = std::fopen((disk / "filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string block(512, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() &&
               std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    const RunResult saved =
        RunPfhost({"render", in / "in.png", in / "out.png", "--save-project", disk / "p.json"});
    EXPECT_EQ(saved.code, 2) << saved.err;
    EXPECT_NE(saved.err.find("cannot write " + disk / "p.json" + ": No space left on device"),
              std::string::npos)
        << saved.err;

    // Standard output fails at the exit (a few bytes) or long before it (a
    // megabyte of colours): either way the reason is the system's, kept from
    // the first write that failed.
    Pixels<std::uint8_t> many;
    many.width = many.height = 128;
    std::mt19937 random(3);
    for (int i = 0; i < 128 * 128 * 4; ++i)
        many.data.push_back(static_cast<std::uint8_t>(random()));
    WriteFile(in / "many.png", many, OIIO::TypeDesc::UINT8);
    for (const char *input : {"in.png", "many.png"}) {
        SCOPED_TRACE(input);
        const pid_t pid = Spawn({PFHOST_EXE, "colors", in / input, "--json"}, disk / "colors.json",
                                in / "stderr");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_EQ(ReadText(in / "stderr"),
                  "pfhost: cannot write standard output: No space left on device\n");
    }
    const std::vector<std::string> want{"colors.json", "filler"};
    EXPECT_EQ(disk.Names(), want) << "a temporary file was left";
}

// An output that is a symbolic link (relative, through a second link) is
// written through to its target, which is replaced as a whole; the links stay.
TEST(Writes, OutputThroughSymbolicLinksReplacesTheTarget) {
    TempDir dir;
    Pixels<std::uint8_t> px;
    px.width = px.height = 4;
    px.data.assign(4 * 4 * 4, 200);
    WriteFile(dir / "in.png", px, OIIO::TypeDesc::UINT8);
    fs::create_directory(dir.path() / "store");
    WriteText(dir / "store/target.png", "an older frame");
    fs::create_symlink("store/target.png", dir.path() / "hop.png");
    fs::create_symlink("hop.png", dir.path() / "out.png");

    const RunResult r = RunPfhost({"render", dir / "in.png", dir / "out.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out.png"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "hop.png"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "out.png"), "hop.png");
    const Pixels<std::uint8_t> got = ReadFile<std::uint8_t>(dir / "store/target.png");
    EXPECT_EQ(got.width, 4);
    EXPECT_EQ(got.data.size(), px.data.size());
    std::vector<std::string> store;
    for (const auto &e : fs::directory_iterator(dir.path() / "store"))
        store.push_back(e.path().filename());
    EXPECT_EQ(store, std::vector<std::string>{"target.png"}) << "a temporary file was left";
}

// --skip-existing leaves only outputs that read whole: a frame cut short
// (by another tool, or a run that did not check its writes) or an empty one
// is rendered again.
TEST(Writes, SkipExistingRendersAFrameCutShortAgain) {
    // An uncompressed TIFF cut short still reads, its missing rows as zeros:
    // only the file's own strip records tell.
    for (const char *ext : {".png", ".tif"}) {
        SCOPED_TRACE(ext);
        TempDir dir;
        for (int f = 1; f <= 3; ++f) {
            const std::string name = dir / ("in.000" + std::to_string(f) + ext);
            std::mt19937 random(static_cast<unsigned>(f));
            OIIO::ImageSpec spec(64, 64, 4, OIIO::TypeDesc::UINT8);
            spec.attribute("compression", "none");
            std::vector<std::uint8_t> px(64 * 64 * 4);
            for (auto &v : px) v = static_cast<std::uint8_t>(random());
            auto out = OIIO::ImageOutput::create(name);
            ASSERT_TRUE(out && out->open(name, spec) &&
                        out->write_image(OIIO::TypeDesc::UINT8, px.data()) && out->close());
        }
        const std::string in = dir / (std::string("in.####") + ext);
        const std::string outs = dir / (std::string("out.####") + ext);
        ASSERT_EQ(RunPfhost({"render", in, outs, "--frames", "1-3", "--quiet"}).code, 0);
        auto frame = [&](int f) { return dir / ("out.000" + std::to_string(f) + ext); };
        const std::string whole = ReadText(frame(2));
        const std::vector<std::uint8_t> first = ReadFile<std::uint8_t>(frame(1)).data;
        // Frame 1 cut in half, frame 3 emptied.
        {
            const std::string one = ReadText(frame(1));
            WriteText(frame(1), one.substr(0, one.size() / 2));
            WriteText(frame(3), "");
        }
        const RunResult r =
            RunPfhost({"render", in, outs, "--frames", "1-3", "--skip-existing", "--quiet"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("3 frames, 2 done, 1 skipped, 0 failed"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(frame(2)), whole);
        EXPECT_EQ(ReadFile<std::uint8_t>(frame(1)).data, first) << "frame 1 was kept cut short";
        EXPECT_EQ(ReadFile<std::uint8_t>(frame(3)).width, 64);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FullDisk, ::testing::ValuesIn(kFormats),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clitest
