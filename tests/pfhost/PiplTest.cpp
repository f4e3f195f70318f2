/*
 * Exercises ParsePipl on property lists that PiplBuilder makes in memory. The accepted lists start
 * from PiplBuilder::Effect(), a full list of 12 properties; the refused ones are a damaged copy of
 * those bytes, an empty list or a short list that lacks something an effect needs. Refusals
 * compare the error text in full, so rewording a message in the parser means changing it here too.
 */
#include <gtest/gtest.h>

#include <pfhost/pipl.h>

#include "effect_identity.h"
#include "pipl_builder.h"

namespace pfhost {
namespace {

using test::PiplBuilder;

TEST(PiplParse, ReadsAFullEffectList) {
    const std::vector<std::uint8_t> bytes = PiplBuilder::Effect().Bytes();
    ASSERT_EQ(bytes.size(), 290u);  // the size the real list has
    const PiplParseResult r = ParsePipl(bytes);
    ASSERT_TRUE(r.ok()) << r.error;
    const Pipl &p = *r.pipl;
    expected::ExpectSolvaneIdentity(p);
    // Has to stop the test on any other size, because the loop below indexes properties 0 to 11
    // without a check of its own.
    ASSERT_EQ(p.properties.size(), 12u);
    const char *keys[] = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                          "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL"};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(FourCCString(p.properties[i].key), keys[i]) << i;
        EXPECT_EQ(p.properties[i].vendor, FourCC("8BIM"));
    }
    // Length excludes the padding of a 16-bit value.
    EXPECT_EQ(p.properties[7].data.size(), 2u);
    ASSERT_NE(p.Find(FourCC("eSVR")), nullptr);
    EXPECT_EQ(p.Find(FourCC("zzzz")), nullptr);
}

TEST(PiplParse, FourCharacterCodesAreStoredReversed) {
    const std::vector<std::uint8_t> bytes = PiplBuilder::Effect().Bytes();
    // The first property's vendor "8BIM" appears as "MIB8" in the file.
    EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 14), "MIB8");
    EXPECT_EQ(FourCCString(FourCC("eFKT")), "eFKT");
    // The high byte comes out first: 0x41 is 'A' and 0x42 is 'B'. The unprintable 0x0A and 0x00
    // become escaped hex text, so a damaged code can still be shown in a message.
    EXPECT_EQ(FourCCString(0x41420A00u), "AB\\x0A\\x00");
}

TEST(PiplParse, ToleratesTrailingBytesAndAMissingFinalPad) {
    std::vector<std::uint8_t> padded = PiplBuilder::Effect().Bytes();
    // Six bytes are too few for another property, which needs 16 before its data, and the count in
    // the header already says where the list ends.
    padded.resize(padded.size() + 6, 0);
    EXPECT_TRUE(ParsePipl(padded).ok());

    PiplBuilder b = PiplBuilder::Effect();
    b.Raw(FourCC("eINF"), {0, 0}, 2);  // a 16-bit value last, its pad cut off
    std::vector<std::uint8_t> cut = b.Bytes();
    // The two value bytes are padded to four, so dropping two removes padding only and the stored
    // length of 2 still fits.
    cut.resize(cut.size() - 2);
    EXPECT_TRUE(ParsePipl(cut).ok()) << ParsePipl(cut).error;
}

TEST(PiplParse, RejectsMalformedListsWithAReason) {
    const std::vector<std::uint8_t> good = PiplBuilder::Effect().Bytes();
    struct Case {
        const char *what;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "property list is 0 bytes, shorter than its 10-byte header"});
    {
        // Each block damages a copy of its own, so no change carries over into the next case.
        auto b = good;
        // Numbers are stored low byte first: byte 0 begins the first number, byte 2 the version
        // and byte 6 the property count.
        b[0] = 2;
        cases.push_back({"bad first number", b, "property list starts with 2, expected 1"});
    }
    {
        auto b = good;
        b[2] = 1;
        cases.push_back({"bad version", b, "property list version is 1, expected 0"});
    }
    {
        auto b = good;
        // The header still promises 12 properties; the ninth is the first that no longer fits in
        // 200 bytes. Messages count properties from 1.
        b.resize(200);
        cases.push_back(
            {"truncated", b, "property 9 of 12 starts past the end of the list (200 bytes)"});
    }
    {
        auto b = good;
        b[6] = 13;  // one more property than there is
        cases.push_back(
            {"count too high", b, "property 13 of 13 starts past the end of the list (290 bytes)"});
    }
    {
        auto b = good;
        // Property 4 (wx86) starts at 10 + 20 + 24 + 32; its length field is at +12.
        const std::size_t at = 10 + 20 + 24 + 32 + 12;
        b[at] = 0x84;
        b[at + 1] = 0x03;  // 900
        cases.push_back({"length past end", b,
                         "property 4 length 900 runs past the end of the list (290 bytes)"});
    }
    {
        auto b = good;
        // Byte 46 is the first of name's 8 data bytes. The property's own length stays right; only
        // the count inside the data runs too far.
        b[10 + 20 + 16] = 40;  // name's count byte
        cases.push_back({"string longer than its data", b,
                         "property 2 ('name') string length 40 exceeds its data (8 bytes)"});
    }
    // The remaining lists are built from scratch. Some lack more than one thing, so the expected
    // text also fixes the order of the checks: a list with neither wx86 nor eVER is reported for
    // wx86.
    cases.push_back(
        {"not an effect",
         PiplBuilder().Code(FourCC("kind"), FourCC("8BFM")).Pascal(FourCC("name"), "x").Bytes(),
         "kind is '8BFM', not an effect ('eFKT')"});
    cases.push_back({"no kind", PiplBuilder().Pascal(FourCC("name"), "x").Bytes(),
                     "property list has no 'kind' (module kind) property"});
    cases.push_back({"short kind", PiplBuilder().Raw(FourCC("kind"), {1, 2}).Bytes(),
                     "property 1 ('kind') holds 2 bytes, a 32-bit number needs 4"});
    cases.push_back({"no entry point",
                     PiplBuilder()
                         .Code(FourCC("kind"), FourCC("eFKT"))
                         .Pascal(FourCC("name"), "x")
                         .Pascal(FourCC("eMNA"), "y")
                         .Bytes(),
                     "property list has no 'wx86' (entry point) property"});
    // Four letters fill the data exactly, which leaves neither a zero byte nor padding that could
    // pass for one.
    cases.push_back({"unterminated entry point",
                     PiplBuilder()
                         .Code(FourCC("kind"), FourCC("eFKT"))
                         .Pascal(FourCC("name"), "x")
                         .Pascal(FourCC("eMNA"), "y")
                         .Raw(FourCC("wx86"), {'a', 'b', 'c', 'd'})
                         .Bytes(),
                     "property 4 ('wx86') text is not zero-terminated"});
    cases.push_back({"no version",
                     PiplBuilder()
                         .Code(FourCC("kind"), FourCC("eFKT"))
                         .Pascal(FourCC("name"), "x")
                         .Pascal(FourCC("eMNA"), "y")
                         .CString(FourCC("wx86"), "e")
                         .Bytes(),
                     "property list has no 'eVER' (effect version) property"});
    for (const Case &c : cases) {
        const PiplParseResult r = ParsePipl(c.bytes);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
}

TEST(PiplParse, KeepsPropertiesOfOtherVendorsButLooksUpOnly8BIM) {
    PiplBuilder b = PiplBuilder::Effect();
    // A valid counted string, "xyz", under the key eMNA but another vendor. It is kept as the
    // thirteenth property, while match_name must still come from the 8BIM one.
    b.Raw(FourCC("eMNA"), {3, 'x', 'y', 'z'}, -1, FourCC("ABCD"));
    const PiplParseResult r = ParsePipl(b.Bytes());
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.pipl->properties.size(), 13u);
    EXPECT_EQ(r.pipl->match_name, "Pelisk Solvane");
}

}  // namespace
}  // namespace pfhost
