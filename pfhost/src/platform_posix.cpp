// POSIX / ELF: the property list lives in the section ".pipl".
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <pfhost/pipl.h>

#include "platform.h"

namespace pfhost::platform {

std::optional<std::vector<std::uint8_t>> ReadPiplBytes(const std::filesystem::path &file,
                                                       std::string *error) {
    return ReadElfSection(file, ".pipl", error);
}

const char *ModuleExtension() { return ".so"; }

namespace {

class PosixLibrary final : public Library {
public:
    explicit PosixLibrary(void *handle) : handle_(handle) {}
    ~PosixLibrary() override { dlclose(handle_); }
    PosixLibrary(const PosixLibrary &) = delete;
    PosixLibrary &operator=(const PosixLibrary &) = delete;
    void *Symbol(const char *name) override { return dlsym(handle_, name); }

private:
    void *handle_;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path &file, std::string *error) {
    if (!file.is_absolute()) {
        *error = "module path is not absolute: " + file.string();
        return nullptr;
    }
    dlerror();
    void *handle = dlopen(file.c_str(), RTLD_LOCAL | RTLD_NOW);
    if (handle == nullptr) {
        const char *why = dlerror();
        *error = std::string("cannot load ") + file.string() + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    return std::make_unique<PosixLibrary>(handle);
}

void KeepFreedFrameBuffers() {
#if defined(__GLIBC__)
    // Above the mmap threshold glibc maps each block afresh and unmaps it when
    // freed; a fixed threshold and trim limit of 1 GiB keep 4K frames (and
    // the memory behind them) in the heap from one render to the next.
    constexpr int kLimit = 1 << 30;
    mallopt(M_MMAP_THRESHOLD, kLimit);
    mallopt(M_TRIM_THRESHOLD, kLimit);
#endif
}

namespace {

// The whole huge pages inside a buffer: [first, last), empty when none.
struct HugeRange {
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;
};

HugeRange HugePagesIn(void *data, std::size_t size) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    return HugeRange{(begin + kHugePage - 1) & ~(kHugePage - 1), (begin + size) & ~(kHugePage - 1)};
}

}  // namespace

void AdviseHugePages(void *data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const HugeRange range = HugePagesIn(data, size);
    if (range.last > range.first) {
        // Failure leaves ordinary pages, which is only slower. The address is
        // one of the buffer's, rounded to a page.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        (void)madvise(reinterpret_cast<void *>(range.first), range.last - range.first,
                      MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

void AdviseHugePagesAfresh(void *data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const HugeRange range = HugePagesIn(data, size);
    if (range.last > range.first) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        DropPages(reinterpret_cast<void *>(range.first), range.last - range.first);
    }
#endif
    AdviseHugePages(data, size);
}

void DropPages(void *data, std::size_t size) {
#if defined(__linux__)
    // Private anonymous memory (the heap's, or a mapping of its own):
    // MADV_DONTNEED unmaps it, and the next touch maps a zero page. Failure
    // keeps the pages, which is only slower.
    if (size != 0) (void)madvise(data, size, MADV_DONTNEED);
#else
    (void)data;
    (void)size;
#endif
}

void FaultIn(void *data, std::size_t size) {
#if defined(__linux__)
    // MADV_POPULATE_WRITE (Linux 5.14) maps the pages writable without a trap
    // per page; older kernels refuse it, and then each page is written.
#ifndef MADV_POPULATE_WRITE
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    const long page = sysconf(_SC_PAGESIZE);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (page > 0 && begin % static_cast<std::uintptr_t>(page) == 0 &&
        madvise(data, size, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    WriteEachPage(data, size);
}

unsigned AffinityCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return 0;
}

}  // namespace pfhost::platform
