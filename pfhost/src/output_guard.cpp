#include "output_guard.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "deferred_copy.h"

// Linux only for now: there an access to a PROT_NONE page raises SIGSEGV;
// macOS raises SIGBUS, which the handler would have to take as well.
#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <csignal>
#define PFHOST_GUARD_PAGES 1
#endif

namespace pfhost::guard {

#if defined(PFHOST_GUARD_PAGES)

namespace {

enum State : int {
    kFree,
    kSetting,   // being armed by the host: not yet for the handler
    kArmed,     // inaccessible, work pending
    kBusy,      // someone (a fault or the host) is taking the work
    kFinished,  // a fault carried the work out; the host has not seen it yet
};

// Renders that can have a guard at once; beyond them the work is done now.
constexpr int kSlots = 64;

struct Slot {
    std::atomic<int> state{kFree};
    // Read by the handler while another thread may arm the slot.
    std::atomic<std::uint8_t *> start{nullptr};
    std::atomic<std::size_t> length{0};
    Work work;
};

Slot g_slots[kSlots];
struct sigaction g_previous {};
bool g_installed = false;

std::size_t PageSize() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t RoundUp(std::size_t bytes) {
    const std::size_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

void Open(const Slot &slot) {
    (void)mprotect(slot.start.load(std::memory_order_relaxed),
                   slot.length.load(std::memory_order_relaxed), PROT_READ | PROT_WRITE);
}

void DoWork(const Work &work) {
    if (work.copy.active) {
        CopyPendingRows(work.copy, 0, work.copy.dst.height);
    } else if (!work.clear.empty()) {
        std::memset(work.clear.data(), 0, work.clear.size());
    }
}

// Waits out a guard another thread is taking; returns the state it left.
int WaitWhileBusy(Slot &slot) {
    int state = slot.state.load(std::memory_order_acquire);
    while (state == kBusy) {
        sched_yield();
        state = slot.state.load(std::memory_order_acquire);
    }
    return state;
}

// A fault on a guarded page: the pending work first, then the access again.
// Anything else goes to the handler that was there before ours.
void OnFault(int sig, siginfo_t *info, void *context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // A fault that raced with whoever opened its pages meanwhile (another
    // thread's fault, or the host claiming the guard) is retried once. Initial
    // exec: the variable's first use, here, must not allocate.
    static thread_local std::uintptr_t retried __attribute__((tls_model("initial-exec"))) = 0;
    for (Slot &slot : g_slots) {
        int state = slot.state.load(std::memory_order_acquire);
        while (state == kSetting) {  // being armed: its range is not settled yet
            sched_yield();
            state = slot.state.load(std::memory_order_acquire);
        }
        const auto begin =
            reinterpret_cast<std::uintptr_t>(slot.start.load(std::memory_order_relaxed));
        if (address < begin || address - begin >= slot.length.load(std::memory_order_relaxed))
            continue;
        if (state == kFinished || state == kFree) {
            if (retried != address) {
                retried = address;
                return;
            }
            continue;
        }
        for (;;) {
            if (state == kArmed &&
                slot.state.compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) {
                Open(slot);
                DoWork(slot.work);
                slot.state.store(kFinished, std::memory_order_release);
                return;
            }
            state = WaitWhileBusy(slot);
            if (state != kArmed) return;  // done, or claimed and opened
        }
    }
    retried = 0;
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // The default: put it back, and the access faults again, as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &g_previous) != 0) return;
    // A runtime that keeps the fault to itself (a sanitizer may) leaves its
    // own handler in place: then nothing is guarded.
    struct sigaction now {};
    g_installed = sigaction(SIGSEGV, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
                  now.sa_sigaction == OnFault;
}

}  // namespace

bool Available() {
    static std::once_flag once;
    std::call_once(once, Install);
    return g_installed;
}

bool Guardable(const void *data, std::size_t bytes, std::size_t capacity) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    return bytes != 0 && begin % PageSize() == 0 && capacity >= RoundUp(bytes);
}

int Arm(void *data, std::size_t bytes, const Work &work) {
    if (!Available()) return -1;
    for (int id = 0; id < kSlots; ++id) {
        Slot &slot = g_slots[id];
        int free = kFree;
        if (!slot.state.compare_exchange_strong(free, kSetting, std::memory_order_acq_rel)) {
            continue;
        }
        slot.start.store(static_cast<std::uint8_t *>(data), std::memory_order_relaxed);
        slot.length.store(RoundUp(bytes), std::memory_order_relaxed);
        slot.work = work;
        if (mprotect(data, RoundUp(bytes), PROT_NONE) != 0) {
            slot.state.store(kFree, std::memory_order_release);
            return -1;
        }
        slot.state.store(kArmed, std::memory_order_release);
        return id;
    }
    return -1;
}

bool Claim(int id) {
    Slot &slot = g_slots[id];
    for (;;) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == kBusy) {
            WaitWhileBusy(slot);
        } else if (state == kArmed) {
            if (slot.state.compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) {
                Open(slot);
                slot.state.store(kFree, std::memory_order_release);
                return true;
            }
        } else {
            // Finished: a fault did the work and opened the pages.
            slot.state.store(kFree, std::memory_order_release);
            return false;
        }
    }
}

bool Retarget(int id, const Work &work) {
    Slot &slot = g_slots[id];
    for (;;) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == kBusy) {
            WaitWhileBusy(slot);
        } else if (state == kArmed) {
            if (slot.state.compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) {
                slot.work = work;
                slot.state.store(kArmed, std::memory_order_release);
                return true;
            }
        } else {
            slot.state.store(kFree, std::memory_order_release);
            return false;
        }
    }
}

#else

bool Available() { return false; }
bool Guardable(const void *, std::size_t, std::size_t) { return false; }
int Arm(void *, std::size_t, const Work &) { return -1; }
bool Claim(int) { return true; }
bool Retarget(int, const Work &) { return false; }

#endif

}  // namespace pfhost::guard
