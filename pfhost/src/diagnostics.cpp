// What a Host records for tests and for the embedding program: the call log,
// fault injection, the handles and suites the module still holds, and
// per-pixel observations of iterates.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include <pfhost/operations.h>

#include "host_impl.h"

namespace pfhost {

std::int64_t CallRecord::Arg(const std::string &key, std::int64_t fallback) const {
    auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

bool Outstanding::empty() const {
    return suites.empty() && params.empty() && effects == 0 && streams == 0 && stream_values == 0;
}

std::string Outstanding::Describe() const {
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    for (const auto &[name, version] : suites) {
        add("suite \"" + name + "\" " + std::to_string(version) + " not released");
    }
    for (PF_ParamIndex index : params) {
        add("parameter " + std::to_string(index) + " not checked in");
    }
    if (effects != 0) {
        add(std::to_string(effects) + " effect handle(s) not disposed");
    }
    if (streams != 0) {
        add(std::to_string(streams) + " stream(s) not disposed");
    }
    if (stream_values != 0) {
        add(std::to_string(stream_values) + " stream value(s) not disposed");
    }
    return text;
}

// ---- Impl

Injection Host::Impl::CheckFault(const std::string &op) {
    Injection injection;
    for (Fault &fault : faults) {
        if (fault.op != op) {
            continue;
        }
        ++fault.seen;
        if (!injection.hit && (fault.nth == kEveryCall || fault.seen == fault.nth)) {
            injection.hit = true;
            injection.err = fault.err;
        }
    }
    return injection;
}

void Host::Impl::Log(CallRecord record) {
    if (record_calls) {
        calls.push_back(std::move(record));
    }
}

std::size_t Host::Impl::LogStart(CallRecord record) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!record_calls) {
        return SIZE_MAX;
    }
    calls.push_back(std::move(record));
    return calls.size() - 1;
}

void Host::Impl::LogResult(std::size_t position, std::int64_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    if (position < calls.size() && calls[position].op == op::kCommand) {
        calls[position].result = result;
    }
}

// ---- Host: fault injection

void Host::InjectError(const std::string &op, int nth, PF_Err err) {
    if (!IsOperation(op)) {
        throw std::invalid_argument("no host operation is named \"" + op +
                                    "\"; the operations are " + OperationList());
    }
    if (nth < 0) {
        throw std::invalid_argument("nth must be 1 or more, or kEveryCall");
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.push_back(Impl::Fault{op, nth, err, 0});
}

void Host::SetSuiteMissing(const std::string &name, A_long version, bool missing) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (missing) {
        impl_->missing_suites.insert({name, version});
    } else {
        impl_->missing_suites.erase({name, version});
    }
}

void Host::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->faults.clear();
    impl_->missing_suites.clear();
}

// ---- Host: call log

std::vector<CallRecord> Host::Calls() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->calls;
}

std::vector<CallRecord> Host::Calls(const std::string &op) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<CallRecord> found;
    for (const CallRecord &call : impl_->calls) {
        if (call.op == op) {
            found.push_back(call);
        }
    }
    return found;
}

std::size_t Host::CountCalls(const std::string &op) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->calls.begin(), impl_->calls.end(),
                      [&](const CallRecord &call) { return call.op == op; }));
}

void Host::ClearCalls() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->calls.clear();
}

// ---- Host: what the module holds

Outstanding Host::GetOutstanding() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    Outstanding out;
    for (const auto &[suite, held] : impl_->held_suites) {
        for (std::size_t i = 0; i < held; ++i) {
            out.suites.push_back(suite);
        }
    }
    for (const auto &[token, record] : impl_->records) {
        if (record.checked_out) {
            out.params.push_back(record.index);
        }
    }
    std::sort(out.params.begin(), out.params.end());
    out.effects = impl_->effects.size();
    out.streams = impl_->streams.size();
    for (const auto &[stream, count] : impl_->stream_values) {
        out.stream_values += count;
    }
    return out;
}

std::size_t Host::AcquireCount(const std::string &name, A_long version) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->acquires.find({name, version});
    return it == impl_->acquires.end() ? 0 : it->second;
}

std::size_t Host::ReleaseCount(const std::string &name, A_long version) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->releases.find({name, version});
    return it == impl_->releases.end() ? 0 : it->second;
}

// ---- Host: observations

void Host::ObservePixels(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observe = on;
}

std::vector<IterateObservation> Host::Observations() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->observations;
}

void Host::ClearObservations() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->observations.clear();
}

}  // namespace pfhost
