// Drives Solvane.aex the way the vendor's host does on Windows, through
// pfhost: the property list is read first from the file mapped as data (no
// module code runs), then the module is loaded and the entry point named there
// is resolved. Runs the shared scenario and writes its results.
//
//   wintest MODULE.aex RESULTS-FILE
//
// Exit status 0 when the results were written (whether they match is for the
// comparison to say), 1 when the module could not be read, 2 on bad usage.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <pfhost/pipl.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "scenario.h"

namespace {

// The resource exactly as stored, read the way the host reads it.
bool ReadResource(const wchar_t *file, scenario::Bytes *out) {
    HMODULE module =
        LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        std::fprintf(stderr, "wintest: LoadLibraryExW failed, error %lu\n", GetLastError());
        return false;
    }
    bool ok = false;
    HRSRC res = FindResourceExW(module, L"PIPL", MAKEINTRESOURCEW(16000),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    HGLOBAL loaded = res != nullptr ? LoadResource(module, res) : nullptr;
    const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data != nullptr) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        out->assign(bytes, bytes + SizeofResource(module, res));
        ok = true;
    } else {
        std::fprintf(stderr, "wintest: no PIPL resource 16000 in language 1033\n");
    }
    FreeLibrary(module);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wintest MODULE.aex RESULTS-FILE\n");
        return 2;
    }
    try {
        const std::filesystem::path module_path = std::filesystem::absolute(argv[1]);
        scenario::Bytes resource;
        if (!ReadResource(module_path.c_str(), &resource)) return 1;

        std::string error;
        const std::optional<pfhost::ModuleInfo> info = pfhost::ReadModuleInfo(module_path, &error);
        if (!info) {
            std::fprintf(stderr, "wintest: %s\n", error.c_str());
            return 1;
        }
        const scenario::Results results = scenario::Run(*info, resource);
        const scenario::Bytes bytes = results.Serialize();
        std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "wintest: cannot write the results file\n");
            return 1;
        }
        std::fputs(results.HashList().c_str(), stdout);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "wintest: %s\n", e.what());
        return 1;
    }
}
