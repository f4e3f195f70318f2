// What a Host records for tests and for the embedding program: the call log,
// fault injection, the handles and suites the module still holds, and
// per-pixel observations of iterates.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pfhost/diagnostics.h>
#include <pfhost/operations.h>

#include "host_impl.h"

namespace pfhost {

// A missing key throws instead of returning a default, and the message lists the arguments that
// are present, so a mistyped key shows up beside the right ones.
std::int64_t CallRecord::Arg(std::string_view key) const {
    auto it = args.find(key);
    if (it == args.end()) {
        std::string keys;
        for (const auto &[present, value] : args) {
            keys += (keys.empty() ? "" : ", ") + present;
        }
        throw std::out_of_range("the " + op + " record has no argument \"" + std::string(key) +
                                "\" (it has: " + (keys.empty() ? "none" : keys) + ")");
    }
    return it->second;
}

bool Outstanding::empty() const {
    return suites.empty() && params.empty() && effects == 0 && streams == 0 && stream_values == 0;
}

// Gives one part per item still held, joined by "; ", and an empty string when empty() is true.
// Parameters 1 and 3 left out read "parameter 1 not checked in; parameter 3 not checked in".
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
    // Takes no lock, though Faults changes the list under the mutex, so the caller must hold it.
    Injection injection;
    for (Fault &fault : faults) {
        if (fault.op != op) {
            continue;
        }
        // Each fault counts matching calls from its own injection on: with nth 3 it fires on the
        // third such call and not on the fourth. Counting goes on after a hit, so the other faults
        // on the same operation keep their place; the first one due in the list supplies the
        // error.
        ++fault.seen;
        if (!injection.hit && (fault.nth == Faults::kEveryCall || fault.seen == fault.nth)) {
            injection.hit = true;
            injection.err = fault.err;
        }
    }
    return injection;
}

// Expects the caller to hold the mutex, whereas LogStart and LogResult lock it themselves and must
// not be called with it held.
void Host::Impl::Log(CallRecord record) {
    if (record_calls) {
        calls.push_back(std::move(record));
    }
}

// Logs a record before its result is known and returns its position, which LogResult takes to fill
// the result in.
std::size_t Host::Impl::LogStart(CallRecord record) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!record_calls) {
        // No log reaches this position, so LogResult ignores it.
        return SIZE_MAX;
    }
    calls.push_back(std::move(record));
    return calls.size() - 1;
}

void Host::Impl::LogResult(std::size_t position, std::int64_t result) {
    std::lock_guard<std::mutex> lock(mutex);
    // The log may have been cleared since LogStart. Position 5 in a log that has regrown to two
    // records is past the end and is skipped, as is a position now held by another kind of
    // operation.
    if (position < calls.size() && calls[position].op == op::kCommand) {
        calls[position].result = result;
    }
}

// ---- Faults

void Faults::Inject(const std::string &op, int nth, PF_Err err) {
    // A misspelt operation would otherwise be stored and never fire, and a test would pass without
    // its fault.
    if (!IsOperation(op)) {
        throw std::invalid_argument("no host operation is named \"" + op +
                                    "\"; the operations are " + OperationList());
    }
    if (nth < 0) {
        throw std::invalid_argument("nth must be 1 or more, or Faults::kEveryCall");
    }
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->faults.push_back(Host::Impl::Fault{op, nth, err, 0});
}

// Works on the exact pair of name and version; other versions of the suite need their own entry.
void Faults::SetSuiteMissing(const std::string &name, A_long version, bool missing) {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    if (missing) {
        host_.impl_->missing_suites.insert({name, version});
    } else {
        host_.impl_->missing_suites.erase({name, version});
    }
}

void Faults::SetNullBasicSuite(bool null_suite) {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->null_basic_suite = null_suite;
}

void Faults::SetPluginIdToAssign(AEGP_PluginID id) {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->plugin_id_to_assign = id;
}

// Drops the faults and the missing suites. The null basic suite and the plugin id to assign keep
// their values until their own setters change them.
void Faults::Clear() {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->faults.clear();
    host_.impl_->missing_suites.clear();
}

// ---- CallLog

std::vector<CallRecord> CallLog::Calls() const {
    // The log is copied under the lock, so the caller can walk the result while the host goes on
    // logging.
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    return host_.impl_->calls;
}

std::vector<CallRecord> CallLog::Calls(const std::string &op) const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    std::vector<CallRecord> found;
    for (const CallRecord &call : host_.impl_->calls) {
        if (call.op == op) {
            found.push_back(call);
        }
    }
    return found;
}

std::size_t CallLog::Count(const std::string &op) const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(host_.impl_->calls.begin(), host_.impl_->calls.end(),
                      [&](const CallRecord &call) { return call.op == op; }));
}

void CallLog::Clear() {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->calls.clear();
}

// Takes everything under one lock, so the suites, parameters and handles in the result belong to
// the same moment.
Outstanding CallLog::GetOutstanding() const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    Outstanding out;
    for (const auto &[suite, held] : host_.impl_->held_suites) {
        // A suite held twice is listed twice, so that Describe names each missing release.
        for (std::size_t i = 0; i < held; ++i) {
            out.suites.push_back(suite);
        }
    }
    for (const auto &[token, record] : host_.impl_->records) {
        if (record.checked_out) {
            out.params.push_back(record.index);
        }
    }
    // The records are keyed by token, so they do not come in order of index; sorting makes the
    // list predictable.
    std::sort(out.params.begin(), out.params.end());
    out.effects = host_.impl_->effects.size();
    out.streams = host_.impl_->streams.size();
    for (const auto &[stream, count] : host_.impl_->stream_values) {
        out.stream_values += count;
    }
    return out;
}

std::size_t CallLog::AcquireCount(const std::string &name, A_long version) const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    // A pair that was never acquired has no entry and counts as 0. Acquires and releases are
    // separate tallies; what is still held is read from held_suites.
    auto it = host_.impl_->acquires.find({name, version});
    return it == host_.impl_->acquires.end() ? 0 : it->second;
}

std::size_t CallLog::ReleaseCount(const std::string &name, A_long version) const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    auto it = host_.impl_->releases.find({name, version});
    return it == host_.impl_->releases.end() ? 0 : it->second;
}

std::string CallLog::RegisteredName() const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    return host_.impl_->registered_name;
}

// Switches observing only; what was gathered before stays until ClearObservations.
void CallLog::ObservePixels(bool on) {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->observe = on;
}

std::vector<IterateObservation> CallLog::Observations() const {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    return host_.impl_->observations;
}

void CallLog::ClearObservations() {
    std::lock_guard<std::mutex> lock(host_.impl_->mutex);
    host_.impl_->observations.clear();
}

}  // namespace pfhost
