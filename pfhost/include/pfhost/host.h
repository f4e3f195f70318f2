// Host: loads one effect module, owns the project it is applied in, sends
// commands and implements every callback and suite the module may call.
//
// Threads
//   Commands may be sent from any thread. Renders (SmartRender, LegacyRender)
//   of one Host may run at the same time on several threads: each call gets
//   its own PF_InData and records, shared bookkeeping (call log, handles,
//   fault counters) is locked. Commands that change the parameter list or the
//   project (GlobalSetup, ParamsSetup, UserChangedParam, UpdateParamsUi) and
//   changes made through project() must not overlap a render.
//   While the module runs, the sending thread is the "current instance":
//   SPBasicSuite::AcquireSuite has no context argument, so suites find their
//   Host through a thread_local set around each entryPointFunc call. A suite
//   or callback called on any other thread, or from a pixel function, returns
//   PF_Err_BAD_CALLBACK_PARAM (AcquireSuite: kSPSuiteNotFoundError and null).
//
// Iterate
//   Pixel functions run on a persistent pool shared by every Host with the
//   same thread count (created once, kept while a Host uses it). Each iterate
//   call is a job split into slices of whole rows (at least ~16K pixels each);
//   the calling thread works on its own job too, so parallel frames from
//   several threads share the pool without waiting on one another. The result
//   is the first error in scan order (top row first, then left to right);
//   slices after an erroring one may be skipped.
//
// Checks the host makes of what the module passes (each failing with
// PF_Err_BAD_CALLBACK_PARAM, logged): effect_ref and in_data must be the
// current command's; handles must be live ones this Host handed out (a second
// dispose fails); iterate areas must lie inside the destination and the
// source; copy takes equal-sized rectangles inside both worlds; worlds must
// have a known pixel format matching the suite and rowbytes >= width * pixel.
// checkin_param of a record the host never filled (host_reserved null, e.g. a
// cleared record whose checkout was skipped) returns 0; of one already checked
// in, PF_Err_BAD_CALLBACK_PARAM. sprintf and strcpy write at most 256 bytes
// (the ABI gives no buffer size; return_msg is the largest text buffer).
// checkout_param outside the declared indices gives PF_Err_INVALID_INDEX;
// add_param accepts sliders and colours only (else
// PF_Err_UNRECOGNIZED_PARAM_TYPE), only during PARAMS_SETUP, at index -1 (or
// the next index).
//
// Callbacks never throw and never let an exception through; methods of this
// class called by the embedding program throw std::logic_error /
// std::invalid_argument on misuse (e.g. rendering before a module is attached).
#ifndef PFHOST_HOST_H
#define PFHOST_HOST_H

#include <PF_Host.h>
#include <pfhost/diagnostics.h>
#include <pfhost/operations.h>
#include <pfhost/pipl.h>
#include <pfhost/project.h>
#include <pfhost/world.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pfhost {

// Host names of codes: 512 -> "PF_Err_INTERNAL_STRUCT_DAMAGED",
// kSPSuiteNotFoundError -> "kSPSuiteNotFoundError"; others "error <n>".
std::string ErrorName(PF_Err err);
// 24 -> "PF_Cmd_SMART_RENDER"; others "command <n>".
std::string CommandName(PF_Cmd cmd);

// The cores this process may run on (its CPU affinity, so `taskset` and
// container limits count), at least 1: the default number of iterate threads.
unsigned AvailableCores();

// Outcome of a command sent through a typed method.
struct CommandResult {
    PF_Err err = PF_Err_NONE;  // what the module returned (0 when the host failed first)
    std::string message;       // empty on success; otherwise says what went wrong,
                               // e.g. "PF_Cmd_ABOUT returned 512 (PF_Err_INTERNAL_STRUCT_DAMAGED)"
                               // or a refusal at global setup
    bool ok() const { return message.empty(); }
};

struct HostOptions {
    unsigned threads = 0;      // iterate threads, caller included; 0 = AvailableCores()
                               // (Host::SetThreads changes it between renders)
    bool record_calls = true;  // keep the call log (turn off for long sequences)
    // Tells the C library (glibc; elsewhere nothing) to keep freed frame-sized
    // blocks in the heap, so that each render's new output world reuses memory
    // already faulted in instead of mapping fresh pages. Worth it for many
    // frames in a row; a single frame pays for it in peak memory, since freed
    // buffers are no longer handed back. Process-wide and permanent once a
    // Host is made with it set: it changes the embedding program's malloc too.
    bool keep_freed_frame_buffers = false;
    // Lets a render's whole-world copy of its input onto its output be carried
    // out by the iterate onto that output that normally follows, band by band
    // while the rows are in cache (about half the memory traffic of a frame).
    // Any host call that could observe the output first makes the copy. The
    // smart render's new output world is not cleared up front either: such a
    // copy writes every byte of it (unless its rows are padded), and anything
    // else (another copy or iterate onto it, the end of the command) clears it
    // first. Only for modules that write the output's pixels through host
    // calls alone and read them only after one: a module that reads them
    // itself between the copy and the iterate would see the old contents, and
    // one that writes them itself before any such call would see its writes
    // cleared. Off by default, so that copy has finished when it returns and
    // the output is zero when it is checked out.
    bool defer_render_copy = false;
    // Where the process can (GuardsDeferredCopy(): Linux, macOS, Windows),
    // the output's pages are kept inaccessible while its clear or copy is
    // pending: a module that reads or writes them itself first faults, the
    // host's handler carries the pending clear or copy out, and the module
    // goes on as if it had been done when asked (a system call handed those
    // pages meanwhile fails with EFAULT, or ERROR_NOACCESS, instead). With
    // this set, a copy or clear that cannot be guarded is done at once, which
    // makes defer_render_copy safe for any module.
    bool guard_deferred_copy = false;
};

// Whether this process can guard a deferred copy's output (a fault handler of
// the host's is in place; a runtime that keeps faults to itself prevents it).
bool GuardsDeferredCopy();

// Work of the caller's over every row of a render's output (a conversion to
// the caller's own layout, say), done by the iterate that writes the output,
// on each slice as soon as its pixel function has written it, while its rows
// are still in cache. The pixel functions of an iterate can rely on nothing
// they find in the destination's rows of other slices (those run in any
// order, on other threads), so none can tell; from the iterate's return to
// the render's end the output's pages are kept inaccessible (as a deferred
// copy's output is), and whatever touches them first (the module, or a
// callback) has every row turned back by `unfinish` before it goes on. Only
// an iterate from another world onto the whole output, the first of the
// render, finishes rows, and only where the host guards pages
// (GuardsDeferredCopy()).
struct FinishRows {
    // Rows [y0, y1) of the output, full width, on one of the pool's threads;
    // false when these rows cannot be finished (left as they were).
    std::function<bool(World &output, A_long y0, A_long y1)> finish;
    // Undoes `finish` exactly on rows it finished, on the pool's threads, or
    // on the whole output in a fault handler: it may not allocate, lock or
    // throw.
    std::function<void(World &output, A_long y0, A_long y1)> unfinish;
};

// The caller's work making a render's input from the caller's own layout,
// the input world's bytes not set yet: done by the iterate that reads the
// whole input onto the whole output, each slice's rows made into a band of
// the host's just before its pixel function reads them (its `in` points
// there, and the output's rows of a pending copy come from there), so that
// the input world itself is never written for that. The input world stays
// inaccessible all through the render (as a deferred copy's output is):
// whatever touches it (the module through a pointer of its own, a copy, any
// other iterate) has every row made into it first. Where the host cannot
// guard it (GuardsDeferredCopy() false, or a world not of whole pages), the
// input is made into the world before the render.
struct MakeRows {
    // Rows [y0, y1) of the input, full width, into `rows`, row y0 first, rows
    // `rowbytes` apart. Called on the pool's threads, or for the whole input
    // in a fault handler: it may not allocate, lock or throw.
    std::function<void(void *rows, std::size_t rowbytes, A_long y0, A_long y1)> make;
};

struct RenderOptions {
    // Smart render: the output request; legacy render: the output's
    // extent_hint. Default: the whole frame.
    std::optional<PF_LRect> request;
    // Smart render: bitdepth in the render records. Default: the input's depth.
    // Any value may be sent (e.g. 12 for tests); the output world then has the
    // input's depth.
    std::optional<int> bitdepth;
    // Render time in project time units. Default: the project's current time.
    std::optional<A_long> time;
    A_long output_rowbytes = 0;    // 0 = minimum
    std::uint8_t output_fill = 0;  // every byte of the output world before rendering
    // Where the output world's bytes come from: a block this pool kept (its
    // pages already faulted in, so the render touches no fresh page) when it
    // has one. The module still finds the output as the host promises (every
    // byte output_fill, or the copy); the output goes back to the pool when
    // the caller drops it. Null: the C library's allocator. Not owned.
    FramePool *output_pool = nullptr;
    // Not owned; see FinishRows. RenderResult::output_finished tells whether
    // the output came back finished.
    const FinishRows *finish_rows = nullptr;
    // Not owned; see MakeRows. RenderResult::input_made tells whether the
    // input world holds the input when the render returns.
    const MakeRows *make_rows = nullptr;
};

struct RenderResult : CommandResult {
    World output;  // as the module left it
    PF_Err pre_render_err = PF_Err_NONE;
    bool pre_rendered = false;                        // SMART_PRE_RENDER was sent
    bool rendered = false;                            // SMART_RENDER / RENDER was sent
    PF_PreRenderOutput pre_render_output{};           // smart: as the module filled it
    std::optional<PF_CheckoutResult> layer_checkout;  // smart: checkout id 0, when made
    // Minor page faults of this render alone: on the thread that sent it and
    // on the pool's threads while they ran its slices (other renders in flight
    // and other threads of the process are not in it). -1 where the system
    // counts no faults per thread (Linux does).
    long long faults = -1;
    // Every row of the output went through finish_rows->finish, and nothing
    // touched the output after that; false: the output is as the module left
    // it.
    bool output_finished = false;
    // With make_rows: whether the input world was made (before the render,
    // or because something touched it); false: its bytes are not the input
    // (as they were, or zero where the host gave their pages back), for the
    // caller to make if it needs them.
    bool input_made = false;
};

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();  // sends nothing; unloads the module
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // ---- The module
    // Loads the file (absolute path; never searched on the library path) and
    // resolves the entry point named in its property list.
    CommandResult Load(const ModuleInfo &module);
    // Uses an entry point of this process under the given property list.
    void Attach(PF_EntryPointFunc entry, Pipl pipl);
    bool attached() const;
    const Pipl &pipl() const;

    // Runs `fn` as if it were the module handling a command: with a fresh
    // PF_InData (callbacks, pica_basicP, the project's time) and this thread's
    // current instance set, so that suites and callbacks can be called
    // directly. Needs no module. For tests.
    PF_Err RunAsModule(const std::function<PF_Err(PF_InData *in_data, PF_OutData *out_data)> &fn);

    // ---- Commands. Each returns the module's code and a message.
    // Raw: sends any command with the host's records (out_data(), the
    // project's time) and the given arguments; returns the module's result.
    PF_Err Send(PF_Cmd cmd, PF_ParamDef *params[] = nullptr, PF_LayerDef *output = nullptr,
                void *extra = nullptr);
    // GLOBAL_SETUP; refuses the module (message with both values in hex) when
    // my_version, out_flags or out_flags2 differ from the property list.
    CommandResult GlobalSetup();
    // PARAMS_SETUP: the project's parameters are cleared first, then whatever
    // add_param receives is declared.
    CommandResult ParamsSetup();
    // ABOUT; the text is AboutText() afterwards.
    CommandResult About();
    std::string AboutText() const;  // out_data().return_msg, bounded
    CommandResult UserChangedParam();
    CommandResult UpdateParamsUi();
    CommandResult GlobalSetdown();
    // SMART_PRE_RENDER then, if it succeeded, SMART_RENDER over `input`.
    RenderResult SmartRender(const World &input, const RenderOptions &options = {});
    // RENDER with the params array built from the project (index 0: the
    // input layer world; sliders: the shown integer; colours: 8-bit value,
    // float value through the colour suite). 8 and 16 bits only.
    RenderResult LegacyRender(const World &input, const RenderOptions &options = {});

    // The host's PF_OutData, used by every command but renders. Persistent:
    // tests may preset fields to check what a command leaves alone.
    PF_OutData &out_data();
    const PF_OutData &out_data() const;
    bool refused() const;  // global setup refused the module

    // ---- Project
    Project &project();
    const Project &project() const;

    // ---- Settings
    // HostOptions::threads, changed between renders (not during one).
    void SetThreads(unsigned threads);
    unsigned threads() const;  // the iterate threads, 0 resolved

    // ---- Beside the protocol: faults to inject, and what the host records.
    Faults &faults() { return faults_; }
    CallLog &log() { return log_; }
    const CallLog &log() const { return log_; }

    struct Impl;

private:
    friend class Faults;
    friend class CallLog;
    std::unique_ptr<Impl> impl_;
    Faults faults_{*this};
    CallLog log_{*this};
};

}  // namespace pfhost

#endif
