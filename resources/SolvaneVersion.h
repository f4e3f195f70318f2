// The effect's identity, version and capability flags: the one source for both
// the property list the host reads before loading the module and what global
// setup reports at run time. Change a value here and both follow.
#ifndef SOLVANE_VERSION_H
#define SOLVANE_VERSION_H

#include "PF_Host.h"

#define MAJOR_VERSION 0
#define MINOR_VERSION 8
#define BUG_VERSION 3
#define STAGE_VERSION PF_Stage_DEVELOP
#define BUILD_VERSION 0

// 0x41800 with the values above.
#define SOLVANE_VERSION \
    PF_VERSION(MAJOR_VERSION, MINOR_VERSION, BUG_VERSION, STAGE_VERSION, BUILD_VERSION)

// 0x02000040: renders 16-bit worlds, and only inside the requested output area.
#define SOLVANE_OUT_FLAGS ((A_long)(PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_USE_OUTPUT_EXTENT))
// 0x1400: smart render, and 32-bit float worlds.
#define SOLVANE_OUT_FLAGS2 \
    ((A_long)(PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE))

#define SOLVANE_NAME "Solvane"
#define SOLVANE_CATEGORY "Pelisk Plug-ins"
#define SOLVANE_MATCH_NAME "Pelisk Solvane"
#define SOLVANE_ENTRY_POINT PF_ENTRY_POINT_NAME

// Property-list layout version and the effect interface version we are written for.
#define SOLVANE_PIPL_VERSION_MAJOR 2
#define SOLVANE_PIPL_VERSION_MINOR 0
#define SOLVANE_EFFECT_INTERFACE_VERSION_MAJOR 12
#define SOLVANE_EFFECT_INTERFACE_VERSION_MINOR 12
#define SOLVANE_INFO_FLAGS 0
#define SOLVANE_RESERVED_INFO 0

#endif
