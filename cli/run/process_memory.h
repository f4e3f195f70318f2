// The process's memory as the frame runner sizes its work by it: the budget
// of the frames in flight, the peak resident memory, the minor page faults.
#ifndef PFHOST_CLI_PROCESS_MEMORY_H
#define PFHOST_CLI_PROCESS_MEMORY_H

#include <cstddef>

namespace cli {

// The memory budget of a run's frames in flight: a quarter of the machine's
// memory, at most 1 GiB; 1 GiB when the machine does not say.
std::size_t DefaultFrameBudget();

// The process's peak resident memory so far, in bytes; 0 where unknown. The
// growth of it over a sequence's first frame (which runs alone) is what a
// frame really holds, the image library's own buffers included.
std::size_t PeakResidentBytes();

// Minor page faults of the whole process so far (a fresh page's first touch
// is one); -1 where the system does not count them.
long long MinorFaults();

}  // namespace cli

#endif
