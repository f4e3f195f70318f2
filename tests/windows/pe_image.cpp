/*
 * Parses a Windows PE file held in memory and reads its export, import and resource tables. Parse
 * checks the headers once and records the section list and three data directories; Exports,
 * Imports and Resources then walk the kept bytes anew on each call. Tables refer to one another by
 * RVA, which Offset turns into a file position through the section list, so Parse must have filled
 * that list first. Multi-byte reads go through U16, which checks the file's bounds, and malformed
 * input ends in a std::runtime_error from Fail.
 */
#include "pe_image.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pe {
namespace {

// Written as U32 returns it: the file bytes 50 45 00 00 read little-endian give 0x00004550.
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kHighBit = 0x80000000u;

// The noreturn attribute lets functions such as Offset end in a call to Fail without a return
// statement.
[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error("PE image: " + what); }

// Built by appending: `"#" + std::to_string(n)` trips a false -Wrestrict in
// GCC 12 at -O3.
std::string Numbered(std::uint64_t n) {
    std::string s(1, '#');
    s.append(std::to_string(n));
    return s;
}

}  // namespace

// Quotes keep a name apart from a number: id 16000 prints as #16000, a resource named 16000 as
// "16000".
std::string ResourceKey::ToString() const {
    if (id) return Numbered(*id);
    std::string s(1, '"');
    s.append(name);
    s.push_back('"');
    return s;
}

PeImage PeImage::Load(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail("cannot open " + file.string());
    // The extra parentheses around the first iterator stop the line from being parsed as a
    // function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return Parse(std::move(bytes));
}

PeImage PeImage::Parse(std::vector<std::uint8_t> bytes) {
    PeImage image;
    image.bytes_ = std::move(bytes);
    // 0x40 bytes are needed because the 32-bit offset of the PE signature sits at 0x3c, the last
    // four bytes of the MZ header.
    if (image.bytes_.size() < 0x40 || image.U16(0) != 0x5a4d) Fail("no MZ header");
    const std::size_t pe = image.U32(0x3c);
    if (image.U32(pe) != kPeSignature) Fail("no PE signature");
    const std::size_t coff = pe + 4;
    image.machine_ = image.U16(coff);
    const std::uint16_t section_count = image.U16(coff + 2);
    const std::uint16_t optional_size = image.U16(coff + 16);
    image.characteristics_ = image.U16(coff + 18);

    const std::size_t opt = coff + 20;
    image.magic_ = image.U16(opt);
    std::size_t dirs_count_at = 0;
    if (image.magic_ == kPe32PlusMagic) {
        // The directory count comes right before the directory array, and its position depends on
        // the format, since PE32+ has wider address fields. With 16 directories, PE32+ needs 108 +
        // 4 + 16 * 8 = 240 bytes of optional header.
        dirs_count_at = opt + 108;
    } else if (image.magic_ == kPe32Magic) {
        dirs_count_at = opt + 92;
    } else {
        Fail("unknown optional header magic");
    }
    const std::uint32_t dir_count = image.U32(dirs_count_at);
    if (dirs_count_at + 4 + std::size_t{dir_count} * 8 > opt + optional_size) {
        Fail("data directories overrun the optional header");
    }
    // An index at or past the stored count reads nothing from the file and yields a default
    // Directory.
    auto directory = [&](std::uint32_t index) {
        Directory d;
        if (index < dir_count) {
            d.rva = image.U32(dirs_count_at + 4 + index * 8);
            d.size = image.U32(dirs_count_at + 8 + index * 8);
        }
        return d;
    };
    image.export_ = directory(0);
    image.import_ = directory(1);
    image.resource_ = directory(2);

    // Section headers start after the optional header's declared size, not after the last
    // directory read.
    const std::size_t sections = opt + optional_size;
    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::size_t s = sections + std::size_t{i} * 40;
        // Virtual address, virtual size, raw offset and raw size, in that order; the file stores
        // them differently, hence the jumping offsets.
        image.sections_.push_back(
            {image.U32(s + 12), image.U32(s + 8), image.U32(s + 20), image.U32(s + 16)});
    }
    return image;
}

std::uint16_t PeImage::U16(std::size_t offset) const {
    if (offset + 2 > bytes_.size()) Fail("read past the end of the file");
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

std::uint32_t PeImage::U32(std::size_t offset) const {
    // The upper half is widened before the shift; otherwise it would be promoted to signed int,
    // and a half of 0x8000 or more would reach the sign bit.
    return U16(offset) | (std::uint32_t{U16(offset + 2)} << 16);
}

std::uint64_t PeImage::U64(std::size_t offset) const {
    return U32(offset) | (std::uint64_t{U32(offset + 4)} << 32);
}

// Maps an RVA to a file offset and checks that length bytes from there lie in one section's raw
// data and in the file. For a section at 0x1000 with raw offset 0x400 and raw size 0x200, RVA
// 0x1010 gives 0x410, while 0x1200 is already outside.
std::size_t PeImage::Offset(std::uint32_t rva, std::size_t length) const {
    for (const Section &s : sections_) {
        if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
            const std::size_t within = rva - s.virtual_address;
            if (within + length > s.raw_size) Fail("data runs past the end of its section");
            const std::size_t offset = s.raw_offset + within;
            if (offset + length > bytes_.size()) Fail("section data runs past the file");
            return offset;
        }
    }
    Fail("RVA " + std::to_string(rva) + " lies in no section");
}

std::string PeImage::CString(std::uint32_t rva) const {
    // Only the first byte is mapped through the sections; the scan then runs on in file order,
    // bounded by the end of the file.
    std::size_t at = Offset(rva, 1);
    std::string text;
    while (true) {
        if (at >= bytes_.size()) Fail("unterminated string");
        const char c = static_cast<char>(bytes_[at++]);
        if (c == '\0') return text;
        text.push_back(c);
    }
}

ExportTable PeImage::Exports() const {
    ExportTable table;
    if (export_.rva == 0) return table;
    const std::size_t dir = Offset(export_.rva, 40);
    table.dll_name = CString(U32(dir + 12));
    table.function_count = U32(dir + 20);
    const std::uint32_t name_count = U32(dir + 24);
    if (name_count > table.function_count) Fail("more export names than functions");
    const std::uint32_t names = U32(dir + 32);
    for (std::uint32_t i = 0; i < name_count; ++i) {
        // Two steps per name: the table holds 4-byte RVAs, and each of those points to the string
        // itself.
        table.names.push_back(CString(U32(Offset(names + i * 4, 4))));
    }
    return table;
}

std::vector<ImportedDll> PeImage::Imports() const {
    std::vector<ImportedDll> dlls;
    if (import_.rva == 0) return dlls;
    for (std::uint32_t at = import_.rva;; at += 20) {
        const std::size_t d = Offset(at, 20);
        // The lookup table is preferred; when its RVA is zero, the address table at offset 16
        // serves instead, as its entries have the same form in the file.
        const std::uint32_t lookup = U32(d) != 0 ? U32(d) : U32(d + 16);
        const std::uint32_t name = U32(d + 12);
        if (name == 0 && lookup == 0) break;
        ImportedDll dll{CString(name), {}};
        const std::uint32_t thunk_size = IsPe32Plus() ? 8 : 4;
        for (std::uint32_t t = lookup;; t += thunk_size) {
            const std::size_t o = Offset(t, thunk_size);
            const std::uint64_t value = IsPe32Plus() ? U64(o) : U32(o);
            if (value == 0) break;
            const std::uint64_t ordinal_flag = IsPe32Plus() ? (1ull << 63) : kHighBit;
            // The top bit marks an import by number, held in the low 16 bits: 0x8000000000000005
            // becomes "#5". Otherwise the value is the RVA of a 16-bit hint followed by the name,
            // hence the + 2.
            if (value & ordinal_flag) {
                dll.functions.push_back(Numbered(value & 0xffff));
            } else {
                dll.functions.push_back(CString(static_cast<std::uint32_t>(value) + 2));
            }
        }
        dlls.push_back(std::move(dll));
    }
    return dlls;
}

// Sets either the id or the name, depending on the high bit of the field. Name offsets count from
// the resource root, not from the current directory, and the string is a 16-bit length followed by
// that many UTF-16 units without a terminator.
ResourceKey PeImage::ResourceEntryKey(std::size_t root, std::uint32_t name_field) const {
    ResourceKey key;
    if ((name_field & kHighBit) == 0) {
        key.id = static_cast<std::uint16_t>(name_field & 0xffff);
        return key;
    }
    const std::size_t at = root + (name_field & ~kHighBit);
    const std::uint16_t length = U16(at);
    for (std::uint16_t i = 0; i < length; ++i) {
        const std::uint16_t unit = U16(at + 2 + std::size_t{i} * 2);
        if (unit > 0x7f) Fail("non-ASCII resource name");
        key.name.push_back(static_cast<char>(unit));
    }
    return key;
}

// Walks the tree depth first, keeping the type in keys[0] and the name in keys[1] on the way down.
// Siblings overwrite these slots, so each leaf copies them into its Resource. The level check also
// bounds the recursion, even if a directory points back to itself.
void PeImage::ResourceLevel(std::size_t root, std::size_t dir, int level, ResourceKey keys[2],
                            std::vector<Resource> &out) const {
    // Named and numbered entries are counted separately but stored in one run of 8-byte records
    // after the 16-byte header.
    const std::size_t count = std::size_t{U16(dir + 12)} + U16(dir + 14);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = dir + 16 + i * 8;
        const std::uint32_t name_field = U32(entry);
        const std::uint32_t target = U32(entry + 4);
        const bool is_dir = (target & kHighBit) != 0;
        // Type, name, language: exactly three levels, then the data entry.
        if (is_dir != (level < 2)) Fail("resource tree is not type/name/language");
        if (level < 2) {
            keys[level] = ResourceEntryKey(root, name_field);
            ResourceLevel(root, root + (target & ~kHighBit), level + 1, keys, out);
            continue;
        }
        if (name_field & kHighBit) Fail("resource language given by name");
        const std::size_t data_entry = root + target;
        Resource r;
        r.type = keys[0];
        r.name = keys[1];
        r.language = static_cast<std::uint16_t>(name_field);
        const std::uint32_t size = U32(data_entry + 4);
        r.code_page = U32(data_entry + 8);
        // Unlike the root-relative offsets in the directories, the data entry holds an RVA, so it
        // has to go through Offset.
        const std::size_t data = Offset(U32(data_entry), size);
        r.data.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(data),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(data + size));
        out.push_back(std::move(r));
    }
}

std::vector<Resource> PeImage::Resources() const {
    std::vector<Resource> out;
    if (resource_.rva == 0) return out;
    // Checks only the root directory's 16-byte header; everything below it is checked as it is
    // read.
    const std::size_t root = Offset(resource_.rva, 16);
    ResourceKey keys[2];
    ResourceLevel(root, root, 0, keys, out);
    return out;
}

}  // namespace pe
