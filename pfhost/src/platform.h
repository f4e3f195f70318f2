// What differs between platforms: reading a module's property-list bytes
// from its file, and loading a module. One implementation per platform
// (platform_posix.cpp; a Windows file provides the same functions).
#ifndef PFHOST_SRC_PLATFORM_H
#define PFHOST_SRC_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pfhost::platform {

// The Windows-form property list bytes of a module file, read without
// loading it. On failure nullopt and *error says why.
std::optional<std::vector<std::uint8_t>> ReadPiplBytes(const std::filesystem::path &file,
                                                       std::string *error);

// ".so", ".aex".
const char *ModuleExtension();

class Library {
public:
    virtual ~Library() = default;
    // The exported symbol, or null.
    virtual void *Symbol(const char *name) = 0;
};

// Loads the module at an absolute path (never searched for). On failure null
// and *error says why.
std::unique_ptr<Library> OpenLibrary(const std::filesystem::path &file, std::string *error);

// Asks the C library to keep freed frame-sized buffers for reuse instead of
// handing them back to the system: every render makes a new output world, and
// fresh pages cost a fault each on first touch (about as much as the render
// of a 16-bit frame itself). Process-wide; called once, by the first Host made
// with HostOptions::keep_freed_frame_buffers.
void KeepFreedFrameBuffers();

// Tells the system that a frame-sized buffer may be backed by huge pages, so
// that its first touch costs one fault per 2 MiB instead of one per 4 KiB.
// Advice only: the bytes and their use stay the same; a no-op where there is
// no such thing.
void AdviseHugePages(void *data, std::size_t size);

// AdviseHugePages for a buffer whose bytes are not needed: the pages it holds
// already (ordinary ones, as a block the heap hands out again may have from
// its last use) are given back first, since advice does not change pages
// already there, and so its next touch maps huge ones.
void AdviseHugePagesAfresh(void *data, std::size_t size);

// Faults in every page of a buffer whose contents do not matter yet (they may
// be overwritten), so that whoever writes it next takes no fault: one call
// where the system populates a range at once, else a byte written per page.
void FaultIn(void *data, std::size_t size);

// Gives the pages behind whole pages of a buffer whose bytes are not needed
// back to the system: they read as zero afterwards (Linux), or as they were
// (a no-op elsewhere). Then protecting the buffer, which rewrites an entry per
// mapped page and stops every thread to flush them, has next to nothing to do.
// `data` is page-aligned and `size` whole pages of the caller's own.
void DropPages(void *data, std::size_t size);

// FaultIn's way where the system has no call for it: a zero written to one
// byte of every 4 KiB of the buffer and to its last byte.
inline void WriteEachPage(void *data, std::size_t size) {
    auto *bytes = static_cast<volatile unsigned char *>(data);
    for (std::size_t i = 0; i < size; i += 4096) bytes[i] = 0;
    if (size > 0) bytes[size - 1] = 0;
}

// Processors in the process's affinity mask; 0 when it cannot be read.
unsigned AffinityCores();

}  // namespace pfhost::platform

#endif
