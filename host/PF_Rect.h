// Rectangle helpers, for the module and the host alike. A rectangle is empty
// when left >= right or top >= bottom.
#ifndef PF_RECT_H
#define PF_RECT_H

#include <algorithm>

#include "PF_Host.h"

inline bool IsEmptyRect(const PF_LRect *rect) {
    return rect->left >= rect->right || rect->top >= rect->bottom;
}

// Grows *dst to cover *src. An empty dst becomes a copy of src (even an empty
// src); an empty src leaves a non-empty dst unchanged.
inline void UnionLRect(const PF_LRect *src, PF_LRect *dst) {
    if (IsEmptyRect(dst)) {
        *dst = *src;
    } else if (!IsEmptyRect(src)) {
        dst->left = std::min(dst->left, src->left);
        dst->top = std::min(dst->top, src->top);
        dst->right = std::max(dst->right, src->right);
        dst->bottom = std::max(dst->bottom, src->bottom);
    }
}

// The overlap of a and b; {0, 0, 0, 0} when they do not overlap.
inline PF_LRect IntersectLRect(const PF_LRect &a, const PF_LRect &b) {
    const PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom)};
    return IsEmptyRect(&r) ? PF_LRect{0, 0, 0, 0} : r;
}

// inner lies within outer (edges may touch).
inline bool LRectWithin(const PF_LRect &inner, const PF_LRect &outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

#endif
