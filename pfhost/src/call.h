// One call of a host operation by the module: finds the Host through the
// thread's current command, applies an injected fault, and logs the call when
// it is finished. Every suite function and callback is written with it.
#ifndef PFHOST_SRC_CALL_H
#define PFHOST_SRC_CALL_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

#include <pfhost/operations.h>

#include "host_impl.h"

namespace pfhost {

constexpr PF_Err kBad = PF_Err_BAD_CALLBACK_PARAM;

// Text the module hands the host is read up to PF_MAX_RETURN_MSG_LEN + 1
// bytes: the ABI passes no buffer size, and the one buffer the host hands out
// for text is return_msg.
constexpr std::size_t kTextLimit = PF_MAX_RETURN_MSG_LEN + 1;

// Handles the host hands out are tokens (see Host::Impl::NewToken).
template <class H>
H HandleOf(std::uintptr_t token) {
    // Never dereferenced: the host only compares it with the tokens it handed out.
    return reinterpret_cast<H>(token);  // NOLINT(performance-no-int-to-ptr)
}

template <class H>
std::uintptr_t TokenOf(H handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// Clears a result the module passed a pointer for, so that a failed call
// leaves it null.
template <class T>
void ClearResult(T *result) {
    if (result != nullptr) {
        *result = nullptr;
    }
}

class Call {
public:
    explicit Call(const char *operation);
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    bool has_context() const { return ctx_ != nullptr; }
    // The call belongs to the current command (effect_ref is its own).
    bool Owns(PF_ProgPtr effect_ref) const {
        return ctx_ != nullptr && effect_ref == ctx_->in_data.effect_ref;
    }
    CommandContext &ctx() { return *ctx_; }
    Host::Impl &host() { return *ctx_->host; }
    CallRecord &record() { return record_; }
    void Arg(const char *key, std::int64_t value) { record_.args[key] = value; }
    bool injected() const { return injection_.hit; }

    // Finishes the call: records `result` and logs it. The only way a call
    // ends; DoneLocked is the same for a caller that holds the host's lock.
    template <class R>
    R Done(R result) {
        if (ctx_ != nullptr) {
            std::lock_guard<std::mutex> lock(host().mutex);
            Log(static_cast<std::int64_t>(result));
        }
        return result;
    }
    template <class R>
    R DoneLocked(R result, const std::lock_guard<std::mutex> & /*held*/) {
        Log(static_cast<std::int64_t>(result));
        return result;
    }
    PF_Err Bad() { return Done(kBad); }
    // Ends the call with the injected error.
    PF_Err Injected() {
        record_.injected = true;
        return Done(injection_.err);
    }
    // For an operation that gives something back: the release has happened;
    // an injected error is still what the module is told.
    PF_Err Release(PF_Err result) { return injection_.hit ? Injected() : Done(result); }

private:
    void Log(std::int64_t result) {
        record_.result = result;
        host().Log(std::move(record_));
    }

    CommandContext *ctx_;
    CallRecord record_;
    Injection injection_;
};

}  // namespace pfhost

#endif
