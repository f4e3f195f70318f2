// A render stopped by a signal part-way through a sequence: the process ends
// by that signal, no temporary file is left behind, and every output that
// exists is a complete frame.
#include "CliTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace clitest {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 300;

class Interrupt : public ::testing::TestWithParam<int> {};

TEST_P(Interrupt, LeavesNoTemporaryFileAndOnlyCompleteFrames) {
    const int sig = GetParam();
    TempDir dir;
    Pixels<std::uint8_t> px;
    px.width = 48;
    px.height = 32;
    for (int i = 0; i < px.width * px.height; ++i) {
        px.data.insert(px.data.end(), {static_cast<std::uint8_t>(i), 7, 9, 255});
    }
    for (int f = 1; f <= kFrames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        WriteFile(dir / name, px, OIIO::TypeDesc::UINT8);
    }
    const fs::path out = dir.path() / "out";

    // One frame at a time, so that the signal lands in the middle of the run.
    // The run waits after its first frame until the signal comes, so that the
    // signal lands mid-way every time instead of racing the run.
    const pid_t pid = Spawn({PFHOST_EXE, "render", dir / "in.####.png",
                             (out / "o.####.png").string(), "--frames", "1-300", "--threads", "1"},
                            dir / "stdout", dir / "stderr", {{"PFHOST_HOLD_AFTER_FRAMES", "1"}});
    ASSERT_GT(pid, 0);

    // Signal once the first frame is out (the limit is a hang guard only).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    auto outputs = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(out, ec)) names.push_back(e.path().filename());
        return names;
    };
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < give_up) {
        for (const auto &n : outputs()) started |= n.rfind("o.", 0) == 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(started) << "no frame was written";
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before the signal took effect";
    EXPECT_EQ(WTERMSIG(status), sig);

    const std::vector<std::string> left = outputs();
    EXPECT_LT(left.size(), static_cast<std::size_t>(kFrames));
    for (const std::string &name : left) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.rfind("o.", 0), 0u) << "a temporary file was left behind";
        const Pixels<std::uint8_t> got = ReadFile<std::uint8_t>((out / name).string());
        ASSERT_EQ(got.width, px.width);
        ASSERT_EQ(got.height, px.height);
        ASSERT_EQ(got.data.size(), px.data.size());
        for (std::size_t i = 0; i < px.data.size(); i += 4) {
            // Colour channels come through unchanged; the default key keeps
            // nothing of this picture.
            EXPECT_EQ(got.data[i], px.data[i]);
            EXPECT_EQ(got.data[i + 1], px.data[i + 1]);
            EXPECT_EQ(got.data[i + 2], px.data[i + 2]);
            EXPECT_EQ(got.data[i + 3], 0);
        }
    }
}

// A signal at a chosen point of a write: PFHOST_STOP_AT stops the process
// there (SIGSTOP), the test sends the signal and lets it go on, so that the
// signal lands at that point every run, whatever the other threads do then.
struct Moment {
    const char *point;
    int nth;
    int threads;
    int sig;
};

void PrintTo(const Moment &m, std::ostream *os) {
    *os << m.point << ":" << m.nth << ", " << m.threads << " threads, signal " << m.sig;
}

std::vector<Moment> HundredMoments() {
    const char *points[] = {"create", "write", "rename", "renamed"};
    const int threads[] = {1, 2, 4, 8};
    std::vector<Moment> m;
    for (int i = 0; i < 100; ++i) {
        const char *point = points[i % 4];
        // A frame makes one temporary file and one rename, and several writes.
        const int nth = std::string(point) == "write" ? 1 + (i * 7) % 40 : 1 + (i / 4) % 10;
        m.push_back({point, nth, threads[(i / 2) % 4], i % 3 == 0 ? SIGTERM : SIGINT});
    }
    return m;
}

class InterruptAt : public ::testing::TestWithParam<Moment> {
protected:
    static void SetUpTestSuite() {
        input_ = new TempDir;
        Pixels<std::uint8_t> px;
        px.width = 64;
        px.height = 48;
        for (int i = 0; i < px.width * px.height; ++i)
            px.data.insert(px.data.end(), {static_cast<std::uint8_t>(i * 13), 7,
                                           static_cast<std::uint8_t>(i >> 3), 255});
        for (int f = 1; f <= kFramesAt; ++f) {
            char name[32];
            std::snprintf(name, sizeof name, "in.%04d.png", f);
            WriteFile(*input_ / name, px, OIIO::TypeDesc::UINT8);
        }
    }
    static void TearDownTestSuite() {
        delete input_;
        input_ = nullptr;
    }
    static constexpr int kFramesAt = 12;
    static TempDir *input_;
};
TempDir *InterruptAt::input_ = nullptr;

TEST_P(InterruptAt, LeavesNoTemporaryFileAndSaysWhatItWrote) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer runs a signal's handler only when the thread the signal
    // landed on next reaches one of its own safe points; once in a hundred
    // moments here the render ended first, as if never signalled. The same
    // moments run in the plain and the address-sanitizer builds.
    GTEST_SKIP() << "signals are deferred under ThreadSanitizer";
#endif
    const Moment m = GetParam();
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const pid_t pid =
        Spawn({PFHOST_EXE, "render", *input_ / "in.####.png", (out / "o.####.png").string(),
               "--threads", std::to_string(m.threads), "--quiet"},
              dir / "stdout", dir / "stderr",
              {{"PFHOST_STOP_AT", std::string(m.point) + ":" + std::to_string(m.nth)}});
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status))
        << "the render ended before it reached the point; stderr: " << ReadText(dir / "stderr");
    ASSERT_EQ(kill(pid, m.sig), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "stderr: " << ReadText(dir / "stderr");
    EXPECT_EQ(WTERMSIG(status), m.sig);

    std::vector<std::string> frames;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(out, ec)) {
        const std::string name = e.path().filename();
        ASSERT_EQ(name.rfind("o.", 0), 0u) << "a temporary file was left behind: " << name;
        EXPECT_EQ(ReadFile<std::uint8_t>(e.path().string()).width, 64) << name;
        frames.push_back(name);
    }
    // The one line of what the run left, with the frames on disk.
    const std::string err = ReadText(dir / "stderr");
    const std::string sig_name = m.sig == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string head = "pfhost: summary: stopped by " + sig_name + ": ";
    const std::size_t at = err.find(head);
    ASSERT_NE(at, std::string::npos) << err;
    const std::size_t written = frames.size();
    const std::string counts = std::to_string(written) +
                               (written == 1 ? " frame written, " : " frames written, ") +
                               std::to_string(kFramesAt - written) + " not written";
    EXPECT_EQ(err.compare(at + head.size(), counts.size(), counts), 0) << err;
    EXPECT_NE(err.find("exit status " + std::to_string(128 + m.sig), at), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptAt, ::testing::ValuesIn(HundredMoments()),
                         [](const auto &p) {
                             return std::string(p.param.point) + std::to_string(p.param.nth) +
                                    "_threads" + std::to_string(p.param.threads) +
                                    (p.param.sig == SIGINT ? "_SIGINT" : "_SIGTERM") + "_" +
                                    std::to_string(p.index);
                         });

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &p) { return p.param == SIGINT ? "SIGINT" : "SIGTERM"; });

}  // namespace
}  // namespace clitest
