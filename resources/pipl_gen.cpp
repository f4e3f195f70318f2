// Build-time generator of the property list in each resource form.
//   pipl_gen [--win-bin FILE] [--elf-cpp FILE] [--mac-rsrc FILE]
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "MacResourceFile.h"
#include "PiPL.h"

namespace {

// Opening, writing and closing are checked together: a failed open sets the stream's error state,
// and closing first flushes the buffer, so a full disk shows up too. An existing file is truncated
// before the write.
bool WriteFile(const std::string &path, const void *data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::fprintf(stderr, "pipl_gen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: pipl_gen [--win-bin FILE] [--elf-cpp FILE] [--mac-rsrc FILE]\n");
    return 2;
}

}  // namespace

// Exits with 0 on success, 1 when encoding or writing fails and 2 for bad usage. Options are
// handled in order, so files written before a later failure stay on disk.
int main(int argc, char **argv) {
    try {
        const std::vector<std::uint8_t> win = pipl::EncodeWindows(pipl::SolvaneWindowsProperties());
        // Options come in pairs after the program name, so a valid argc is odd and at least 3.
        if (argc < 3 || argc % 2 == 0) {
            return Usage();
        }
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string opt = argv[i];
            const std::string path = argv[i + 1];
            bool ok = false;
            if (opt == "--win-bin") {
                ok = WriteFile(path, win.data(), win.size());
            } else if (opt == "--elf-cpp") {
                // Uses the same bytes as the Windows form, so the two cannot differ.
                const std::string src = pipl::ElfEmbedSource(win);
                ok = WriteFile(path, src.data(), src.size());
            } else if (opt == "--mac-rsrc") {
                const std::vector<std::uint8_t> mac = pipl::SolvaneMacResourceFile();
                ok = WriteFile(path, mac.data(), mac.size());
            } else {
                return Usage();
            }
            if (!ok) {
                return 1;
            }
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "pipl_gen: %s\n", e.what());
        return 1;
    }
}
