// keys/color_syntax.h: the colour forms the command reads and writes.
#include "FloatBits.h"
#include "errors.h"
#include "keys/color_syntax.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace cli {
namespace {

using floatbits::Bits;
using floatbits::ExpectSameFloats;

// Both notations put alpha last while Color lists it first, so "#0A141E00" must give alpha 0 and
// red 10/255. Where the text has no alpha, as in "#FF0000" or "0.25,0.5,0.75", the result is
// opaque.
TEST(ColorSyntax, AcceptedForms) {
    struct Case {
        const char *text;
        Color want;  // alpha, red, green, blue
    } cases[] = {
        {"#FF0000", {1.0f, 1.0f, 0.0f, 0.0f}},
        {"#ff000080", {128 / 255.0f, 1.0f, 0.0f, 0.0f}},
        {"#0A141E00", {0.0f, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f}},
        {"0.25,0.5,0.75", {1.0f, 0.25f, 0.5f, 0.75f}},
        {"1.5,0,-0.01,1", {1.0f, 1.5f, 0.0f, -0.01f}},
        {" 0.1 , 0.2 ,0.3, 0.4 ", {0.4f, 0.1f, 0.2f, 0.3f}},
        {"1e-3,+2,3E2,0", {0.0f, 0.001f, 2.0f, 300.0f}},
        // NaN, which the float rule gives a meaning (it matches every value
        // in that channel), as colors and probe print it for NaN pixels.
        {"nan,0,0", {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}},
        {"0.5,-NaN,1,NAN",
         {std::numeric_limits<float>::quiet_NaN(), 0.5f, std::numeric_limits<float>::quiet_NaN(),
          1.0f}},
        {"inf,-Infinity,0,+INF",
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity(), 0.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        auto got = ParseColor(c.text, &why);
        // Asserted, not expected, because the next line dereferences the result; a refusal ends
        // the test here and prints the reason.
        ASSERT_TRUE(got) << why;
        // NaN never equals itself under ==, so the cases with NaN channels rule out a plain
        // comparison.
        ExpectSameFloats(*got, c.want);
    }
}

TEST(ColorSyntax, RejectedFormsSayWhy) {
    // "nana" and "infinit" begin with a valid word, and "0x1p3" is a hexadecimal float that strtof
    // would take, so a number parser that stops early or is too generous fails here.
    for (const char *text : {"#FFF", "#GG0000", "#FF00000", "red", "1,2", "1,2,3,4,5", "1,,2",
                             "nana,0,0", "infinit,0,0,1", "0x1p3,0,0", "1;2;3", ""}) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(ParseColor(text, &why));
        EXPECT_FALSE(why.empty());
    }
}

// The hex refusals word by word: the length before the digits, and the first
// digit that is not one.
TEST(ColorSyntax, HexRefusalsNameTheirFault) {
    const std::string forms = std::string("; a colour is ") + kColorFormsShort;
    // "#FF00000GG" has both faults and is refused for its 9 characters, so the count comes before
    // the digits. "#FFFF0000000g000h" has a valid count of 16, so its first bad character, 'g', is
    // named and not 'h'. The spaces around " #E6194x " are not counted.
    struct Case {
        const char *text;
        const char *why;
    } cases[] = {
        {"#", "a hex colour has 6 or 8 digits (8-bit) or 12 or 16 (16-bit), not 0"},
        {"#FFF", "a hex colour has 6 or 8 digits (8-bit) or 12 or 16 (16-bit), not 3"},
        {"#FF00000GG", "a hex colour has 6 or 8 digits (8-bit) or 12 or 16 (16-bit), not 9"},
        {"#GG0000", "'G' is not a hex digit"},
        {" #E6194x ", "'x' is not a hex digit"},
        {"#FFFF0000000g000h", "'g' is not a hex digit"},
        {"#FFFF0000000g000", "a hex colour has 6 or 8 digits (8-bit) or 12 or 16 (16-bit), not 15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(ParseColor(c.text, &why));
        // The whole message is compared, with the list of forms taken from the constant, so
        // rewording that list needs no change here.
        EXPECT_EQ(why, c.why + forms);
    }
}

TEST(ColorSyntax, FormatReadsBackToTheSameFloats) {
    // Written as alpha, red, green, blue. The values between levels have no exact 8-bit form, so
    // their text needs enough decimal digits to restore the same float.
    const Color cases[] = {
        {1.0f, 1.0f, 0.0f, 0.0f},                 // hex form
        {128 / 255.0f, 10 / 255.0f, 0.0f, 1.0f},  // hex form
        {1.0f, 1.5f, 0.0f, -0.01f},               // outside 0..1
        {0.3f, 0.1f, 1e-30f, 0.999999f},          // between levels
        {1.0f, -0.0f, 0.0f, 0.0f},                // negative zero survives
        {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 0.0f, 0.0f},
    };
    for (const auto &c : cases) {
        std::string text = FormatColor(c);
        SCOPED_TRACE(text);
        std::string why;
        auto back = ParseColor(text, &why);
        ASSERT_TRUE(back) << why;
        ExpectSameFloats(*back, c);
    }
    // The round trip accepts any text that reads back, so these two lines pin the spelling: hex
    // keeps its alpha digits even when opaque, and a channel outside 0..1 turns the whole colour
    // into a decimal list.
    EXPECT_EQ(FormatColor({1.0f, 1.0f, 0.0f, 0.0f}), "#FF0000FF");
    EXPECT_EQ(FormatColor({1.0f, 1.5f, 0.0f, -0.01f}), "1.5,0,-0.01,1");
}

}  // namespace
}  // namespace cli
