// One effect module, loaded once and kept across frames, keying arrays as
// `pfhost render` keys files: the same session, key slots, warnings and
// conversions, without Python in sight (the bindings are solvane_module.cpp).
#ifndef SOLVANE_PYTHON_EFFECT_POOL_H
#define SOLVANE_PYTHON_EFFECT_POOL_H

#include "pixels.h"

#include "effect/params.h"
#include "effect/session.h"
#include "keys/color_syntax.h"
#include "keys/key_slots.h"

#include <PF_Host.h>
#include <pfhost/frame_pool.h>
#include <pfhost/pipl.h>
#include <pfhost/world.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane_py {

// The module or the host failed; `code` is the module's result when it
// returned one.
class HostFailure : public std::runtime_error {
public:
    HostFailure(const std::string &message, std::optional<PF_Err> code)
        : std::runtime_error(message), code_(code) {}
    std::optional<PF_Err> code() const { return code_; }

private:
    std::optional<PF_Err> code_;
};

struct KeyRequest {
    std::vector<cli::Color> keys;  // Color[1], Color[2], ...
    int enabled = 0;               // Enabled Color Num
    unsigned threads = 0;          // 0: the effect's own setting
    bool legacy = false;
};

struct Keyed {
    pfhost::World output;  // R, G, B, A in the array's units, as WorldRowsToArrayLayout leaves it
    // Enabled slots, Color[1] first: what each kept, counted until every key
    // had kept a pixel (so 0 exactly for a key that kept nothing).
    std::vector<std::uint64_t> kept_per_key;
    std::vector<std::string> warnings;  // what the command would warn of
};

class EffectPool {
public:
    // `module`: a module file; nullopt: found as `pfhost` finds one (the
    // search path, then the folders beside this Python module).
    // `threads`: iterate threads of each render, 0 for every core.
    // HostFailure when no module is found or it fails to load.
    EffectPool(const std::optional<std::string> &module, unsigned threads);
    ~EffectPool();
    EffectPool(const EffectPool &) = delete;
    EffectPool &operator=(const EffectPool &) = delete;

    const pfhost::ModuleInfo &module() const { return module_; }
    const cli::ParamList &params() const { return params_; }
    const cli::KeySlots &slots() const { return slots_; }
    // The most keys a render takes: the colour slots the enabled count reaches.
    std::size_t capacity() const { return capacity_; }
    unsigned threads() const { return threads_; }

    // cli::UsageError, with the command's words, when the request does not fit.
    void Check(const KeyRequest &request) const;

    // Keys a frame. Several threads may call it at once: each call gets a
    // session of its own (one more is loaded when all are busy), so renders
    // overlap without sharing parameter values. The array is read into the
    // render's input by the render itself, band by band, where the host can
    // (pfhost::MakeRows), and the output turned into the array's layout the
    // same way (pfhost::FinishRows). `before_render`, when set, runs on the
    // calling thread just before the render (tests hold a render there).
    // HostFailure when the module fails.
    Keyed Key(const PixelView &image, const KeyRequest &request,
              const std::function<void()> &before_render = {});

    // The frame buffers kept between calls, in bytes: the sessions' input
    // worlds, and the output blocks of arrays the caller has dropped.
    std::size_t held_bytes() const { return held_bytes_.load() + outputs_.kept_bytes(); }
    std::size_t sessions() const;

private:
    struct Worker {
        std::unique_ptr<cli::Session> session;
        pfhost::World input;  // kept for the next frame of the same size
    };
    std::unique_ptr<Worker> NewWorker() const;
    std::unique_ptr<Worker> Take();
    void Give(std::unique_ptr<Worker> worker);

    pfhost::ModuleInfo module_;
    unsigned threads_ = 0;
    cli::ParamList params_;
    cli::KeySlots slots_;
    std::size_t capacity_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> idle_;
    std::size_t made_ = 0;
    std::atomic<std::size_t> held_bytes_{0};
    // Where each render's output (the returned array) comes from, and goes
    // back to when the array is dropped, pages already touched: the heap
    // alone lets the calls' smaller blocks split a freed frame, so that the
    // next output runs into fresh pages. Shared by the arrays, which may
    // outlive the Effect.
    pfhost::FramePool outputs_{0};
};

// The module found as `pfhost` finds it, or the file given; HostFailure
// when there is none or it is not a module.
pfhost::ModuleInfo FindModule(const std::optional<std::string> &module);

}  // namespace solvane_py

#endif
