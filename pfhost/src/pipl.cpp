#include <pfhost/pipl.h>

#include <cstdio>

namespace pfhost {

namespace {

constexpr std::uint32_t kVendor = FourCC("8BIM");
constexpr std::size_t kHeaderSize = 10;    // u16 1, u32 version, u32 count
constexpr std::size_t kPropertyHead = 16;  // vendor, key, id, length

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

// FourCC of a four-character text known at run time.
std::uint32_t Code(const char *key) {
    return (std::uint32_t{static_cast<unsigned char>(key[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(key[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(key[2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(key[3])};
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
    if (count + 1 > prop.data.size()) {
        return Describe(number, prop) + " string length " + std::to_string(count) +
               " exceeds its data (" + std::to_string(prop.data.size()) + " bytes)";
    }
    out->assign(reinterpret_cast<const char *>(prop.data.data() + 1), count);
    return {};
}

std::string ReadCString(const PiplProperty &prop, std::size_t number, std::string *out) {
    for (std::size_t i = 0; i < prop.data.size(); ++i) {
        if (prop.data[i] == 0) {
            out->assign(reinterpret_cast<const char *>(prop.data.data()), i);
            return {};
        }
    }
    return Describe(number, prop) + " text is not zero-terminated";
}

std::string ReadNumber(const PiplProperty &prop, std::size_t number, std::uint32_t *out) {
    if (prop.data.size() < 4) {
        return Describe(number, prop) + " holds " + std::to_string(prop.data.size()) +
               " bytes, a 32-bit number needs 4";
    }
    *out = ReadU32(prop.data, 0);
    return {};
}

}  // namespace

std::string FourCCString(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFFu);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    return text;
}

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
    if (bytes.size() < kHeaderSize) {
        result.error = "property list is " + total + ", shorter than its 10-byte header";
        return result;
    }
    const unsigned first = unsigned{bytes[0]} | (unsigned{bytes[1]} << 8);
    if (first != 1) {
        result.error = "property list starts with " + std::to_string(first) + ", expected 1";
        return result;
    }
    const std::uint32_t version = ReadU32(bytes, 2);
    if (version != 0) {
        result.error = "property list version is " + std::to_string(version) + ", expected 0";
        return result;
    }
    const std::uint32_t count = ReadU32(bytes, 6);

    Pipl pipl;
    std::size_t at = kHeaderSize;
    for (std::uint32_t i = 1; i <= count; ++i) {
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
        at = padded > bytes.size() - at ? bytes.size() : at + padded;
        pipl.properties.push_back(std::move(prop));
    }

    // Decode what the host needs; the first property of a key wins.
    auto number_of = [&](const PiplProperty *prop) {
        std::size_t n = 1;
        for (const PiplProperty &p : pipl.properties) {
            if (&p == prop) {
                break;
            }
            ++n;
        }
        return n;
    };
    auto missing = [&](const char *key, const char *what) {
        result.error = std::string("property list has no '") + key + "' (" + what + ") property";
        return result;
    };

    const PiplProperty *kind = pipl.Find(FourCC("kind"));
    if (kind == nullptr) {
        return missing("kind", "module kind");
    }
    std::string error = ReadNumber(*kind, number_of(kind), &pipl.kind);
    if (error.empty() && pipl.kind != FourCC("eFKT")) {
        error = "kind is '" + FourCCString(pipl.kind) + "', not an effect ('eFKT')";
    }
    if (!error.empty()) {
        result.error = error;
        return result;
    }

    struct Text {
        const char *key;
        const char *what;
        bool pascal;
        bool required;
        std::string *out;
    };
    const Text texts[] = {
        {"name", "name", true, true, &pipl.name},
        {"catg", "category", true, false, &pipl.category},
        {"eMNA", "match name", true, true, &pipl.match_name},
    };
    for (const Text &text : texts) {
        const PiplProperty *prop = pipl.Find(Code(text.key));
        if (prop == nullptr) {
            if (text.required) {
                return missing(text.key, text.what);
            }
            continue;
        }
        error = ReadPascal(*prop, number_of(prop), text.out);
        if (!error.empty()) {
            result.error = error;
            return result;
        }
    }

    const PiplProperty *entry = pipl.Find(FourCC("wx86"));
    if (entry == nullptr) {
        entry = pipl.Find(FourCC("8664"));
    }
    if (entry == nullptr) {
        return missing("wx86", "entry point");
    }
    error = ReadCString(*entry, number_of(entry), &pipl.entry_point);
    if (error.empty() && pipl.entry_point.empty()) {
        error = "the entry point name is empty";
    }
    if (!error.empty()) {
        result.error = error;
        return result;
    }

    struct Number {
        const char *key;
        const char *what;
        std::uint32_t *out;
    };
    const Number numbers[] = {
        {"eVER", "effect version", &pipl.version},
        {"eGLO", "global out flags", &pipl.out_flags},
        {"eGL2", "global out flags 2", &pipl.out_flags2},
    };
    for (const Number &num : numbers) {
        const PiplProperty *prop = pipl.Find(Code(num.key));
        if (prop == nullptr) {
            return missing(num.key, num.what);
        }
        error = ReadNumber(*prop, number_of(prop), num.out);
        if (!error.empty()) {
            result.error = error;
            return result;
        }
    }
    result.pipl = std::move(pipl);
    return result;
}

}  // namespace pfhost
