// Reading one section of an ELF64 little-endian file without loading it.
// Portable: used by the POSIX platform and by tests on any platform.
#include <pfhost/pipl.h>

#include <array>
#include <fstream>

namespace pfhost {

namespace {

// Builds the value from the highest byte down: the two bytes 34 12 give 0x12 first and then
// 0x1234. Up to 8 bytes fit.
std::uint64_t Le(const std::uint8_t *p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Random access to a file whose size is measured once, on opening. Offsets and counts come from
// the file itself, so callers check them with Fits before reading.
class File {
public:
    explicit File(const std::filesystem::path &path) : in_(path, std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            const auto end = in_.tellg();
            size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
        }
    }
    bool open() const { return static_cast<bool>(in_); }
    std::uint64_t size() const { return size_; }
    // True when [offset, offset + count) lies within the file.
    bool Fits(std::uint64_t offset, std::uint64_t count) const {
        // Subtracting avoids a sum that could wrap. In a file of 100 bytes, offset 90 with count
        // 20 fails because only 10 are left, and a huge count fails the same way.
        return offset <= size_ && count <= size_ - offset;
    }
    bool Read(std::uint64_t offset, std::uint8_t *out, std::uint64_t count) {
        // An earlier short read leaves the stream in a failed state, in which the next read would
        // fail too.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(count));
        return static_cast<std::uint64_t>(in_.gcount()) == count;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

constexpr std::uint64_t kElfHeaderSize = 64;
constexpr std::uint64_t kSectionHeaderSize = 64;
constexpr std::uint32_t kNoBits = 8;                   // SHT_NOBITS
constexpr std::uint64_t kExtendedIndex = 0xFFFF;       // SHN_XINDEX
// Caps what is allocated on the word of a size field.
constexpr std::uint64_t kMaxSectionBytes = 64u << 20;  // far beyond any property list

struct Section {
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

}  // namespace

// Returns the bytes of the first section with the wanted name. It goes from the file header to
// section 0, then to the name table, then through the section headers, checking each offset and
// count before use. A section of size 0 gives an empty vector, not nullopt; nullopt means failure,
// with the reason in error if that is not null.
std::optional<std::vector<std::uint8_t>> ReadElfSection(const std::filesystem::path &path,
                                                        const std::string &wanted,
                                                        std::string *error) {
    auto fail = [&](std::string text) -> std::optional<std::vector<std::uint8_t>> {
        if (error != nullptr) {
            *error = std::move(text);
        }
        return std::nullopt;
    };
    File file(path);
    if (!file.open()) {
        return fail("cannot open the file");
    }
    std::array<std::uint8_t, kElfHeaderSize> header{};
    if (file.size() < kElfHeaderSize || !file.Read(0, header.data(), kElfHeaderSize)) {
        return fail("not an ELF file (" + std::to_string(file.size()) + " bytes)");
    }
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        return fail("not an ELF file");
    }
    if (header[4] != 2) {
        return fail("not a 64-bit ELF file");
    }
    if (header[5] != 1) {
        return fail("not a little-endian ELF file");
    }
    // These offsets hold for the 64-bit layout only, which is why the class and byte order are
    // checked first.
    const std::uint64_t shoff = Le(&header[0x28], 8);
    const std::uint64_t shentsize = Le(&header[0x3A], 2);
    std::uint64_t shnum = Le(&header[0x3C], 2);
    std::uint64_t shstrndx = Le(&header[0x3E], 2);
    if (shoff == 0) {
        return fail("no section header table");
    }
    if (shoff > file.size()) {
        return fail("section header table runs past the end of the file");
    }
    if (shentsize < kSectionHeaderSize) {
        return fail("section header size " + std::to_string(shentsize) + " is below 64");
    }

    auto read_section = [&](std::uint64_t index, Section *out) {
        std::array<std::uint8_t, kSectionHeaderSize> sh{};
        // Headers lie shentsize apart, though only the first 64 bytes of each are used: with the
        // table at 1000 and entries of 64 bytes, header 3 is at 1192.
        const std::uint64_t at = shoff + index * shentsize;
        if (!file.Fits(at, kSectionHeaderSize) || !file.Read(at, sh.data(), kSectionHeaderSize)) {
            return false;
        }
        out->name = static_cast<std::uint32_t>(Le(&sh[0], 4));
        out->type = static_cast<std::uint32_t>(Le(&sh[4], 4));
        out->offset = Le(&sh[24], 8);
        out->size = Le(&sh[32], 8);
        out->link = static_cast<std::uint32_t>(Le(&sh[40], 4));
        return true;
    };

    // Large files keep the real counts in section 0.
    Section zero;
    if (!read_section(0, &zero)) {
        return fail("section header table runs past the end of the file");
    }
    if (shnum == 0) {
        shnum = zero.size;
    }
    if (shstrndx == kExtendedIndex) {
        shstrndx = zero.link;
    }
    // Comes before the multiplication below, to keep the product from wrapping. A file of 6400
    // bytes can claim 100 sections at most.
    if (shnum > file.size() / kSectionHeaderSize) {
        return fail("section count " + std::to_string(shnum) + " exceeds the file");
    }
    if (!file.Fits(shoff, shnum * shentsize)) {
        return fail("section header table runs past the end of the file");
    }
    // Also turns away a count of 0, as no index is below it.
    if (shstrndx >= shnum) {
        return fail("section name table index " + std::to_string(shstrndx) + " is out of range (" +
                    std::to_string(shnum) + " sections)");
    }
    Section names;
    read_section(shstrndx, &names);
    if (names.type == kNoBits || !file.Fits(names.offset, names.size) ||
        names.size > kMaxSectionBytes) {
        return fail("section name table runs past the end of the file");
    }
    std::vector<std::uint8_t> strtab(static_cast<std::size_t>(names.size));
    if (!strtab.empty() && !file.Read(names.offset, strtab.data(), names.size)) {
        return fail("cannot read the section name table");
    }

    for (std::uint64_t i = 0; i < shnum; ++i) {
        Section sec;
        read_section(i, &sec);
        // The name field is an offset into the name table; a header pointing outside it cannot
        // match and is passed over.
        if (sec.name >= strtab.size()) {
            continue;
        }
        // Names are NUL-terminated within the table; compare without running past it.
        const char *name = reinterpret_cast<const char *>(strtab.data() + sec.name);
        // Bytes from the start of the name to the end of the table. The wanted name needs one more
        // than its length, for the NUL: with 6 bytes left, 5 letters can match and 6 cannot. The
        // final NUL test rejects names that merely begin with the wanted one.
        const std::size_t room = strtab.size() - sec.name;
        if (wanted.size() >= room || wanted.compare(0, wanted.size(), name, wanted.size()) != 0 ||
            name[wanted.size()] != '\0') {
            continue;
        }
        // Such a section has a size but no bytes in the file, so its offset must not be read.
        if (sec.type == kNoBits) {
            return fail("section " + wanted + " has no data in the file");
        }
        if (!file.Fits(sec.offset, sec.size)) {
            return fail("section " + wanted + " (" + std::to_string(sec.size) +
                        " bytes at offset " + std::to_string(sec.offset) +
                        ") runs past the end of the file");
        }
        if (sec.size > kMaxSectionBytes) {
            return fail("section " + wanted + " is too large (" + std::to_string(sec.size) +
                        " bytes)");
        }
        std::vector<std::uint8_t> data(static_cast<std::size_t>(sec.size));
        if (!data.empty() && !file.Read(sec.offset, data.data(), sec.size)) {
            return fail("cannot read section " + wanted);
        }
        return data;
    }
    return fail("no " + wanted + " section");
}

}  // namespace pfhost
