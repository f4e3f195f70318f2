// Reads a Windows-form property list back, independently of the encoder.
#ifndef SOLVANE_TESTS_PIPL_READER_H
#define SOLVANE_TESTS_PIPL_READER_H

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// One record of the list: a 16-byte header of vendor, key, id and length, then the data and its
// padding.
struct ReadProperty {
    std::string vendor;  // characters in reading order, e.g. "8BIM"
    std::string key;
    std::uint32_t id;
    std::uint32_t length;               // as stored
    std::vector<std::uint8_t> data;     // `length` bytes
    std::vector<std::uint8_t> padding;  // bytes after the data up to the next property
};

struct ReadList {
    std::uint16_t first;
    std::uint32_t version;
    std::uint32_t count;
    std::vector<ReadProperty> props;
    // Offset just past the last property read; it is smaller than the buffer when extra bytes
    // follow.
    std::size_t size;
};

// Opened in binary mode and read through stream-buffer iterators, so neither newline translation
// nor whitespace skipping alters the bytes. Throws if the file cannot be opened.
inline std::vector<std::uint8_t> ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t Le32(const std::vector<std::uint8_t> &b, std::size_t at) {
    if (at + 4 > b.size()) {
        throw std::out_of_range("truncated list");
    }
    // Each byte is widened to unsigned 32 bits before the shift, so a top byte of 0x80 or more
    // cannot overflow a signed int.
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

// A four-character code stored little-endian: its characters come reversed.
inline std::string Code(const std::vector<std::uint8_t> &b, std::size_t at) {
    // The bytes "MIB8" load as 0x3842494D; taking the highest byte first gives "8BIM".
    const std::uint32_t v = Le32(b, at);
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Walks the records from offset 10, after a 2-byte and two 4-byte header fields. Throws
// std::out_of_range when a header or data runs past the end.
inline ReadList ParseWindowsList(const std::vector<std::uint8_t> &b) {
    ReadList list{};
    if (b.size() < 10) {
        throw std::out_of_range("truncated list");
    }
    list.first = static_cast<std::uint16_t>(b[0] | b[1] << 8);
    list.version = Le32(b, 2);
    list.count = Le32(b, 6);
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < list.count; ++i) {
        ReadProperty p;
        p.vendor = Code(b, at);
        p.key = Code(b, at + 4);
        p.id = Le32(b, at + 8);
        p.length = Le32(b, at + 12);
        at += 16;
        if (at + p.length > b.size()) {
            throw std::out_of_range("property data past the end");
        }
        p.data.assign(b.begin() + static_cast<long>(at),
                      b.begin() + static_cast<long>(at + p.length));
        at += p.length;
        // Rounds up to a multiple of four: length 2 gives 4, so two padding bytes; length 16 needs
        // none.
        const std::size_t padded = (p.length + 3) / 4 * 4;
        // Limited to what is left, so a last property without its padding is still accepted.
        const std::size_t pad = std::min(padded - p.length, b.size() - at);
        p.padding.assign(b.begin() + static_cast<long>(at),
                         b.begin() + static_cast<long>(at + pad));
        at += pad;
        list.props.push_back(p);
    }
    list.size = at;
    return list;
}

#endif
