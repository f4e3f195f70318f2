// The progress line of a sequence on a terminal: frames done of total, frames
// per second and the time left. Silent when stderr is not a terminal.
#ifndef PFHOST_CLI_PROGRESS_H
#define PFHOST_CLI_PROGRESS_H

#include <chrono>
#include <mutex>
#include <string>

namespace cli {

class Progress {
public:
    // enabled: normally StderrIsTerminal().
    Progress(long long total, bool enabled);
    ~Progress();  // ends the line

    void FrameDone();  // thread safe

    // The line for a state; exposed for tests.
    static std::string Line(long long done, long long total, double elapsed_seconds);

private:
    void Print();
    std::mutex mutex_;
    long long total_, done_ = 0;
    bool enabled_, printed_ = false;
    std::chrono::steady_clock::time_point start_, last_print_;
};

bool StderrIsTerminal();

}  // namespace cli

#endif
