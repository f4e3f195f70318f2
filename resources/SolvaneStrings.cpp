#include "SolvaneStrings.h"

#include "SolvaneVersion.h"

const StringTableEntry g_strs[StrID_NUMTYPES] = {
    {StrID_NONE, ""},
    {StrID_Name, SOLVANE_NAME},
    {StrID_Description,
     "Keep the selected color from the source.\r"
     "Copyright 2026 Pelisk. All rights reserved."},
    {StrID_EnabledColorNum_Param_Name, "Enabled Color Num"},
    {StrID_Color_Param_Name, "Color"},
};

const char *GetStringPtr(int id) {
    // No caller passes another id, but an out-of-table read must never happen.
    if (id < 0 || id >= StrID_NUMTYPES) {
        return g_strs[StrID_NONE].text;
    }
    return g_strs[id].text;
}
