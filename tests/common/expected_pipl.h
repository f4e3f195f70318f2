// The property list as the host must find it, written out byte by byte: the
// expectation the generated resources are checked against. Not derived from
// the generator, so that a fault there cannot hide itself.
#ifndef SOLVANE_TESTS_EXPECTED_PIPL_H
#define SOLVANE_TESTS_EXPECTED_PIPL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pipl_decode.h"

namespace expected {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Property {
    const char *key;
    Bytes little;  // data of the Windows (little-endian) form
    Bytes big;     // data of the macOS (big-endian) form
};

// Every property but the entry point, which differs per platform, in order;
// `code_at` is where the entry-point properties go.
inline std::vector<Property> Common() {
    return {
        {"kind", Text("TKFe"), Text("eFKT")},
        {"name", Cat({{7}, Text("Solvane")}), Cat({{7}, Text("Solvane")})},
        {"catg", Cat({{15}, Text("Pelisk Plug-ins")}), Cat({{15}, Text("Pelisk Plug-ins")})},
        {"ePVR", {2, 0, 0, 0}, {0, 2, 0, 0}},
        {"eSVR", {12, 0, 12, 0}, {0, 12, 0, 12}},
        {"eVER", {0x00, 0x18, 0x04, 0x00}, {0x00, 0x04, 0x18, 0x00}},
        {"eINF", {0, 0}, {0, 0}},
        {"eGLO", {0x40, 0x00, 0x00, 0x02}, {0x02, 0x00, 0x00, 0x40}},
        {"eGL2", {0x00, 0x14, 0x00, 0x00}, {0x00, 0x00, 0x14, 0x00}},
        {"eMNA", Cat({{14}, Text("Pelisk Solvane"), {0}}),
         Cat({{14}, Text("Pelisk Solvane"), {0}})},
        {"aeFL", {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
}
constexpr std::size_t kCodeAt = 3;

// The terminator and one zero byte up to the multiple of four.
inline Bytes EntryPoint() { return Cat({Text("entryPointFunc"), {0, 0}}); }

// The full list for a platform: the common properties with `code_keys`
// inserted at kCodeAt, each naming entryPointFunc.
inline std::vector<Property> List(const std::vector<const char *> &code_keys) {
    std::vector<Property> props = Common();
    std::vector<Property> code;
    for (const char *k : code_keys) code.push_back({k, EntryPoint(), EntryPoint()});
    props.insert(props.begin() + kCodeAt, code.begin(), code.end());
    return props;
}

// Every property of a decoded list, in order, against `want` with the data
// of one form (&Property::little or &Property::big).
inline void ExpectProperties(const piplread::List &list, const std::vector<Property> &want,
                             Bytes Property::*data) {
    ASSERT_EQ(list.properties.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("property " + std::to_string(i + 1) + " " + want[i].key);
        const piplread::Property &p = list.properties[i];
        EXPECT_EQ(p.vendor, "8BIM");
        EXPECT_EQ(p.key, want[i].key);
        EXPECT_EQ(p.id, 0u);
        EXPECT_EQ(p.data, want[i].*data);
    }
}

}  // namespace expected

#endif
