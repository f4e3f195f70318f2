// Inside of pfhost::Host: the per-command context handed to the module as
// effect_ref, the shared bookkeeping, and the suite tables.
#ifndef PFHOST_SRC_HOST_IMPL_H
#define PFHOST_SRC_HOST_IMPL_H

#include <pfhost/host.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "thread_pool.h"

namespace pfhost {

// What one smart or legacy render shares between its commands and callbacks.
struct RenderState {
    const World *input = nullptr;
    PF_EffectWorld input_def{};                           // what checkout_layer_pixels hands out
    World output;                                         // what checkout_output hands out
    std::map<A_long, PF_CheckoutResult> layer_checkouts;  // by checkout id
    std::set<A_long> pixels_out;  // checkout ids whose pixels are checked out
};

// A whole-world copy from the input onto the output that the host has not
// carried out yet: the iterate that usually follows does it band by band,
// just ahead of its pixel function, so that each band is read from memory once.
struct PendingCopy {
    bool active = false;
    PF_EffectWorld src{};
    PF_EffectWorld dst{};
};

// One entryPointFunc call (or RunAsModule). Its address is the effect_ref.
struct CommandContext {
    Host::Impl *host = nullptr;
    PF_Cmd cmd = 0;
    bool as_module = false;  // RunAsModule: any callback is allowed
    PF_InData in_data{};
    PF_UtilCallbacks utils{};
    PF_OutData *out_data = nullptr;
    RenderState *render = nullptr;
    std::vector<std::uintptr_t> own_records;  // legacy params records, dropped at the end
    // The render's own worlds; only a copy between these two may be deferred.
    const PF_EffectWorld *host_input = nullptr;
    const PF_EffectWorld *host_output = nullptr;
    PendingCopy pending;
    // A render's new output world, not cleared yet: a deferred whole copy
    // onto it that writes every byte makes clearing it needless. A copy or
    // iterate that reads or writes its pixels otherwise, and the end of the
    // command, clear it first. Never set while `pending` is active.
    std::span<std::uint8_t> pending_clear;
    // The guard (output_guard.h) keeping the output's pages inaccessible
    // while its clear or copy is pending; -1 for none.
    int guard = -1;
    // The bytes the output's own buffer holds from its data on (what a guard
    // may cover); 0 when unknown.
    std::size_t host_output_capacity = 0;
    // The caller's work on the output's rows (RenderOptions::finish_rows) and
    // the output it works on; see finish_rows.h.
    const FinishRows *finish_rows = nullptr;
    World *output_world = nullptr;
    bool finish_tried = false;  // an iterate has finished rows, or tried to
    // The guard keeping the finished output from being seen so; -1 for none.
    int finish_guard = -1;
    // The caller's making of the input (RenderOptions::make_rows), and the
    // guard keeping the input world inaccessible until it is made; -1 for
    // none. Null once the input world is made.
    const MakeRows *make_rows = nullptr;
    int input_guard = -1;
    bool input_made = false;  // the input world holds the input made
};

// "PF_Cmd_RENDER returned 4 (PF_Err_OUT_OF_MEMORY)".
std::string Returned(PF_Cmd cmd, PF_Err err);

// The thread's current command, or null.
CommandContext *CurrentContext();
// Sets the thread's current command; returns the previous one.
CommandContext *SetCurrentContext(CommandContext *ctx);

struct Injection {
    bool hit = false;
    PF_Err err = PF_Err_NONE;
};

// A parameter record the host handed out (checked out, or in the params
// array of a legacy render), named by its host_reserved tag.
struct HandedRecord {
    PF_ParamIndex index = 0;
    PF_PixelFloat color{};
    bool checked_out = false;
};

struct Host::Impl {
    explicit Impl(HostOptions opts);

    // ---- Module
    HostOptions options;
    std::unique_ptr<platform::Library> library;
    PF_EntryPointFunc entry = nullptr;
    Pipl pipl;
    bool refused = false;
    PF_OutData out_data{};
    Project project;
    AEGP_PluginID plugin_id_to_assign = 0x5A01;
    std::string registered_name;
    bool null_basic_suite = false;
    std::shared_ptr<ThreadPool> pool;

    // ---- Everything below is guarded by mutex.
    mutable std::mutex mutex;

    struct Fault {
        std::string op;
        int nth = 0;
        PF_Err err = PF_Err_NONE;
        int seen = 0;
    };
    std::vector<Fault> faults;
    std::set<std::pair<std::string, A_long>> missing_suites;

    bool record_calls = true;
    std::vector<CallRecord> calls;

    std::map<std::pair<std::string, A_long>, std::size_t> acquires, releases, held_suites;
    std::uintptr_t next_token = 0x1000;
    std::unordered_map<std::uintptr_t, HandedRecord> records;
    std::set<std::uintptr_t> effects;
    std::unordered_map<std::uintptr_t, PF_ParamIndex> streams;
    std::unordered_map<std::uintptr_t, std::size_t> stream_values;  // by stream token
    std::uintptr_t layer_token = 0;

    bool observe = false;
    std::vector<IterateObservation> observations;

    std::uintptr_t NewToken();  // under mutex
    // ---- Diagnostics (diagnostics.cpp)
    // Counts a call of op against every fault; the first one due wins. Under mutex.
    Injection CheckFault(const std::string &op);
    void Log(CallRecord record);              // under mutex
    std::size_t LogStart(CallRecord record);  // returns its position
    void LogResult(std::size_t position, std::int64_t result);

    // ---- Commands (host.cpp)
    void MakeContext(CommandContext &ctx, PF_Cmd cmd, A_long time, A_long width, A_long height);
    PF_Err Invoke(CommandContext &ctx, PF_ParamDef *params[], PF_LayerDef *output, void *extra);
    // A parameter record as the host hands it out at a time (host_reserved unset).
    PF_ParamDef RecordAt(PF_ParamIndex index, double seconds, PF_PixelFloat *color) const;

    // ---- Renders (render.cpp)
    // What a smart and a legacy render both open with.
    struct RenderOpening {
        A_long time = 0;
        PF_OutData out{};  // renders may run in parallel: a copy of out_data each
    };
    // Throws std::logic_error without a module; false, with result->message
    // set, when the module was refused at global setup.
    World FilledOutput(const World &input, const RenderOptions &render_options);
    // Guards a render's pending clear of its output (output_guard.h); false
    // when it must be cleared now instead.
    bool GuardClear(CommandContext &render);
    bool OpenRender(const RenderOptions &render_options, RenderResult *result,
                    RenderOpening *opening);
    // A render command's context over `input`, writing into opening.out.
    void MakeRenderContext(CommandContext &ctx, PF_Cmd cmd, const World &input,
                           RenderOpening &opening);
};

}  // namespace pfhost

#endif
