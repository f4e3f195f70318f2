// The ELF section reader on any file contents: it names what is wrong or
// returns bytes that are a stretch of the file, and the property list found in
// a section goes through the parser.
#include <pfhost/pipl.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "fuzz_elf: %s\n", what);
    std::abort();
}

// One in-memory file for the whole run, rewritten for every input.
int File() {
    static const int fd = memfd_create("fuzz_elf", 0);
    if (fd < 0) Fail("memfd_create failed");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const int fd = File();
    if (ftruncate(fd, 0) != 0) Fail("ftruncate failed");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) Fail("pwrite failed");
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    for (const char *section : {".pipl", ".shstrtab", ""}) {
        std::string error;
        const auto bytes = pfhost::ReadElfSection(path, section, &error);
        if (!bytes) {
            if (error.empty()) Fail("rejected without a reason");
            continue;
        }
        if (bytes->size() > size) Fail("section larger than the file");
        if (!bytes->empty() &&
            std::search(data, data + size, bytes->begin(), bytes->end()) == data + size) {
            Fail("section bytes are not part of the file");
        }
        const pfhost::PiplParseResult r = pfhost::ParsePipl(*bytes);
        if (!r.ok() && r.error.empty()) Fail("property list rejected without a reason");
    }
    return 0;
}
