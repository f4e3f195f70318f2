// HexColor.h: the hex colour digits the adapters' key text and the command's
// colour syntax both read.
#include <HexColor.h>

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

namespace {

using hexcolor::ReadDigits;
using hexcolor::Refusal;

TEST(HexColor, ReadsEveryLengthAndRefusesTheRest) {
    struct Case {
        const char *hex;  // the digits after '#'
        bool allow_16bit;
        Refusal refusal;
        char bad;  // with kDigit, else '\0'
        bool deep;
        std::array<unsigned, 4> rgba;  // when read
    } cases[] = {
        {"E6194B", false, Refusal::kNone, 0, false, {0xE6, 0x19, 0x4B, 0xFF}},
        {"e6194b80", false, Refusal::kNone, 0, false, {0xE6, 0x19, 0x4B, 0x80}},
        {"00000000", true, Refusal::kNone, 0, false, {0, 0, 0, 0}},
        {"FFFF00000000", true, Refusal::kNone, 0, true, {0xFFFF, 0, 0, 0xFFFF}},
        {"0001aBcD8000fffe", true, Refusal::kNone, 0, true, {0x0001, 0xABCD, 0x8000, 0xFFFE}},
        // 16-bit levels only where they are taken.
        {"FFFF00000000", false, Refusal::kLength, 0, true, {}},
        {"0001aBcD8000fffe", false, Refusal::kLength, 0, true, {}},
        {"", true, Refusal::kLength, 0, false, {}},
        {"FFF", true, Refusal::kLength, 0, false, {}},
        {"E6194", true, Refusal::kLength, 0, false, {}},
        {"FF00000", true, Refusal::kLength, 0, false, {}},
        {"FF0000000", true, Refusal::kLength, 0, false, {}},
        {"FFFF000000000", true, Refusal::kLength, 0, false, {}},
        {"FFFF0000000000000", true, Refusal::kLength, 0, false, {}},
        // The length is checked first, then the digits, first to last.
        {"GGG", true, Refusal::kLength, 0, false, {}},
        {"E6194G", true, Refusal::kDigit, 'G', false, {}},
        {"xE6194", false, Refusal::kDigit, 'x', false, {}},
        {"E6 94B", true, Refusal::kDigit, ' ', false, {}},
        {"E6194B8-", true, Refusal::kDigit, '-', false, {}},
        {"FFFF0000000g000h", true, Refusal::kDigit, 'g', true, {}},
        {"#E6194", true, Refusal::kDigit, '#', false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hex) + (c.allow_16bit ? " (16-bit taken)" : " (8-bit only)"));
        const hexcolor::Read r = ReadDigits(c.hex, c.allow_16bit);
        EXPECT_EQ(r.refusal, c.refusal);
        EXPECT_EQ(r.ok(), c.refusal == Refusal::kNone);
        EXPECT_EQ(r.digits, std::string(c.hex).size());
        EXPECT_EQ(r.deep, c.deep);
        EXPECT_EQ(r.bad, c.bad);
        if (c.refusal == Refusal::kNone) {
            EXPECT_EQ(r.rgba, c.rgba);
        }
    }
}

// Every character, against the C library's reading of it as one hex digit.
TEST(HexColor, DigitValuesAgreeWithTheCLibrary) {
    for (int c = 1; c < 256; ++c) {
        const char text[2] = {static_cast<char>(c), '\0'};
        char *end = nullptr;
        const long value = std::strtol(text, &end, 16);
        const int want = std::isxdigit(c) != 0 && end == text + 1 ? static_cast<int>(value) : -1;
        EXPECT_EQ(hexcolor::Digit(text[0]), want) << "character " << c;
    }
}

// Usable where a constant is needed.
static_assert(ReadDigits("00FF00", false).rgba[1] == 0xFF);

}  // namespace
