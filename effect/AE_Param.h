#ifndef SOLVANE_AE_PARAM_H
#define SOLVANE_AE_PARAM_H

#include "PF_Host.h"

class AE_Param {
public:
    AE_Param() = delete;

    // Writes the hidden flag of parameter `index` of `effect`: hide true hides
    // it in the effect controls, false shows it.
    static PF_Err UpdateHiddenParameter(A_long plugin_id, PF_InData *in_data,
                                        AEGP_EffectRefH effect, A_long index, bool hide);
};

#endif
