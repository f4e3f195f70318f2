/*
 * Builds a classic macOS resource file in memory, with the big-endian property list as its single
 * resource when called for the bundle. EncodeResourceFile lays out the data area, the names and
 * the resource map in separate buffers and joins them at the end. Offsets tie the parts together,
 * so the order is fixed: data and name offsets must exist before the reference entries are
 * written, and both headers are filled in last, when the lengths are known. Oversized data, names
 * or counts raise std::length_error.
 */
#include "MacResourceFile.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "SolvaneVersion.h"

namespace pipl {
namespace {

// Appends the low 16 bits of v, high byte first. Higher bits are dropped without a check, which
// Put24 and Put32 rely on; 0x12345 is stored as 23 45.
void Put16(std::vector<std::uint8_t> &out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(v & 0xFFu));
}

void Put24(std::vector<std::uint8_t> &out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>((v >> 16) & 0xFFu));
    Put16(out, v);
}

void Put32(std::vector<std::uint8_t> &out, std::uint32_t v) {
    Put16(out, v >> 16);
    Put16(out, v);
}

// Overwrites four bytes that must already exist, since no bounds are checked. It serves header
// fields whose values are known only after later bytes have been produced.
void Set32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>((v >> (24 - 8 * i)) & 0xFFu);
    }
}

constexpr std::uint32_t kHeaderSize = 16;
constexpr std::uint32_t kDataOffset = 256;  // header plus the reserved system and app areas
constexpr std::uint32_t kMapHeaderSize = 28;
constexpr std::uint32_t kMaxDataOffset = 0xFFFFFF;  // 24-bit field in a reference
constexpr std::uint16_t kNoName = 0xFFFF;

}  // namespace

std::vector<Property> SolvaneMacProperties() {
    return SolvaneProperties(
        {{kKeyCodeMacX86_64, SOLVANE_ENTRY_POINT}, {kKeyCodeMacArm64, SOLVANE_ENTRY_POINT}});
}

std::vector<std::uint8_t> EncodeMac(const std::vector<Property> &props) {
    return EncodeList(props, ByteOrder::kBig);
}

std::vector<std::uint8_t> EncodeResourceFile(const std::vector<MacResource> &resources) {
    // Data area.
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> data_at;
    for (const MacResource &r : resources) {
        // Tested before the append, so each start offset fits the 24-bit field. The limit is on
        // where a resource starts; the last one may end beyond it.
        if (data.size() > kMaxDataOffset || r.data.size() > kMaxDataOffset) {
            throw std::length_error("resource data too large for a resource file");
        }
        data_at.push_back(static_cast<std::uint32_t>(data.size()));
        Put32(data, static_cast<std::uint32_t>(r.data.size()));
        data.insert(data.end(), r.data.begin(), r.data.end());
    }
    if (data.size() > 0xFFFFFFFFu - kDataOffset - 0x10000u) {
        throw std::length_error("resource data too large for a resource file");
    }

    // Resources grouped by type, types in order of first appearance.
    std::vector<std::uint32_t> types;
    // The map iterates in order of type code, so the separate types vector keeps the order of
    // first appearance. The lists hold indexes that are valid for resources, data_at and name_at
    // alike.
    std::map<std::uint32_t, std::vector<std::size_t>> by_type;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        auto &list = by_type[resources[i].type];
        if (list.empty()) types.push_back(resources[i].type);
        list.push_back(i);
    }

    std::vector<std::uint8_t> names;
    std::vector<std::uint16_t> name_at(resources.size(), kNoName);
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::string &n = resources[i].name;
        if (n.empty()) continue;
        if (n.size() > 255) throw std::length_error("resource name longer than 255 characters");
        // Keeps each name offset below 0xFFFF, the value that marks a resource without a name.
        if (names.size() >= kNoName) throw std::length_error("too many resource names");
        name_at[i] = static_cast<std::uint16_t>(names.size());
        names.push_back(static_cast<std::uint8_t>(n.size()));
        names.insert(names.end(), n.begin(), n.end());
    }

    // Map: header copy (filled in below), handle, file number, attributes,
    // offsets of the type list and the name list, then the type list.
    std::vector<std::uint8_t> map(kHeaderSize + 4 + 2 + 2, 0);
    // One type with one resource gives a type list of 2 + 8 = 10 bytes and 12 bytes of references,
    // so the names start at 28 + 10 + 12 = 50.
    const std::uint32_t type_list = kMapHeaderSize;
    const std::uint32_t type_list_size = 2 + 8 * static_cast<std::uint32_t>(types.size());
    const std::uint32_t ref_lists_size = 12 * static_cast<std::uint32_t>(resources.size());
    const std::uint32_t name_list = type_list + type_list_size + ref_lists_size;
    if (name_list > 0xFFFF) throw std::length_error("too many resources for a resource file");
    Put16(map, type_list);
    Put16(map, name_list);

    Put16(map, static_cast<std::uint32_t>(types.size()) - 1);  // count minus one; 0xFFFF for none
    std::uint32_t ref_at = type_list_size;                     // from the type list
    for (const std::uint32_t t : types) {
        Put32(map, t);
        Put16(map, static_cast<std::uint32_t>(by_type[t].size()) - 1);
        Put16(map, ref_at);
        ref_at += 12 * static_cast<std::uint32_t>(by_type[t].size());
    }
    // Must walk the types in the same order as the loop above, which has already stored where each
    // reference list starts. An entry is 2 + 2 + 1 + 3 + 4 = 12 bytes, the step used for ref_at.
    for (const std::uint32_t t : types) {
        for (const std::size_t i : by_type[t]) {
            Put16(map, static_cast<std::uint16_t>(resources[i].id));
            Put16(map, name_at[i]);
            map.push_back(0);  // attributes
            Put24(map, data_at[i]);
            Put32(map, 0);  // handle, filled in by the system when loaded
        }
    }
    map.insert(map.end(), names.begin(), names.end());

    const std::uint32_t data_length = static_cast<std::uint32_t>(data.size());
    const std::uint32_t map_offset = kDataOffset + data_length;
    const std::uint32_t map_length = static_cast<std::uint32_t>(map.size());
    Set32(map, 0, kDataOffset);
    Set32(map, 4, map_offset);
    Set32(map, 8, data_length);
    Set32(map, 12, map_length);

    // Sized once and filled in place (inserting at the end of the 256 header
    // bytes trips a false -Warray-bounds in GCC 12).
    std::vector<std::uint8_t> file(std::size_t{map_offset} + map_length, 0);
    Set32(file, 0, kDataOffset);
    Set32(file, 4, map_offset);
    Set32(file, 8, data_length);
    Set32(file, 12, map_length);
    std::copy(data.begin(), data.end(), file.begin() + kDataOffset);
    std::copy(map.begin(), map.end(), file.begin() + map_offset);
    return file;
}

std::vector<std::uint8_t> SolvaneMacResourceFile() {
    return EncodeResourceFile(
        {{kMacResourceType, kResourceId, "", EncodeMac(SolvaneMacProperties())}});
}

}  // namespace pipl
