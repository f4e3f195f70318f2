#include "image/atomic_file.h"

#include "errors.h"
#include "image/temp_name.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace fs = std::filesystem;

namespace {

// Pending temporary files, readable from a signal handler: fixed storage,
// each slot published by an atomic flag after its path is written.
constexpr int kSlotCount = 256;
constexpr std::size_t kSlotPath = 4096;
struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 pending
    char path[kSlotPath];
};
Slot S_slots[kSlotCount];
mode_t S_umask = 022;

// A signal is taken by whichever thread the kernel picks while the others
// keep running, so files are created and renamed only inside a CreationGate: the
// handler first shuts the gate, waits for every thread inside it to leave,
// and only then removes what is pending. A thread that finds the gate shut
// waits for the end of the process. Inside the gate the stop signals are
// blocked, so the handler never runs on a thread that holds it open.
std::atomic<bool> S_stopping{false};
std::atomic<int> S_inside{0};

// What a stopped render left (ExpectFrames); -1 when no render runs.
std::atomic<long long> S_to_write{-1};
std::atomic<long long> S_skipped{0};
std::atomic<long long> S_written{0};

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

int Register(const std::string &path) {
    if (path.size() >= kSlotPath) return -1;
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = 0;
        if (S_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(S_slots[i].path, path.c_str(), path.size() + 1);
            S_slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;  // still removed on the normal paths, just not on a signal
}

void Unregister(int slot) {
    if (slot >= 0) S_slots[slot].state.store(0, std::memory_order_release);
}

// Async-signal-safe text for the line a stopped render prints.
struct Line {
    char text[512];
    std::size_t size = 0;
    void Add(const char *s) {
        while (*s && size + 1 < sizeof text) text[size++] = *s++;
    }
    void Add(long long n) {
        char digits[24];
        int count = 0;
        if (n < 0) n = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n > 0);
        while (count > 0 && size + 1 < sizeof text) text[size++] = digits[--count];
    }
};

const char *SignalName(int sig) {
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

void SayWhatWasLeft(int sig) {
    const long long to_write = S_to_write.load();
    if (to_write < 0) return;
    const long long written = S_written.load(), skipped = S_skipped.load();
    Line line;
    line.Add("pfhost: summary: stopped by ");
    line.Add(SignalName(sig));
    line.Add(": ");
    line.Add(written);
    line.Add(written == 1 ? " frame written, " : " frames written, ");
    line.Add(to_write - written);
    line.Add(" not written");
    if (skipped > 0) {
        line.Add(", ");
        line.Add(skipped);
        line.Add(" skipped");
    }
    line.Add("; no temporary file left; exit status ");
    line.Add(128 + sig);
    line.Add(" (128 + ");
    line.Add(static_cast<long long>(sig));
    line.Add(", ended by the signal); --skip-existing renders only what is missing\n");
    std::size_t done = 0;
    while (done < line.size) {
        const ssize_t n = ::write(STDERR_FILENO, line.text + done, line.size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

extern "C" void OnInterrupt(int sig) {
    // A second signal, on another thread, waits for the first to end it.
    if (S_stopping.exchange(true)) {
        for (;;) ::pause();
    }
    while (S_inside.load() != 0) {
        const timespec pause{0, 100L * 1000L};
        ::nanosleep(&pause, nullptr);
    }
    for (auto &slot : S_slots)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    SayWhatWasLeft(sig);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Testing aid: PFHOST_STOP_AT=POINT:N stops the process (SIGSTOP) at the
// Nth time any thread reaches POINT of a write, so that a test can signal it
// at that very point instead of at a moment chosen by timing. The points:
// "create" (the temporary file just made, inside the gate), "write" (a write
// into it), "rename" (about to be renamed, inside the gate), "renamed".
enum class Point { kCreate, kWrite, kRename, kRenamed, kNone };
Point S_stop_point = Point::kNone;
long long S_stop_nth = 0;
std::atomic<long long> S_reached{0};

void ReadStopPoint() {
    const char *env = std::getenv("PFHOST_STOP_AT");
    if (!env) return;
    const std::string text = env;
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    const std::string name = text.substr(0, colon);
    const Point point = name == "create"    ? Point::kCreate
                        : name == "write"   ? Point::kWrite
                        : name == "rename"  ? Point::kRename
                        : name == "renamed" ? Point::kRenamed
                                            : Point::kNone;
    const long long nth = std::atoll(text.c_str() + colon + 1);
    if (point == Point::kNone || nth < 1) return;
    S_stop_point = point;
    S_stop_nth = nth;
}

void Reached(Point point) {
    if (point != S_stop_point) return;
    if (S_reached.fetch_add(1) + 1 == S_stop_nth) ::raise(SIGSTOP);
}

std::string Errno(int err) { return std::strerror(err); }

// Whether fsync of a folder is not something its file system does (a
// failure that says nothing about the file).
bool FolderSyncUnsupported(int err) { return err == EINVAL || err == EROFS || err == EBADF; }

}  // namespace

CreationGate::CreationGate() {
    const sigset_t stop = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &stop, &old_mask_);
    S_inside.fetch_add(1);
    if (S_stopping.load()) {
        S_inside.fetch_sub(1);
        for (;;) ::pause();  // the handler ends the process
    }
}

CreationGate::~CreationGate() {
    S_inside.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

void InstallInterruptCleanup() {
    ReadStopPoint();
    S_umask = ::umask(0);
    ::umask(S_umask);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sa.sa_mask = StopSignals();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void ExpectFrames(long long to_write, long long skipped) {
    S_written.store(0);
    S_skipped.store(skipped);
    S_to_write.store(to_write);
}

fs::path WriteTarget(const fs::path &path) {
    fs::path p = path;
    // As many links as the kernel follows (ELOOP past 40).
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) return p;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    throw UsageError("cannot write " + path.string() + ": too many levels of symbolic links");
}

TempOutput::TempOutput(const fs::path &destination)
    : shown_(destination), dest_(WriteTarget(destination)) {
    fs::path dir = dest_.parent_path();
    if (dir.empty()) dir = ".";
    // The name carries this process's id and host, so that a later run can
    // remove it if this one is killed before it can (temp_name.h).
    const std::string stem =
        (dir / TempPrefix(dest_.filename().string(), ::getpid(), ThisHost())).string();
    // Six characters as mkstemp would choose them.
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        std::string candidate = stem;
        for (int i = 0; i < 6; ++i) candidate += kChars[random() % (sizeof kChars - 1)];
        int err = 0;
        {
            CreationGate gate;
            fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666 & ~S_umask);
            err = errno;
            if (fd_ >= 0) {
                slot_ = Register(candidate);
                Reached(Point::kCreate);
            }
        }
        if (fd_ >= 0) {
            temp_ = candidate;
            return;
        }
        if (err != EEXIST || attempt >= 100)
            throw UsageError("cannot write in " + dir.string() + ": " + Errno(err));
    }
}

TempOutput::~TempOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
        ::unlink(temp_.c_str());
        Unregister(slot_);
    }
}

bool TempOutput::WriteAt(const void *data, std::size_t size, long long offset) {
    Reached(Point::kWrite);
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

void TempOutput::Commit(bool frame) {
    auto fail = [&](int err) {
        return UsageError("cannot write " + shown_.string() + ": " + Errno(err));
    };
    // The data reaches the disk before the name does, so that the name never
    // stands for a file a crash could leave short. Errors of delayed writes
    // (a full disk on a file system that allocates late) surface here.
    if (::fsync(fd_) != 0) throw fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw fail(errno);
    {
        CreationGate gate;
        Reached(Point::kRename);
        if (::rename(temp_.c_str(), dest_.c_str()) != 0) throw fail(errno);
        committed_ = true;
        Unregister(slot_);
        if (frame) S_written.fetch_add(1);
    }
    Reached(Point::kRenamed);
    // The rename itself reaches the disk with the folder.
    fs::path dir = dest_.parent_path();
    if (dir.empty()) dir = ".";
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        const bool synced = ::fsync(dir_fd) == 0 || FolderSyncUnsupported(errno);
        const int err = errno;
        ::close(dir_fd);
        if (!synced) throw fail(err);
    }
}

void WriteTextAtomically(const fs::path &destination, const std::string &text) {
    TempOutput tmp(destination);
    if (!tmp.WriteAt(text.data(), text.size(), 0)) {
        const int err = errno;
        throw UsageError("cannot write " + destination.string() + ": " + Errno(err));
    }
    tmp.Commit();
}

}  // namespace cli
