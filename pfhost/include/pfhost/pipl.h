// Property lists (PiPL) and module discovery.
//
// A module's property list is read from the file without loading the module:
// on Linux from the ELF section ".pipl" (which holds the Windows form of the
// list), on Windows from the "PIPL" resource. The Windows form is:
//
//   u16 1, u32 list version 0, u32 property count, then per property:
//   u32 vendor, u32 key, u32 id, u32 length, `length` data bytes, zero bytes
//   up to the next multiple of four.
//
// All numbers little-endian; four-character codes are stored as 32-bit
// numbers whose most significant byte is the first character.
#ifndef PFHOST_PIPL_H
#define PFHOST_PIPL_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PiPL_Vocabulary.h"

namespace pfhost {

// "eFKT" -> 0x6546'4B54 (the vocabulary of property lists is PiPL_Vocabulary.h).
using pipl::FourCC;

// The four characters of a code, first character first; bytes outside
// printable ASCII are written as \xNN.
std::string FourCCString(std::uint32_t code);

struct PiplProperty {
    std::uint32_t vendor = 0;  // normally pipl::kVendor ("8BIM")
    std::uint32_t key = 0;
    std::uint32_t id = 0;
    std::vector<std::uint8_t> data;  // exactly `length` bytes, padding excluded
};

// What the host needs from a property list, plus every property in order.
struct Pipl {
    std::uint32_t kind = 0;                // "kind": FourCC("eFKT") for an effect
    std::string name;                      // "name"
    std::string category;                  // "catg" (empty when absent)
    std::string match_name;                // "eMNA"
    std::string entry_point;               // "wx86" (or "8664" when wx86 is absent)
    std::uint32_t version = 0;             // "eVER", packed version
    std::uint32_t out_flags = 0;           // "eGLO"
    std::uint32_t out_flags2 = 0;          // "eGL2"
    std::vector<PiplProperty> properties;  // all of them, in file order

    // The first property with vendor "8BIM" and this key, or null.
    const PiplProperty *Find(std::uint32_t key) const;
};

struct PiplParseResult {
    std::optional<Pipl> pipl;  // set on success
    std::string error;         // set on failure, e.g. "property 4 length 900 runs past the
                               // end of the list (290 bytes)"
    bool ok() const { return pipl.has_value(); }
};

// Parses the Windows form of a property list. Rejects a list that is short,
// malformed, not an effect (kind other than "eFKT"), or lacks the name, the
// match name, the entry point, the version or either flags word. Properties
// are numbered from 1 in messages. Bytes after the last property are ignored
// (sections may be padded).
PiplParseResult ParsePipl(std::span<const std::uint8_t> bytes);

// Reads the bytes of the ELF64 little-endian section named `wanted` of a file
// without loading it. On failure returns nullopt and sets *error (e.g. "no .pipl
// section", "not an ELF file", "section header table runs past the end of the
// file").
std::optional<std::vector<std::uint8_t>> ReadElfSection(const std::filesystem::path &path,
                                                        const std::string &wanted,
                                                        std::string *error);

// ".so" on Linux, ".aex" on Windows.
const char *ModuleFileExtension();

// A module file whose property list was read and accepted.
struct ModuleInfo {
    std::filesystem::path path;
    Pipl pipl;
};

// A file that looked like a module but was not accepted.
struct RejectedFile {
    std::filesystem::path path;
    std::string reason;
};

struct Discovery {
    std::vector<ModuleInfo> modules;     // sorted by path
    std::vector<RejectedFile> rejected;  // sorted by path; unreadable folders included

    // The accepted module with this match name, or null.
    const ModuleInfo *FindByMatchName(const std::string &match_name) const;
};

// Reads one file's property list (platform form) without loading it.
// On failure returns nullopt and sets *error.
std::optional<ModuleInfo> ReadModuleInfo(const std::filesystem::path &file, std::string *error);

// Scans each folder (not recursively) for files ending in ModuleFileExtension()
// and reads their property lists. Never loads a module.
Discovery DiscoverModules(const std::vector<std::filesystem::path> &folders);

}  // namespace pfhost

#endif
