/*
 * Decodes property lists and classic macOS resource files into plain structures that tests can
 * compare. Both decoders run on one bounds-checked Reader, which keeps a position in the bytes and
 * assembles numbers in the byte order chosen when it is made. Decode walks a list strictly from
 * front to back, while DecodeResourceFile jumps between the map, the names and the data by the
 * offsets it reads. Malformed input that the checks catch ends in a std::runtime_error, not in a
 * partial result.
 */
#include "pipl_decode.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace piplread {
namespace {

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what); }

// Keeps a reference to the bytes, so they must outlive the reader. The position never passes the
// end, because Seek and Need check before it moves; Remaining() relies on this, as its unsigned
// subtraction would wrap otherwise.
class Reader {
public:
    Reader(const Bytes &bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}

    std::size_t Position() const { return at_; }
    std::size_t Remaining() const { return bytes_.size() - at_; }
    void Seek(std::size_t at) {
        if (at > bytes_.size()) Fail("seek past the end");
        at_ = at;
    }

    // Works for sizes of 1 to 4 bytes, since the result has 32 bits. The bytes 00 18 04 00 read as
    // little-endian give 0x00041800, and so do 00 04 18 00 read as big-endian.
    std::uint32_t Number(int size) {
        Need(static_cast<std::size_t>(size));
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i) {
            const std::uint32_t b = bytes_[at_ + static_cast<std::size_t>(i)];
            v |= big_ ? b << (8 * (size - 1 - i)) : b << (8 * i);
        }
        at_ += static_cast<std::size_t>(size);
        return v;
    }

    // A four-character code is a 32-bit number whose most significant byte
    // is the first character, whatever the byte order of the file.
    std::string Code() {
        // In a little-endian file the bytes "TKFe" therefore come out as "eFKT", and the same key
        // text can be compared for both forms.
        const std::uint32_t v = Number(4);
        std::string s;
        for (int shift = 24; shift >= 0; shift -= 8) {
            s.push_back(static_cast<char>((v >> shift) & 0xff));
        }
        return s;
    }

    Bytes Take(std::size_t n) {
        Need(n);
        Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }

private:
    void Need(std::size_t n) const {
        // Comparing with what is left, instead of adding n to the position, cannot overflow for a
        // huge n.
        if (n > Remaining()) Fail("read past the end at offset " + std::to_string(at_));
    }

    const Bytes &bytes_;
    bool big_;
    std::size_t at_ = 0;
};

}  // namespace

List Decode(const Bytes &bytes, Form form) {
    Reader r(bytes, form == Form::kMacos);
    List list;
    list.first = static_cast<std::uint16_t>(r.Number(2));
    if (list.first != 1) Fail("property list does not begin with the 16-bit 1");
    list.version = r.Number(4);
    list.count = r.Number(4);
    // The count and the lengths come from the file, but every read is checked before bytes are
    // copied, so a value that is too large ends in an error instead of a huge allocation.
    for (std::uint32_t i = 0; i < list.count; ++i) {
        Property p;
        p.vendor = r.Code();
        p.key = r.Code();
        p.id = r.Number(4);
        p.length = r.Number(4);
        p.data = r.Take(p.length);
        // Zero bytes up to a multiple of four, counted from the data's start
        // (the list header is 10 bytes, so properties are not file-aligned).
        for (std::uint32_t pad = p.length; pad % 4 != 0; ++pad) {
            // A length of 15 reads one byte here, and a length of 16 reads none.
            p.padding.push_back(static_cast<std::uint8_t>(r.Number(1)));
            if (p.padding.back() != 0) Fail("non-zero padding after property " + p.key);
        }
        list.properties.push_back(std::move(p));
    }
    if (r.Remaining() != 0) Fail("bytes after the last property");
    list.size = r.Position();
    return list;
}

std::vector<MacResource> DecodeResourceFile(const Bytes &bytes) {
    Reader r(bytes, true);
    const std::uint32_t data_offset = r.Number(4);
    const std::uint32_t map_offset = r.Number(4);
    const std::uint32_t data_length = r.Number(4);
    const std::uint32_t map_length = r.Number(4);
    // The sums are made in 64 bits, because two 32-bit values from the file could wrap around and
    // seem to fit.
    if (std::uint64_t{data_offset} + data_length > bytes.size() ||
        std::uint64_t{map_offset} + map_length > bytes.size()) {
        Fail("resource file header points outside the file");
    }
    // The map starts with a copy of the header.
    r.Seek(map_offset);
    // The operands of || are evaluated from left to right, so the four reads follow the order of
    // the header fields.
    if (r.Number(4) != data_offset || r.Number(4) != map_offset || r.Number(4) != data_length ||
        r.Number(4) != map_length) {
        Fail("resource map header differs from the file header");
    }
    r.Number(4);  // next map handle
    r.Number(2);  // file reference number
    r.Number(2);  // fork attributes
    const std::uint32_t type_list = map_offset + r.Number(2);
    const std::uint32_t name_list = map_offset + r.Number(2);

    std::vector<MacResource> out;
    r.Seek(type_list);
    // The file stores the count less one. An empty list is stored as 0xffff, which the mask turns
    // into 0.
    const std::uint32_t type_count = (r.Number(2) + 1) & 0xffff;
    for (std::uint32_t t = 0; t < type_count; ++t) {
        // Type entries are 8 bytes each and follow the 2-byte count. The seek is needed on every
        // pass because reading the resources moves the position away.
        r.Seek(type_list + 2 + t * 8);
        const std::string type = r.Code();
        const std::uint32_t res_count = r.Number(2) + 1;
        // The offset of the references counts from the start of the type list, not from the map.
        const std::uint32_t refs = type_list + r.Number(2);
        for (std::uint32_t i = 0; i < res_count; ++i) {
            // A reference takes 12 bytes, of which the first 8 are read; the seek steps over the
            // other 4.
            r.Seek(refs + i * 12);
            MacResource res;
            res.type = type;
            res.id = static_cast<std::int16_t>(r.Number(2));
            const std::uint32_t name_at = r.Number(2);
            res.attributes = static_cast<std::uint8_t>(r.Number(1));
            const std::uint32_t data_at = r.Number(3);
            // Room for the 4-byte length in front of the data. data_at has only 24 bits, so this
            // sum cannot wrap, while the later one that adds the length needs 64 bits.
            if (data_at + 4 > data_length) Fail("resource data outside the data area");
            // 0xffff marks a resource without a name, and res.name then stays empty. Otherwise the
            // name is one length byte followed by that many characters.
            if (name_at != 0xffff) {
                r.Seek(name_list + name_at);
                const std::uint32_t n = r.Number(1);
                const Bytes name = r.Take(n);
                res.name.assign(name.begin(), name.end());
            }
            r.Seek(data_offset + data_at);
            const std::uint32_t length = r.Number(4);
            if (data_at + 4 + std::uint64_t{length} > data_length) {
                Fail("resource data runs past the data area");
            }
            res.data = r.Take(length);
            out.push_back(std::move(res));
        }
    }
    return out;
}

// Reads a little-endian number at any offset, aligned or not, and throws if fewer than four bytes
// are left there.
std::uint32_t Le32(const Bytes &bytes, std::size_t at) {
    Reader r(bytes, false);
    r.Seek(at);
    return r.Number(4);
}

// Binary mode keeps the bytes as they are on systems that would translate line ends. An empty file
// gives an empty result, but one that cannot be opened throws.
Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot open " + path);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace piplread
