// The suites the host offers. Each suite's file gives one entry: the suite's
// function table for a version it implements, or null for any other version.
// The registry (registry.cpp) only maps suite names to these entries.
#ifndef PFHOST_SRC_SUITES_SUITES_H
#define PFHOST_SRC_SUITES_SUITES_H

#include <PF_Host.h>

namespace pfhost {

namespace suites {

const void *Ansi(A_long version);           // ansi.cpp
const void *Iterate8(A_long version);       // iterate.cpp
const void *Iterate16(A_long version);      // iterate.cpp
const void *IterateFloat(A_long version);   // iterate.cpp
const void *ColorParam(A_long version);     // color_param.cpp
const void *Utility(A_long version);        // aegp_utility.cpp
const void *PFInterface(A_long version);    // aegp_pf_interface.cpp
const void *Layer(A_long version);          // aegp_layer.cpp
const void *Stream(A_long version);         // aegp_stream.cpp
const void *DynamicStream(A_long version);  // aegp_dynamic_stream.cpp
const void *Effect(A_long version);         // aegp_effect.cpp

// `table` when `version` is the one offered, else null: the entry of a suite
// that has one version.
template <class Table>
const void *IfVersion(A_long version, A_long offered, const Table &table) {
    return version == offered ? &table : nullptr;
}

}  // namespace suites

// The ANSI functions, also handed out in the util callbacks.
PF_ANSICallbacks AnsiCallbacks();

// The table of a suite by name and version, or null.
const void *FindSuite(const char *name, A_long version);

// What in_data->pica_basicP points to: AcquireSuite and ReleaseSuite.
SPBasicSuite *BasicSuite();

}  // namespace pfhost

#endif
