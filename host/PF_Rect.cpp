/*
 * Tests rectangles for emptiness and grows one to cover another.
 */
#include "PF_Rect.h"

#include <algorithm>

bool IsEmptyRect(const PF_LRect *rect) {
    return rect->left >= rect->right || rect->top >= rect->bottom;
}

void UnionLRect(const PF_LRect *src, PF_LRect *dst) {
    if (IsEmptyRect(dst)) {
        *dst = *src;
    } else if (!IsEmptyRect(src)) {
        // For example, {0, 0, 4, 4} grown by {2, -1, 6, 3} becomes {0, -1, 6, 4}.
        dst->left = std::min(dst->left, src->left);
        dst->top = std::min(dst->top, src->top);
        dst->right = std::max(dst->right, src->right);
        dst->bottom = std::max(dst->bottom, src->bottom);
    }
}
