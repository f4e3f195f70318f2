#include "fault_count.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace pfhost::faults {

namespace {

thread_local Account *t_account = nullptr;

void Add(Account *account, long long start) {
    if (account == nullptr || start < 0) return;
    const long long now = ThreadMinorFaults();
    if (now >= start) account->faults.fetch_add(now - start, std::memory_order_relaxed);
}

}  // namespace

long long ThreadMinorFaults() {
#if defined(__linux__)
    // Two system calls per render thread and per pool thread's stint on a job:
    // a few dozen per render, against the thousands of pages it touches.
    struct rusage usage {};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) return static_cast<long long>(usage.ru_minflt);
#endif
    return -1;
}

Account *Current() { return t_account; }

Scope::Scope(Account &account)
    : account_(account), previous_(t_account), start_(ThreadMinorFaults()) {
    t_account = &account_;
    if (start_ < 0) account_.faults.store(-1, std::memory_order_relaxed);
}

Scope::~Scope() {
    t_account = previous_;
    Add(&account_, start_);
}

Stint::Stint(Account *account)
    : account_(account),
      previous_(t_account),
      start_(account != nullptr ? ThreadMinorFaults() : -1) {
    t_account = account_;
}

Stint::~Stint() {
    t_account = previous_;
    Add(account_, start_);
}

}  // namespace pfhost::faults
