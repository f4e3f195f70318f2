// AEGP_SuiteHandler - scoped holder of host suites, compiled into the module.
//
// Each suite is acquired from SPBasicSuite on first use and released when the
// holder is destroyed, also while an exception passes. A suite that cannot be
// had (null basic suite, AcquireSuite error or null table) raises the
// missing-suite exception: a thrown PF_Err of PF_Err_BAD_CALLBACK_PARAM.
#ifndef AEGP_SUITE_HANDLER_H
#define AEGP_SUITE_HANDLER_H

#include "PF_Host.h"

// Throws PF_Err_BAD_CALLBACK_PARAM.
[[noreturn]] void MissingSuiteError();

class AEGP_SuiteHandler {
public:
    explicit AEGP_SuiteHandler(const SPBasicSuite *pica_basicP);
    ~AEGP_SuiteHandler();

    AEGP_SuiteHandler(const AEGP_SuiteHandler &) = delete;
    AEGP_SuiteHandler &operator=(const AEGP_SuiteHandler &) = delete;

    const PF_ANSICallbacksSuite1 *ANSICallbacksSuite1();
    const PF_Iterate8Suite1 *Iterate8Suite1();
    const PF_iterate16Suite1 *Iterate16Suite1();
    const PF_iterateFloatSuite1 *IterateFloatSuite1();
    const PF_ColorParamSuite1 *ColorParamSuite1();
    const AEGP_UtilitySuite7 *UtilitySuite7();
    const AEGP_PFInterfaceSuite1 *PFInterfaceSuite1();
    const AEGP_LayerSuite11 *LayerSuite11();
    const AEGP_StreamSuite7 *StreamSuite7();
    const AEGP_DynamicStreamSuite2 *DynamicStreamSuite2();
    const AEGP_EffectSuite3 *EffectSuite3();

    // Releases every suite acquired so far; called by the destructor.
    void ReleaseAllSuites();

private:
    enum Slot {
        kAnsi,
        kIterate8,
        kIterate16,
        kIterateFloat,
        kColorParam,
        kUtility,
        kPfInterface,
        kLayer,
        kStream,
        kDynamicStream,
        kEffect,
        kSlotCount
    };
    const void *Acquire(Slot slot);

    const SPBasicSuite *pica_basicP_;
    const void *suites_[kSlotCount] = {};
};

#endif
