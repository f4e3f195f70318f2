// Outputs are written to a temporary file beside the destination, flushed to
// the disk and renamed over it only when complete, so a failed or interrupted
// run never leaves a partial file and never touches an existing one.
#ifndef PFHOST_CLI_ATOMIC_FILE_H
#define PFHOST_CLI_ATOMIC_FILE_H

#include <filesystem>
#include <string>

#include <signal.h>

namespace cli {

// Call once from main() before any thread starts: records the umask and
// removes pending temporary files on SIGINT, SIGTERM and SIGHUP.
void InstallInterruptCleanup();

// A render tells how many frames it is to write (and how many it left as
// they were), so that a signal that stops it says what it left: one line on
// stderr with the frames written and not written.
void ExpectFrames(long long to_write, long long skipped);

// The destination a write to `path` replaces: the target of a symbolic link
// (followed to the end, relative links from their own folder), else `path`.
std::filesystem::path WriteTarget(const std::filesystem::path &path);

// While one lives, a signal does not remove temporary files: it waits for
// it to end. For a writer that opens (and so may create) a temporary file by
// its name, which a signal could otherwise remove just before.
class CreationGate {
public:
    CreationGate();
    ~CreationGate();
    CreationGate(const CreationGate &) = delete;
    CreationGate &operator=(const CreationGate &) = delete;

private:
    sigset_t old_mask_;
};

class TempOutput {
public:
    // Creates a new, empty, uniquely named file beside the destination (beside
    // the target of a symbolic link: the link stays and its target is
    // replaced), named for its writer (TempPrefix in temp_name.h), and keeps it
    // open for reading and writing. UsageError when the folder cannot be
    // written.
    explicit TempOutput(const std::filesystem::path &destination);
    ~TempOutput();  // removes the temporary file unless committed
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    const std::filesystem::path &path() const { return temp_; }
    int fd() const { return fd_; }

    // Writes all of `size` bytes at `offset`; false with errno set when the
    // system would not take them all.
    bool WriteAt(const void *data, std::size_t size, long long offset);

    // Flushes the file to the disk, closes it and renames it over the
    // destination; UsageError with the system's reason on any failure (the
    // temporary file is removed). `frame`: it is a rendered frame, counted
    // for the line a signal prints.
    void Commit(bool frame = false);

private:
    std::filesystem::path shown_, dest_, temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

void WriteTextAtomically(const std::filesystem::path &destination, const std::string &text);

}  // namespace cli

#endif
