// The pieces of the pfhost command that need no module: value syntax,
// parameter references, frame patterns, 16-bit mapping, projects, time base,
// reading files into worlds.
#include "FloatBits.h"
#include "effect/param_value.h"
#include "effect/params.h"
#include "effect/project.h"
#include "effect/time_base.h"
#include "errors.h"
#include "image/image_file.h"
#include "image/pixel_convert.h"
#include "run/sequence.h"
#include "text/version_text.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace cli {
namespace {

using floatbits::Bits;
using floatbits::ExpectSameFloats;

// Text gives red, green, blue and then an optional alpha, while Color stores alpha first, so
// "#0A141E00" must come back as alpha 0, red 10/255, green 20/255, blue 30/255. A colour without
// alpha gets 1. The decimal form keeps values outside 0..1 and allows spaces around the commas.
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
        // Must be an ASSERT: the next line dereferences the optional, which is empty when parsing
        // failed. The reason then shows in the test output.
        ASSERT_TRUE(got) << why;
        // A plain == would fail the NaN cases, because NaN is unequal to itself.
        ExpectSameFloats(*got, c.want);
    }
}

// Near misses of the accepted forms: 3 or 7 hex digits, too few or too many fields, an empty
// field, and words that merely begin like nan or inf, which shows that a field must be used up
// whole. "0x1p3" is refused although the C library's strtof would read it as 8.
TEST(ColorSyntax, RejectedFormsSayWhy) {
    for (const char *text : {"#FFF", "#GG0000", "#FF00000", "red", "1,2", "1,2,3,4,5", "1,,2",
                             "nana,0,0", "infinit,0,0,1", "0x1p3,0,0", "1;2;3", ""}) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(ParseColor(text, &why));
        // A refusal has to fill in the reason as well as return nothing.
        EXPECT_FALSE(why.empty());
    }
}

// Formatting picks hex when each channel is exactly a level k/255, and decimals otherwise. Hex has
// no sign, so -0.0 would come back as +0.0 if it were written as 00. It therefore has to take the
// decimal form, as do values between levels or outside 0..1.
TEST(ColorSyntax, FormatReadsBackToTheSameFloats) {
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
    // Both written forms put alpha last: the stored {1, 1, 0, 0} is opaque red, with the trailing
    // FF being its alpha.
    EXPECT_EQ(FormatColor({1.0f, 1.0f, 0.0f, 0.0f}), "#FF0000FF");
    EXPECT_EQ(FormatColor({1.0f, 1.5f, 0.0f, -0.01f}), "1.5,0,-0.01,1");
}

// A parameter list with one uniquely named slider at index 1 and a hundred colours that share one
// name at indices 2 to 101. Color[n] therefore has index n + 1, and index 0 is not in the list.
// The reference, value and project tests below rely on these positions.
ParamList SolvaneLikeParams() {
    std::vector<ParamInfo> list;
    ParamInfo slider;
    slider.index = 1;
    slider.id = 1;
    slider.type = PF_Param_SLIDER;
    slider.name = "Enabled Color Num";
    slider.valid_min = 0;
    slider.valid_max = 100;
    list.push_back(slider);
    for (int k = 0; k < 100; ++k) {
        ParamInfo c;
        // k = 0 gives index 2, just after the slider, and k = 99 gives index 101.
        c.index = c.id = 2 + k;
        c.type = PF_Param_COLOR;
        c.name = "Color";
        list.push_back(c);
    }
    return ParamList(std::move(list));
}

// A reference is an index, a name that occurs once, or a name with its occurrence counted from 1.
// Color[3] is the third colour and so index 4, the same parameter that "4" names.
TEST(ParamRefs, IndexNameAndOccurrence) {
    const ParamList params = SolvaneLikeParams();
    struct Case {
        const char *ref;
        int index;
    } cases[] = {{"1", 1},        {"4", 4},        {"101", 101},       {"Enabled Color Num", 1},
                 {"Color[1]", 2}, {"Color[3]", 4}, {"Color[100]", 101}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(params.Resolve(c.ref).index, c.index);
    }
    // The way back from a parameter to text: a unique name stands alone, a shared one gets its
    // occurrence number, so that the result can be resolved again.
    EXPECT_EQ(params.CanonicalRef(*params.ByIndex(1)), "Enabled Color Num");
    EXPECT_EQ(params.CanonicalRef(*params.ByIndex(4)), "Color[3]");
}

// A shared name without a number is refused rather than taken as the first one, and names are
// case-sensitive: "enabled color num" does not find the slider. Index 0 has its own message
// because it is the input layer, not a missing parameter.
TEST(ParamRefs, BadReferencesAreUsageErrors) {
    const ParamList params = SolvaneLikeParams();
    struct Case {
        const char *ref;
        const char *says;
    } cases[] = {{"0", "input layer"},
                 {"102", "no parameter with index 102"},
                 {"Color", "Color[1] to Color[100]"},
                 {"Color[0]", "counting from 1"},
                 {"Color[101]", "only 100"},
                 {"Colour", "unknown parameter"},
                 {"Color[x]", "counting from 1"},
                 {"enabled color num", "unknown parameter"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref);
        try {
            params.Resolve(c.ref);
            // Reached only if Resolve returned. It records the failure and lets the remaining
            // cases run.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            // Looks for a fragment, so the wording around it may change without breaking the test.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_EQ(e.code(), kExitUsage);
        }
    }
}

// The slider's limits 0 and 100 are themselves valid. "3.0" passes because its value is whole,
// whatever its spelling, while "2.5" does not. NaN is refused here although a colour channel
// accepts it.
TEST(ParamValues, SliderMustBeWholeAndInRange) {
    const ParamList params = SolvaneLikeParams();
    const ParamInfo &slider = *params.ByIndex(1);
    // std::get also checks the type held: it throws if the parsed value is a Color instead of a
    // double.
    EXPECT_EQ(std::get<double>(params.ParseValue(slider, "0")), 0.0);
    EXPECT_EQ(std::get<double>(params.ParseValue(slider, "100")), 100.0);
    EXPECT_EQ(std::get<double>(params.ParseValue(slider, "3.0")), 3.0);
    struct Case {
        const char *text;
        const char *says;
    } bad[] = {{"101", "between 0 and 100"},  {"-1", "between 0 and 100"},
               {"2.5", "whole number"},       {"two", "takes a number"},
               {"#FF0000", "takes a number"}, {"nan", "takes a number"}};
    for (const auto &c : bad) {
        SCOPED_TRACE(c.text);
        try {
            params.ParseValue(slider, c.text);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    // Index 2 is the first colour, and a lone number is not a colour.
    EXPECT_THROW(params.ParseValue(*params.ByIndex(2), "3"), UsageError);
    // An assignment needs its "=". What follows it is handed on as text, still unparsed.
    EXPECT_THROW(SplitAssignment("Color[1]"), UsageError);
    EXPECT_EQ(SplitAssignment("Color[1]=#FF0000").second, "#FF0000");
}

// The number of # signs is a minimum width filled with zeros, as in %0Nd: frame 7 in #### becomes
// 0007, while 12 in a single # is written whole, not cut. "%%" stands for one percent sign.
TEST(FramePatterns, HashesAndPrintfFields) {
    struct Case {
        const char *pattern;
        long long frame;
        const char *want;
    } cases[] = {
        {"shot.####.png", 7, "shot.0007.png"},
        {"shot.#.png", 12, "shot.12.png"},
        {"shot.%04d.png", 7, "shot.0007.png"},
        {"shot.%d.png", 7, "shot.7.png"},
        {"a/b_%03d.exr", 1234, "a/b_1234.exr"},
        {"100%%_%02d.tif", 3, "100%_03.tif"},
        {"dir.v2/f.###.png", 5, "dir.v2/f.005.png"},
        // Negative frames pad as printf does: the sign counts in the width.
        {"shot.####.png", -7, "shot.-007.png"},
        {"shot.%04d.png", -7, "shot.-007.png"},
        {"shot.%4d.png", -7, "shot.  -7.png"},
        {"shot.#.png", -12, "shot.-12.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        auto p = FramePattern::Parse(c.pattern);
        // Parse has three outcomes: a pattern, an empty optional for a plain file name, or a
        // UsageError. The lines after the loop cover the other two.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Format(c.frame), c.want);
    }
    EXPECT_FALSE(FramePattern::Parse("plain.png"));
    // A percent sign that starts no frame field leaves the name plain instead of making it an
    // error.
    EXPECT_FALSE(FramePattern::Parse("50%off.png"));
    // Two frame fields are refused, whether written with # or with %d.
    EXPECT_THROW(FramePattern::Parse("a.##.b.##.png"), UsageError);
    EXPECT_THROW(FramePattern::Parse("a.%04d.%d.png"), UsageError);
}

// Both ends belong to the range, so 1-48 counts 48 - 1 + 1 = 48 frames, and a single number is a
// range of one.
TEST(FramePatterns, Ranges) {
    EXPECT_EQ(ParseFrameRange("1-48").first, 1);
    EXPECT_EQ(ParseFrameRange("1-48").count(), 48);
    EXPECT_EQ(ParseFrameRange("5").count(), 1);
    // The whole text has to match. A leading minus is not read as a negative frame, a range cannot
    // run backwards, and even a leading space is refused.
    for (const char *bad : {"", "-", "3-1", "a-b", "1-", "-5", "1-2-3", "1.5-3", " 1-2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseFrameRange(bad), UsageError);
    }
}

// One host level spans about two file levels (65535 / 32768), so rounding to a file value moves it
// by at most about a quarter of a host level, and the way back finds the same level. Level 1
// becomes 1.99997, stored as 2, which reads as 1.00002 and so 1 again. The other direction cannot
// be lossless: 65536 file values share 32769 levels.
TEST(SixteenBit, FileAndHostLevels) {
    // Every host level survives the trip through the file unchanged.
    for (unsigned h = 0; h <= PF_MAX_CHAN16; ++h)
        ASSERT_EQ(File16ToHost(HostToFile16(static_cast<std::uint16_t>(h))), h) << h;
    // File values go to the nearest host level.
    for (unsigned v = 0; v <= 65535; ++v) {
        double exact = v * 32768.0 / 65535.0;
        unsigned h = File16ToHost(static_cast<std::uint16_t>(v));
        // The subtraction is done in double, so a level below the exact value gives a small
        // negative difference instead of wrapping around as unsigned.
        ASSERT_LE(std::abs(h - exact), 0.5) << v;
    }
    EXPECT_EQ(File16ToHost(65535), PF_MAX_CHAN16);
    EXPECT_EQ(HostToFile16(PF_MAX_CHAN16), 65535);
    EXPECT_EQ(HostToFile16(16384), 32768);  // 32767.5 rounds up
    EXPECT_EQ(HostToFile16(40000), 65535);  // beyond the host's range: clamped
}

// Builds an 8-bit world one row high, with pixel i of the list at x = i.
pfhost::World RowOf8(const std::vector<PF_Pixel8> &pixels) {
    pfhost::World w(pfhost::Depth::k8, static_cast<A_long>(pixels.size()), 1);
    for (std::size_t i = 0; i < pixels.size(); ++i) w.At8(static_cast<A_long>(i), 0) = pixels[i];
    return w;
}

// Going from 8 bits to float or 16 bits and back must return the same bytes. For 128 the 16-bit
// step stores 16448, and 16448 * 255 / 32768 = 127.998 rounds to 128 again.
TEST(DepthConversion, IntegerDepthsAndFloat) {
    // PF_Pixel8 lists alpha first, so in the first pixel alpha is 255 and green is 128, the two
    // channels checked by value below.
    const std::vector<PF_Pixel8> px{{255, 0, 128, 1}, {0, 255, 127, 254}, {10, 20, 30, 40}};
    const pfhost::World img = RowOf8(px);
    const pfhost::World f = ConvertDepth(img, 32);
    EXPECT_EQ(f.AtF(0, 0).green, 128 / 255.0f);
    const pfhost::World back = ConvertDepth(f, 8);
    const pfhost::World h = ConvertDepth(img, 16);
    const pfhost::World back16 = ConvertDepth(h, 8);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto &a = px[i];
        for (const pfhost::World *b : {&back, &back16}) {
            const auto &p = b->At8(static_cast<A_long>(i), 0);
            // Compares the four channel bytes of a pixel in one go.
            EXPECT_EQ(std::memcmp(&a, &p, sizeof a), 0) << i;
        }
    }
    EXPECT_EQ(h.At16(0, 0).alpha, PF_MAX_CHAN16);
    EXPECT_EQ(h.At16(0, 0).green, 16448);  // 128 * 32768 / 255 = 16448.25
    pfhost::World wild(pfhost::Depth::k32, 1, 1);
    // Out-of-range input for 8 bits: 1.5 is clamped to 255, -0.25 and NaN become 0, and 0.5 gives
    // 127.5, which rounds up to 128.
    wild.AtF(0, 0) = PF_PixelFloat{1.5f, -0.25f, std::nanf(""), 0.5f};
    // auto copies the pixel, which is needed because the converted world is a temporary that is
    // gone after this statement.
    const auto w8 = ConvertDepth(wild, 8).At8(0, 0);
    EXPECT_EQ(w8.alpha, 255);
    EXPECT_EQ(w8.red, 0);
    EXPECT_EQ(w8.green, 0);
    EXPECT_EQ(w8.blue, 128);
}

// Covers the spellings a project may use for a value: a constant, keyframes as [seconds, value]
// pairs, and a colour as text or as a list of numbers. Then it writes the project out and reads it
// back, expecting the same settings.
TEST(Projects, ParseResolveAndWriteBack) {
    const ParamList params = SolvaneLikeParams();
    const std::string text = R"({
        "effect": "Pelisk Solvane",
        "frame_rate": 25,
        "params": {
            "Enabled Color Num": [[2, 3], [0, 1]],
            "Color[1]": "#FF0000",
            "3": [0.0, 1.5, -0.01],
            "Color[4]": [[0, "#00FF00"], [1, "0.5,0.5,0.5,0.5"]]
        }
    })";
    Project p = ResolveProject(ParseProjectText(text, "test"), params);
    EXPECT_EQ(p.match_name, "Pelisk Solvane");
    EXPECT_EQ(p.frame_rate, 25.0);
    // Settings are keyed by parameter index, however the project named them: here 1, 2, 3 and 5,
    // since Color[4] is index 5.
    ASSERT_EQ(p.settings.size(), 4u);
    const ParamSetting &slider = p.settings.at(1);
    ASSERT_TRUE(slider.animated);
    ASSERT_EQ(slider.keys.size(), 2u);
    // The project lists the key at 2 seconds first, so this fails if the keys are left in file
    // order.
    EXPECT_EQ(slider.keys[0].seconds, 0.0);  // sorted by time
    EXPECT_EQ(std::get<double>(slider.keys[1].value), 3.0);
    // "3" is an index, so this is the second colour. Its three numbers are red, green and blue,
    // with alpha filled in as 1. A value that is not animated sits in keys[0].
    ExpectSameFloats(std::get<Color>(p.settings.at(3).keys[0].value), {1.0f, 0.0f, 1.5f, -0.01f});

    const std::string written = ProjectToText(p, params);
    Project again = ResolveProject(ParseProjectText(written, "written"), params);
    ASSERT_EQ(again.settings.size(), p.settings.size());
    for (const auto &[index, setting] : p.settings) {
        // at() throws for an index that is absent. Together with the equal sizes checked above,
        // this proves that both projects set the same parameters.
        const ParamSetting &other = again.settings.at(index);
        EXPECT_EQ(other.animated, setting.animated);
        ASSERT_EQ(other.keys.size(), setting.keys.size());
        for (std::size_t k = 0; k < setting.keys.size(); ++k) {
            // Compared without tolerance: writing must keep enough digits for the time to read
            // back as the same double.
            EXPECT_EQ(other.keys[k].seconds, setting.keys[k].seconds);
            // Colours are compared as floats channel by channel, numbers with the variant's own
            // ==.
            if (auto *c = std::get_if<Color>(&setting.keys[k].value))
                ExpectSameFloats(std::get<Color>(other.keys[k].value), *c);
            else
                EXPECT_EQ(other.keys[k].value, setting.keys[k].value);
        }
    }
}

// Each message must point at the mistake. "2" and "Color[1]" are different keys in the JSON but
// name the same parameter, which can be noticed only after references are resolved. Two keyframes
// at the same second are refused as well, instead of one silently winning.
TEST(Projects, ErrorsNameWhatToFix) {
    const ParamList params = SolvaneLikeParams();
    struct Case {
        const char *text;
        const char *says;
    } cases[] = {
        {"[1]", "JSON object"},
        {"{\"frame_rate\": 0}", "positive number"},
        {"{\"speed\": 1}", "unknown key"},
        {"{\"params\": {\"Colour\": 1}}", "unknown parameter"},
        {"{\"params\": {\"1\": 101}}", "between 0 and 100"},
        {"{\"params\": {\"1\": [[0, 1], [0, 2]]}}", "two keyframes"},
        {"{\"params\": {\"1\": [[0]]}}", "[seconds, value]"},
        {"{\"params\": {\"Color[1]\": \"#12\"}}", "bad colour"},
        {"{\"params\": {\"Color[1]\": [1, 2]}}", "a colour is"},
        {"{\"params\": {\"2\": \"#FF0000\", \"Color[1]\": \"#00FF00\"}}", "second time"},
        {"{\"params\": ", "not valid JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // Parsing and resolving run inside one try, so a case passes whichever of the two
            // steps reports it.
            ResolveProject(ParseProjectText(c.text, "p.json"), params);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The message must stay on one line.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

// A time base has scale units per second and step units per frame, so frame times can be kept as
// integers. The rate is taken as written: for 29.97 the broadcast ratio 1001 / 30000 would miss 1
// / 29.97 by about 3e-8 and fail the 1e-12 tolerance.
TEST(TimeBase, FramesFallOnWholeUnits) {
    for (double rate : {24.0, 25.0, 30.0, 23.976, 29.97, 59.94, 1.0, 0.5, 120.0, 1000.0}) {
        SCOPED_TRACE(rate);
        TimeBase tb = ChooseTimeBase(rate);
        // Stops here on zero, because scale is the divisor below.
        ASSERT_GT(tb.scale, 0u);
        ASSERT_GT(tb.step, 0);
        // time_step / time_scale is one frame.
        EXPECT_NEAR(static_cast<double>(tb.step) / tb.scale, 1.0 / rate, 1e-12);
        for (long long f : {1LL, 7LL, 1001LL}) {
            // The time of frame f in units, computed from the rate instead of from step, so that a
            // rounding error in the chosen base would show up at frame 1001.
            double units = static_cast<double>(f) / rate * tb.scale;
            EXPECT_NEAR(units, std::round(units), 1e-6);
        }
    }
}

// 0x41800 is (8 << 15) | (3 << 11), read as version 0, subversion 8, bug version 3. The short form
// runs the last two together as "83", the long form separates them.
TEST(Versions, AsTheAboutTextWritesThem) {
    EXPECT_EQ(AboutVersion(0x41800), "v0.83");
    EXPECT_EQ(LongVersion(0x41800), "0.8.3 develop build 0");
    // Flag names are listed from the lowest bit up: 0x40 comes before 0x02000000.
    EXPECT_EQ(OutFlagNames(0x02000040), "USE_OUTPUT_EXTENT, DEEP_COLOR_AWARE");
    EXPECT_EQ(OutFlag2Names(0x1400), "SUPPORTS_SMART_RENDER, FLOAT_COLOR_AWARE");
    // A bit that gets no name is still reported, in hex after the named ones, even when it is the
    // lowest bit set.
    EXPECT_EQ(OutFlag2Names(0x1401), "SUPPORTS_SMART_RENDER, FLOAT_COLOR_AWARE, 0x1");
}

// Files of every channel layout read into the world as ARGB: grey and grey
// with alpha spread to the colour channels, missing alpha made opaque, 16-bit
// values on the host's scale, half as float, tiles and data windows.
TEST(ReadFrame, ChannelLayoutsAndTypes) {
    struct Case {
        const char *file;
        int channels;
        OIIO::TypeDesc type;
        int slot[4];  // file channel giving alpha, red, green, blue (-1: opaque)
        bool tiled = false;
        bool window = false;  // a data window inside a larger full frame
        int width = 37;       // wide enough, scanline files are read in several strips
    } cases[] = {
        {"grey.png", 1, OIIO::TypeDesc::UINT8, {-1, 0, 0, 0}},
        {"grey-alpha.png", 2, OIIO::TypeDesc::UINT8, {1, 0, 0, 0}},
        {"rgb.png", 3, OIIO::TypeDesc::UINT16, {-1, 0, 1, 2}},
        {"rgba.png", 4, OIIO::TypeDesc::UINT16, {3, 0, 1, 2}},
        {"rgba.tif", 4, OIIO::TypeDesc::UINT8, {3, 0, 1, 2}},
        {"rgb.exr", 3, OIIO::TypeDesc::FLOAT, {-1, 0, 1, 2}, false, true},
        {"tiled-half.exr", 4, OIIO::TypeDesc::HALF, {3, 0, 1, 2}, true, true},
        {"tiled.tif", 4, OIIO::TypeDesc::UINT16, {3, 0, 1, 2}, true},
        {"tiled-rgb.tif", 3, OIIO::TypeDesc::UINT8, {-1, 0, 1, 2}, true},
        {"wide.exr", 4, OIIO::TypeDesc::FLOAT, {3, 0, 1, 2}, false, true, 1 << 16},
    };
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cli-read-frame-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const int h = 21;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const int w = c.width;
        const std::filesystem::path path = dir / c.file;
        OIIO::ImageSpec spec(w, h, c.channels, c.type);
        spec.attribute("oiio:UnassociatedAlpha", 1);  // PNG would divide by alpha
        // Neither 37 nor 21 is a multiple of 16, so the last tile column and row are only partly
        // filled (37 = 2 * 16 + 5, 21 = 16 + 5) and the reader has to leave out the padding.
        if (c.tiled) spec.tile_width = spec.tile_height = 16;
        // Puts the data at (5, -3), partly above the full frame, which is 64 wide for the usual
        // 37. The world must have the size of the data, with its position reported in placement.
        if (c.window) {
            spec.x = 5;
            spec.y = -3;
            spec.full_width = w + 27;
            spec.full_height = 32;
        }
        // Values every type holds exactly: k / 64 in float and half.
        std::vector<float> values(static_cast<std::size_t>(w) * h * c.channels);
        // Runs through the 65 steps from 0 to 64/64. The i / 7 term shifts the sequence as it
        // goes, so a swapped channel or a misplaced row or strip does not meet the same values
        // again.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>((i * 37 + i / 7) % 65) / 64.0f;
        {
            auto out = OIIO::ImageOutput::create(path.string());
            ASSERT_TRUE(out && out->open(path.string(), spec)) << OIIO::geterror();
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
            ASSERT_TRUE(out->close());
        }
        // The integer the writer stored for a sample: 0.5 becomes 127.5 and so 128 in 8 bits, or
        // 32768 in 16 bits. Float and half files never ask for it; their branch compares with the
        // values directly.
        auto file_value = [&](std::size_t pixel, int channel) {
            const float v = values[pixel * c.channels + static_cast<std::size_t>(channel)];
            return c.type == OIIO::TypeDesc::UINT8    ? std::lround(v * 255.0f)
                   : c.type == OIIO::TypeDesc::UINT16 ? std::lround(v * 65535.0f)
                                                      : 0L;
        };
        const Frame f = ReadFrame(path);
        // Size has to match before the loop, which indexes pixels by the expected width and
        // height.
        ASSERT_EQ(f.world.width(), w);
        ASSERT_EQ(f.world.height(), h);
        EXPECT_EQ(f.placement.x, spec.x);
        EXPECT_EQ(f.placement.y, spec.y);
        EXPECT_EQ(f.placement.full_width, spec.full_width);
        for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
            // Samples are stored row by row: with a width of 37, pixel 40 is x = 3, y = 1.
            const A_long x = static_cast<A_long>(i % w), y = static_cast<A_long>(i / w);
            for (int s = 0; s < 4; ++s) {
                const int ch = c.slot[s];
                if (c.type == OIIO::TypeDesc::UINT8) {
                    ASSERT_EQ(f.world.depth(), pfhost::Depth::k8);
                    const PF_Pixel8 &p = f.world.At8(x, y);
                    const A_u_char got[4] = {p.alpha, p.red, p.green, p.blue};
                    ASSERT_EQ(got[s], ch < 0 ? 255 : file_value(i, ch)) << i << " " << s;
                } else if (c.type == OIIO::TypeDesc::UINT16) {
                    ASSERT_EQ(f.world.depth(), pfhost::Depth::k16);
                    const PF_Pixel16 &p = f.world.At16(x, y);
                    const A_u_short got[4] = {p.alpha, p.red, p.green, p.blue};
                    // The expected level goes through File16ToHost, which the SixteenBit test
                    // checks on its own: a file value of 32768 becomes 16384.25 and so level
                    // 16384.
                    ASSERT_EQ(got[s],
                              ch < 0 ? std::uint16_t{PF_MAX_CHAN16}
                                     : File16ToHost(static_cast<std::uint16_t>(file_value(i, ch))))
                        << i << " " << s;
                } else {
                    ASSERT_EQ(f.world.depth(), pfhost::Depth::k32);
                    const PF_PixelFloat &p = f.world.AtF(x, y);
                    const float got[4] = {p.alpha, p.red, p.green, p.blue};
                    // Exact equality is possible because k / 64 has no rounding error in half or
                    // float.
                    ASSERT_EQ(got[s], ch < 0 ? 1.0f : values[i * c.channels + ch]) << i << " " << s;
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cli
