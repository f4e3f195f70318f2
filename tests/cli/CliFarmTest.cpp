// Sequences as pipelines and farms run them, through the built pfhost: stats
// lines that reach the log as each frame ends, progress and summary lines,
// frame sets, frames found on disk, resuming with --skip-existing after a
// real SIGKILL, and failures that stop before anything is written or say
// exactly which frames were.
#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {
namespace {

using OIIO::TypeDesc;
namespace fs = std::filesystem;

constexpr int kExitPartial = 3;

// A frame of noise with a red square: slow enough to encode (about 0.1 s at
// one thread) that a run can be stopped half-way.
Pixels<std::uint8_t> NoisyFrame(int frame, int size) {
    Pixels<std::uint8_t> px;
    px.width = px.height = size;
    px.data.resize(static_cast<std::size_t>(size) * size * 4);
    std::mt19937 rng(static_cast<unsigned>(frame));
    for (auto &v : px.data) v = static_cast<std::uint8_t>(rng());
    for (int y = 10; y < 30; ++y)
        for (int x = frame; x < frame + 20 && x < size; ++x) {
            std::uint8_t *p = px.at(x, y);
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        }
    return px;
}

Pixels<std::uint8_t> SmallFrame(int frame) { return NoisyFrame(frame, 32); }

std::string Name(const char *stem, long long frame, const char *ext = "png") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s.%04lld.%s", stem, frame, ext);
    return buf;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::size_t CountPrefix(const std::string &text, const std::string &prefix) {
    std::size_t n = 0;
    for (const auto &l : Lines(text)) n += l.rfind(prefix, 0) == 0;
    return n;
}

std::set<long long> StatsFrames(const std::string &out) {
    std::set<long long> frames;
    for (const auto &l : Lines(out))
        frames.insert(nlohmann::json::parse(l).at("frame").get<long long>());
    return frames;
}

struct Inode {
    ino_t ino = 0;
    bool operator==(const Inode &o) const { return ino == o.ino; }
};
Inode InodeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return Inode{st.st_ino};
}

// pfhost started without waiting for it, its output going to files.
class Running {
public:
    Running(const TempDir &dir, std::vector<std::string> args,
            const std::map<std::string, std::string> &env = {}) {
        out_ = dir / "run.stdout";
        err_ = dir / "run.stderr";
        std::vector<std::string> argv{PFHOST_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = Spawn(argv, out_, err_, env);
    }
    ~Running() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits up to 10 minutes (a hang guard, not a timing) for the
    // condition; false if it never held.
    template <class F>
    bool WaitFor(F condition) {
        for (int i = 0; i < 60000; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Sends the signal and reaps the process; returns its wait status.
    int Stop(int sig) {
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    std::string out() const { return ReadText(out_); }
    std::string err() const { return ReadText(err_); }

private:
    pid_t pid_ = -1;
    std::string out_, err_;
};

class FarmTest : public ::testing::Test {
protected:
    // Frames first..last of "in" in the folder, made by make(frame).
    template <class F>
    void MakeFrames(int first, int last, F make) {
        for (int f = first; f <= last; ++f)
            WriteFile(dir / Name("in", f), make(f), TypeDesc::UINT8);
    }
    int CountOutputs(int first, int last, const char *ext = "png") {
        int n = 0;
        for (int f = first; f <= last; ++f) n += fs::exists(dir / Name("out", f, ext));
        return n;
    }
    std::vector<std::string> Temporaries() {
        std::vector<std::string> t;
        for (const auto &n : dir.Names())
            if (n[0] == '.') t.push_back(n);
        return t;
    }
    TempDir dir;
    const std::vector<std::string> kKey{"--set", "Color[1]=#FF0000FF"};
};

std::vector<std::string> Args(std::initializer_list<std::string> a,
                              const std::vector<std::string> &more) {
    std::vector<std::string> v(a);
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// ---- live stats, progress and the summary ------------------------------------

TEST_F(FarmTest, StatsReachTheLogAsEachFrameEndsAndAKilledRunResumes) {
    const int frames = 24;
    MakeFrames(1, frames, [](int f) { return NoisyFrame(f, 512); });
    const auto args = Args({"render", dir / "in.####.png", dir / "out.####.png", "--frames", "1-24",
                            "--threads", "1", "--stats"},
                           kKey);
    // The run waits after its third frame (its file renamed into place, its
    // stats line printed) until it is killed, so that the kill lands mid-way
    // every time. The wait is for both: a frame's file is in place a moment
    // before its stats line is printed, and a kill in that moment is no fault.
    // A stats line kept in a buffer instead of reaching the log never arrives,
    // and the wait fails.
    Running run(dir, args, {{"PFHOST_HOLD_AFTER_FRAMES", "3"}});
    ASSERT_TRUE(run.WaitFor([&] {
        return CountOutputs(1, frames) >= 3 && StatsFrames(run.out()).size() >= 3;
    })) << run.out();
    const int status = run.Stop(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const int written = CountOutputs(1, frames);
    ASSERT_EQ(written, 3);

    // Every frame written before the kill was already in the log.
    const std::set<long long> logged = StatsFrames(run.out());
    EXPECT_EQ(static_cast<int>(logged.size()), written) << run.out();
    for (long long f : logged) EXPECT_TRUE(fs::exists(dir / Name("out", f))) << f;

    // Written frames are whole images, and the rerun leaves them as they are.
    std::map<int, Inode> before;
    for (int f = 1; f <= frames; ++f)
        if (fs::exists(dir / Name("out", f))) {
            EXPECT_EQ(ReadFile<std::uint8_t>(dir / Name("out", f)).data.size(), 512u * 512 * 4);
            before[f] = InodeOf(dir / Name("out", f));
        }
    RunResult r = RunPfhost(Args({"render", dir / "in.####.png", dir / "out.####.png", "--frames",
                                  "1-24", "--skip-existing", "--stats"},
                                 kKey));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(CountOutputs(1, frames), frames);
    for (const auto &[f, ino] : before) EXPECT_EQ(InodeOf(dir / Name("out", f)), ino) << f;
    EXPECT_EQ(StatsFrames(r.out).size(), static_cast<std::size_t>(frames - written));
    for (long long f : StatsFrames(r.out)) EXPECT_EQ(before.count(static_cast<int>(f)), 0u) << f;
    EXPECT_NE(r.err.find("pfhost: summary: 24 frames, " + std::to_string(frames - written) +
                         " done, " + std::to_string(written) + " skipped, 0 failed, "),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(FarmTest, StaleTemporariesOfDeadWritersGoAndALiveWritersStay) {
    MakeFrames(1, 3, SmallFrame);
    // A writer that was killed, for real: its process id is free now.
    pid_t dead = fork();
    if (dead == 0) {
        pause();
        _exit(0);
    }
    ::kill(dead, SIGKILL);
    ::waitpid(dead, nullptr, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string h = host;
    std::erase_if(h, [](char c) { return c == '@' || c == '/' || c == '.'; });
    const std::string stale =
        ".out.0002.png.pfhost-tmp." + std::to_string(dead) + "@" + h + ".Xy12Zw";
    const std::string live =
        ".out.0003.png.pfhost-tmp." + std::to_string(getpid()) + "@" + h + ".Ab34Cd";
    WriteText(dir / stale, "half a frame");
    WriteText(dir / live, "a frame being written");

    RunResult r = RunPfhost(
        Args({"render", dir / "in.####.png", dir / "out.####.png", "--frames", "1-3"}, kKey));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_EQ(ReadText(dir / live), "a frame being written");
    EXPECT_EQ(CountOutputs(1, 3), 3);
}

TEST_F(FarmTest, InterruptExitsWith130AndLeavesNoTemporary) {
    MakeFrames(1, 24, [](int f) { return NoisyFrame(f, 512); });
    // The run waits after its first frame until it is signalled, so that the
    // signal lands mid-way every time.
    Running run(dir,
                Args({"render", dir / "in.####.png", dir / "out.####.png", "--frames", "1-24",
                      "--threads", "1"},
                     kKey),
                {{"PFHOST_HOLD_AFTER_FRAMES", "1"}});
    ASSERT_TRUE(run.WaitFor([&] { return CountOutputs(1, 24) >= 1; }));
    const int status = run.Stop(SIGINT);
    ASSERT_TRUE(WIFSIGNALED(status)) << "a shell sees 128 + 2 = 130";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(FarmTest, PlainProgressAtMostOnceASecondThenOneSummary) {
    // How many progress lines a run prints depends on how long it takes
    // (the rate itself is tested against a clock the test moves, in
    // RunPiecesTest); what must hold however loaded the machine is: plain
    // lines only, never more than one a second, then one summary, and none
    // with --quiet or --no-progress.
    MakeFrames(1, 24, [](int f) { return NoisyFrame(f, 512); });
    for (const char *flag : {"", "--quiet", "--no-progress"}) {
        SCOPED_TRACE(*flag ? flag : "plain");
        fs::remove_all(dir.path() / "o");
        auto args = Args({"render", dir / "in.####.png", dir / "o/out.####.png", "--frames", "1-24",
                          "--threads", "1"},
                         kKey);
        if (*flag) args.push_back(flag);
        const auto start = std::chrono::steady_clock::now();
        RunResult r = RunPfhost(args);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.code, 0) << r.err;
        const std::size_t progress = CountPrefix(r.err, "pfhost: frame ");
        EXPECT_EQ(CountPrefix(r.err, "pfhost: summary: 24 frames, 24 done, 0 skipped, 0 failed, "),
                  1u)
            << r.err;
        EXPECT_EQ(Lines(r.err).size(), progress + 1) << r.err;
        EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no live line in a log";
        if (*flag)
            EXPECT_EQ(progress, 0u) << r.err;
        else
            EXPECT_LE(static_cast<double>(progress), seconds) << r.err;
    }
}

// ---- frame sets and frames on disk -------------------------------------------

TEST_F(FarmTest, FrameSetsRenderExactlyTheirFrames) {
    MakeFrames(1, 12, SmallFrame);
    struct Case {
        const char *frames;
        std::set<int> want;
    } cases[] = {
        {"1-12x5", {1, 6, 11}},
        {"2,4,7-9", {2, 4, 7, 8, 9}},
        {"12", {12}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        for (int f = 1; f <= 12; ++f) fs::remove(dir / Name("out", f));
        RunResult r = RunPfhost(Args(
            {"render", dir / "in.####.png", dir / "out.####.png", "--frames", c.frames, "--stats"},
            kKey));
        ASSERT_EQ(r.code, 0) << r.err;
        for (int f = 1; f <= 12; ++f)
            EXPECT_EQ(fs::exists(dir / Name("out", f)), c.want.count(f) > 0) << f;
        std::set<long long> logged = StatsFrames(r.out);
        EXPECT_EQ(logged, std::set<long long>(c.want.begin(), c.want.end()));
    }
}

// render_faults counts the render's own threads only: the other frames'
// reading and writing beside it (fresh decode buffers each time) are not in
// it. So no render counts more than it can touch fresh itself, its output
// (one frame's pages) and a little of the host's; and one frame at a time,
// every frame after the first finds its output's block kept, already
// touched, and meets next to no fresh page. (With frames side by side, which
// frames find a kept block depends on which frame's write took one first.)
TEST_F(FarmTest, RenderFaultsAreTheRendersOwnWithFramesInFlight) {
#if !defined(__linux__)
    GTEST_SKIP() << "render_faults is the render's own on Linux only";
#endif
    const int frames = 8;
    const int size = 1536;  // 9 MiB frames: kept by the frame pool
    const long long pages = static_cast<long long>(size) * size * 4 / 4096;
    MakeFrames(1, frames, [size](int f) { return NoisyFrame(f, size); });
    // The host's own small allocations in a render (a few hundred KiB at most,
    // more under a sanitizer's shadow memory), whatever the frame's size.
    const long long host_pages = 64;
    struct Case {
        const char *at_once;
        long long after_first;  // frames after the first: fewer faults than this
    } cases[] = {
        {"1", pages / 100 + host_pages},
        {"2", pages + pages / 100},
        {"4", pages + pages / 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("--frames-at-once ") + c.at_once);
        RunResult r =
            RunPfhost(Args({"render", dir / "in.####.png", dir / "out.####.png", "--frames", "1-8",
                            "--threads", "4", "--frames-at-once", c.at_once, "--stats"},
                           kKey));
        ASSERT_EQ(r.code, 0) << r.err;
        std::map<long long, long long> faults;
        for (const auto &l : Lines(r.out)) {
            const auto j = nlohmann::json::parse(l);
            faults[j.at("frame").get<long long>()] = j.at("render_faults").get<long long>();
        }
        ASSERT_EQ(faults.size(), static_cast<std::size_t>(frames)) << r.out;
        for (const auto &[frame, count] : faults) {
            EXPECT_GE(count, 0) << "frame " << frame;
#if defined(__SANITIZE_THREAD__)
            // ThreadSanitizer's shadow of a fresh output is eight times its
            // pages, and the render's own writes fault it in however the host
            // touched the output before: frame 1, and with frames side by
            // side every frame that met a fresh block, count those. One at a
            // time, the frames after the first reuse kept blocks and are held
            // to the bound here too.
            if (frame == 1 || std::string_view(c.at_once) != "1") continue;
#endif
            EXPECT_LT(count, frame == 1 ? pages + pages / 100 : c.after_first)
                << "frame " << frame << "\n"
                << r.out;
        }
    }
}

TEST_F(FarmTest, FramesAtOnceBoundsTheFramesInFlightAndNotTheResult) {
    MakeFrames(1, 8, SmallFrame);
    RunResult wide = RunPfhost(Args(
        {"render", dir / "in.####.png", dir / "wide.####.png", "--frames", "1-8", "--threads", "4"},
        kKey));
    ASSERT_EQ(wide.code, 0) << wide.err;
    // One frame at a time: each frame ends before the next starts, so the
    // stats lines come in frame order.
    RunResult one = RunPfhost(Args({"render", dir / "in.####.png", dir / "one.####.png", "--frames",
                                    "1-8", "--threads", "4", "--frames-at-once", "1", "--stats"},
                                   kKey));
    ASSERT_EQ(one.code, 0) << one.err;
    std::vector<long long> order;
    for (const auto &l : Lines(one.out))
        order.push_back(nlohmann::json::parse(l).at("frame").get<long long>());
    EXPECT_EQ(order, (std::vector<long long>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (int f = 1; f <= 8; ++f) {
        const auto a = ReadFile<std::uint8_t>(dir / Name("wide", f));
        const auto b = ReadFile<std::uint8_t>(dir / Name("one", f));
        EXPECT_EQ(a.data, b.data) << f;
    }
    RunResult zero = RunPfhost(Args({"render", dir / "in.####.png", dir / "z.####.png", "--frames",
                                     "1-8", "--frames-at-once", "0"},
                                    kKey));
    EXPECT_EQ(zero.code, 2);
    EXPECT_NE(zero.err.find("--frames-at-once"), std::string::npos) << zero.err;
    EXPECT_FALSE(fs::exists(dir / Name("z", 1)));
}

TEST_F(FarmTest, NegativeFramesArePaddedLikePrintf) {
    for (int f = -2; f <= 1; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);  // in.-002.png ... in.0001.png
        WriteFile(dir / name, SmallFrame(f + 3), TypeDesc::UINT8);
    }
    RunResult r = RunPfhost(
        Args({"render", dir / "in.####.png", dir / "out.%04d.png", "--frames", "-2-1"}, kKey));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char *name : {"out.-002.png", "out.-001.png", "out.0000.png", "out.0001.png"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

TEST_F(FarmTest, AbsurdFrameCountFailsAtOnceWithOneLine) {
    MakeFrames(1, 1, SmallFrame);
    RunResult r = RunPfhost(Args(
        {"render", dir / "in.####.png", dir / "out.####.png", "--frames", "1-999999999"}, kKey));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("more than 1000000 frames"), std::string::npos) << r.err;
    EXPECT_EQ(CountOutputs(1, 1), 0);
}

TEST_F(FarmTest, WithoutFramesThePatternRendersTheFramesOnDiskAndNamesTheGaps) {
    for (int f : {3, 4, 5, 8, 10}) WriteFile(dir / Name("in", f), SmallFrame(f), TypeDesc::UINT8);
    WriteText(dir / "in.notanumber.png", "not a frame");
    RunResult r =
        RunPfhost(Args({"render", dir / "in.####.png", dir / "out.####.png", "--stats"}, kKey));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StatsFrames(r.out), (std::set<long long>{3, 4, 5, 8, 10}));
    EXPECT_EQ(CountPrefix(r.err, "pfhost: frames 3-10 found on disk, 5 of them; missing: 6-7, 9"),
              1u)
        << r.err;
    EXPECT_EQ(CountPrefix(r.err, "pfhost: summary: 5 frames, 5 done, 0 skipped, 0 failed"), 1u)
        << r.err;

    // No frame on disk at all: nothing to do, said once, as a usage error.
    r = RunPfhost(Args({"render", dir / "none.####.png", dir / "out.####.png"}, kKey));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("no frames of"), std::string::npos) << r.err;
}

// ---- failures: before anything is written, or saying exactly what was -------

TEST_F(FarmTest, CheckableFailuresStopBeforeTheFirstFrameIsWritten) {
    MakeFrames(1, 6, SmallFrame);
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
        std::function<void()> setup;
    } cases[] = {
        {"HeaderOfALaterFrame",
         {"--frames", "1-6", "--depth", "8"},
         "frame 5",
         [&] { WriteText(dir / Name("in", 5), "not an image at all"); }},
        {"MissingFolderOfSaveProject",
         {"--frames", "1-6", "--save-project", dir / "no/such/folder/p.json"},
         "no/such/folder",
         [] {}},
        {"OutputCannotHoldTheDepth",
         {"--frames", "1-6", "--depth", "32"},
         "PNG cannot hold",
         [] {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeFrames(1, 6, SmallFrame);
        c.setup();
        auto args = Args({"render", dir / "in.####.png", dir / "out.####.png"}, c.args);
        args.insert(args.end(), kKey.begin(), kKey.end());
        RunResult r = RunPfhost(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(CountOutputs(1, 6), 0);
        EXPECT_TRUE(Temporaries().empty());
    }
    // A single image too: a project that cannot be saved stops the render.
    RunResult r = RunPfhost(Args({"render", dir / Name("in", 1), dir / "single.png",
                                  "--save-project", dir / "missing/p.json"},
                                 kKey));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_FALSE(fs::exists(dir / "single.png"));
}

// A frame whose header reads but whose pixels do not: the first half of a
// real file. (OpenEXR: a PNG cut short makes OpenImageIO's reader leak a
// string, which the sanitizer build reports.)
void Truncate(const std::string &path) {
    const std::string bytes = ReadText(path);
    WriteText(path, bytes.substr(0, bytes.size() / 2));
}

Pixels<float> NoisyFloatFrame(int frame, int size) {
    const Pixels<std::uint8_t> p8 = NoisyFrame(frame, size);
    Pixels<float> px;
    px.width = p8.width;
    px.height = p8.height;
    for (std::uint8_t v : p8.data) px.data.push_back(static_cast<float>(v) / 255.0f);
    return px;
}

TEST_F(FarmTest, AFrameThatFailsWhileRenderingStopsTheRunAndSaysWhatWasWritten) {
    for (int f = 1; f <= 20; ++f)
        WriteFile(dir / Name("in", f, "exr"), NoisyFloatFrame(f, 64), TypeDesc::FLOAT);
    Truncate(dir / Name("in", 15, "exr"));
    RunResult r = RunPfhost(Args({"render", dir / "in.####.exr", dir / "out.####.exr", "--frames",
                                  "1-20", "--threads", "1", "--stats"},
                                 kKey));
    EXPECT_EQ(r.code, kExitPartial) << r.err;
    EXPECT_EQ(CountOutputs(1, 14, "exr"), 14);
    EXPECT_EQ(CountOutputs(15, 20, "exr"), 0);
    EXPECT_NE(r.err.find("frame 15"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("written: 1-14; not written: 15-20"), std::string::npos) << r.err;
    EXPECT_EQ(CountPrefix(r.err, "pfhost: summary: 20 frames, 14 done, 0 skipped, 1 failed, "), 1u)
        << r.err;
    EXPECT_EQ(StatsFrames(r.out).size(), 14u);
    for (int f = 1; f <= 14; ++f)
        EXPECT_EQ(ReadFile<float>(dir / Name("out", f, "exr")).data.size(), 64u * 64 * 4) << f;
    EXPECT_TRUE(Temporaries().empty());

    // --continue-on-error renders the rest and still fails at the end.
    for (int f = 1; f <= 20; ++f) fs::remove(dir / Name("out", f, "exr"));
    r = RunPfhost(Args({"render", dir / "in.####.exr", dir / "out.####.exr", "--frames", "1-20",
                        "--threads", "3", "--continue-on-error"},
                       kKey));
    EXPECT_EQ(r.code, kExitPartial) << r.err;
    EXPECT_EQ(CountOutputs(1, 20, "exr"), 19);
    EXPECT_FALSE(fs::exists(dir / Name("out", 15, "exr")));
    EXPECT_NE(r.err.find("written: 1-14, 16-20; not written: 15"), std::string::npos) << r.err;
    EXPECT_EQ(CountPrefix(r.err, "pfhost: summary: 20 frames, 19 done, 0 skipped, 1 failed, "), 1u)
        << r.err;
}

TEST_F(FarmTest, AFailureBeforeAnyFrameIsWrittenKeepsItsOwnCode) {
    MakeFrames(1, 4, SmallFrame);
    RunResult r = RunPfhost(Args({"render", dir / "in.####.png", dir / "out.####.png", "--frames",
                                  "1-4", "--continue-on-error"},
                                 kKey),
                            {{"PFHOST_INJECT_ERROR", "iterate:0:4"}});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(CountOutputs(1, 4), 0);
}

}  // namespace
}  // namespace clitest
