// What a Host lets tests and the embedding program see and steer beside the
// protocol: the faults it injects (Host::faults()) and what it records of the
// module's calls (Host::log()), with the record types.
#ifndef PFHOST_DIAGNOSTICS_H
#define PFHOST_DIAGNOSTICS_H

#include <PF_Host.h>
#include <pfhost/operations.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pfhost {

class Host;

// The keys of CallRecord::args, by the operations that record them.
namespace arg {

inline constexpr char kCmd[] = "cmd";          // command
inline constexpr char kVersion[] = "version";  // AcquireSuite, ReleaseSuite
// add_param: index (as passed), id, type, flags, param (the index given to it).
inline constexpr char kIndex[] = "index";
inline constexpr char kId[] = "id";
inline constexpr char kType[] = "type";
inline constexpr char kFlags[] = "flags";
inline constexpr char kParam[] = "param";
// checkout_param and checkout_layer: time, step, scale (with index);
// checkout_layer, checkout_layer_pixels, checkin_layer_pixels: checkout_id.
inline constexpr char kTime[] = "time";
inline constexpr char kStep[] = "step";
inline constexpr char kScale[] = "scale";
inline constexpr char kCheckoutId[] = "checkout_id";
// iterate: depth (8/16/32), progress_base, progress_final, src (0/1), refcon (0/1).
inline constexpr char kDepth[] = "depth";
inline constexpr char kProgressBase[] = "progress_base";
inline constexpr char kProgressFinal[] = "progress_final";
inline constexpr char kSrc[] = "src";
inline constexpr char kRefcon[] = "refcon";
// AEGP functions: plugin_id; AEGP_GetEffectLayer: layer (0/1, a layer handed
// out); AEGP_GetLayerCurrentTime: mode, value, scale; AEGP_GetNewStreamValue:
// mode, time, scale, pre_expression (with plugin_id and index);
// AEGP_SetDynamicStreamFlag: flag, undoable, set (with index).
inline constexpr char kPluginId[] = "plugin_id";
inline constexpr char kLayer[] = "layer";
inline constexpr char kMode[] = "mode";
inline constexpr char kValue[] = "value";
inline constexpr char kPreExpression[] = "pre_expression";
inline constexpr char kFlag[] = "flag";
inline constexpr char kUndoable[] = "undoable";
inline constexpr char kSet[] = "set";

}  // namespace arg

// One call the module made to the host, in order.
//   op      the operation, one of the names in <pfhost/operations.h>:
//           "command" (an entryPointFunc call made by the host), a callback
//           ("checkout_param", "copy", ...), a suite function ("iterate" at
//           every depth, every AEGP function by its name, e.g.
//           "AEGP_GetNewStreamValue").
//   name    suite name (AcquireSuite/ReleaseSuite), format (sprintf), text
//           (strcpy), plug-in name (AEGP_RegisterWithAEGP), parameter name
//           (add_param).
//   args    the integer arguments that matter, by the keys of pfhost::arg:
//             command: cmd
//             AcquireSuite/ReleaseSuite: version
//             add_param: index (as passed), id, type, flags, param (the index
//                        given to it)
//             checkout_param: index, time, step, scale
//             checkin_param: index (-1 for a record the host did not hand out)
//             checkout_layer: index, checkout_id, time, step, scale
//             checkout_layer_pixels / checkin_layer_pixels: checkout_id
//             iterate: depth (8/16/32), progress_base, progress_final, src (0/1),
//                      refcon (0/1)
//             AEGP_RegisterWithAEGP: plugin_id (assigned)
//             AEGP_GetEffectLayer: layer
//             AEGP_GetNewEffectForEffect: plugin_id
//             AEGP_GetLayerCurrentTime: mode, value, scale
//             AEGP_GetNewEffectStreamByIndex: plugin_id, index
//             AEGP_GetNewStreamValue: plugin_id, index, mode, time, scale,
//                                     pre_expression
//             AEGP_DisposeStream, AEGP_GetDynamicStreamFlags: index
//             AEGP_SetDynamicStreamFlag: index, flag, undoable, set
//   rect    iterate: the area (whole destination when null was passed);
//           checkout_layer: the request rect; copy: none.
//   result  what the host returned (SPErr / PF_Err / A_Err); for sprintf the
//           count it returned; for "command" the module's result.
//   injected  the result came from fault injection.
struct CallRecord {
    std::string op;
    std::string name;
    std::map<std::string, std::int64_t, std::less<>> args;
    std::optional<PF_LRect> rect;
    std::int64_t result = 0;
    bool injected = false;

    bool Has(std::string_view key) const { return args.find(key) != args.end(); }
    // The argument; std::out_of_range when this record has no such key, so a
    // misspelt or misplaced key fails instead of reading as a value.
    std::int64_t Arg(std::string_view key) const;
};

// Handles and suites the module obtained and has not given back.
struct Outstanding {
    std::vector<std::pair<std::string, A_long>> suites;  // one entry per unreleased acquire
    std::vector<PF_ParamIndex> params;                   // checked out, not checked in
    std::size_t effects = 0;                             // AEGP_GetNewEffectForEffect not disposed
    std::size_t streams = 0;        // AEGP_GetNewEffectStreamByIndex not disposed
    std::size_t stream_values = 0;  // AEGP_GetNewStreamValue not disposed
    bool empty() const;
    std::string Describe() const;  // "" when empty
};

// Per-pixel counts of one iterate call, recorded when ObservePixels(true).
struct IterateObservation {
    int depth = 8;
    PF_LRect area{};                    // the area iterated
    A_long width = 0, height = 0;       // the destination's size
    std::vector<std::uint32_t> counts;  // pixel-function calls per destination pixel, row-major
    std::uint32_t Count(A_long x, A_long y) const {
        return counts[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// What a Host does wrong on purpose. Counters start when a fault is set.
class Faults {
public:
    static constexpr int kEveryCall = 0;

    explicit Faults(Host &host) : host_(host) {}
    Faults(const Faults &) = delete;
    Faults &operator=(const Faults &) = delete;

    // The nth call (from 1) of `op` (a name from <pfhost/operations.h>, e.g.
    // "checkout_param", "AcquireSuite", "iterate") returns `err` and does
    // nothing else: handles, suites and worlds it would hand out stay null
    // (err may be 0: a success that hands out nothing); kEveryCall: every
    // call. An injected "command" is not sent: the module is not called and
    // `err` stands for its result. For the dispose and check-in operations
    // the release still happens. A call with bad arguments (unknown handle,
    // wrong effect_ref, null pointer) fails with PF_Err_BAD_CALLBACK_PARAM
    // before any fault applies, but still counts. "sprintf" and "strcpy"
    // have no error code: failed, they write nothing and return -1 and null.
    // An unknown operation or a negative nth is std::invalid_argument.
    void Inject(const std::string &op, int nth, PF_Err err);
    // AcquireSuite(name, version) fails with kSPSuiteNotFoundError and null.
    void SetSuiteMissing(const std::string &name, A_long version, bool missing = true);
    // Hands modules a null pica_basicP.
    void SetNullBasicSuite(bool null_suite);
    // The id AEGP_RegisterWithAEGP hands out (default 0x5A01).
    void SetPluginIdToAssign(AEGP_PluginID id);
    // Drops the injected errors and the missing suites.
    void Clear();

private:
    Host &host_;
};

// What a Host records of the module's calls and holds for it.
class CallLog {
public:
    explicit CallLog(Host &host) : host_(host) {}
    CallLog(const CallLog &) = delete;
    CallLog &operator=(const CallLog &) = delete;

    // Empty unless HostOptions::record_calls.
    std::vector<CallRecord> Calls() const;
    std::vector<CallRecord> Calls(const std::string &op) const;
    std::size_t Count(const std::string &op) const;
    void Clear();

    Outstanding GetOutstanding() const;
    std::size_t AcquireCount(const std::string &name, A_long version) const;  // successful acquires
    std::size_t ReleaseCount(const std::string &name, A_long version) const;
    // The last name AEGP_RegisterWithAEGP received.
    std::string RegisteredName() const;

    // Counting pixel-function calls per pixel (slower).
    void ObservePixels(bool on);
    std::vector<IterateObservation> Observations() const;
    void ClearObservations();

private:
    Host &host_;
};

}  // namespace pfhost

#endif
