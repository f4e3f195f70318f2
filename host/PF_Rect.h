// Rectangle helpers compiled into the module.
#ifndef PF_RECT_H
#define PF_RECT_H

#include "PF_Host.h"

// A rectangle is empty when left >= right or top >= bottom.
bool IsEmptyRect(const PF_LRect *rect);

// Grows *dst to cover *src. An empty dst becomes a copy of src (even an empty
// src); an empty src leaves a non-empty dst unchanged.
void UnionLRect(const PF_LRect *src, PF_LRect *dst);

#endif
