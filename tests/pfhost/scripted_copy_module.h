// A module in this process that copies its input onto its output, may touch
// the output's memory itself, and iterates over it, as a script says: what
// the tests of a host's copy deferral run, in the Linux tests and under wine.
#ifndef PFHOST_TESTS_SCRIPTED_COPY_MODULE_H
#define PFHOST_TESTS_SCRIPTED_COPY_MODULE_H

#include <pfhost/host.h>

#include "smart_module.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pfhost::scripted {

inline constexpr std::uint8_t kFill = 0x5A;
inline constexpr PF_Pixel8 kMark{1, 2, 3, 4};

// What the in-process module below does in its render command.
struct Script {
    bool copy = true;
    bool copy_part = false;  // copy a corner of the input instead of the whole world
    bool iterate = true;
    bool in_place = false;      // iterate with the output as its source too
    bool peek = false;          // check the output out again after the copy and read it
    bool own_target = false;    // iterate onto a world of the module's own
    bool direct_peek = false;   // read the output's memory right after the copy
    PF_Pixel8 direct_peeked{};  // what it read at (3, 2)
    // Write kMark into the output's memory at (1, 1) after the copy (or where
    // the copy would be), on this thread or on a thread of the module's own.
    bool direct_write = false;
    bool write_on_thread = false;
    PF_LRect area{};     // the iterate's area
    A_long fail_x = -1;  // the pixel function fails there
    A_long fail_y = -1;
    PF_Pixel8 peeked{};     // what the peek read at (3, 2)
    PF_Pixel8 own_first{};  // the module's own world's first pixel after the iterate
    // Called right after the copy, before the module touches the output.
    void (*after_copy)(const PF_EffectWorld *output) = nullptr;
    // What the module does once its iterate has returned: nothing, write
    // kMark into the output's memory at (1, 1), read it at (3, 2) into
    // peeked_after, copy the input onto it again, or iterate over it in place.
    enum class After { kNothing, kWrite, kRead, kCopy, kIterateInPlace };
    After after = After::kNothing;
    PF_Pixel8 peeked_after{};
    // Read the input's memory at (3, 2) into input_peeked before the copy.
    bool peek_input = false;
    PF_Pixel8 input_peeked{};
    // The pixel function reads the input's pixel below its own (the top row's
    // below the bottom one) through the input world, not its `in`.
    bool from_below = false;
    const PF_EffectWorld *input = nullptr;
};
inline Script g_script;

template <class P>
PF_Err Invert(void *, A_long x, A_long y, P *in, P *out) {
    if (x == g_script.fail_x && y == g_script.fail_y) {
        return PF_Err_OUT_OF_MEMORY;
    }
    *out = *in;
    out->red = static_cast<decltype(out->red)>(~in->red);
    return PF_Err_NONE;
}

template <class P>
PF_Err InvertFromBelow(void *, A_long x, A_long y, P *, P *out) {
    const PF_EffectWorld &input = *g_script.input;
    const A_long below = (y + 1) % input.height;
    std::memcpy(out, static_cast<const char *>(input.data) + below * input.rowbytes + x * sizeof(P),
                sizeof(P));
    out->red = static_cast<decltype(out->red)>(~out->red);
    return PF_Err_NONE;
}

template <class P, class Suite, class Fn>
PF_Err Body(PF_InData *in_data, PF_EffectWorld *input, PF_EffectWorld *output, const char *name,
            Fn fn) {
    g_script.input = input;
    if (g_script.from_below) fn = InvertFromBelow<P>;
    if (g_script.peek_input) {
        std::memcpy(&g_script.input_peeked,
                    reinterpret_cast<const P *>(static_cast<const char *>(input->data) +
                                                2 * input->rowbytes) +
                        3,
                    sizeof g_script.input_peeked);
    }
    if (g_script.copy) {
        PF_Rect corner{0, 0, 10, 10};
        PF_Rect *rect = g_script.copy_part ? &corner : nullptr;
        const PF_Err err = in_data->utils->copy(in_data->effect_ref, input, output, rect, rect);
        if (err != PF_Err_NONE) {
            return err;
        }
        if (g_script.after_copy != nullptr) g_script.after_copy(output);
        if (g_script.direct_peek) {
            g_script.direct_peeked = *reinterpret_cast<const PF_Pixel8 *>(
                static_cast<const char *>(output->data) + 2 * output->rowbytes + 3 * 4);
        }
    }
    if (g_script.direct_write) {
        auto *at =
            reinterpret_cast<PF_Pixel8 *>(static_cast<char *>(output->data) + output->rowbytes + 4);
        if (g_script.write_on_thread) {
            std::thread([at] { *at = kMark; }).join();
        } else {
            *at = kMark;
        }
    }
    if (!g_script.iterate) {
        return PF_Err_NONE;
    }
    const void *table = nullptr;
    if (in_data->pica_basicP->AcquireSuite(name, 1, &table) != kSPNoError) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    World own(Depth::k8, 1, 1);
    PF_EffectWorld *target = g_script.own_target ? own.get() : output;
    const PF_Rect area = g_script.own_target ? PF_Rect{0, 0, 1, 1} : g_script.area;
    PF_Err err = static_cast<const Suite *>(table)->iterate(
        in_data, 0, 1, g_script.in_place ? output : input, &area, nullptr, fn, target);
    g_script.own_first = own.At8(0, 0);
    if (err == PF_Err_NONE) {
        auto at = [output](A_long x, A_long y) {
            return reinterpret_cast<P *>(static_cast<char *>(output->data) + y * output->rowbytes) +
                   x;
        };
        switch (g_script.after) {
            case Script::After::kNothing:
                break;
            case Script::After::kWrite:
                std::memcpy(at(1, 1), &kMark, sizeof kMark);
                break;
            case Script::After::kRead:
                std::memcpy(&g_script.peeked_after, at(3, 2), sizeof g_script.peeked_after);
                break;
            case Script::After::kCopy:
                err = in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
                break;
            case Script::After::kIterateInPlace:
                err = static_cast<const Suite *>(table)->iterate(in_data, 0, 1, output, &area,
                                                                 nullptr, fn, output);
                break;
        }
    }
    in_data->pica_basicP->ReleaseSuite(name, 1);
    return err;
}

inline PF_Err Entry(PF_Cmd cmd, PF_InData *in_data, PF_OutData *, PF_ParamDef *params[],
                    PF_LayerDef *output, void *extra) {
    if (cmd == PF_Cmd_SMART_PRE_RENDER) return test::PreRenderCheckingOutInput(in_data, extra);
    if (cmd == PF_Cmd_SMART_RENDER) {
        auto *render = static_cast<PF_SmartRenderExtra *>(extra);
        PF_EffectWorld *in = nullptr;
        PF_EffectWorld *out = nullptr;
        PF_Err err = render->cb->checkout_layer_pixels(in_data->effect_ref, 0, &in);
        if (err == PF_Err_NONE) err = render->cb->checkout_output(in_data->effect_ref, &out);
        if (err != PF_Err_NONE) return err;
        if (g_script.peek) {
            err = in_data->utils->copy(in_data->effect_ref, in, out, nullptr, nullptr);
            PF_EffectWorld *again = nullptr;
            if (err == PF_Err_NONE) err = render->cb->checkout_output(in_data->effect_ref, &again);
            if (err != PF_Err_NONE) return err;
            g_script.peeked = *reinterpret_cast<const PF_Pixel8 *>(
                static_cast<const char *>(again->data) + 2 * again->rowbytes + 3 * 4);
            g_script.copy = false;  // the iterate below follows the copy already made
        }
        return Body<PF_Pixel8, PF_Iterate8Suite1>(in_data, in, out, kPFIterate8Suite,
                                                  Invert<PF_Pixel8>);
    }
    if (cmd == PF_Cmd_RENDER) {
        return Body<PF_Pixel16, PF_iterate16Suite1>(in_data, &params[0]->u.ld, output,
                                                    kPFIterate16Suite, Invert<PF_Pixel16>);
    }
    return PF_Err_NONE;
}

template <class P>
void Pattern(World &w) {
    for (A_long y = 0; y < w.height(); ++y) {
        for (A_long x = 0; x < w.width(); ++x) {
            P &p = w.At<P>(x, y);
            p.alpha = static_cast<decltype(p.alpha)>(x + 3 * y + 1);
            p.red = static_cast<decltype(p.red)>(7 * x + y);
            p.green = static_cast<decltype(p.green)>(x ^ y);
            p.blue = static_cast<decltype(p.blue)>(x * y);
        }
    }
}

template <class P>
bool Equal(const P &a, const P &b) {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// A world of the pattern above at 8 or 16 bits.
inline World PatternWorld(Depth depth, A_long width, A_long height) {
    World w(depth, width, height);
    if (depth == Depth::k16)
        Pattern<PF_Pixel16>(w);
    else
        Pattern<PF_Pixel8>(w);
    return w;
}

// Every byte of two worlds, row padding included.
inline bool SameBytes(const World &a, const World &b) {
    return a.Bytes().size() == b.Bytes().size() &&
           std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin());
}

// The output of a module touching it itself, with the copy deferral guarded,
// against an immediate host's: a case and what came of it.
struct GuardCase {
    const char *name;
    bool copy;
    bool write;
    bool on_thread;
    bool peek;
    bool iterate;
    std::uint8_t fill;
    A_long rowbytes;  // 0: no padding
};
inline constexpr GuardCase kGuardCases[] = {
    {"write after the copy", true, true, false, false, true, 0, 0},
    {"write after the copy, on a thread of its own", true, true, true, false, true, 0, 0},
    {"write after the copy, filled output", true, true, false, false, true, kFill, 0},
    {"write after the copy, padded rows", true, true, false, false, true, 0, 300 * 4 + 20},
    {"write after the copy, no iterate", true, true, false, false, false, 0, 0},
    {"read after the copy", true, false, false, true, true, 0, 0},
    {"write with no copy before the iterate", false, true, false, false, true, 0, 0},
    {"write on a thread with no copy", false, true, true, false, true, 0, 0},
};

struct GuardOutcome {
    std::string failed;  // the render that failed, and why; empty when both ran
    World immediate;     // the output of the host that copies at once
    World guarded;       // and of the one that defers the copy, guarded
    PF_Pixel8 immediate_peek{};
    PF_Pixel8 guarded_peek{};
};

// The case's script through an immediate host and a guarded deferring one;
// `after_copy` is called in the guarded one's render after its copy.
inline GuardOutcome RunGuardCase(const GuardCase &c, const World &input,
                                 void (*after_copy)(const PF_EffectWorld *) = nullptr) {
    RenderOptions options;
    options.output_fill = c.fill;
    options.output_rowbytes = c.rowbytes;
    GuardOutcome outcome;
    for (const bool defer : {false, true}) {
        g_script = Script{};
        g_script.copy = c.copy;
        g_script.direct_write = c.write;
        g_script.write_on_thread = c.on_thread;
        g_script.direct_peek = c.peek;
        g_script.iterate = c.iterate;
        g_script.area = PF_LRect{40, 50, 240, 350};
        if (defer) g_script.after_copy = after_copy;
        Host host{HostOptions{.defer_render_copy = defer, .guard_deferred_copy = defer}};
        host.SetThreads(4);
        host.Attach(Entry, Pipl{});
        RenderResult r = host.SmartRender(input, options);
        if (r.err != PF_Err_NONE) {
            outcome.failed = std::string(defer ? "guarded" : "immediate") + ": " + r.message;
            return outcome;
        }
        (defer ? outcome.guarded : outcome.immediate) = std::move(r.output);
        (defer ? outcome.guarded_peek : outcome.immediate_peek) = g_script.direct_peeked;
    }
    return outcome;
}

// The module's input for the guard cases.
inline World GuardInput() {
    World input(Depth::k8, 300, 400);
    Pattern<PF_Pixel8>(input);
    return input;
}

// What the case must leave: the mark where the module wrote it, the same peek
// and the same bytes as the immediate host. Empty when it holds.
inline std::string GuardMismatch(const GuardCase &c, const GuardOutcome &o) {
    if (!o.failed.empty()) return o.failed;
    if (c.write && !Equal(o.guarded.At8(1, 1), kMark)) return "the module's write is lost";
    if (!Equal(o.guarded_peek, o.immediate_peek)) return "the module read something else";
    if (o.guarded.Bytes().size() != o.immediate.Bytes().size()) return "the outputs differ in size";
    if (!std::equal(o.immediate.Bytes().begin(), o.immediate.Bytes().end(),
                    o.guarded.Bytes().begin()))
        return "the outputs differ";
    return {};
}

}  // namespace pfhost::scripted

#endif
