/*
 * Hands out typed host suite tables from one cache of untyped pointers. Each getter passes its
 * slot to Acquire, which returns the cached table or asks the host for the name and version that
 * kSuiteNames holds at that slot. ReleaseAllSuites walks the same slots and empties them, so a
 * getter called afterwards acquires its suite anew.
 */
#include "AEGP_SuiteHandler.h"

namespace {

struct SuiteName {
    const char *name;
    A_long version;
};

// Indexed by AEGP_SuiteHandler::Slot.
constexpr SuiteName kSuiteNames[] = {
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

// The braces convert the enum constant, so the thrown object has type PF_Err and a catch (PF_Err)
// matches it.
void MissingSuiteError() { throw PF_Err{PF_Err_BAD_CALLBACK_PARAM}; }

AEGP_SuiteHandler::AEGP_SuiteHandler(const SPBasicSuite *pica_basicP) : pica_basicP_(pica_basicP) {}

AEGP_SuiteHandler::~AEGP_SuiteHandler() { ReleaseAllSuites(); }

const void *AEGP_SuiteHandler::Acquire(Slot slot) {
    if (suites_[slot] != nullptr) {
        return suites_[slot];
    }
    if (pica_basicP_ == nullptr || pica_basicP_->AcquireSuite == nullptr) {
        MissingSuiteError();
    }
    const void *suite = nullptr;
    const SPErr err =
        pica_basicP_->AcquireSuite(kSuiteNames[slot].name, kSuiteNames[slot].version, &suite);
    // A failure leaves the slot null, so the next call asks the host again and ReleaseAllSuites
    // skips it.
    if (err != kSPNoError || suite == nullptr) {
        MissingSuiteError();
    }
    suites_[slot] = suite;
    return suite;
}

void AEGP_SuiteHandler::ReleaseAllSuites() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (suites_[slot] != nullptr) {
            suites_[slot] = nullptr;
            // A filled slot means Acquire found pica_basicP_ non-null, so the pointer is not
            // tested again here.
            pica_basicP_->ReleaseSuite(kSuiteNames[slot].name, kSuiteNames[slot].version);
        }
    }
}

// The cast is unchecked: TYPE must be the table that the host publishes under the name and version
// at SLOT.
#define SUITE_GETTER(TYPE, NAME, SLOT) \
    const TYPE *AEGP_SuiteHandler::NAME() { return static_cast<const TYPE *>(Acquire(SLOT)); }

SUITE_GETTER(PF_ANSICallbacksSuite1, ANSICallbacksSuite1, kAnsi)
SUITE_GETTER(PF_Iterate8Suite1, Iterate8Suite1, kIterate8)
SUITE_GETTER(PF_iterate16Suite1, Iterate16Suite1, kIterate16)
SUITE_GETTER(PF_iterateFloatSuite1, IterateFloatSuite1, kIterateFloat)
SUITE_GETTER(PF_ColorParamSuite1, ColorParamSuite1, kColorParam)
SUITE_GETTER(AEGP_UtilitySuite7, UtilitySuite7, kUtility)
SUITE_GETTER(AEGP_PFInterfaceSuite1, PFInterfaceSuite1, kPfInterface)
SUITE_GETTER(AEGP_LayerSuite11, LayerSuite11, kLayer)
SUITE_GETTER(AEGP_StreamSuite7, StreamSuite7, kStream)
SUITE_GETTER(AEGP_DynamicStreamSuite2, DynamicStreamSuite2, kDynamicStream)
SUITE_GETTER(AEGP_EffectSuite3, EffectSuite3, kEffect)

#undef SUITE_GETTER
