/*
 * Checks a generated property list file and the encoder behind it. The fixture loads and decodes
 * the file named by SOLVANE_PIPL_BIN anew for each of its tests, which then compare header,
 * properties and flags with expected bytes built by small local helpers. One test ties the file to
 * the encoder's present output byte for byte. The encoder tests need no file: they encode short
 * lists in memory and look at padding, an overlong string and big-endian order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PF_Host.h"
#include "PiPL.h"
#include "SolvaneStrings.h"
#include "SolvaneVersion.h"
#include "pipl_decode.h"

namespace {

std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (const int b : v) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}
// Lowest byte first: 0x41800 becomes 00 18 04 00.
std::vector<std::uint8_t> Le(std::uint32_t v) {
    return Bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                  static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 24)});
}
// Length byte, characters, then zeros up to a multiple of four: "abc" takes 4 bytes, "abcd" takes
// 8. The text must be at most 255 characters for its length to fit.
std::vector<std::uint8_t> PString(const std::string &s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size() + 4);
    out.push_back(static_cast<std::uint8_t>(s.size()));
    for (const char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
    return out;
}
std::vector<std::uint8_t> CString(const std::string &s) {
    std::vector<std::uint8_t> out(s.begin(), s.end());
    // The loop body runs before the test, so a terminating zero is present even when the text
    // already fills a multiple of four: "abcd" grows to 8 bytes.
    do {
        out.push_back(0);
    } while (out.size() % 4 != 0);
    return out;
}

class GeneratedPiPL : public testing::Test {
protected:
    GeneratedPiPL()
        : bytes(piplread::ReadFile(SOLVANE_PIPL_BIN)),
          list(piplread::Decode(bytes, piplread::Form::kWindows)) {}
    // Must stay declared before list: members are initialised in declaration order, and list is
    // decoded from bytes.
    std::vector<std::uint8_t> bytes;
    piplread::List list;
};

TEST_F(GeneratedPiPL, HeaderAndSize) {
    // 10 header bytes, 12 property headers of 16 (192), 86 bytes of counted data and 2 of
    // uncounted padding make 290.
    EXPECT_EQ(bytes.size(), 290u);
    EXPECT_EQ(list.size, bytes.size());
    EXPECT_EQ(list.first, 1);
    EXPECT_EQ(list.version, 0u);
    EXPECT_EQ(list.count, 12u);
    // Codes are reversed in the bytes: vendor "8BIM" reads "MIB8".
    EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 18), "MIB8dnik");
}

TEST_F(GeneratedPiPL, TwelvePropertiesInOrderWithTheirValues) {
    struct Expected {
        const char *key;
        std::uint32_t length;
        std::vector<std::uint8_t> data;
    };
    // The order matters as well as the content, since later checks pick properties by index.
    // String lengths include their padding, whereas the 2-byte "eINF" entry does not count the
    // bytes that follow it.
    const std::vector<Expected> expected = {
        {"kind", 4, Bytes({'T', 'K', 'F', 'e'})},
        {"name", 8, PString(GetStringPtr(StrID_Name))},
        {"catg", 16, PString("Pelisk Plug-ins")},
        {"wx86", 16, CString(PF_ENTRY_POINT_NAME)},
        {"ePVR", 4, Bytes({2, 0, 0, 0})},
        {"eSVR", 4, Bytes({12, 0, 12, 0})},
        {"eVER", 4, Le(0x41800)},
        {"eINF", 2, Bytes({0, 0})},
        {"eGLO", 4, Le(0x02000040)},
        {"eGL2", 4, Le(0x1400)},
        {"eMNA", 16, PString("Pelisk Solvane")},
        {"aeFL", 4, Le(0)},
    };
    // Asserted rather than expected, because the loop indexes list.properties by the size of the
    // expected table.
    ASSERT_EQ(list.properties.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const piplread::Property &p = list.properties[i];
        SCOPED_TRACE(expected[i].key);
        EXPECT_EQ(p.vendor, "8BIM");
        EXPECT_EQ(p.key, expected[i].key);
        EXPECT_EQ(p.id, 0u);
        EXPECT_EQ(p.length, expected[i].length);
        EXPECT_EQ(p.data, expected[i].data);
        for (const std::uint8_t pad : p.padding) {
            EXPECT_EQ(pad, 0);
        }
    }
    // The two uncounted bytes after the 16-bit info flags.
    EXPECT_EQ(list.properties[7].padding, Bytes({0, 0}));
    // "Solvane" with its length byte fills 8 bytes: no padding at all.
    EXPECT_TRUE(list.properties[1].padding.empty());
}

// Indices 6, 8 and 9 are "eVER", "eGLO" and "eGL2" in the table above, so inserting a property
// before them means changing these too.
TEST_F(GeneratedPiPL, AgreesWithTheValuesGlobalSetupReports) {
    EXPECT_EQ(piplread::Le32(list.properties[6].data, 0),
              static_cast<std::uint32_t>(SOLVANE_VERSION));
    EXPECT_EQ(SOLVANE_VERSION, 0x41800u);
    EXPECT_EQ(piplread::Le32(list.properties[8].data, 0),
              static_cast<std::uint32_t>(SOLVANE_OUT_FLAGS));
    EXPECT_EQ(piplread::Le32(list.properties[9].data, 0),
              static_cast<std::uint32_t>(SOLVANE_OUT_FLAGS2));
}

// Fails when the file was built from property values other than those the encoder now holds.
TEST_F(GeneratedPiPL, IsWhatTheEncoderProduces) {
    EXPECT_EQ(bytes, pipl::EncodeWindows(pipl::SolvaneWindowsProperties()));
}

// Both string kinds add one byte, a length or a terminator, before rounding up to four. Empty text
// therefore takes 4 bytes, "abc" exactly 4 and "abcd" 8.
TEST(PiPLEncoder, StringLengthsCountTheirPadding) {
    using pipl::DataKind;
    struct Case {
        DataKind kind;
        std::string text;
        std::uint32_t length;
    };
    const Case cases[] = {
        {DataKind::kPString, "", 4},     {DataKind::kPString, "abc", 4},
        {DataKind::kPString, "abcd", 8}, {DataKind::kCString, "", 4},
        {DataKind::kCString, "abc", 4},  {DataKind::kCString, "abcd", 8},
    };
    for (const Case &c : cases) {
        // The nonzero id 7 shows that the field is carried through, which the file's zero ids
        // cannot.
        const auto bytes = pipl::EncodeWindows(
            {pipl::Property{pipl::kVendor, pipl::FourCC("test"), 7, c.kind, 0, c.text}});
        const piplread::List list = piplread::Decode(bytes, piplread::Form::kWindows);
        ASSERT_EQ(list.properties.size(), 1u);
        EXPECT_EQ(list.properties[0].length, c.length) << c.text;
        EXPECT_EQ(list.properties[0].id, 7u);
        EXPECT_EQ(bytes.size(), 10u + 16u + c.length) << c.text;
    }
}

TEST(PiPLEncoder, RefusesTextTooLongForALengthByte) {
    // 256 is the first length that does not fit in one byte; stored unchecked it would wrap to 0.
    const pipl::Property p{
        pipl::kVendor, pipl::FourCC("name"), 0, pipl::DataKind::kPString, 0, std::string(256, 'x')};
    EXPECT_THROW(pipl::EncodeWindows({p}), std::length_error);
}

TEST(PiPLEncoder, BigEndianFormKeepsCodesInReadingOrder) {
    const auto bytes = pipl::EncodeList(
        {pipl::Property{
            pipl::kVendor, pipl::FourCC("eVER"), 0, pipl::DataKind::kLong, 0x41800, {}}},
        pipl::ByteOrder::kBig);
    // In order: the 2-byte first field, version, count 1, vendor, key, id, length 4, then 0x41800
    // with its highest byte first.
    const std::vector<std::uint8_t> want = {0,   1,   0,   0,   0,   0,   0,   0,   0,    1,
                                            '8', 'B', 'I', 'M', 'e', 'V', 'E', 'R', 0,    0,
                                            0,   0,   0,   0,   0,   4,   0,   4,   0x18, 0};
    EXPECT_EQ(bytes, want);
}

}  // namespace
