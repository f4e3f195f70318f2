// Independent decoders for the property list as the host reads it, used by
// every test that checks what the generator wrote: the Windows resource
// (little-endian), the macOS resource (the same layout big-endian; both begin
// with a 16-bit 1, the list version and the count) and the classic resource
// file that carries the macOS one. Written apart from resources/ and pfhost/
// on purpose, so that a fault shared by the two cannot hide.
#ifndef SOLVANE_TESTS_PIPL_DECODE_H
#define SOLVANE_TESTS_PIPL_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

namespace piplread {

using Bytes = std::vector<std::uint8_t>;

enum class Form { kWindows, kMacos };

struct Property {
    std::string vendor;  // four characters, first character first
    std::string key;     // likewise
    std::uint32_t id = 0;
    std::uint32_t length = 0;  // the length field as stored
    Bytes data;                // exactly `length` bytes
    Bytes padding;             // the zero bytes after the data, up to a multiple of four
};

struct List {
    std::uint16_t first = 0;  // always 1: Decode refuses anything else
    std::uint32_t version = 0;
    std::uint32_t count = 0;  // as stored; equals properties.size()
    std::vector<Property> properties;
    std::size_t size = 0;  // bytes read, the whole input: Decode refuses trailing bytes
};

// Throws std::runtime_error on a malformed list: a short read, a count that
// disagrees with the data, non-zero padding, or bytes after the last property.
List Decode(const Bytes &bytes, Form form);

struct MacResource {
    std::string type;  // four characters
    std::int16_t id = 0;
    std::string name;  // empty when the resource has none
    std::uint8_t attributes = 0;
    Bytes data;
};

// Reads a classic resource file (resource fork layout in a plain file).
std::vector<MacResource> DecodeResourceFile(const Bytes &bytes);

Bytes ReadFile(const std::string &path);

// The little-endian 32-bit number at `at`; std::runtime_error past the end.
std::uint32_t Le32(const Bytes &bytes, std::size_t at);

}  // namespace piplread

#endif
