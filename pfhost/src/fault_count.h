// Minor page faults of one render, counted on the threads that work for it:
// the thread that sends the render command, and every pool thread for the
// time it runs slices of that render's jobs. Other renders in flight on the
// same pool, and readers and writers of other frames, do not show in it.
#ifndef PFHOST_SRC_FAULT_COUNT_H
#define PFHOST_SRC_FAULT_COUNT_H

#include <atomic>

namespace pfhost::faults {

// This thread's minor faults so far, or -1 where the system keeps no count
// per thread.
long long ThreadMinorFaults();

// What the threads working for one render add their faults to.
struct Account {
    std::atomic<long long> faults{0};
};

// The account this thread is working for, or null.
Account *Current();

// While it lives, the calling thread works for `account` (jobs it hands to
// the pool carry it along), and its own faults go to it when it ends.
class Scope {
public:
    explicit Scope(Account &account);
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    Account &account_;
    Account *previous_;
    long long start_;
};

// A pool thread's stint on one slice of a job of `account` (null: counted
// for nobody); it ends before the slice counts as done, while the account is
// still there.
// Nested jobs it runs as their caller are inside the stint already.
class Stint {
public:
    explicit Stint(Account *account);
    ~Stint();
    Stint(const Stint &) = delete;
    Stint &operator=(const Stint &) = delete;

private:
    Account *account_;
    Account *previous_;
    long long start_;
};

}  // namespace pfhost::faults

#endif
