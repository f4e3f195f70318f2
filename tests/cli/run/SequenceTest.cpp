// run/sequence.h: frame patterns and frame ranges.
#include "errors.h"
#include "run/sequence.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// Covers both ways to write the field: a run of # gives the width by its length, and %d takes an
// optional width. The width is a minimum, so 1234 in %03d keeps all four digits, and %% stands for
// one percent sign.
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
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Format(c.frame), c.want);
    }
    // A name without a field is no error and gives an empty result, while two fields throw because
    // it would be unclear which one holds the frame.
    EXPECT_FALSE(FramePattern::Parse("plain.png"));
    EXPECT_FALSE(FramePattern::Parse("50%off.png"));
    EXPECT_THROW(FramePattern::Parse("a.##.b.##.png"), UsageError);
    EXPECT_THROW(FramePattern::Parse("a.%04d.%d.png"), UsageError);
}

TEST(FramePatterns, Ranges) {
    EXPECT_EQ(ParseFrameRange("1-48").first, 1);
    // Both ends belong to the range, so 1-48 has 48 frames and a lone 5 has one.
    EXPECT_EQ(ParseFrameRange("1-48").count(), 48);
    EXPECT_EQ(ParseFrameRange("5").count(), 1);
    // The whole text has to fit: leading spaces, fractions, open ends, falling ranges and a
    // leading minus are all refused.
    for (const char *bad : {"", "-", "3-1", "a-b", "1-", "-5", "1-2-3", "1.5-3", " 1-2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseFrameRange(bad), UsageError);
    }
}

}  // namespace
}  // namespace cli
