/*
 * Asks the operating system about memory, each function with a fallback for systems that cannot
 * answer.
 */
#include "run/process_memory.h"

#include <algorithm>

#if defined(__unix__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace cli {

std::size_t DefaultFrameBudget() {
    constexpr std::size_t kLimit = std::size_t{1} << 30;
#if defined(__unix__) && defined(_SC_PHYS_PAGES)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    // Tested before the casts because sysconf reports failure as -1. With 4096-byte pages, 524,288
    // pages give 131,072 * 4096 = 512 MiB, while four times as many would give 2 GiB and are
    // capped.
    if (pages > 0 && page > 0)
        return std::min(kLimit,
                        static_cast<std::size_t>(pages) / 4 * static_cast<std::size_t>(page));
#endif
    return kLimit;
}

std::size_t PeakResidentBytes() {
#if defined(__unix__)
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > 0)
        return static_cast<std::size_t>(usage.ru_maxrss) * 1024;  // KiB on Linux
#endif
    return 0;
}

long long MinorFaults() {
#if defined(__unix__)
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<long long>(usage.ru_minflt);
#endif
    // Zero is a valid count, so unknown needs a negative value.
    return -1;
}

}  // namespace cli
