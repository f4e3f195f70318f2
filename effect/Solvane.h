// The module's entry point and its command handlers.
#ifndef SOLVANE_H
#define SOLVANE_H

#include "PF_Host.h"

#if defined(_WIN32)
#define SOLVANE_EXPORT __declspec(dllexport)
#else
#define SOLVANE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SOLVANE_EXPORT PF_Err entryPointFunc(PF_Cmd cmd, PF_InData *in_data,
                                                PF_OutData *out_data, PF_ParamDef *params[],
                                                PF_LayerDef *output, void *extra) noexcept;

// Handlers. Each returns a host error code; a missing host suite throws and the
// entry point turns every exception into PF_Err_INTERNAL_STRUCT_DAMAGED.
PF_Err About(PF_InData *in_data, PF_OutData *out_data);
PF_Err GlobalSetup(PF_InData *in_data, PF_OutData *out_data);
PF_Err ParamsSetup(PF_InData *in_data, PF_OutData *out_data);
PF_Err UpdateParamsUi(PF_InData *in_data, PF_OutData *out_data);
PF_Err SmartPreRender(PF_InData *in_data, PF_PreRenderExtra *extra);
PF_Err SmartRender(PF_InData *in_data, PF_SmartRenderExtra *extra);
PF_Err Render(PF_InData *in_data, PF_ParamDef *params[], PF_LayerDef *output);

#endif
