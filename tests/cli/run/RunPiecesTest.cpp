// The pieces a sequence run is made of: the owners written into temporary
// file names and the removal of those whose writer is gone, and the progress
// and summary lines.
#include "image/temp_name.h"
#include "run/run_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli {
namespace {
namespace fs = std::filesystem;

// A temporary name is a dot, the destination, the marker, the process id, @, the host, a dot and
// six characters. The second destination contains the marker itself: splitting at the first one
// would give the destination "a", so the last one has to count.
TEST(TempNames, OwnerRoundTrip) {
    for (const std::string dest : {"shot.0001.png", "a.pfhost-tmp.b.png", "x", "with space.exr"}) {
        const std::string name = TempPrefix(dest, 4242, "node7") + "Ab12Cd";
        auto o = ParseTempName(name);
        ASSERT_TRUE(o) << name;
        EXPECT_EQ(o->destination, dest);
        EXPECT_EQ(o->pid, 4242);
        EXPECT_EQ(o->host, "node7");
    }
}

// Except for the plain name and the old form, each entry breaks a rule of the owner format: six
// characters at the end, an @ between id and host, a process id of digits only that is above zero
// and fits its type, a host that is not empty and has no dot, and a destination that is not empty.
TEST(TempNames, OtherNamesHaveNoOwner) {
    for (const char *name : {
             "shot.0001.png",
             ".shot.0001.png.tmp-Ab12Cd",                  // the old form: no owner
             ".shot.0001.png.pfhost-tmp.4242@node7.Ab12",  // not six random characters
             ".shot.0001.png.pfhost-tmp.4242node7.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.@node7.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.-5@node7.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.0@node7.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.12x@node7.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.4242@.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.4242@no.de.Ab12Cd",
             ".shot.0001.png.pfhost-tmp.99999999999999999999@n.Ab12Cd",
             "..pfhost-tmp.4242@node7.Ab12Cd",
         })
        EXPECT_FALSE(ParseTempName(name)) << name;
    // The host stands between the @ and the last dot of a file name, so either character in it
    // would upset the parsing, and a slash would point into another folder.
    EXPECT_EQ(ThisHost().find_first_of("@/."), std::string::npos);
    EXPECT_FALSE(ThisHost().empty());
}

// A process that has run and is gone: its id, after it was reaped.
long long DeadPid() {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    EXPECT_GT(pid, 0);
    kill(pid, SIGKILL);
    int status = 0;
    // Until it is reaped, a killed child remains as a zombie that still holds its process id, and
    // a probe of that id would find it.
    waitpid(pid, &status, 0);
    // Shows that SIGKILL ended the child, and not its own _exit(0).
    EXPECT_TRUE(WIFSIGNALED(status));
    return pid;
}

class StaleTemps : public ::testing::Test {
protected:
    StaleTemps() {
        // mkdtemp writes the chosen characters over the six X in place, so it needs a writable
        // string.
        std::string tmpl = (fs::temp_directory_path() / "pfhost-stale-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~StaleTemps() override { fs::remove_all(dir); }
    fs::path Touch(const std::string &name) {
        std::ofstream(dir / name) << "partial";
        return dir / name;
    }
    fs::path dir;
};

TEST_F(StaleTemps, OnlyThoseOfDeadWritersOnThisHostForTheOutputsGo) {
    const long long dead = DeadPid();
    ASSERT_FALSE(ProcessMayBeRunning(dead));
    // A writer that is running now: a child that waits.
    pid_t live = fork();
    if (live == 0) {
        pause();
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test process.
        _exit(0);
    }
    ASSERT_GT(live, 0);
    ASSERT_TRUE(ProcessMayBeRunning(live));
    ASSERT_TRUE(ProcessMayBeRunning(getpid()));

    const fs::path stale = Touch(TempPrefix("f.0001.png", dead, ThisHost()) + "aaaaaa");
    const fs::path stale2 = Touch(TempPrefix("f.0002.png", dead, ThisHost()) + "bbbbbb");
    // Each of the first five names differs from a stale one in a single respect: the process id,
    // the host, the destination or the form. The last is a finished output, which must survive the
    // removal of its own leftovers.
    const fs::path kept[] = {
        Touch(TempPrefix("f.0001.png", live, ThisHost()) + "cccccc"),      // live writer
        Touch(TempPrefix("f.0001.png", getpid(), ThisHost()) + "dddddd"),  // this process
        Touch(TempPrefix("f.0001.png", dead, "otherhost") + "eeeeee"),     // another machine
        Touch(TempPrefix("g.0001.png", dead, ThisHost()) + "ffffff"),      // not an output
        Touch(".f.0001.png.tmp-gggggg"),                                   // no owner
        Touch("f.0001.png"),
    };
    const auto removed =
        RemoveStaleTemporaries({dir / "f.0001.png", dir / "f.0002.png", dir / "f.0003.png"});

    // The child has to live until the removal has run, or its file would count as stale. It is
    // reaped here so that no zombie stays behind.
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);

    EXPECT_EQ(removed.size(), 2u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale2));
    for (const auto &p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(StaleTemps, MissingFolderIsNotAnError) {
    // An output folder may not exist before the run, and then there is nothing to remove and
    // nothing is thrown.
    EXPECT_TRUE(RemoveStaleTemporaries({dir / "not-yet" / "f.0001.png"}).empty());
}

std::string Captured(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

TEST(Report, SummaryLineCountsEveryOutcome) {
    // The rate counts only frames that were done: 36 / 2.0 s = 18.0, with the skipped and failed
    // ones left out.
    EXPECT_EQ(RunReport::SummaryLine({48, 36, 10, 2}, 2.0),
              "48 frames, 36 done, 10 skipped, 2 failed, 2.00 s, 18.0 fps");
    // With no time elapsed the rate is given as 0.0 instead of the result of a division by zero.
    EXPECT_EQ(RunReport::SummaryLine({5, 0, 5, 0}, 0.0),
              "5 frames, 0 done, 5 skipped, 0 failed, 0.00 s, 0.0 fps");
    // 120 frames in 10 s make 12 fps, and the 880 that remain take 880 / 12 = 73.3 s, shown as
    // 1:13. Before any frame is done, as in the next check, there is no rate to work from and both
    // parts are left out.
    EXPECT_EQ(RunReport::ProgressLine(120, 1000, 10.0), "frame 120/1000  12.0 fps  1:13 left");
    EXPECT_EQ(RunReport::ProgressLine(0, 10, 0.0), "frame 0/10");
}

TEST(Report, PlainLinesAtMostOneASecondAndOneSummary) {
    for (ProgressStyle style : {ProgressStyle::kPlain, ProgressStyle::kNone}) {
        std::FILE *f = std::tmpfile();
        ASSERT_TRUE(f);
        double elapsed = 0;
        {
            RunReport report(3000, style, f);
            for (int i = 0; i < 3000; ++i) {
                report.FrameDone();
                // Sleeps after frames 1000, 2000 and 3000, so the frames arrive in three bursts
                // and far more often than lines may be printed.
                if (i % 1000 == 999) std::this_thread::sleep_for(std::chrono::milliseconds(600));
            }
            elapsed = report.ElapsedSeconds();
            report.Summary({3000, 3000, 0, 0});
        }
        const std::string out = Captured(f);
        std::fclose(f);
        std::size_t progress = 0, summaries = 0, lines = 0;
        for (std::size_t start = 0; start < out.size();) {
            std::size_t nl = out.find('\n', start);
            ASSERT_NE(nl, std::string::npos) << "every line ends: " << out;
            const std::string line = out.substr(start, nl - start);
            ++lines;
            if (line.rfind("pfhost: frame ", 0) == 0) ++progress;
            if (line.rfind("pfhost: summary: 3000 frames, 3000 done, 0 skipped, 0 failed, ", 0) ==
                0)
                ++summaries;
            EXPECT_EQ(line.find('\r'), std::string::npos) << "no live redraws in a log";
            start = nl + 1;
        }
        EXPECT_EQ(summaries, 1u) << out;
        // Every line must be a progress line or the summary, so stray output of another kind fails
        // here.
        EXPECT_EQ(lines, progress + summaries) << out;
        if (style == ProgressStyle::kNone) {
            EXPECT_EQ(progress, 0u) << out;
        } else {
            // 1.8 s of sleeps: at least one line, and never more than one for
            // each whole second that passed.
            EXPECT_GE(progress, 1u) << out;
            // The bound uses the measured time because a sleep may last longer than asked. At 1.85
            // s it allows one line; on a slow machine that takes 2.3 s it allows two.
            EXPECT_LE(static_cast<double>(progress), std::floor(elapsed)) << out;
        }
    }
}

TEST(Report, LiveLineIsEndedBeforeTheSummary) {
    std::FILE *f = std::tmpfile();
    ASSERT_TRUE(f);
    {
        RunReport report(2, ProgressStyle::kLive, f);
        report.FrameDone();
        report.FrameDone();
        report.Summary({2, 2, 0, 0});
    }
    const std::string out = Captured(f);
    std::fclose(f);
    // The carriage return, the nine characters of "frame 0/2" and the escape character make 11.
    // The live line is therefore drawn at zero before any frame is done.
    EXPECT_EQ(out.substr(0, 11), "\rframe 0/2\x1b");
    EXPECT_NE(out.find("\rframe 2/2"), std::string::npos) << out;
    // The newline in front of the summary ends the live line, which otherwise would share its row
    // with the summary. No carriage return may follow, since a redraw would overwrite it.
    const std::size_t summary = out.find("\npfhost: summary: 2 frames, 2 done");
    ASSERT_NE(summary, std::string::npos) << out;
    EXPECT_EQ(out.find('\r', summary), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace cli
