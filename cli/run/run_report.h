// What a sequence shows on stderr while it runs and when it ends: on a
// terminal a live line (frames, frames per second, time left) redrawn up to
// ten times a second; elsewhere (a log file, a farm) the same as plain lines,
// at most one a second; nothing with --quiet. The run ends with one summary
// line whatever the style.
#ifndef PFHOST_CLI_RUN_REPORT_H
#define PFHOST_CLI_RUN_REPORT_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace cli {

enum class ProgressStyle { kNone, kPlain, kLive };

// kLive on a terminal, else kPlain, and kNone when quiet.
ProgressStyle ChooseProgressStyle(bool quiet);

struct RunCounts {
    long long total = 0;    // frames of the run
    long long done = 0;     // rendered and written
    long long skipped = 0;  // left as they were (--skip-existing)
    long long failed = 0;
};

class RunReport {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // to_render: the frames that will be rendered (the progress counts these).
    // clock: where the time comes from; tests give their own, so that what
    // is printed does not depend on how fast the machine is.
    RunReport(long long to_render, ProgressStyle style, std::FILE *out = stderr,
              Clock clock = std::chrono::steady_clock::now);
    ~RunReport();  // ends a live line

    void FrameDone();  // thread safe

    // Ends a live line and prints the summary line.
    void Summary(const RunCounts &counts);

    double ElapsedSeconds() const;

    // The lines for a state; exposed for tests.
    static std::string ProgressLine(long long done, long long total, double elapsed_seconds);
    static std::string SummaryLine(const RunCounts &counts, double seconds);

private:
    void PrintLocked(std::chrono::steady_clock::time_point now);
    void EndLiveLineLocked();

    std::mutex mutex_;
    long long total_, done_ = 0;
    ProgressStyle style_;
    std::FILE *out_;
    Clock clock_;
    bool live_shown_ = false;
    std::chrono::steady_clock::time_point start_, last_print_;
};

}  // namespace cli

#endif
