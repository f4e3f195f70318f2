#include "output_guard.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "deferred_copy.h"
#include "platform.h"

// Where an access to an inaccessible page can be caught and resumed: on
// Linux it raises SIGSEGV, on macOS SIGBUS (SIGSEGV too, for some accesses),
// on Windows an access violation that a vectored handler sees first.
#if defined(__linux__) || defined(__APPLE__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <csignal>
#define PFHOST_GUARD_PAGES 1
#define PFHOST_GUARD_SIGNALS 1
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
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
bool g_installed = false;

#if defined(PFHOST_GUARD_SIGNALS)
constexpr int kSignals[] = {
    SIGSEGV,
#if defined(__APPLE__)
    SIGBUS,
#endif
};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]]{};

std::size_t PageSize() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

bool Protect(void *start, std::size_t length, bool open) {
    return mprotect(start, length, open ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

void GiveWay() { sched_yield(); }
#else
std::size_t PageSize() {
    static const std::size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return page;
}

bool Protect(void *start, std::size_t length, bool open) {
    DWORD before = 0;
    return VirtualProtect(start, length, open ? PAGE_READWRITE : PAGE_NOACCESS, &before) != 0;
}

void GiveWay() { SwitchToThread(); }
#endif

std::size_t RoundUp(std::size_t bytes) {
    const std::size_t page = PageSize();
    return (bytes + page - 1) / page * page;
}

void Open(const Slot &slot) {
    (void)Protect(slot.start.load(std::memory_order_relaxed),
                  slot.length.load(std::memory_order_relaxed), true);
}

void DoWork(const Slot &slot) {
    const Work &work = slot.work;
    if (work.fill != nullptr) {
        work.fill(work.arg, slot.start.load(std::memory_order_relaxed));
    } else if (work.run != nullptr) {
        work.run(work.arg);
    } else if (work.copy.active) {
        CopyPendingRows(work.copy, 0, work.copy.dst.height);
    } else if (!work.clear.empty()) {
        std::memset(work.clear.data(), 0, work.clear.size());
    }
}

// A fill written into fresh pages that then replace the guarded ones at
// once: false where that cannot be done (the caller opens them and fills in
// place). mmap and mremap may be called in a signal handler.
bool FillBehindShutPages(const Slot &slot) {
#if defined(__linux__)
    const Work &work = slot.work;
    if (work.fill == nullptr) return false;
    void *start = slot.start.load(std::memory_order_relaxed);
    const std::size_t length = slot.length.load(std::memory_order_relaxed);
    void *fresh = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) return false;
    work.fill(work.arg, fresh);
    if (mremap(fresh, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, start) == MAP_FAILED) {
        munmap(fresh, length);
        return false;
    }
    return true;
#else
    (void)slot;
    return false;
#endif
}

// Waits out a guard another thread is taking; returns the state it left.
int WaitWhileBusy(Slot &slot) {
    int state = slot.state.load(std::memory_order_acquire);
    while (state == kBusy) {
        GiveWay();
        state = slot.state.load(std::memory_order_acquire);
    }
    return state;
}

// What a fault at an address was to the guards.
enum class Outcome {
    kNotOurs,  // outside every guard: for whoever handled such faults before
    kDone,     // its guard's work is carried out and its pages open: go on
};

// A fault on a guarded page: the pending work first, then the access again.
// Called in a signal handler: nothing here may allocate or take a lock.
Outcome OnGuardFault(std::uintptr_t address) {
    // A fault that raced with whoever opened its pages meanwhile (another
    // thread's fault, or the host claiming the guard) is retried once.
#if defined(PFHOST_GUARD_SIGNALS)
    // Initial exec: the variable's first use, in a signal handler, must not
    // allocate.
    static thread_local std::uintptr_t retried __attribute__((tls_model("initial-exec"))) = 0;
#else
    static thread_local std::uintptr_t retried = 0;
#endif
    for (Slot &slot : g_slots) {
        int state = slot.state.load(std::memory_order_acquire);
        while (state == kSetting) {  // being armed: its range is not settled yet
            GiveWay();
            state = slot.state.load(std::memory_order_acquire);
        }
        const auto begin =
            reinterpret_cast<std::uintptr_t>(slot.start.load(std::memory_order_relaxed));
        if (address < begin || address - begin >= slot.length.load(std::memory_order_relaxed))
            continue;
        if (state == kFinished || state == kFree) {
            if (retried != address) {
                retried = address;
                return Outcome::kDone;
            }
            continue;
        }
        for (;;) {
            if (state == kArmed &&
                slot.state.compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) {
                if (!FillBehindShutPages(slot)) {
                    Open(slot);
                    DoWork(slot);
                }
                slot.state.store(kFinished, std::memory_order_release);
                return Outcome::kDone;
            }
            state = WaitWhileBusy(slot);
            if (state != kArmed) return Outcome::kDone;  // done, or claimed and opened
        }
    }
    retried = 0;
    return Outcome::kNotOurs;
}

#if defined(PFHOST_GUARD_SIGNALS)
// Faults elsewhere go to the handler that was there before ours.
void OnFault(int sig, siginfo_t *info, void *context) {
    if (OnGuardFault(reinterpret_cast<std::uintptr_t>(info->si_addr)) == Outcome::kDone) return;
    const struct sigaction *previous = nullptr;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
        if (kSignals[i] == sig) previous = &g_previous[i];
    if (previous != nullptr && (previous->sa_flags & SA_SIGINFO) != 0 &&
        previous->sa_sigaction != nullptr) {
        previous->sa_sigaction(sig, info, context);
        return;
    }
    if (previous != nullptr && previous->sa_handler != SIG_DFL && previous->sa_handler != SIG_IGN) {
        previous->sa_handler(sig);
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
    bool all = true;
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) return;
        // A runtime that keeps the fault to itself (a sanitizer may) leaves
        // its own handler in place: then nothing is guarded.
        struct sigaction now {};
        all = all && sigaction(kSignals[i], nullptr, &now) == 0 &&
              (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnFault;
    }
    g_installed = all;
}
#else
// Called first for every exception of the process: access violations in a
// guard are ours, everything else goes on to the handlers after us.
LONG CALLBACK OnException(EXCEPTION_POINTERS *pointers) {
    const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // [0] is read, write or execute; [1] the address.
    const auto address = static_cast<std::uintptr_t>(record->ExceptionInformation[1]);
    return OnGuardFault(address) == Outcome::kDone ? EXCEPTION_CONTINUE_EXECUTION
                                                   : EXCEPTION_CONTINUE_SEARCH;
}

void Install() { g_installed = AddVectoredExceptionHandler(1, OnException) != nullptr; }
#endif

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
        // What a fill is to write anew has no use: its pages go back first,
        // so that neither this nor the opening rewrites an entry for each.
        if (work.fill != nullptr) platform::DropPages(data, RoundUp(bytes));
        if (!Protect(data, RoundUp(bytes), false)) {
            slot.state.store(kFree, std::memory_order_release);
            return -1;
        }
        slot.state.store(kArmed, std::memory_order_release);
        return id;
    }
    return -1;
}

namespace {

// Takes a guard back from the fault handler: while it is still armed, runs
// `taken` on it (the handler waits meanwhile), leaves it in state `then` and
// returns true; when a fault already carried its work out, releases it and
// returns false.
template <typename Taken>
bool TakeArmed(Slot &slot, Taken taken, State then) {
    for (;;) {
        int state = slot.state.load(std::memory_order_acquire);
        if (state == kBusy) {
            WaitWhileBusy(slot);
        } else if (state == kArmed) {
            if (slot.state.compare_exchange_strong(state, kBusy, std::memory_order_acq_rel)) {
                taken();
                slot.state.store(then, std::memory_order_release);
                return true;
            }
        } else {
            // Finished: a fault did the work and opened the pages.
            slot.state.store(kFree, std::memory_order_release);
            return false;
        }
    }
}

}  // namespace

bool Claim(int id) {
    Slot &slot = g_slots[id];
    return TakeArmed(
        slot, [&] { Open(slot); }, kFree);
}

bool Retarget(int id, const Work &work) {
    Slot &slot = g_slots[id];
    return TakeArmed(
        slot, [&] { slot.work = work; }, kArmed);
}

#else

bool Available() { return false; }
bool Guardable(const void *, std::size_t, std::size_t) { return false; }
int Arm(void *, std::size_t, const Work &) { return -1; }
bool Claim(int) { return true; }
bool Retarget(int, const Work &) { return false; }

#endif

}  // namespace pfhost::guard
