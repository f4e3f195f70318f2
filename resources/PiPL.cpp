#include "PiPL.h"

#include <cstdio>
#include <stdexcept>

#include "SolvaneVersion.h"

namespace pipl {

std::vector<Property> SolvaneProperties(const std::vector<CodeProperty> &code) {
    const auto number = [](std::uint32_t key, DataKind kind, std::uint32_t value) {
        return Property{kVendor, key, 0, kind, value, {}};
    };
    const auto text = [](std::uint32_t key, DataKind kind, const char *value) {
        return Property{kVendor, key, 0, kind, 0, value};
    };
    const auto shorts = [](std::uint32_t key, std::uint32_t major, std::uint32_t minor) {
        return Property{kVendor, key, 0, DataKind::kTwoShorts, (major << 16) | minor, {}};
    };

    std::vector<Property> props;
    props.push_back(number(kKeyKind, DataKind::kFourCC, kKindEffect));
    props.push_back(text(kKeyName, DataKind::kPString, SOLVANE_NAME));
    props.push_back(text(kKeyCategory, DataKind::kPString, SOLVANE_CATEGORY));
    for (const CodeProperty &c : code) {
        props.push_back(Property{kVendor, c.key, 0, DataKind::kCString, 0, c.function});
    }
    props.push_back(
        shorts(kKeyPiplVersion, SOLVANE_PIPL_VERSION_MAJOR, SOLVANE_PIPL_VERSION_MINOR));
    props.push_back(shorts(kKeyInterfaceVersion, SOLVANE_EFFECT_INTERFACE_VERSION_MAJOR,
                           SOLVANE_EFFECT_INTERFACE_VERSION_MINOR));
    props.push_back(number(kKeyVersion, DataKind::kLong, SOLVANE_VERSION));
    props.push_back(number(kKeyInfoFlags, DataKind::kShort, SOLVANE_INFO_FLAGS));
    props.push_back(
        number(kKeyOutFlags, DataKind::kLong, static_cast<std::uint32_t>(SOLVANE_OUT_FLAGS)));
    props.push_back(
        number(kKeyOutFlags2, DataKind::kLong, static_cast<std::uint32_t>(SOLVANE_OUT_FLAGS2)));
    props.push_back(text(kKeyMatchName, DataKind::kPString, SOLVANE_MATCH_NAME));
    props.push_back(number(kKeyReservedInfo, DataKind::kLong, SOLVANE_RESERVED_INFO));
    return props;
}

std::vector<Property> SolvaneWindowsProperties() {
    return SolvaneProperties({{kKeyCodeWin64, SOLVANE_ENTRY_POINT}});
}

namespace {

class Writer {
public:
    explicit Writer(ByteOrder order) : order_(order) {}

    void U8(std::uint32_t v) { bytes_.push_back(static_cast<std::uint8_t>(v & 0xFFu)); }
    void U16(std::uint32_t v) { Number(v, 2); }
    void U32(std::uint32_t v) { Number(v, 4); }
    void Text(const std::string &s) {
        for (const char c : s) {
            U8(static_cast<unsigned char>(c));
        }
    }
    void PadTo4(std::size_t from) {
        while ((bytes_.size() - from) % 4 != 0) {
            U8(0);
        }
    }
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    // The low `size` bytes of v in the writer's byte order.
    void Number(std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int byte = order_ == ByteOrder::kLittle ? i : size - 1 - i;
            U8(v >> (8 * byte));
        }
    }

    ByteOrder order_;
    std::vector<std::uint8_t> bytes_;
};

constexpr std::size_t Padded4(std::size_t n) { return (n + 3) / 4 * 4; }

// Length field and data of one property.
void WriteData(Writer &w, const Property &p) {
    switch (p.kind) {
        case DataKind::kFourCC:
        case DataKind::kLong:
            w.U32(4);
            w.U32(p.number);
            return;
        case DataKind::kShort:
            // The two zero bytes after a 16-bit value are padding, not data.
            w.U32(2);
            w.U16(p.number);
            w.U16(0);
            return;
        case DataKind::kTwoShorts:
            w.U32(4);
            w.U16(p.number >> 16);
            w.U16(p.number & 0xFFFFu);
            return;
        case DataKind::kPString: {
            if (p.text.size() > 255) {
                throw std::length_error("property text longer than 255 characters");
            }
            // For strings the length counts the padding zeros.
            const std::size_t start = w.Size() + 4;
            w.U32(static_cast<std::uint32_t>(Padded4(1 + p.text.size())));
            w.U8(static_cast<std::uint32_t>(p.text.size()));
            w.Text(p.text);
            w.PadTo4(start);
            return;
        }
        case DataKind::kCString: {
            if (p.text.size() > 0xFFFF) {
                throw std::length_error("property text too long");
            }
            const std::size_t start = w.Size() + 4;
            w.U32(static_cast<std::uint32_t>(Padded4(p.text.size() + 1)));
            w.Text(p.text);
            w.U8(0);
            w.PadTo4(start);
            return;
        }
    }
    throw std::logic_error("unknown property kind");
}

}  // namespace

std::vector<std::uint8_t> EncodeList(const std::vector<Property> &props, ByteOrder order) {
    Writer w(order);
    w.U16(kListStart);
    w.U32(kListVersion);
    w.U32(static_cast<std::uint32_t>(props.size()));
    for (const Property &p : props) {
        w.U32(p.vendor);
        w.U32(p.key);
        w.U32(p.id);
        WriteData(w, p);
    }
    return w.Take();
}

std::vector<std::uint8_t> EncodeWindows(const std::vector<Property> &props) {
    return EncodeList(props, ByteOrder::kLittle);
}

std::string ElfEmbedSource(const std::vector<std::uint8_t> &bytes) {
    std::string out =
        "// Generated by pipl_gen from resources/SolvaneVersion.h. Do not edit.\n"
        "// The property list, in its Windows byte form, in an ELF section of its own so\n"
        "// that a host can read it without loading the module.\n"
        "#include <cstddef>\n\n"
        "namespace {\n"
        "__attribute__((section(\".pipl\"), used, aligned(4))) const unsigned char S_pipl[" +
        std::to_string(bytes.size()) + "] = {";
    char buf[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += (i % 12 == 0) ? "\n   " : "";
        std::snprintf(buf, sizeof buf, " 0x%02x,", static_cast<unsigned>(bytes[i]));
        out += buf;
    }
    out += "\n};\n}  // namespace\n";
    return out;
}

}  // namespace pipl
