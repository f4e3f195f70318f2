// The plug-in property list: one list of properties built from SolvaneVersion.h
// and one encoder per resource form. A new platform form is a new encoder (and,
// where the entry-point property differs, a different code property list).
#ifndef SOLVANE_PIPL_H
#define SOLVANE_PIPL_H

#include <cstdint>
#include <string>
#include <vector>

#include "PiPL_Vocabulary.h"

namespace pipl {

enum class DataKind {
    kFourCC,     // number holds the code
    kPString,    // text, one length byte then the characters
    kCString,    // text, the characters then a zero byte
    kTwoShorts,  // major then minor, 16 bits each
    kLong,       // number, 32 bits
    kShort,      // number, 16 bits
};

struct Property {
    std::uint32_t vendor;
    std::uint32_t key;
    std::uint32_t id;
    DataKind kind;
    std::uint32_t number;  // kFourCC, kLong, kShort; for kTwoShorts: major << 16 | minor
    std::string text;      // kPString, kCString
};

// The property that names the exported function for one processor or platform.
struct CodeProperty {
    std::uint32_t key;
    std::string function;
};

// The effect's twelve properties in the order the host expects, with `code`
// in fourth place (one entry per processor where a platform needs several).
std::vector<Property> SolvaneProperties(const std::vector<CodeProperty> &code);

// The list the Windows module carries (and the Linux module embeds).
std::vector<Property> SolvaneWindowsProperties();

enum class ByteOrder { kLittle, kBig };

// The property list: a 16-bit 1, the 32-bit list version 0, the count, then each
// property (vendor, key, id, data length, data padded to a multiple of four).
// Throws std::length_error for a text too long for its form.
std::vector<std::uint8_t> EncodeList(const std::vector<Property> &props, ByteOrder order);

// Windows resource form: little-endian.
std::vector<std::uint8_t> EncodeWindows(const std::vector<Property> &props);

// C++ source that places `bytes` in the module's ".pipl" ELF section, where a
// host can read it without loading the module.
std::string ElfEmbedSource(const std::vector<std::uint8_t> &bytes);

}  // namespace pipl

#endif
