// effect/params.h: parameter references and the values given to them.
#include "SolvaneLikeParams.h"
#include "effect/params.h"
#include "errors.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// Index 1 is the slider and the hundred colours take 2 to 101, so occurrence n of "Color" is index
// n + 1: "4" and "Color[3]" are the same parameter.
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
    // A name used once is written bare, and a repeated one gets its occurrence, so that the text
    // resolves to the same parameter again.
    EXPECT_EQ(params.CanonicalRef(*params.ByIndex(1)), "Enabled Color Num");
    EXPECT_EQ(params.CanonicalRef(*params.ByIndex(4)), "Color[3]");
}

TEST(ParamRefs, BadReferencesAreUsageErrors) {
    const ParamList params = SolvaneLikeParams();
    struct Case {
        const char *ref;
        // A part of the message, enough to show which rule refused the reference. "Color" alone is
        // refused because it could mean any of a hundred, and "enabled color num" because names
        // are matched with their case.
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
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            // The code carried by the exception is checked too, since the text alone does not fix
            // the exit status.
            EXPECT_EQ(e.code(), kExitUsage);
        }
    }
}

// Whole is judged by value, not by spelling: "3.0" is taken and "2.5" is not. Both ends of the
// range are allowed. "nan" is refused as not being a number at all, before a range check that it
// could slip past.
TEST(ParamValues, SliderMustBeWholeAndInRange) {
    const ParamList params = SolvaneLikeParams();
    const ParamInfo &slider = *params.ByIndex(1);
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
    // Index 2 is a colour, and a bare number is no colour. The next two lines need the "=" that
    // parts a reference from its value; brackets in the reference do not disturb the split.
    EXPECT_THROW(params.ParseValue(*params.ByIndex(2), "3"), UsageError);
    EXPECT_THROW(SplitAssignment("Color[1]"), UsageError);
    EXPECT_EQ(SplitAssignment("Color[1]=#FF0000").second, "#FF0000");
}

}  // namespace
}  // namespace cli
