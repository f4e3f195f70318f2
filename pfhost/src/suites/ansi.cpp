// "PF ANSI Suite": sprintf and strcpy into the module's buffers.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../call.h"
#include "suites.h"

namespace pfhost {

namespace {

// Formats and copies text for the module, through the versioned suite and the AnsiCallbacks table
// alike. Neither function is told the buffer's size, so both write at most kTextLimit bytes, the
// closing zero included.
A_long AnsiSprintf(A_char *buffer, const A_char *format, ...) {
    Call call(op::kSprintf);
    if (buffer == nullptr || format == nullptr) {
        return call.Done(A_long{-1});
    }
    call.record().name = format;
    if (call.injected()) {
        call.record().injected = true;
        return call.Done(A_long{-1});
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, kTextLimit, format, args);
    va_end(args);
    // vsnprintf returns the uncut length, so text of kTextLimit + 10 characters is reported as the
    // kTextLimit - 1 that were stored.
    return call.Done(static_cast<A_long>(n < 0 ? -1 : std::min<int>(n, kTextLimit - 1)));
}

A_char *AnsiStrcpy(A_char *dest, const A_char *src) {
    Call call(op::kStrcpy);
    if (dest == nullptr || src == nullptr) {
        call.Done(A_long{-1});
        return dest;
    }
    // One less than the limit, which leaves room for the zero at dest[n].
    const std::size_t n = strnlen(src, kTextLimit - 1);
    call.record().name.assign(src, n);
    if (call.injected()) {
        call.record().injected = true;
        call.Done(A_long{-1});
        return nullptr;  // copies nothing
    }
    // memmove, unlike memcpy, allows dest and src to overlap.
    std::memmove(dest, src, n);
    dest[n] = '\0';
    call.Done(static_cast<A_long>(n));
    return dest;
}

const PF_ANSICallbacksSuite1 kAnsiSuite1{AnsiSprintf, AnsiStrcpy};

}  // namespace

PF_ANSICallbacks AnsiCallbacks() { return PF_ANSICallbacks{AnsiSprintf, AnsiStrcpy}; }

const void *suites::Ansi(A_long v) { return IfVersion(v, kPFANSISuiteVersion1, kAnsiSuite1); }

}  // namespace pfhost
