// Every text the effect hands to the host at run time.
#ifndef SOLVANE_STRINGS_H
#define SOLVANE_STRINGS_H

#include "PF_Host.h"

typedef enum {
    StrID_NONE = 0,
    StrID_Name,
    StrID_Description,
    StrID_EnabledColorNum_Param_Name,
    StrID_Color_Param_Name,
    StrID_NUMTYPES
} StrIDType;

struct StringTableEntry {
    A_u_long index;
    char text[256];
};

extern const StringTableEntry g_strs[StrID_NUMTYPES];

// The text of string id `id`; an unknown id yields the empty text. The pointer
// stays valid for the life of the module.
const char *GetStringPtr(int id);

#endif
