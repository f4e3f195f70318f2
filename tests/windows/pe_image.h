// PeImage - reads the tables of a 64-bit Windows DLL that the host relies on:
// the export table, the import table and the resource directory.
//
// Only what the checks need is decoded. Any inconsistency in the file (an
// offset outside the file, an RVA outside every section, a loop in the
// resource tree) raises std::runtime_error with a message that says where.
#ifndef SOLVANE_TESTS_PE_IMAGE_H
#define SOLVANE_TESTS_PE_IMAGE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pe {

// A resource type or name is either a number or a (UTF-16, here ASCII) name.
struct ResourceKey {
    std::optional<std::uint16_t> id;
    std::string name;  // used when id is empty

    std::string ToString() const;
    bool operator==(const ResourceKey &) const = default;
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    std::uint16_t language = 0;
    std::uint32_t code_page = 0;
    std::vector<std::uint8_t> data;
};

struct ExportTable {
    std::string dll_name;
    std::uint32_t function_count = 0;  // entries of the address table, named or not
    std::vector<std::string> names;    // named exports, in table order
};

struct ImportedDll {
    std::string name;
    std::vector<std::string> functions;  // by name; ordinals appear as "#<n>"
};

class PeImage {
public:
    static PeImage Load(const std::filesystem::path &file);
    static PeImage Parse(std::vector<std::uint8_t> bytes);

    std::uint16_t Machine() const { return machine_; }
    bool IsDll() const { return (characteristics_ & 0x2000u) != 0; }
    bool IsPe32Plus() const { return magic_ == 0x20b; }

    // Empty table when the image has no export directory.
    ExportTable Exports() const;
    std::vector<ImportedDll> Imports() const;
    std::vector<Resource> Resources() const;

private:
    struct Section {
        std::uint32_t virtual_address, virtual_size, raw_offset, raw_size;
    };
    struct Directory {
        std::uint32_t rva = 0, size = 0;
    };

    std::size_t Offset(std::uint32_t rva, std::size_t length) const;
    std::uint16_t U16(std::size_t offset) const;
    std::uint32_t U32(std::size_t offset) const;
    std::uint64_t U64(std::size_t offset) const;
    std::string CString(std::uint32_t rva) const;

    void ResourceLevel(std::size_t root, std::size_t dir, int level, ResourceKey keys[2],
                       std::vector<Resource> &out) const;
    ResourceKey ResourceEntryKey(std::size_t root, std::uint32_t name_field) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<Section> sections_;
    std::uint16_t machine_ = 0, characteristics_ = 0, magic_ = 0;
    Directory export_, import_, resource_;
};

}  // namespace pe

#endif
