// The words of a property list, for the module's resources that write one and
// for our host that reads one: four-character codes, the vendor, the keys and
// kinds, and where a module file carries the list. The resource id and
// language are also read by the build (the Windows .rc), hence macros.
#ifndef PIPL_VOCABULARY_H
#define PIPL_VOCABULARY_H

#include <cstdint>

// Windows: resource type "PIPL" (by name), this id, this language (en-US).
// macOS: resource type 'PiPL', the same id, in the bundle's resource file.
#define PIPL_RESOURCE_ID 16000
#define PIPL_RESOURCE_LANGUAGE 1033

namespace pipl {

// "eFKT" -> 0x6546'4B54: the first character in the most significant byte.
constexpr std::uint32_t FourCC(const char (&code)[5]) {
    return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) |
           std::uint32_t{static_cast<unsigned char>(code[3])};
}

// Every property of an effect's list carries this vendor code.
inline constexpr std::uint32_t kVendor = FourCC("8BIM");

// The list's header: a 16-bit 1, then the 32-bit list version 0.
inline constexpr std::uint16_t kListStart = 1;
inline constexpr std::uint32_t kListVersion = 0;

// Property keys.
inline constexpr std::uint32_t kKeyKind = FourCC("kind");
inline constexpr std::uint32_t kKeyName = FourCC("name");
inline constexpr std::uint32_t kKeyCategory = FourCC("catg");
inline constexpr std::uint32_t kKeyMatchName = FourCC("eMNA");
inline constexpr std::uint32_t kKeyPiplVersion = FourCC("ePVR");
inline constexpr std::uint32_t kKeyInterfaceVersion = FourCC("eSVR");
inline constexpr std::uint32_t kKeyVersion = FourCC("eVER");
inline constexpr std::uint32_t kKeyInfoFlags = FourCC("eINF");
inline constexpr std::uint32_t kKeyOutFlags = FourCC("eGLO");
inline constexpr std::uint32_t kKeyOutFlags2 = FourCC("eGL2");
inline constexpr std::uint32_t kKeyReservedInfo = FourCC("aeFL");
// The entry point's name, one key per processor: 64-bit Windows (a list
// without "wx86" may name it under "8664"), macOS on x86_64 and on arm64.
inline constexpr std::uint32_t kKeyCodeWin64 = FourCC("wx86");
inline constexpr std::uint32_t kKeyCodeWin64Old = FourCC("8664");
inline constexpr std::uint32_t kKeyCodeMacX86_64 = FourCC("mi64");
inline constexpr std::uint32_t kKeyCodeMacArm64 = FourCC("ma64");

// The value of "kind" for an effect.
inline constexpr std::uint32_t kKindEffect = FourCC("eFKT");

// Where a module file carries the list (see the macros above).
inline constexpr char kWindowsResourceType[] = "PIPL";
inline constexpr std::uint32_t kMacResourceType = FourCC("PiPL");
inline constexpr std::int16_t kResourceId = PIPL_RESOURCE_ID;
inline constexpr std::uint16_t kResourceLanguage = PIPL_RESOURCE_LANGUAGE;

}  // namespace pipl

#endif
