// Under wine: with the render's copy deferred and its output guarded
// (VirtualProtect and a vectored exception handler), a module that reads or
// writes the output itself between the copy and the iterate, on its own
// thread too, finds and leaves what an immediate copy would.
//
//   guardtest
//
// Prints one line per case; exit status 0 when every case holds, 1 otherwise.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <pfhost/host.h>

#include <cstdio>
#include <exception>
#include <string>

#include "scripted_copy_module.h"

namespace {

// The protection of the output's first page right after the copy.
DWORD g_protection = 0;

void NoteProtection(const PF_EffectWorld *output) {
    MEMORY_BASIC_INFORMATION info{};
    g_protection = VirtualQuery(output->data, &info, sizeof info) == sizeof info ? info.Protect : 0;
}

}  // namespace

int main() {
    using namespace pfhost::scripted;  // NOLINT(google-build-using-namespace)
    try {
        if (!pfhost::GuardsDeferredCopy()) {
            std::puts("guardtest: the host cannot guard a deferred copy here");
            return 1;
        }
        const pfhost::World input = GuardInput();
        int failures = 0;
        for (const GuardCase &c : kGuardCases) {
            g_protection = 0;
            const GuardOutcome outcome = RunGuardCase(c, input, NoteProtection);
            std::string mismatch = GuardMismatch(c, outcome);
            // A copy left for later is guarded, not made at once.
            if (mismatch.empty() && c.copy && g_protection != PAGE_NOACCESS)
                mismatch = "the output was not guarded after the copy (protection " +
                           std::to_string(g_protection) + ")";
            std::printf("%s: %s\n", c.name, mismatch.empty() ? "ok" : mismatch.c_str());
            if (!mismatch.empty()) ++failures;
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        std::printf("guardtest: %s\n", e.what());
        return 1;
    }
}
