// The adapters' shared pieces: the key list text, and the keyer over RGBA
// rows checked against the literal rule at every depth and in every view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FileLevels16.h"
#include "KeyText.h"
#include "Keyer.h"
#include "LiteralRule.h"

namespace {

using adapters::KeyForms;
using adapters::ParseKeyText;

// Takes alpha first, matching the member order that the braces fill, while the key texts put alpha
// last: the text `0,1,0,0.5` is expected as Argb(0.5f, 0.0f, 1.0f, 0.0f).
PF_PixelFloat Argb(float a, float r, float g, float b) { return PF_PixelFloat{a, r, g, b}; }
// Alpha comes last here and defaults to 255, as a key of six hex digits or three numbers is
// expected to be opaque. The division is done in float, so #42D4F480 is expected with the alpha
// 128.0f / 255.0f.
PF_PixelFloat Eight(unsigned r, unsigned g, unsigned b, unsigned a = 255) {
    return Argb(static_cast<float>(a) / 255.0f, static_cast<float>(r) / 255.0f,
                static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f);
}
// Goes through the host's 0..32768 scale instead of dividing by 65535, so an expected key carries
// the rounding of that step: file level 0x8000 becomes host level 16384 and then exactly 0.5, and
// 0xFFFF becomes 32768 and then 1.0.
float Host16(unsigned file) {
    return static_cast<float>(levels16::File16ToHost(static_cast<A_u_short>(file))) / 32768.0f;
}

struct TextCase {
    const char *text;
    KeyForms forms;
    std::vector<PF_PixelFloat> keys;  // expected, when `error` is null
    const char *error;                // a part of the message
};

// The rows with a plus sign pin down when it separates keys: in `1e+0,0,0+0,1,0,0.5` the first one
// belongs to an exponent and the second starts a new key. The last row shows that a comma does not
// separate two hex colours.
TEST(KeyText, ReadsEveryFormAndSeparator) {
    const TextCase cases[] = {
        {"", KeyForms::k8Bit, {}, nullptr},
        {"  \t ", KeyForms::kAll, {}, nullptr},
        {"#E6194B", KeyForms::k8Bit, {Eight(0xE6, 0x19, 0x4B)}, nullptr},
        {"#e6194b80", KeyForms::k8Bit, {Eight(0xE6, 0x19, 0x4B, 0x80)}, nullptr},
        {"#E6194B+#42D4F480",
         KeyForms::k8Bit,
         {Eight(0xE6, 0x19, 0x4B), Eight(0x42, 0xD4, 0xF4, 0x80)},
         nullptr},
        // A hex colour ending in E is not an exponent.
        {"#FFFFFE+#00000000", KeyForms::k8Bit, {Eight(255, 255, 254), Eight(0, 0, 0, 0)}, nullptr},
        {" #000000  #FFFFFF\n", KeyForms::k8Bit, {Eight(0, 0, 0), Eight(255, 255, 255)}, nullptr},
        {"230,25,75,255+66,212,244,128",
         KeyForms::k8Bit,
         {Eight(230, 25, 75), Eight(66, 212, 244, 128)},
         nullptr},
        {"230,25,75", KeyForms::k8Bit, {Eight(230, 25, 75)}, nullptr},
        {"256,0,0,255", KeyForms::k8Bit, {}, "whole number 0..255"},
        {"0.5,0,0,1", KeyForms::k8Bit, {}, "whole number 0..255"},
        {"#FFFF00000000", KeyForms::k8Bit, {}, "12 hex digits"},
        {"#FFFF00000000", KeyForms::kAll, {Argb(1.0f, 1.0f, 0.0f, 0.0f)}, nullptr},
        {"#800080008000FFFF",
         KeyForms::kAll,
         {Argb(1.0f, Host16(0x8000), Host16(0x8000), Host16(0x8000))},
         nullptr},
        {"1.5,0,-0.01,1", KeyForms::kAll, {Argb(1.0f, 1.5f, 0.0f, -0.01f)}, nullptr},
        {"1e+0,0,0+0,1,0,0.5",
         KeyForms::kAll,
         {Argb(1.0f, 1.0f, 0.0f, 0.0f), Argb(0.5f, 0.0f, 1.0f, 0.0f)},
         nullptr},
        {"0.25,+0.5,0.75", KeyForms::kAll, {Argb(1.0f, 0.25f, 0.5f, 0.75f)}, nullptr},
        {"#E6194", KeyForms::k8Bit, {}, "5 hex digits"},
        {"#E6194G", KeyForms::k8Bit, {}, "'G' is not a hex digit"},
        {"red", KeyForms::kAll, {}, "'red' is not a finite number"},
        {"1,2", KeyForms::kAll, {}, "2 numbers, not 3 or 4"},
        {"1,2,3,4,5", KeyForms::kAll, {}, "more than 4 numbers"},
        {"nan,0,0,1", KeyForms::kAll, {}, "not a finite number"},
        {"1,,0,1", KeyForms::kAll, {}, "not a finite number"},
        {"#000000,#FFFFFF", KeyForms::k8Bit, {}, "hex digits"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        const auto keys = ParseKeyText(c.text, c.forms, &why);
        if (c.error != nullptr) {
            ASSERT_FALSE(keys.has_value());
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
            // Whatever the fault, the message also has to tell the user which forms a key may
            // take.
            EXPECT_NE(why.find("a key is"), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(keys.has_value()) << why;
        // Has to stop the test on a mismatch, since the loop below uses the parsed count to index
        // the expected keys.
        ASSERT_EQ(keys->size(), c.keys.size());
        for (std::size_t i = 0; i < keys->size(); ++i) {
            EXPECT_TRUE(literal::SameBits((*keys)[i], c.keys[i])) << "key " << i;
        }
    }
}

// The hex refusals word by word, each naming the colour: the length before
// the digits (16-bit levels only in the command's forms), and the first digit
// that is not one.
TEST(KeyText, HexRefusalsNameTheColourAndTheFault) {
    struct Case {
        const char *text;
        KeyForms forms;
        const char *why;
    } cases[] = {
        {"#", KeyForms::kAll, "'#' has 0 hex digits"},
        {"#FFF", KeyForms::kAll, "'#FFF' has 3 hex digits"},
        {"#000000+#FF00000GG", KeyForms::k8Bit, "'#FF00000GG' has 9 hex digits"},
        {"#FFFF0000000g000h", KeyForms::k8Bit, "'#FFFF0000000g000h' has 16 hex digits"},
        {"#FFFF0000000g000h", KeyForms::kAll, "'#FFFF0000000g000h': 'g' is not a hex digit"},
        {"#GG0000", KeyForms::k8Bit, "'#GG0000': 'G' is not a hex digit"},
        {"#E6194x", KeyForms::kAll, "'#E6194x': 'x' is not a hex digit"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(ParseKeyText(c.text, c.forms, &why).has_value());
        // Compares the whole message, unlike the table test above, which only searches for parts:
        // the fault, then "; a key is ", then the text for the forms that were allowed in this
        // call.
        EXPECT_EQ(why, std::string(c.why) + "; a key is " + adapters::KeyFormsText(c.forms));
    }
}

TEST(KeyText, AcceptsAHundredKeysAndNoMore) {
    std::string text;
    // Writes #000000 to #000063, all different, so the count is 100 even if equal keys were
    // merged. Each key takes eight characters and a terminator, which fits the buffer. The
    // trailing space must not count as one more key, and it also separates the key that is
    // appended below to make 101.
    for (int i = 0; i < 100; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "#%06X ", i);
        text += key;
    }
    std::string why;
    const auto hundred = ParseKeyText(text, KeyForms::k8Bit, &why);
    ASSERT_TRUE(hundred.has_value()) << why;
    EXPECT_EQ(hundred->size(), 100u);
    EXPECT_FALSE(ParseKeyText(text + "#FFFFFF", KeyForms::k8Bit, &why).has_value());
    EXPECT_NE(why.find("101 keys; at most 100"), std::string::npos) << why;
}

TEST(KeyText, SixteenBitLevelsReadAsFilesAre) {
    // Every file level maps to the host level round(v * 32768 / 65535).
    for (unsigned v = 0; v <= 65535; ++v) {
        // Adding 0.5 before the floor rounds to the nearest level: file levels 1 and 2 give
        // 0.50001 and 1.00002 and both read as 1, 3 gives 1.50002 and reads as 2, and 65535 reads
        // as 32768.
        const unsigned expected =
            static_cast<unsigned>(std::floor(static_cast<double>(v) * 32768.0 / 65535.0 + 0.5));
        ASSERT_EQ(levels16::File16ToHost(static_cast<A_u_short>(v)), expected) << v;
    }
}

// The view of the literal rule's result that the keyer writes, in RGBA.
template <typename C>
void Expected(const adapters::View &view, const C rgba[4], C alpha_out, C opaque, C out[4]) {
    // A pixel counts as kept when the rule left its alpha as it was. The bytes are compared
    // because a NaN alpha is not equal to itself under ==, and because -0.0 and 0.0 would be equal
    // although their bits differ.
    const bool kept = std::memcmp(&alpha_out, &rgba[3], sizeof(C)) == 0;
    // Inverted, a kept pixel gets 0 and a cleared one gets its own alpha back, not full opacity. A
    // pixel that came in with alpha 0 counts as kept, and gives 0 either way.
    const C alpha = view.invert ? (kept ? C{} : rgba[3]) : alpha_out;
    if (view.matte_only) {
        out[0] = out[1] = out[2] = alpha;
        out[3] = opaque;
    } else {
        // The colour is expected back unchanged even where alpha becomes 0: the keyer neither
        // multiplies it by alpha nor blanks it.
        out[0] = rgba[0];
        out[1] = rgba[1];
        out[2] = rgba[2];
        out[3] = alpha;
    }
}

// Each pair is matte_only, then invert.
const adapters::View kViews[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Keys, and pixels on them, one level off them in one channel, and random.
struct Frame {
    // The three buffers hold four values per pixel. They need not be equally long: the float one
    // gets extra pixels at the end, so each depth is run over its own size.
    std::vector<PF_PixelFloat> keys;
    std::vector<std::uint8_t> p8;
    std::vector<std::uint16_t> p16;
    std::vector<float> pf;
};

Frame MakeFrame(int key_count) {
    // The seed is fixed for each key count, so a failing pixel index can be found again in a
    // second run, while each count still gets different data.
    std::mt19937 rng(1234u + static_cast<unsigned>(key_count));
    Frame f;
    // Draws int and casts when storing, since the standard does not allow this distribution over
    // character-sized types such as std::uint8_t.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int k = 0; k < key_count; ++k) {
        f.keys.push_back(Eight(byte(rng), byte(rng), byte(rng), k % 3 == 0 ? 255 : byte(rng)));
    }
    for (const PF_PixelFloat &k : f.keys) {
        const unsigned rgba[4] = {literal::Key8(k.red), literal::Key8(k.green),
                                  literal::Key8(k.blue), literal::Key8(k.alpha)};
        // Gives six pixels per key. In the 8-bit buffer, passes -1 and 4 leave the key's colour as
        // it is, and passes 0 to 3 move one channel each.
        for (int off = -1; off <= 4; ++off) {
            for (int ch = 0; ch < 4; ++ch) {
                unsigned v = rgba[ch];
                if (off >= 0 && off < 4 && ch == off) v = (v + 1) & 0xFF;
                f.p8.push_back(static_cast<std::uint8_t>(v));
                // 16-bit: the file level that reads as the key's level, and
                // its neighbours (two file levels often read as one level).
                const unsigned level = literal::Key16(ch == 0   ? k.alpha
                                                      : ch == 1 ? k.red
                                                      : ch == 2 ? k.green
                                                                : k.blue);
                // Inverts the file-to-host mapping with rounding, file = round(level * 65535 /
                // 32768), in integers: level 16384 gives 2147483648 / 65536 = 32768. The largest
                // level, 32768, makes the numerator 4294934528, which still fits 32 unsigned bits;
                // a larger factor would overflow.
                unsigned file = (2u * level * 65535u + 32768u) / 65536u;
                // Steps down at 65535, where stepping up would wrap to 0 in the 16-bit cast.
                if (off == ch) file = file + 1 > 65535 ? file - 1 : file + 1;
                f.p16.push_back(static_cast<std::uint16_t>(file));
                float fv = ch == 0 ? k.alpha : ch == 1 ? k.red : ch == 2 ? k.green : k.blue;
                if (off == ch) fv += 1.5e-4f;
                if (off == 4 && ch == 1) fv += 0.5e-4f;  // within the tolerance
                f.pf.push_back(fv);
            }
        }
    }
    std::uniform_int_distribution<int> word(0, 65535);
    std::uniform_real_distribution<float> real(-0.1f, 1.1f);
    // 4000 values make 1000 whole pixels. The count has to stay a multiple of four, or the pixels
    // after it would be read out of step.
    for (int i = 0; i < 4000; ++i) {
        f.p8.push_back(static_cast<std::uint8_t>(byte(rng)));
        f.p16.push_back(static_cast<std::uint16_t>(word(rng)));
        f.pf.push_back(real(rng));
    }
    // Alpha 0, NaN, -0.0 and infinities in float.
    const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), 1.0f};
    // Puts each special value into each channel in turn with 0.5 in the others, which adds 20
    // pixels to the float buffer only.
    for (float s : specials) {
        for (int ch = 0; ch < 4; ++ch) {
            for (int c = 0; c < 4; ++c) f.pf.push_back(c == ch ? s : 0.5f);
        }
    }
    return f;
}

TEST(Keyer, EqualsTheLiteralRuleAtEveryDepthAndView) {
    // Covers an empty key list, a single key, a few keys, and the largest count the key text
    // accepts.
    for (int key_count : {0, 1, 7, 100}) {
        const Frame f = MakeFrame(key_count);
        const auto count = static_cast<long>(f.keys.size());
        for (const adapters::View &view : kViews) {
            SCOPED_TRACE(::testing::Message() << key_count << " keys, matte " << view.matte_only
                                              << ", invert " << view.invert);
            const adapters::Keyer keyer(f.keys, view);

            std::vector<std::uint8_t> o8(f.p8.size());
            // The length is given in pixels, not in channel values, hence the division by 4.
            keyer.Rgba8(f.p8.data(), o8.data(), f.p8.size() / 4);
            for (std::size_t i = 0; i < f.p8.size(); i += 4) {
                const std::uint8_t *in = &f.p8[i];
                const PF_Pixel lit =
                    literal::Apply(PF_Pixel{in[3], in[0], in[1], in[2]}, f.keys, count);
                std::uint8_t want[4];
                Expected<std::uint8_t>(view, in, lit.alpha, 255, want);
                ASSERT_EQ(std::memcmp(want, &o8[i], 4), 0) << "8-bit pixel " << i / 4;
            }

            std::vector<std::uint16_t> o16(f.p16.size());
            keyer.Rgba16(f.p16.data(), o16.data(), f.p16.size() / 4);
            for (std::size_t i = 0; i < f.p16.size(); i += 4) {
                const std::uint16_t *in = &f.p16[i];
                const auto h = [](std::uint16_t v) { return levels16::File16ToHost(v); };
                const PF_Pixel16 lit = literal::Apply(
                    PF_Pixel16{h(in[3]), h(in[0]), h(in[1]), h(in[2])}, f.keys, count);
                // The rule sees host levels, but the output must keep the file's own alpha: file
                // levels 1 and 2 share host level 1, so converting back could change a kept pixel.
                // Only the decision is taken from the rule. Testing for 0 is enough, because file
                // level 0 is the only one that reads as host level 0.
                const std::uint16_t alpha_out = lit.alpha == 0 ? 0 : in[3];
                std::uint16_t want[4];
                Expected<std::uint16_t>(view, in, alpha_out, 65535, want);
                ASSERT_EQ(std::memcmp(want, &o16[i], 8), 0) << "16-bit pixel " << i / 4;
            }

            // In place, as GEGL may hand the same buffer.
            std::vector<float> of = f.pf;
            keyer.RgbaFloat(of.data(), of.data(), of.size() / 4);
            for (std::size_t i = 0; i < f.pf.size(); i += 4) {
                // Expected values come from the untouched source, since the call above has
                // overwritten its own input.
                const float *in = &f.pf[i];
                const PF_PixelFloat lit =
                    literal::Apply(PF_PixelFloat{in[3], in[0], in[1], in[2]}, f.keys, count);
                float want[4];
                Expected<float>(view, in, lit.alpha, 1.0f, want);
                // Compares 16 bytes, not four floats, so that NaN pixels can match and a changed
                // sign of zero is noticed.
                ASSERT_EQ(std::memcmp(want, &of[i], 16), 0) << "float pixel " << i / 4;
            }
        }
    }
}

TEST(Keyer, KeepsAndClearsTheWorkedCases) {
    // Opaque red kept; alpha one level off and green one level off cleared,
    // colour untouched; inverted, the other way round.
    const std::vector<PF_PixelFloat> keys = {Eight(255, 0, 0)};
    const std::uint8_t in[12] = {255, 0, 0, 255, 255, 0, 0, 254, 255, 1, 0, 255};
    const std::uint8_t keep[12] = {255, 0, 0, 255, 255, 0, 0, 0, 255, 1, 0, 0};
    const std::uint8_t invert[12] = {255, 0, 0, 0, 255, 0, 0, 254, 255, 1, 0, 255};
    const std::uint8_t matte[12] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::uint8_t out[12];
    adapters::Keyer(keys, {false, false}).Rgba8(in, out, 3);
    EXPECT_EQ(std::memcmp(out, keep, 12), 0);
    adapters::Keyer(keys, {false, true}).Rgba8(in, out, 3);
    EXPECT_EQ(std::memcmp(out, invert, 12), 0);
    // The alphas 255, 0 and 0 of the kept view become the grey of the three pixels, and the matte
    // itself is opaque throughout.
    adapters::Keyer(keys, {true, false}).Rgba8(in, out, 3);
    EXPECT_EQ(std::memcmp(out, matte, 12), 0);
}

}  // namespace
