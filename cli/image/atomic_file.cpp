#include "image/atomic_file.h"

#include "errors.h"
#include "image/temp_name.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include <fcntl.h>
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

extern "C" void OnInterrupt(int sig) {
    for (auto &slot : S_slots)
        if (slot.state.load(std::memory_order_acquire) == 2) ::unlink(slot.path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

void InstallInterruptCleanup() {
    S_umask = ::umask(0);
    ::umask(S_umask);
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

TempOutput::TempOutput(const fs::path &destination) : dest_(destination) {
    fs::path dir = destination.parent_path();
    if (dir.empty()) dir = ".";
    // The name carries this process's id and host, so that a later run can
    // remove it if this one is killed before it can (temp_name.h).
    const std::string stem =
        (dir / TempPrefix(destination.filename().string(), ::getpid(), ThisHost())).string();
    // The name is registered before the file exists: a signal delivered as the
    // file is created (signals arrive as a system call returns) then still
    // finds it and removes it. Six characters as mkstemp would choose them.
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0;; ++attempt) {
        std::string candidate = stem;
        for (int i = 0; i < 6; ++i) candidate += kChars[random() % (sizeof kChars - 1)];
        slot_ = Register(candidate);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666 & ~S_umask);
        if (fd >= 0) {
            ::close(fd);
            temp_ = candidate;
            return;
        }
        const int err = errno;
        Unregister(slot_);
        slot_ = -1;
        if (err != EEXIST || attempt >= 100)
            throw UsageError("cannot write in " + dir.string() + ": " + std::strerror(err));
    }
}

TempOutput::~TempOutput() {
    if (!committed_) {
        ::unlink(temp_.c_str());
        Unregister(slot_);
    }
}

void TempOutput::Commit() {
    if (::rename(temp_.c_str(), dest_.c_str()) != 0) {
        std::string why = Errno();
        throw UsageError("cannot write " + dest_.string() + ": " + why);
    }
    committed_ = true;
    Unregister(slot_);
}

void WriteTextAtomically(const fs::path &destination, const std::string &text) {
    TempOutput tmp(destination);
    {
        std::ofstream out(tmp.path(), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw UsageError("cannot write " + destination.string());
    }
    tmp.Commit();
}

}  // namespace cli
