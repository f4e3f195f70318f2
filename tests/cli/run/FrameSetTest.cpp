// Frame sets of --frames: the farm forms, their limits, and the short lists
// that messages print.
#include "errors.h"
#include "run/frame_set.h"

#include <gtest/gtest.h>

#include <numeric>

namespace cli {
namespace {

// Counts from first up to last inclusive, but last appears only if a step lands on it: Iota(1,
// 100, 5) ends at 96. The step must be positive, or the loop would not end; first above last gives
// an empty list.
std::vector<long long> Iota(long long first, long long last, long long step = 1) {
    std::vector<long long> v;
    for (long long f = first; f <= last; f += step) v.push_back(f);
    return v;
}

// The minus sign is both a sign and the range separator, so "-10--8" must read as -10 to -8.
// Vectors are compared whole, which checks the order of the frames as well as their values.
TEST(FrameSet, FarmForms) {
    struct Case {
        const char *text;
        std::vector<long long> frames;
    } cases[] = {
        {"7", {7}},
        {"0", {0}},
        {"1-5", {1, 2, 3, 4, 5}},
        {"3-3", {3}},
        {"1-10x3", {1, 4, 7, 10}},
        {"1-11x5", {1, 6, 11}},
        {"1-12x5", {1, 6, 11}},  // the step need not land on LAST
        {"1-3x100", {1}},
        {"1,5,10-12", {1, 5, 10, 11, 12}},
        {"10-12,1,5", {10, 11, 12, 1, 5}},  // the order given
        {"-3", {-3}},
        {"-3-2", {-3, -2, -1, 0, 1, 2}},
        {"-10--8", {-10, -9, -8}},
        {"-10--1x4", {-10, -6, -2}},
        {"0001-0003", {1, 2, 3}},
        {"999999999", {999999999}},
        {"-999999999", {-999999999}},
        {"1-100x5,2-100x5",
         [] {
             // The two ranges overlap in span but share no frame (1, 6, ... 96 and 2, 7, ... 97),
             // so this is not a duplicate, and the second range follows the first unsorted.
             auto a = Iota(1, 100, 5), b = Iota(2, 100, 5);
             a.insert(a.end(), b.begin(), b.end());
             return a;
         }()},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseFrameSet(c.text), c.frames) << c.text;
}

TEST(FrameSet, MalformedItemsAreNamed) {
    // Each message is only a fragment to be found in the full text. In "1-10x2,2-10x2,5" the first
    // range gives 1, 3, 5, 7, 9, so the final 5 is the repeat. The 23-digit number is too large
    // for 64 bits, yet must be quoted in full.
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"", "empty item"},
        {"1,,3", "empty item"},
        {"1,", "empty item"},
        {"abc", "expected a frame"},
        {"1-", "expected a frame"},
        {"-", "expected a frame"},
        {"1--", "expected a frame"},
        {"+5", "expected a frame"},
        {"1.5", "expected a frame"},
        {"1-5x", "expected a frame"},
        {"1-5x-1", "expected a frame"},
        {"5x2", "expected a frame"},
        {"1 2", "expected a frame"},
        {" 1-2", "expected a frame"},
        {"1, 5", "expected a frame"},
        {"a-b", "expected a frame"},
        {"1.5-3", "expected a frame"},
        {"1-5-7", "expected a frame"},
        {"5-1", "FIRST-LAST needs FIRST <= LAST"},
        {"-1--5", "FIRST-LAST needs FIRST <= LAST"},
        {"1-5x0", "the step must be 1 or more"},
        {"1000000000", "frame numbers go from -999999999 to 999999999, not 1000000000"},
        {"-1000000000-0", "not -1000000000"},
        {"1-99999999999999999999999", "not 99999999999999999999999"},
        {"1,2,3-5,4", "frame 4 more than once"},
        {"1-10x2,2-10x2,5", "frame 5 more than once"},
    };
    for (const auto &c : cases) {
        try {
            ParseFrameSet(c.text);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "'" << c.text << "' was accepted";
        } catch (const UsageError &e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << ": " << msg;
            EXPECT_EQ(msg.find('\n'), std::string::npos) << "one line: " << msg;
            EXPECT_EQ(e.code(), kExitUsage);
        }
    }
}

TEST(FrameSet, ItemIsNamedInAList) {
    try {
        // Only the middle item lacks its last frame, and the message must quote that item, not the
        // whole list.
        ParseFrameSet("1-5,9-x3,12");
        ADD_FAILURE() << "accepted";
    } catch (const UsageError &e) {
        EXPECT_NE(std::string(e.what()).find("item '9-x3'"), std::string::npos) << e.what();
    }
}

TEST(FrameSet, CountIsLimitedBeforeFramesAreBuilt) {
    EXPECT_EQ(ParseFrameSet("1-" + std::to_string(kMaxFrameCount)).size(),
              static_cast<std::size_t>(kMaxFrameCount));
    // The limit counts frames, not the span: this range reaches twice the limit, but a step of 2
    // leaves exactly the permitted number.
    EXPECT_EQ(ParseFrameSet("1-" + std::to_string(2 * kMaxFrameCount) + "x2").size(),
              static_cast<std::size_t>(kMaxFrameCount));
    // The two 600000-frame ranges make 1200000 together, so the limit applies to the running total
    // over the items.
    const std::string too_many[] = {
        "1-" + std::to_string(kMaxFrameCount + 1),
        "1-999999999",
        "-999999999-999999999",
        "1-600000,700001-1300000",  // each item fits, the sum does not
        // Items far beyond the limit one after the other: the sum stops at the
        // first that passes it rather than overflowing.
        "-999999999-999999999,-999999999-999999999,-999999999-999999999",
    };
    for (const auto &text : too_many) {
        try {
            ParseFrameSet(text);
            ADD_FAILURE() << text << " was accepted";
        } catch (const UsageError &e) {
            // The number is spelled out here, while the inputs above use kMaxFrameCount, so
            // changing the constant means changing this text too.
            EXPECT_NE(std::string(e.what()).find("more than 1000000 frames"), std::string::npos)
                << e.what();
        }
    }
}

// Input is sorted and repeats collapse before runs are formed, so 3, 1, 2 prints as 1-3. The limit
// counts runs, but the tail counts frames: with 1, 3, 5, 7, 8, 9 and two runs allowed, 5, 7, 8 and
// 9 are left, hence 4 more. Exactly as many runs as allowed gives no tail.
TEST(FrameSet, ShortLists) {
    struct Case {
        std::vector<long long> frames;
        std::size_t max_runs;
        const char *text;
    } cases[] = {
        {{}, 12, ""},
        {{4}, 12, "4"},
        {{3, 1, 2, 7, 9, 10}, 12, "1-3, 7, 9-10"},
        {{-2, -1, 0, 1, 5}, 12, "-2-1, 5"},
        {{5, 5, 6}, 12, "5-6"},
        {{1, 3, 5, 7, 8, 9}, 2, "1, 3, ... (4 more frames)"},
        {{1, 3, 5}, 2, "1, 3, ... (1 more frame)"},
        {{1, 3}, 2, "1, 3"},
    };
    for (const auto &c : cases) EXPECT_EQ(FormatFrameList(c.frames, c.max_runs), c.text);
}

}  // namespace
}  // namespace cli
