// effect/project.h: project files read, resolved against the parameters and written back.
#include "FloatBits.h"
#include "SolvaneLikeParams.h"
#include "effect/project.h"
#include "errors.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <string>

namespace cli {
namespace {

using floatbits::Bits;
using floatbits::ExpectSameFloats;

// Covers the ways a value can be written: one constant or a list of keyframes, a colour as hex, as
// a list of numbers or as comma-separated text, and parameters given by name, occurrence or index.
// The result is then written out and read again.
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
    ResolvedProject p = ResolveProject(ParseProjectText(text, "test"), params);
    EXPECT_EQ(p.match_name, "Pelisk Solvane");
    EXPECT_EQ(p.frame_rate, 25.0);
    // Settings are keyed by parameter index, whatever the reference looked like. Here they are 1,
    // 2, 3 and 5, as "Color[4]" is index 5.
    ASSERT_EQ(p.settings.size(), 4u);
    const ParamSetting &slider = p.settings.at(1);
    ASSERT_TRUE(slider.animated);
    // Fatal, because the lines below index into the keys.
    ASSERT_EQ(slider.keys.size(), 2u);
    EXPECT_EQ(slider.keys[0].seconds, 0.0);  // sorted by time
    // The file lists second 2 before second 0, so value 3 has to move from first to last.
    EXPECT_EQ(std::get<double>(slider.keys[1].value), 3.0);
    // Three numbers are red, green and blue, and alpha becomes 1. The expected colour starts with
    // alpha. 1.5 and -0.01 must come through unclamped.
    ExpectSameFloats(std::get<Color>(p.settings.at(3).keys[0].value), {1.0f, 0.0f, 1.5f, -0.01f});

    const std::string written = ProjectToText(p, params);
    ResolvedProject again = ResolveProject(ParseProjectText(written, "written"), params);
    ASSERT_EQ(again.settings.size(), p.settings.size());
    // With equal sizes, finding each index of the first project in the second proves that the two
    // hold the same parameters.
    for (const auto &[index, setting] : p.settings) {
        const ParamSetting &other = again.settings.at(index);
        EXPECT_EQ(other.animated, setting.animated);
        ASSERT_EQ(other.keys.size(), setting.keys.size());
        for (std::size_t k = 0; k < setting.keys.size(); ++k) {
            EXPECT_EQ(other.keys[k].seconds, setting.keys[k].seconds);
            // Colours are compared bit by bit, so the written text needs enough digits to give
            // back the very same float, for example for -0.01.
            if (auto *c = std::get_if<Color>(&setting.keys[k].value))
                ExpectSameFloats(std::get<Color>(other.keys[k].value), *c);
            else
                EXPECT_EQ(other.keys[k].value, setting.keys[k].value);
        }
    }
}

// Some of these fail while the text is parsed and others only against the parameter list, so both
// steps sit in the same try block. The "second time" case needs the list: "2" and "Color[1]" look
// different but are one parameter.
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
            ResolveProject(ParseProjectText(c.text, "p.json"), params);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // Holds for each case, the broken JSON included: a message must not carry a line
            // break.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line";
        }
    }
}

}  // namespace
}  // namespace cli
