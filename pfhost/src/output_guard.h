// A render output whose clear or copy the host has left for later, kept
// inaccessible until then: a module that touches its pages itself first
// faults, the fault carries the pending work out, and the module goes on
// finding what the host promised (zero, or the copy). The host claims the work
// back when it gets to it (the iterate that carries out the copy band by band).
// The same guards keep an output whose rows the caller's work has finished
// (finish_rows.h) from being seen so.
#ifndef PFHOST_SRC_OUTPUT_GUARD_H
#define PFHOST_SRC_OUTPUT_GUARD_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "host_impl.h"

namespace pfhost::guard {

// What the fault carries out: fill or run when set, else the copy when
// active, else the clear. fill and run are called in the fault handler: they
// may not allocate or lock.
struct Work {
    PendingCopy copy;
    std::span<std::uint8_t> clear;
    // Works on the guarded bytes in place, once their pages are open.
    void (*run)(void *arg) = nullptr;
    // Writes all of the guarded bytes anew at `into`: where the system can
    // (Linux), into fresh pages that then take the guarded ones' place, so
    // that another thread touching them meanwhile waits for the whole
    // instead of finding them half written; elsewhere into the guarded pages
    // themselves, once open.
    void (*fill)(void *arg, void *into) = nullptr;
    void *arg = nullptr;
};

// Whether pages can be guarded in this process (a fault handler of ours is in
// place, or can be put in place). Puts it in place on first call.
bool Available();

// Whether `capacity` bytes from `data` can be guarded whole: page-aligned, and
// its own up to the end of its last page.
bool Guardable(const void *data, std::size_t bytes, std::size_t capacity);

// Makes [data, data + bytes rounded up to pages) inaccessible with `work`
// pending on it. With a fill, the bytes there now are not kept: they may read
// as zero when the guard is claimed without its work done. Returns the guard's id, or -1 when none
// can be had (nothing is changed then, and the caller does the work now).
int Arm(void *data, std::size_t bytes, const Work &work);

// The guard's work is the caller's from now: true when the caller must carry
// it out (the pages are accessible again), false when a fault already did.
// Either way the guard is released. Never blocks for long.
bool Claim(int id);

// Replaces the pending work of a guard still armed, without opening its pages;
// false (the guard released) when a fault carried the old work out first.
bool Retarget(int id, const Work &work);

}  // namespace pfhost::guard

#endif
