// Windows: the property list is the resource "PIPL" 16000, language 1033
// (PiPL_Vocabulary.h), read from the module mapped as a data file so that none
// of its code runs; the module itself is loaded with LoadLibraryW.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <string>

#include "PiPL_Vocabulary.h"
#include "platform.h"

namespace pfhost::platform {
namespace {

std::string LastError(DWORD code) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out;
    if (n != 0 && text != nullptr) {
        // Keep ASCII; system messages are short sentences.
        for (DWORD i = 0; i < n; ++i) {
            const wchar_t c = text[i];
            if (c == L'\r' || c == L'\n') continue;
            out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        }
    }
    if (text != nullptr) LocalFree(text);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out.empty() ? "error " + std::to_string(code)
                       : out + " (error " + std::to_string(code) + ")";
}

// Frees a module handle when the scope ends.
class ModuleHandle {
public:
    explicit ModuleHandle(HMODULE h) : h_(h) {}
    ~ModuleHandle() {
        if (h_ != nullptr) FreeLibrary(h_);
    }
    ModuleHandle(const ModuleHandle &) = delete;
    ModuleHandle &operator=(const ModuleHandle &) = delete;
    HMODULE get() const { return h_; }

private:
    HMODULE h_;
};

class WinLibrary final : public Library {
public:
    explicit WinLibrary(HMODULE handle) : handle_(handle) {}
    ~WinLibrary() override { FreeLibrary(handle_); }
    WinLibrary(const WinLibrary &) = delete;
    WinLibrary &operator=(const WinLibrary &) = delete;
    void *Symbol(const char *name) override {
        const FARPROC proc = GetProcAddress(handle_, name);
        void *out = nullptr;
        static_assert(sizeof out == sizeof proc);
        std::memcpy(&out, &proc, sizeof out);
        return out;
    }

private:
    HMODULE handle_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadPiplBytes(const std::filesystem::path &file,
                                                       std::string *error) {
    // As a data file and image resource: mapped, never initialised or run.
    ModuleHandle module(LoadLibraryExW(file.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (module.get() == nullptr) {
        *error = "cannot read " + file.string() + ": " + LastError(GetLastError());
        return std::nullopt;
    }
    HRSRC res = FindResourceExA(module.get(), pipl::kWindowsResourceType,
                                MAKEINTRESOURCEA(pipl::kResourceId), pipl::kResourceLanguage);
    if (res == nullptr) {
        // Another language will do; ours is only what we write.
        res = FindResourceA(module.get(), MAKEINTRESOURCEA(pipl::kResourceId),
                            pipl::kWindowsResourceType);
    }
    if (res == nullptr) {
        *error = std::string("no ") + pipl::kWindowsResourceType + " resource " +
                 std::to_string(pipl::kResourceId) + " in " + file.string();
        return std::nullopt;
    }
    const DWORD size = SizeofResource(module.get(), res);
    HGLOBAL loaded = LoadResource(module.get(), res);
    const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        *error =
            "cannot load the PIPL resource of " + file.string() + ": " + LastError(GetLastError());
        return std::nullopt;
    }
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

const char *ModuleExtension() { return ".aex"; }

std::unique_ptr<Library> OpenLibrary(const std::filesystem::path &file, std::string *error) {
    if (!file.is_absolute()) {
        *error = "module path is not absolute: " + file.string();
        return nullptr;
    }
    // No error dialog boxes: a host reports failures itself.
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE handle = LoadLibraryW(file.c_str());
    const DWORD code = GetLastError();
    SetErrorMode(old_mode);
    if (handle == nullptr) {
        *error = "cannot load " + file.string() + ": " + LastError(code);
        return nullptr;
    }
    return std::make_unique<WinLibrary>(handle);
}

// No such setting for the Windows heap: large blocks come and go with each
// frame there.
void KeepFreedFrameBuffers() {}

void AdviseHugePages(void * /*data*/, std::size_t /*size*/) {}

void AdviseHugePagesAfresh(void * /*data*/, std::size_t /*size*/) {}

void DropPages(void * /*data*/, std::size_t /*size*/) {}

void FaultIn(void *data, std::size_t size) { WriteEachPage(data, size); }

unsigned AffinityCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return 0;
    }
    unsigned count = 0;
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count;
}

}  // namespace pfhost::platform
