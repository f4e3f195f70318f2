// The macOS form of the property list: the same properties big-endian, with
// one entry-point property per processor of a universal bundle, carried in a
// classic resource file (the resource-fork layout stored in a plain file,
// Contents/Resources/Solvane.rsrc), which is where the host looks for it.
#ifndef SOLVANE_MAC_RESOURCE_FILE_H
#define SOLVANE_MAC_RESOURCE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "PiPL.h"

namespace pipl {

// The thirteen properties of the macOS list: the Windows twelve with the
// Windows entry point replaced by "mi64" and "ma64", both naming entryPointFunc.
std::vector<Property> SolvaneMacProperties();

// The list as the resource holds it: the layout of EncodeList, big-endian.
std::vector<std::uint8_t> EncodeMac(const std::vector<Property> &props);

struct MacResource {
    std::uint32_t type;
    std::int16_t id;
    std::string name;  // empty: the resource has no name
    std::vector<std::uint8_t> data;
};

// A resource file holding `resources` (all numbers big-endian): a 16-byte
// header (data offset, map offset, data length, map length), 240 reserved
// bytes, the data area (each resource as a 32-bit length then its bytes) and
// the resource map (header copy, reserved handle, file number and attributes,
// offsets of the type and name lists, the type list, the reference lists and
// the names). Throws std::length_error when a name exceeds 255 characters or
// the data exceeds what the form can address (16 MiB).
std::vector<std::uint8_t> EncodeResourceFile(const std::vector<MacResource> &resources);

// The file the bundle carries: the macOS list as resource "PiPL" 16000.
std::vector<std::uint8_t> SolvaneMacResourceFile();

}  // namespace pipl

#endif
