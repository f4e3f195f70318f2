/*
 * Decodes a binary property list into a Pipl, or returns a text saying what is wrong with it.
 * ParsePipl works in two passes: it first splits the bytes into properties, checking each length
 * against what remains, then runs a table of fields that looks up each property by key, decodes it
 * and checks some of the values. Readers and checks report through strings, where empty means
 * success, and the first error ends the parse. The caller's result receives the Pipl only after
 * every field has passed.
 */
#include <pfhost/pipl.h>

#include <cstdio>
#include <variant>

namespace pfhost {

namespace {

using namespace pipl;

constexpr std::size_t kPiplHeaderSize = 10;  // u16 1, u32 version, u32 count
constexpr std::size_t kPropertyHead = 16;    // vendor, key, id, length

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Little-endian, built byte by byte so that an unaligned offset such as 2 works on any
    // machine: 01 02 00 00 gives 513. There is no bounds check here; callers make sure that four
    // bytes remain.
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

std::string Describe(std::size_t number, const PiplProperty &prop) {
    return "property " + std::to_string(number) + " ('" + FourCCString(prop.key) + "')";
}

// Each reader returns an error text, empty on success.
std::string ReadPascal(const PiplProperty &prop, std::size_t number, std::string *out) {
    if (prop.data.empty()) {
        return Describe(number, prop) + " is an empty string property";
    }
    const std::size_t count = prop.data[0];
    // The extra one is the length byte itself: with 5 bytes of data a count of 4 fits and 5 does
    // not. Bytes after the counted text are ignored.
    if (count + 1 > prop.data.size()) {
        return Describe(number, prop) + " string length " + std::to_string(count) +
               " exceeds its data (" + std::to_string(prop.data.size()) + " bytes)";
    }
    out->assign(reinterpret_cast<const char *>(prop.data.data() + 1), count);
    return {};
}

std::string ReadCString(const PiplProperty &prop, std::size_t number, std::string *out) {
    // Stops at the first zero and ignores what follows. Empty data has no zero and is an error,
    // while a leading zero gives an empty text, which is left to the field's check.
    for (std::size_t i = 0; i < prop.data.size(); ++i) {
        if (prop.data[i] == 0) {
            out->assign(reinterpret_cast<const char *>(prop.data.data()), i);
            return {};
        }
    }
    return Describe(number, prop) + " text is not zero-terminated";
}

std::string ReadNumber(const PiplProperty &prop, std::size_t number, std::uint32_t *out) {
    // Data longer than four bytes is accepted and the rest ignored.
    if (prop.data.size() < 4) {
        return Describe(number, prop) + " holds " + std::to_string(prop.data.size()) +
               " bytes, a 32-bit number needs 4";
    }
    *out = ReadU32(prop.data, 0);
    return {};
}

// Property numbers count from 1, in file order.
std::size_t NumberOf(const Pipl &pipl, const PiplProperty *prop) {
    // Pointer arithmetic, so prop must point into this pipl's own vector, as the result of Find
    // does.
    return static_cast<std::size_t>(prop - pipl.properties.data()) + 1;
}

// A field of Pipl and how its property is read.
struct Field {
    std::uint32_t key;
    const char *what;  // for the message when it is missing
    bool required;
    // Where the value goes; the pointer's type also chooses between the number reader and the text
    // readers.
    std::variant<std::uint32_t *, std::string *> out;
    bool pascal = true;  // a text: Pascal string, else zero-terminated
    // Checked once the field is read: an error text, empty when it is fine.
    std::string (*check)(const Pipl &) = nullptr;
};

std::string CheckEffect(const Pipl &pipl) {
    return pipl.kind == kKindEffect ? std::string()
                                    : "kind is '" + FourCCString(pipl.kind) +
                                          "', not an effect ('" + FourCCString(kKindEffect) + "')";
}

std::string CheckEntryPoint(const Pipl &pipl) {
    return pipl.entry_point.empty() ? "the entry point name is empty" : std::string();
}

// Reads the first property of the field's key. An error text, empty on
// success; an absent optional property is no error.
std::string ReadField(const Pipl &pipl, const Field &field) {
    const PiplProperty *prop = pipl.Find(field.key);
    if (prop == nullptr) {
        return field.required ? "property list has no '" + FourCCString(field.key) + "' (" +
                                    field.what + ") property"
                              : std::string();
    }
    const std::size_t number = NumberOf(pipl, prop);
    // A number field is recognised by its pointer type, and the pascal flag plays no part in it.
    if (auto *const *value = std::get_if<std::uint32_t *>(&field.out)) {
        return ReadNumber(*prop, number, *value);
    }
    std::string *text = std::get<std::string *>(field.out);
    return field.pascal ? ReadPascal(*prop, number, text) : ReadCString(*prop, number, text);
}

}  // namespace

std::string FourCCString(std::uint32_t code) {
    std::string text;
    // Highest byte first, so 0x38363634 gives "8664". As ReadU32 is little-endian, that code lies
    // in the list as the bytes 34 36 36 38.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFFu);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            // An escape such as \x00 takes four characters and the terminator, which fits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

// Properties of other vendors are kept in the list but not matched here. The pointer refers into
// the vector and is invalid once that grows or is destroyed.
const PiplProperty *Pipl::Find(std::uint32_t key) const {
    for (const PiplProperty &prop : properties) {
        if (prop.vendor == kVendor && prop.key == key) {
            return &prop;
        }
    }
    return nullptr;
}

PiplParseResult ParsePipl(std::span<const std::uint8_t> bytes) {
    PiplParseResult result;
    const std::string total = std::to_string(bytes.size()) + " bytes";
    if (bytes.size() < kPiplHeaderSize) {
        result.error = "property list is " + total + ", shorter than its 10-byte header";
        return result;
    }
    const unsigned first = unsigned{bytes[0]} | (unsigned{bytes[1]} << 8);
    if (first != kListStart) {
        result.error = "property list starts with " + std::to_string(first) + ", expected 1";
        return result;
    }
    const std::uint32_t version = ReadU32(bytes, 2);
    if (version != kListVersion) {
        result.error = "property list version is " + std::to_string(version) + ", expected 0";
        return result;
    }
    const std::uint32_t count = ReadU32(bytes, 6);

    Pipl pipl;
    std::size_t at = kPiplHeaderSize;
    // The count comes from the data, so nothing is reserved from it: each property uses up at
    // least 16 bytes, and an inflated count fails once they run out. Bytes after the last counted
    // property are ignored.
    for (std::uint32_t i = 1; i <= count; ++i) {
        // at stays within bytes.size(), so this unsigned subtraction cannot wrap.
        if (bytes.size() - at < kPropertyHead) {
            result.error = "property " + std::to_string(i) + " of " + std::to_string(count) +
                           " starts past the end of the list (" + total + ")";
            return result;
        }
        PiplProperty prop;
        prop.vendor = ReadU32(bytes, at);
        prop.key = ReadU32(bytes, at + 4);
        prop.id = ReadU32(bytes, at + 8);
        const std::uint32_t length = ReadU32(bytes, at + 12);
        at += kPropertyHead;
        // Compared with the bytes that remain, since at + length could overflow where size_t has
        // 32 bits.
        if (length > bytes.size() - at) {
            result.error = "property " + std::to_string(i) + " length " + std::to_string(length) +
                           " runs past the end of the list (" + total + ")";
            return result;
        }
        prop.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        // Padding to a multiple of four follows the data; a list may end
        // without the last property's padding.
        const std::size_t padded = (std::size_t{length} + 3u) & ~std::size_t{3u};
        // Clamped to the end, which keeps the subtraction at the top of the loop valid.
        at = padded > bytes.size() - at ? bytes.size() : at + padded;
        pipl.properties.push_back(std::move(prop));
    }

    // Decode what the host needs, in this order; the first property of a key wins.
    // The entry point is read from "8664" only when "wx86" is absent.
    const std::uint32_t code_key =
        pipl.Find(kKeyCodeWin64) == nullptr && pipl.Find(kKeyCodeWin64Old) != nullptr
            ? kKeyCodeWin64Old
            : kKeyCodeWin64;
    // The fields point into the local pipl, so it must not be moved until the loop below is done.
    // The kind comes first, so a module that is not an effect is reported as such before any
    // missing effect property.
    const Field fields[] = {
        {kKeyKind, "module kind", true, &pipl.kind, true, CheckEffect},
        {kKeyName, "name", true, &pipl.name},
        {kKeyCategory, "category", false, &pipl.category},
        {kKeyMatchName, "match name", true, &pipl.match_name},
        {code_key, "entry point", true, &pipl.entry_point, false, CheckEntryPoint},
        {kKeyVersion, "effect version", true, &pipl.version},
        {kKeyOutFlags, "global out flags", true, &pipl.out_flags},
        {kKeyOutFlags2, "global out flags 2", true, &pipl.out_flags2},
    };
    for (const Field &field : fields) {
        // Overwritten for each field, so it is empty again after the last one succeeds.
        result.error = ReadField(pipl, field);
        if (result.error.empty() && field.check != nullptr) {
            result.error = field.check(pipl);
        }
        if (!result.error.empty()) {
            return result;
        }
    }
    result.pipl = std::move(pipl);
    return result;
}

}  // namespace pfhost
