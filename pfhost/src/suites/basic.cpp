// The basic suite: how the module acquires and releases every other suite.
#include <cstring>
#include <string>
#include <utility>

#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

// Lets the module acquire a suite's function table by name and version, and release it again.
// AcquireSuite hands out a table and counts it only once every check has passed; ReleaseSuite
// succeeds only while an acquire of the same name and version is still open. The counts live in
// the host under its mutex.
SPErr AcquireSuite(const char *name, A_long version, const void **suite) {
    Call call(op::kAcquireSuite);
    call.Arg(arg::kVersion, version);
    ClearResult(suite);
    if (name != nullptr) {
        call.record().name.assign(name, strnlen(name, kTextLimit));
    }
    if (!call.has_context()) {
        return kSPSuiteNotFoundError;
    }
    if (name == nullptr || suite == nullptr) {
        return call.Done(SPErr{kSPSuiteNotFoundError});
    }
    if (call.injected()) {
        return static_cast<SPErr>(call.Injected());  // the suite stays null
    }
    Host::Impl &host = call.host();
    const std::pair<std::string, A_long> key{call.record().name, version};
    bool missing = false;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // Checked before FindSuite, so a suite listed as missing is refused even if the host has a
        // table for it.
        missing = host.missing_suites.count(key) != 0;
    }
    if (missing) {
        return call.Done(SPErr{kSPSuiteNotFoundError});
    }
    const void *table = FindSuite(name, version);
    if (table == nullptr) {
        return call.Done(SPErr{kSPSuiteNotFoundError});
    }
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // acquires only grows here, while held_suites drops again on release: two acquires and one
        // release leave 2 and 1.
        ++host.acquires[key];
        ++host.held_suites[key];
    }
    *suite = table;
    return call.Done(SPErr{kSPNoError});
}

SPErr ReleaseSuite(const char *name, A_long version) {
    Call call(op::kReleaseSuite);
    call.Arg(arg::kVersion, version);
    if (name != nullptr) {
        call.record().name.assign(name, strnlen(name, kTextLimit));
    }
    if (!call.has_context()) {
        return kSPSuiteNotFoundError;
    }
    if (name == nullptr) {
        return call.Done(SPErr{kSPSuiteNotFoundError});
    }
    SPErr result = kSPSuiteNotFoundError;
    {
        Host::Impl &host = call.host();
        const std::pair<std::string, A_long> key{call.record().name, version};
        std::lock_guard<std::mutex> lock(host.mutex);
        // Counted before the lookup, so a release without a matching acquire shows up here too,
        // though it returns kSPSuiteNotFoundError.
        ++host.releases[key];
        auto it = host.held_suites.find(key);
        if (it != host.held_suites.end() && it->second > 0) {
            // Removing the entry at zero keeps only suites still held in the map.
            if (--it->second == 0) {
                host.held_suites.erase(it);
            }
            result = kSPNoError;
        }
    }
    return call.Release(result);
}

SPBasicSuite g_basic_suite{AcquireSuite, ReleaseSuite};

}  // namespace

SPBasicSuite *BasicSuite() { return &g_basic_suite; }

}  // namespace pfhost
