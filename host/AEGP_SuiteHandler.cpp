#include "AEGP_SuiteHandler.h"

namespace {

struct SuiteName {
    const char *name;
    A_long version;
};

// Indexed by AEGP_SuiteHandler::Slot.
constexpr SuiteName S_suite_names[] = {
    {kPFANSISuite, kPFANSISuiteVersion1},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1},
    {kAEGPLayerSuite, kAEGPLayerSuiteVersion11},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion7},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3},
};

}  // namespace

void MissingSuiteError() { throw PF_Err{PF_Err_BAD_CALLBACK_PARAM}; }

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite *pica_basicP)
    : i_pica_basicP(pica_basicP) {}

AEGP_SuiteHandler::~AEGP_SuiteHandler() { ReleaseAllSuites(); }

const void *AEGP_SuiteHandler::Acquire(Slot slot) {
    if (i_suites[slot] != nullptr) {
        return i_suites[slot];
    }
    if (i_pica_basicP == nullptr || i_pica_basicP->AcquireSuite == nullptr) {
        MissingSuiteError();
    }
    const void *suite = nullptr;
    const SPErr err =
        i_pica_basicP->AcquireSuite(S_suite_names[slot].name, S_suite_names[slot].version, &suite);
    if (err != kSPNoError || suite == nullptr) {
        MissingSuiteError();
    }
    i_suites[slot] = suite;
    return suite;
}

void AEGP_SuiteHandler::ReleaseAllSuites() {
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (i_suites[slot] != nullptr) {
            i_suites[slot] = nullptr;
            i_pica_basicP->ReleaseSuite(S_suite_names[slot].name, S_suite_names[slot].version);
        }
    }
}

#define SUITE_GETTER(TYPE, NAME, SLOT) \
    const TYPE *AEGP_SuiteHandler::NAME() { return static_cast<const TYPE *>(Acquire(SLOT)); }

SUITE_GETTER(PF_ANSICallbacksSuite1, ANSICallbacksSuite1, ANSI)
SUITE_GETTER(PF_Iterate8Suite1, Iterate8Suite1, ITERATE8)
SUITE_GETTER(PF_iterate16Suite1, Iterate16Suite1, ITERATE16)
SUITE_GETTER(PF_iterateFloatSuite1, IterateFloatSuite1, ITERATE_FLOAT)
SUITE_GETTER(PF_ColorParamSuite1, ColorParamSuite1, COLOR_PARAM)
SUITE_GETTER(AEGP_UtilitySuite7, UtilitySuite7, UTILITY)
SUITE_GETTER(AEGP_PFInterfaceSuite1, PFInterfaceSuite1, PF_INTERFACE)
SUITE_GETTER(AEGP_LayerSuite11, LayerSuite11, LAYER)
SUITE_GETTER(AEGP_StreamSuite7, StreamSuite7, STREAM)
SUITE_GETTER(AEGP_DynamicStreamSuite2, DynamicStreamSuite2, DYNAMIC_STREAM)
SUITE_GETTER(AEGP_EffectSuite3, EffectSuite3, EFFECT)

#undef SUITE_GETTER
