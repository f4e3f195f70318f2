/*
 * Counts finished frames and writes progress, then a closing summary, to one stream. The
 * constructor takes the start time; FrameDone raises the counter under mutex_ and decides from the
 * style and the time since the last print whether PrintLocked runs. Summary ends a live line
 * first, so that its own line starts in column one. PrintLocked and EndLiveLineLocked take no lock
 * themselves: the caller must hold mutex_, which is not recursive.
 */
#include "run/run_report.h"

#include <cmath>

#include <unistd.h>

namespace cli {

ProgressStyle ChooseProgressStyle(bool quiet) {
    if (quiet) return ProgressStyle::kNone;
    return ::isatty(STDERR_FILENO) == 1 ? ProgressStyle::kLive : ProgressStyle::kPlain;
}

// start_ is read through clock_, which works because the header declares clock_ before start_;
// members are initialised in declaration order.
RunReport::RunReport(long long to_render, ProgressStyle style, std::FILE *out, Clock clock)
    : total_(to_render), style_(style), out_(out), clock_(std::move(clock)), start_(clock_()) {
    last_print_ = start_;
    if (style_ == ProgressStyle::kLive && total_ > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        PrintLocked(start_);
    }
}

RunReport::~RunReport() {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLiveLineLocked();
}

double RunReport::ElapsedSeconds() const {
    return std::chrono::duration<double>(clock_() - start_).count();
}

void RunReport::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    const auto now = clock_();
    switch (style_) {
        case ProgressStyle::kNone:
            return;
        case ProgressStyle::kLive:
            // Up to ten redraws a second, and always the last one.
            if (done_ == total_ || now - last_print_ >= std::chrono::milliseconds(100))
                PrintLocked(now);
            return;
        case ProgressStyle::kPlain:
            // A log gains a line a second at most; the summary says how it
            // ended, so the last frame adds none of its own.
            if (done_ < total_ && now - last_print_ >= std::chrono::seconds(1)) PrintLocked(now);
            return;
    }
}

void RunReport::Summary(const RunCounts &counts) {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLiveLineLocked();
    // ElapsedSeconds takes no lock, so it can be called here while mutex_ is held.
    std::fprintf(out_, "pfhost: summary: %s\n", SummaryLine(counts, ElapsedSeconds()).c_str());
    std::fflush(out_);
}

std::string RunReport::ProgressLine(long long done, long long total, double elapsed) {
    char buf[160];
    // Without a finished frame or elapsed time there is no rate, and the divisions below would be
    // by zero.
    if (done == 0 || elapsed <= 0) {
        std::snprintf(buf, sizeof buf, "frame %lld/%lld", done, total);
        return buf;
    }
    double fps = static_cast<double>(done) / elapsed;
    double left = static_cast<double>(total - done) / fps;
    // With 30 of 120 frames done in 10 s the rate is 3.0 fps, 90 frames are left, and the line
    // ends in "0:30 left". Minutes are not carried into hours: 3700 s shows as 61:40.
    long long s = std::llround(left);
    std::snprintf(buf, sizeof buf, "frame %lld/%lld  %.1f fps  %lld:%02lld left", done, total, fps,
                  s / 60, s % 60);
    return buf;
}

std::string RunReport::SummaryLine(const RunCounts &c, double seconds) {
    char buf[200];
    // The rate counts rendered frames, so skipped ones do not raise it.
    const double fps = seconds > 0 ? static_cast<double>(c.done) / seconds : 0.0;
    std::snprintf(buf, sizeof buf,
                  "%lld frames, %lld done, %lld skipped, %lld failed, %.2f s, %.1f fps", c.total,
                  c.done, c.skipped, c.failed, seconds, fps);
    return buf;
}

void RunReport::PrintLocked(std::chrono::steady_clock::time_point now) {
    last_print_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (style_ == ProgressStyle::kLive) {
        // \r and erase-to-end keep it on one line.
        std::fprintf(out_, "\r%s\x1b[K", ProgressLine(done_, total_, elapsed).c_str());
        live_shown_ = true;
    } else {
        std::fprintf(out_, "pfhost: %s\n", ProgressLine(done_, total_, elapsed).c_str());
    }
    std::fflush(out_);
}

void RunReport::EndLiveLineLocked() {
    if (live_shown_) {
        std::fputc('\n', out_);
        std::fflush(out_);
        // Cleared so that the destructor adds no second newline after Summary.
        live_shown_ = false;
    }
}

}  // namespace cli
