/*
 * Draws a progress line on stderr and rewrites it in place as frames finish. The constructor
 * prints the first state, FrameDone counts and prints at intervals under the mutex, and the
 * destructor ends the line. When disabled it still counts but writes nothing.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace cli {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(long long total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {
    last_print_ = start_;
    if (enabled_) Print();
}

Progress::~Progress() {
    if (enabled_ && printed_) std::fputc('\n', stderr);
}

void Progress::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_) return;
    // Print runs with the lock still held, so lines from several threads cannot mix.
    auto now = std::chrono::steady_clock::now();
    // At most ten updates a second, but always the last one.
    if (done_ == total_ || now - last_print_ >= std::chrono::milliseconds(100)) {
        last_print_ = now;
        Print();
    }
}

std::string Progress::Line(long long done, long long total, double elapsed) {
    char buf[160];
    // Without a finished frame or any elapsed time there is no rate to divide by.
    if (done == 0 || elapsed <= 0) {
        std::snprintf(buf, sizeof buf, "frame %lld/%lld", done, total);
        return buf;
    }
    double fps = static_cast<double>(done) / elapsed;
    double left = static_cast<double>(total - done) / fps;
    // 30 of 120 frames in 15 s is 2 fps, so 90 frames take 45 s, shown as 0:45.
    long long s = std::llround(left);
    std::snprintf(buf, sizeof buf, "frame %lld/%lld  %.1f fps  %lld:%02lld left", done, total, fps,
                  s / 60, s % 60);
    return buf;
}

void Progress::Print() {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // \r and erase-to-end keep it on one line.
    std::fprintf(stderr, "\r%s\x1b[K", Line(done_, total_, elapsed).c_str());
    std::fflush(stderr);
    printed_ = true;
}

}  // namespace cli
