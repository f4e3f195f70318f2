// Suite names to suite entries; each suite decides which versions it has.
#include <cstring>

#include "suites.h"

namespace pfhost {

namespace {

struct SuiteEntry {
    const char *name;
    const void *(*table)(A_long version);
};

// Searched from the top, so a name listed twice would only ever reach its first entry.
const SuiteEntry kSuites[] = {
    {kPFANSISuite, suites::Ansi},
    {kPFIterate8Suite, suites::Iterate8},
    {kPFIterate16Suite, suites::Iterate16},
    {kPFIterateFloatSuite, suites::IterateFloat},
    {kPFColorParamSuite, suites::ColorParam},
    {kAEGPUtilitySuite, suites::Utility},
    {kAEGPPFInterfaceSuite, suites::PFInterface},
    {kAEGPLayerSuite, suites::Layer},
    {kAEGPStreamSuite, suites::Stream},
    {kAEGPDynamicStreamSuite, suites::DynamicStream},
    {kAEGPEffectSuite, suites::Effect},
};

}  // namespace

const void *FindSuite(const char *name, A_long version) {
    for (const SuiteEntry &entry : kSuites) {
        // The match is exact, case included, and strcmp needs a name that is not null.
        if (std::strcmp(entry.name, name) == 0) {
            // A known name with an unknown version gives the suite's null, the same result as an
            // unknown name.
            return entry.table(version);
        }
    }
    return nullptr;
}

}  // namespace pfhost
