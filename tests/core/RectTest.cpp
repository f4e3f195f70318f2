/*
 * Checks the emptiness test and the in-place union of rectangles given as left, top, right,
 * bottom, using tables of edge cases.
 */
#include <gtest/gtest.h>

#include "PF_Rect.h"

namespace {

bool Same(const PF_LRect &a, const PF_LRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Rect, IsEmptyRect) {
    // A rectangle is empty when right <= left or bottom <= top. The full int32 range must count as
    // non-empty, although its width does not fit in 32 bits, so edges have to be compared rather
    // than subtracted.
    const std::pair<PF_LRect, bool> cases[] = {
        {{0, 0, 0, 0}, true},        {{0, 0, 1, 1}, false},
        {{0, 0, 0, 10}, true},       {{0, 0, 10, 0}, true},
        {{5, 5, 4, 10}, true},       {{5, 5, 10, 4}, true},
        {{-10, -10, -5, -5}, false}, {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, false},
    };
    for (const auto &[r, empty] : cases) {
        EXPECT_EQ(IsEmptyRect(&r), empty)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(Rect, UnionLRect) {
    struct Case {
        const char *name;
        PF_LRect src, dst, want;
    };
    // An empty dst is replaced before src is examined, so even an empty src is copied. Otherwise
    // each edge moves outward: tops 20 and 10 give 10, bottoms 80 and 50 give 80.
    const Case cases[] = {
        {"empty dst takes src", {0, 20, 40, 80}, {0, 0, 0, 0}, {0, 20, 40, 80}},
        {"empty dst takes even an empty src", {7, 7, 3, 3}, {1, 1, 1, 1}, {7, 7, 3, 3}},
        {"empty src leaves dst", {5, 5, 5, 9}, {10, 10, 50, 50}, {10, 10, 50, 50}},
        {"overlap grows to cover both", {0, 20, 40, 80}, {10, 10, 50, 50}, {0, 10, 50, 80}},
        {"disjoint grows to the bounding box",
         {100, 100, 110, 120},
         {0, 0, 10, 10},
         {0, 0, 110, 120}},
        {"src inside dst changes nothing", {2, 2, 3, 3}, {0, 0, 10, 10}, {0, 0, 10, 10}},
        {"negative coordinates", {-30, -20, -10, -5}, {-15, -25, 0, 0}, {-30, -25, 0, 0}},
    };
    for (const Case &c : cases) {
        PF_LRect dst = c.dst;
        UnionLRect(&c.src, &dst);
        EXPECT_TRUE(Same(dst, c.want)) << c.name;
    }
}

}  // namespace
