// The run that the Windows test program makes with Solvane.aex under wine and
// the Linux test makes with the Linux module: the same commands over the same
// synthetic frames, through pfhost. Its result is a list of named sections of
// bytes, written in one fixed, platform-independent form, so that the two
// results can be compared byte for byte.
#ifndef SOLVANE_TESTS_SCENARIO_H
#define SOLVANE_TESTS_SCENARIO_H

#include <pfhost/host.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scenario {

using Bytes = std::vector<std::uint8_t>;

struct Section {
    std::string name;
    Bytes data;
};

struct Results {
    std::vector<Section> sections;

    const Section *Find(const std::string &name) const;

    // File form: "SOLVANE-RESULTS 1\n", then per section a 32-bit name length,
    // the name, a 64-bit data length and the data; all numbers little-endian.
    Bytes Serialize() const;
    // Throws std::runtime_error when the bytes are not in that form.
    static Results Parse(const Bytes &bytes);

    // One line per section: name, size, FNV-1a 64 hash in hex.
    std::string HashList() const;
};

// Loads `module` (the property list is read first, then the entry point it
// names is resolved) and runs the scenario. `resource` is the property list
// exactly as stored in the module file (the Windows resource, the Linux ELF
// section); it is recorded as the section "resource". A step that pfhost
// cannot carry out is recorded with its message; the scenario goes on where it
// can, so that a difference shows where it starts.
Results Run(const pfhost::ModuleInfo &module, const Bytes &resource);

std::uint64_t Fnv1a(const Bytes &bytes);

}  // namespace scenario

#endif
