// Everything the module can call: PF_InData callbacks, the smart-render
// callbacks and every suite. Each operation finds its Host through the
// thread's current command, checks its arguments, applies injected faults and
// logs itself. None throws.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host_impl.h"

namespace pfhost {

namespace {

// Set through SetCurrentContext and read once by each Op when it is constructed. It starts null on
// every thread, so a callback made from a thread that runs no command gets an Op without context,
// and is refused without being logged. Iterate sets it to null for the length of a run, so that
// pixel functions are treated the same way.
thread_local CommandContext *t_current = nullptr;

constexpr PF_Err kBad = PF_Err_BAD_CALLBACK_PARAM;

// One call of a host operation by the module.
class Op {
public:
    explicit Op(const char *name) : ctx_(t_current) {
        record_.op = name;
        if (ctx_ != nullptr) {
            std::lock_guard<std::mutex> lock(host().mutex);
            // The fault is looked up here, before the callback has checked its arguments, so a
            // call that is later refused has also passed through CheckFault. The answer is kept in
            // injection_, and the callback decides when to act on it.
            injection_ = host().CheckFault(record_.op);
        }
    }
    // Not copyable: one Op stands for one log entry, and a copy could log the same call twice.
    Op(const Op &) = delete;
    Op &operator=(const Op &) = delete;

    bool has_context() const { return ctx_ != nullptr; }
    // The call belongs to the current command (effect_ref is its own).
    bool Owns(PF_ProgPtr effect_ref) const {
        // effect_ref is compared only after ctx_ is known to be set, so a true result also tells
        // the caller that ctx() and host() may be used.
        return ctx_ != nullptr && effect_ref == ctx_->in_data.effect_ref;
    }
    // Precondition for this and host(): has_context() or Owns() was true. Both dereference ctx_
    // without a check.
    CommandContext &ctx() { return *ctx_; }
    Host::Impl &host() { return *ctx_->host; }
    CallRecord &record() { return record_; }
    // Setting a key again replaces its value. CheckinParam relies on this: it logs index -1 first
    // and overwrites it once the record is found.
    void Arg(const char *key, std::int64_t value) { record_.args[key] = value; }
    bool injected() const { return injection_.hit; }
    bool null_result() const { return injection_.hit && injection_.null_result; }

    template <class R>
    R Done(R result) {
        if (ctx_ != nullptr) {
            record_.result = static_cast<std::int64_t>(result);
            std::lock_guard<std::mutex> lock(host().mutex);
            host().Log(std::move(record_));
        }
        return result;
    }
    PF_Err Bad() { return Done(kBad); }
    // Only for use after injected() returned true; the error comes from the injection, and the
    // record is marked so that the log tells it from a genuine failure.
    PF_Err Injected() {
        record_.injected = true;
        return Done(injection_.err);
    }
    // An injected error for an operation whose release still happened.
    PF_Err Release(PF_Err result) {
        if (injection_.hit) {
            record_.injected = true;
            return Done(injection_.err);
        }
        return Done(result);
    }

private:
    CommandContext *ctx_;
    CallRecord record_;
    Injection injection_;
};

template <class H>
H HandleOf(std::uintptr_t token) {
    // Tokens are plain numbers dressed as handle types. Nothing here dereferences one; TokenOf
    // turns it back into the number that is looked up in the host's tables.
    return reinterpret_cast<H>(token);
}

template <class H>
std::uintptr_t TokenOf(H handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

bool WithinOrEqual(const PF_LRect &inner, const PF_LRect &outer) {
    // Edges may coincide: right and bottom are exclusive, so {0, 0, 100, 50} lies within a 100 x
    // 50 world, while a right edge of 101 does not.
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Inverted rectangles count as empty as well as those of zero width or height, so code past this
// check can rely on a positive width and height.
bool Empty(const PF_LRect &r) { return r.left >= r.right || r.top >= r.bottom; }

PF_LRect Bounds(const PF_EffectWorld &w) { return PF_LRect{0, 0, w.width, w.height}; }

// A world the module hands back: sane size, stride and pixels for its depth.
bool ValidWorld(const PF_EffectWorld *world, Depth *depth) {
    if (world == nullptr || !DepthOfWorld(*world, depth)) {
        return false;
    }
    // Tested before the casts below: a negative size turned into size_t would become a huge number
    // and make the stride comparison meaningless.
    if (world->width < 0 || world->height < 0 || world->rowbytes < 0) {
        return false;
    }
    // With four channels to a pixel, pixel / 4 is the channel size. A 16-bit world has 8-byte
    // pixels, so a width of 10 needs rowbytes of at least 80, and 81 is refused because rows would
    // start in the middle of a 2-byte channel.
    const std::size_t pixel = PixelSize(*depth);
    if (static_cast<std::size_t>(world->rowbytes) <
            static_cast<std::size_t>(world->width) * pixel ||
        world->rowbytes % static_cast<A_long>(pixel / 4) != 0) {
        return false;
    }
    // Null data is accepted only when there are no pixels to reach through it.
    return world->data != nullptr || world->width == 0 || world->height == 0;
}

template <class P>
P *RowOf(const PF_EffectWorld *world, A_long y) {
    // y is widened before the multiplication, so the offset of a row far down a large world is not
    // computed in A_long. The stride is in bytes, hence the step through char before the cast to
    // P.
    return reinterpret_cast<P *>(static_cast<char *>(world->data) +
                                 static_cast<std::ptrdiff_t>(y) * world->rowbytes);
}

// Same buffer and layout: the module handed back one of the host's worlds.
bool SameWorld(const PF_EffectWorld &a, const PF_EffectWorld &b) {
    // extent_hint is left out on purpose of the comparison: CheckoutLayerPixels hands out the
    // input with its own hint, and that world must still be recognised as the render's input.
    return a.data == b.data && a.width == b.width && a.height == b.height &&
           a.rowbytes == b.rowbytes && a.pixel_format == b.pixel_format;
}

// Rows [y0, y1) of a pending copy, full width; the worlds are distinct.
void CopyPendingRows(const PendingCopy &copy, std::int64_t y0, std::int64_t y1) {
    // The result of DepthOfWorld needs no check here, because Copy validated both worlds before it
    // recorded them as pending.
    Depth depth{};
    DepthOfWorld(copy.dst, &depth);
    // Only the visible pixels are copied; the row padding of the destination keeps its bytes. That
    // is why Copy drops a pending clear only for rows without padding.
    const std::size_t bytes = static_cast<std::size_t>(copy.dst.width) * PixelSize(depth);
    for (std::int64_t y = y0; y < y1; ++y) {
        std::memcpy(RowOf<char>(&copy.dst, static_cast<A_long>(y)),
                    RowOf<char>(&copy.src, static_cast<A_long>(y)), bytes);
    }
}

void FlushCopy(CommandContext &ctx) noexcept;

// Flushes the command's pending copy before a callback that hands out or
// reads worlds, so that it sees what an immediate copy would have left. A
// pending clear of the output stays: these callbacks do not touch its pixels.
void FlushFor(Op &op) {
    // Runs before the caller has checked its arguments, so the context may be missing. It also
    // means that a call which is then refused has already carried out the pending copy.
    if (op.has_context()) {
        FlushCopy(op.ctx());
    }
}

// Zeroes the bytes still waiting to be cleared and empties the span, so a second call does
// nothing. It has to run before anything is written to those bytes, or the later clear would wipe
// out what was written.
void FlushClear(CommandContext &ctx) noexcept {
    if (!ctx.pending_clear.empty()) {
        std::memset(ctx.pending_clear.data(), 0, ctx.pending_clear.size());
        ctx.pending_clear = {};
    }
}

// ---- PF_InData callbacks

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef *param) {
    Op op("checkout_param");
    FlushFor(op);  // index 0 hands out the input world
    op.Arg("index", index);
    op.Arg("time", what_time);
    op.Arg("step", time_step);
    op.Arg("scale", time_scale);
    // A zero time_scale is refused because the time in seconds is found by dividing by it.
    if (!op.Owns(effect_ref) || param == nullptr || time_scale == 0) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    Host::Impl &host = op.host();
    std::lock_guard<std::mutex> lock(host.mutex);
    // The layer counts as a parameter, so with two added parameters the valid indices are 0, 1 and
    // 2. The lock is held from here on, so the call is logged directly rather than through Done.
    if (index < 0 || static_cast<std::size_t>(index) >= host.project.param_count()) {
        op.record().result = PF_Err_INVALID_INDEX;
        host.Log(std::move(op.record()));
        return PF_Err_INVALID_INDEX;
    }
    // For example, what_time 45 at 30 units per second is 1.5 seconds, the unit keyframe times are
    // kept in.
    const double seconds = static_cast<double>(what_time) / static_cast<double>(time_scale);
    // RecordAt fills this with the float colour beside the record. It is stored with the token, so
    // that GetFloatingPointColorFromColorDef can later return the colour at full precision.
    PF_PixelFloat color{};
    *param = host.RecordAt(index, seconds, &color);
    // During a render the layer parameter carries the real input world, whose data pointer leads
    // to the host's own pixels. Outside a render it stays as RecordAt filled it.
    if (index == 0 && op.ctx().render != nullptr && op.ctx().render->input != nullptr) {
        param->u.ld = *op.ctx().render->input->get();
    }
    const std::uintptr_t token = host.NewToken();
    // The token travels in the record itself. It is the only link between the module's copy of the
    // record and the host's entry, so a record whose host_reserved was cleared can no longer be
    // matched.
    param->host_reserved = reinterpret_cast<void *>(token);
    host.records[token] = HandedRecord{index, color, true};
    op.record().result = PF_Err_NONE;
    host.Log(std::move(op.record()));
    return PF_Err_NONE;
}

// Looks the record up by the token in host_reserved and erases the host's entry. A token of zero
// with no entry succeeds, while a non-zero token that is not found is a bad argument.
PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef *param) {
    Op op("checkin_param");
    // Stands in the log when the record cannot be matched to one that was handed out.
    op.Arg("index", -1);
    if (!op.Owns(effect_ref) || param == nullptr) {
        return op.Bad();
    }
    const auto token = TokenOf(param->host_reserved);
    PF_Err result = PF_Err_NONE;
    {
        // The lock lives only in this block: Release below logs through Done, which takes the same
        // lock.
        Host::Impl &host = op.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.records.find(token);
        if (it != host.records.end() && it->second.checked_out) {
            op.Arg("index", it->second.index);
            host.records.erase(it);
        } else if (token != 0) {
            // Checked in twice, or a record the host never handed out.
            result = kBad;
        }
        // A cleared record (never checked out) has nothing to release.
    }
    return op.Release(result);
}

// Logs the declaration, then appends it to the project. The module may ask for index -1, meaning
// the end, or name the index that comes next; any other is refused, so parameters cannot be
// inserted, replaced or declared with gaps.
PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef *def) {
    Op op("add_param");
    op.Arg("index", index);
    if (!op.Owns(effect_ref) || def == nullptr) {
        return op.Bad();
    }
    op.Arg("id", def->id);
    op.Arg("type", def->param_type);
    op.Arg("flags", def->flags);
    // The name is a fixed array that may be filled to the last byte without a terminator, so the
    // read is bounded by its size.
    op.record().name.assign(def->name, strnlen(def->name, sizeof def->name));
    if (op.injected()) {
        return op.Injected();
    }
    // Parameters may be declared only during PARAMS_SETUP, except in a context marked as_module.
    if (op.ctx().cmd != PF_Cmd_PARAMS_SETUP && !op.ctx().as_module) {
        return op.Bad();
    }
    if (def->param_type != PF_Param_SLIDER && def->param_type != PF_Param_COLOR) {
        return op.Done(PF_Err_UNRECOGNIZED_PARAM_TYPE);
    }
    Host::Impl &host = op.host();
    PF_ParamIndex added = 0;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // The layer occupies index 0 from the start, so the first parameter a module adds gets 1.
        const auto next = static_cast<PF_ParamIndex>(host.project.param_count());
        if (index != -1 && index != next) {
            op.record().result = PF_Err_INVALID_INDEX;
            host.Log(std::move(op.record()));
            return PF_Err_INVALID_INDEX;
        }
        added = host.project.AddParam(*def);
    }
    // The lock has been released by now, as Done needs it. "index" in the log is what the module
    // asked for, and "param" is where the parameter ended up.
    op.Arg("param", added);
    return op.Done(PF_Err_NONE);
}

// Rows of one copy, handed out in slices of about kCopySliceBytes.
constexpr std::size_t kCopySliceBytes = std::size_t{1} << 20;

// Shared read-only by the threads that run Slice. It lives on the stack of Copy, which relies on
// Run returning only when every slice has finished.
struct CopyJob {
    const PF_EffectWorld *src = nullptr;
    const PF_EffectWorld *dst = nullptr;
    PF_LRect from{};
    PF_LRect to{};
    std::size_t pixel = 0;
    std::size_t row_bytes = 0;
    // Slice n covers rows n * rows_per_slice up to the next multiple, cut off at height, so slices
    // touch no row twice.
    std::int64_t rows_per_slice = 1;
    std::int64_t height = 0;

    static void Slice(std::size_t slice, void *context) {
        const auto &job = *static_cast<const CopyJob *>(context);
        const std::int64_t y0 = static_cast<std::int64_t>(slice) * job.rows_per_slice;
        const std::int64_t y1 = std::min(job.height, y0 + job.rows_per_slice);
        for (std::int64_t y = y0; y < y1; ++y) {
            // Slices count rows from 0, and the tops of the two rectangles are added here, so the
            // source and destination areas may lie at different places in their worlds.
            const char *s = RowOf<char>(job.src, job.from.top + static_cast<A_long>(y)) +
                            static_cast<std::size_t>(job.from.left) * job.pixel;
            char *d = RowOf<char>(job.dst, job.to.top + static_cast<A_long>(y)) +
                      static_cast<std::size_t>(job.to.left) * job.pixel;
            // memmove, as source and destination may be the same buffer and the two spans of a row
            // may then overlap.
            std::memmove(d, s, job.row_bytes);
        }
    }
};

// Copies a rectangle between worlds of equal depth. A whole copy of the render's input onto its
// output may only be recorded in ctx.pending; Iterate or one of the flushes then does the work,
// and until then the output does not hold the pixels.
PF_Err Copy(PF_ProgPtr effect_ref, PF_EffectWorld *src, PF_EffectWorld *dst, PF_Rect *src_r,
            PF_Rect *dst_r) {
    Op op("copy");
    FlushFor(op);
    if (src_r != nullptr) {
        op.record().rect = *src_r;
    }
    // The two worlds are validated separately and must agree in depth, because the rows are copied
    // as raw bytes with no conversion.
    Depth src_depth{};
    Depth dst_depth{};
    if (!op.Owns(effect_ref) || !ValidWorld(src, &src_depth) || !ValidWorld(dst, &dst_depth) ||
        src_depth != dst_depth) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    PF_LRect from{};
    PF_LRect to{};
    if (src_r == nullptr && dst_r == nullptr) {
        // Without rectangles the common part is copied: 100 x 50 onto 80 x 60 copies 80 x 50 from
        // the top left corner.
        from = to =
            PF_LRect{0, 0, std::min(src->width, dst->width), std::min(src->height, dst->height)};
    } else {
        // A single rectangle serves for both worlds, so the pixels keep their position.
        from = src_r != nullptr ? *src_r : *dst_r;
        to = dst_r != nullptr ? *dst_r : *src_r;
    }
    // Copying nothing onto nothing succeeds. If only one of the two is empty, the size check
    // further down refuses the call.
    if (Empty(from) && Empty(to)) {
        return op.Done(PF_Err_NONE);
    }
    // The render's input copied whole onto its output: left for the iterate
    // that normally follows, which copies each band just before it visits it.
    CommandContext &ctx = op.ctx();
    // The copy is put off only when its effect can be reproduced exactly later: whole worlds, the
    // render's own input and output, different buffers and equal sizes. Equal sizes matter because
    // CopyPendingRows takes both width and height from the destination.
    if (op.host().options.defer_render_copy && src_r == nullptr && dst_r == nullptr &&
        ctx.host_input != nullptr && ctx.host_output != nullptr &&
        SameWorld(*src, *ctx.host_input) && SameWorld(*dst, *ctx.host_output) &&
        src->data != dst->data && src->width == dst->width && src->height == dst->height) {
        // Rows without padding: the copy writes every byte the clear would,
        // so the clear is dropped. Padded rows are cleared now.
        if (static_cast<std::size_t>(dst->rowbytes) ==
            static_cast<std::size_t>(dst->width) * PixelSize(dst_depth)) {
            ctx.pending_clear = {};
        }
        // Must come before the copy becomes pending: an iterate that takes the copy over does not
        // look at pending_clear, and a clear done after it would erase the result. If the clear
        // was dropped above, this does nothing.
        FlushClear(ctx);
        ctx.pending.active = true;
        // The world descriptions are copied by value, so the module may change or discard its own
        // structs after the call returns. The pixels are still read later, through the copied data
        // pointers.
        ctx.pending.src = *src;
        ctx.pending.dst = *dst;
        return op.Done(PF_Err_NONE);
    }
    // Scaling is not offered: both rectangles must have the same size.
    const std::int64_t w = std::int64_t{from.right} - from.left;
    // Widths and heights are taken in 64 bits, so rectangles with extreme coordinates cannot
    // overflow before the bounds check has refused them.
    const std::int64_t h = std::int64_t{from.bottom} - from.top;
    if (Empty(from) || w != std::int64_t{to.right} - to.left ||
        h != std::int64_t{to.bottom} - to.top || !WithinOrEqual(from, Bounds(*src)) ||
        !WithinOrEqual(to, Bounds(*dst))) {
        return op.Bad();
    }
    // The destination may be the render's output, and a clear left for later would then overwrite
    // the pixels copied here.
    FlushClear(ctx);
    CopyJob job;
    job.src = src;
    job.dst = dst;
    job.from = from;
    job.to = to;
    job.pixel = PixelSize(src_depth);
    job.row_bytes = static_cast<std::size_t>(w) * job.pixel;
    // Rows are split over the pool like an iterate; overlapping worlds (the
    // same buffer) are copied in order on this thread, as memmove must.
    const bool overlap = src->data == dst->data;
    // With distinct buffers a slice is about 1 MiB: an 8-bit row of 1920 pixels is 7680 bytes,
    // which gives 136 rows. With a shared buffer the whole height is one slice. The lower limit of
    // 1 keeps very wide rows from giving slices of no rows.
    job.rows_per_slice =
        overlap ? h
                : std::max<std::int64_t>(
                      1, static_cast<std::int64_t>(kCopySliceBytes /
                                                   std::max<std::size_t>(1, job.row_bytes)));
    // Rounded up so that the last rows get a slice: 1080 rows at 136 each make 8 slices, the last
    // one with 128 rows.
    const auto slices = static_cast<std::size_t>((h + job.rows_per_slice - 1) / job.rows_per_slice);
    job.height = h;
    op.host().pool->Run(slices, &CopyJob::Slice, &job);
    return op.Done(PF_Err_NONE);
}

// Bounded to PF_MAX_RETURN_MSG_LEN + 1 bytes: the ABI passes no buffer size,
// and the one buffer the host hands out for text is return_msg.
constexpr std::size_t kTextLimit = PF_MAX_RETURN_MSG_LEN + 1;

// Formats into the module's buffer and returns the number of characters stored, or -1 on null
// arguments, a formatting error or an injected fault. There is no effect_ref to check, so without
// a context it still formats and only the logging is left out.
A_long AnsiSprintf(A_char *buffer, const A_char *format, ...) {
    Op op("sprintf");
    if (buffer == nullptr || format == nullptr) {
        return op.Done(A_long{-1});
    }
    // The log keeps the format string itself, not the formatted text.
    op.record().name = format;
    if (op.injected()) {
        op.record().injected = true;
        return op.Done(A_long{-1});
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, kTextLimit, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had. When the text was cut off, the
    // result is lowered to kTextLimit - 1, the characters actually in the buffer without the
    // terminator.
    return op.Done(static_cast<A_long>(n < 0 ? -1 : std::min<int>(n, kTextLimit - 1)));
}

// Returns dest as strcpy does, while the log gets the copied length, or -1 when either pointer is
// null.
A_char *AnsiStrcpy(A_char *dest, const A_char *src) {
    Op op("strcpy");
    if (dest == nullptr || src == nullptr) {
        op.Done(A_long{-1});
        return dest;
    }
    // Stopping one byte short of the limit leaves room for the terminator, so at most kTextLimit
    // bytes are written to dest.
    const std::size_t n = strnlen(src, kTextLimit - 1);
    op.record().name.assign(src, n);
    std::memmove(dest, src, n);
    dest[n] = '\0';
    op.Done(static_cast<A_long>(n));
    return dest;
}

// ---- Smart render callbacks

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest *req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult *checkout_result) {
    Op op("checkout_layer");
    op.Arg("index", index);
    op.Arg("checkout_id", checkout_id);
    op.Arg("time", what_time);
    op.Arg("step", time_step);
    op.Arg("scale", time_scale);
    if (req != nullptr) {
        op.record().rect = req->rect;
    }
    // Layers are checked out only during pre-render; the pixels follow in the smart-render
    // command, under the same checkout_id.
    if (!op.Owns(effect_ref) || op.ctx().render == nullptr ||
        op.ctx().cmd != PF_Cmd_SMART_PRE_RENDER || req == nullptr || checkout_result == nullptr ||
        time_scale == 0) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    // Only the input layer has pixels to give, so any other parameter index is refused.
    if (index != 0) {
        return op.Done(PF_Err_INVALID_INDEX);
    }
    RenderState &state = *op.ctx().render;
    const PF_LRect bounds = state.input->bounds();
    PF_CheckoutResult result{};
    // The request cut to the input's bounds: asking for {-10, -10, 50, 50} of a 100 x 80 input
    // gives {0, 0, 50, 50}.
    result.result_rect = PF_LRect{
        std::max(req->rect.left, bounds.left), std::max(req->rect.top, bounds.top),
        std::min(req->rect.right, bounds.right), std::min(req->rect.bottom, bounds.bottom)};
    // A request wholly outside the input leaves an inverted or empty rectangle; it is reported as
    // all zeros. The checkout still succeeds and is remembered.
    if (Empty(result.result_rect)) {
        result.result_rect = PF_LRect{0, 0, 0, 0};
    }
    result.max_result_rect = bounds;
    result.ref_width = bounds.right;
    result.ref_height = bounds.bottom;
    *checkout_result = result;
    {
        std::lock_guard<std::mutex> lock(op.host().mutex);
        // CheckoutLayerPixels looks this up by id. Using an id again replaces the earlier result.
        state.layer_checkouts[checkout_id] = result;
    }
    return op.Done(PF_Err_NONE);
}

// Hands out the input's pixels for an id that CheckoutLayer recorded. The result pointer is
// cleared before any check, so every failing path leaves it null.
PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld **pixels) {
    Op op("checkout_layer_pixels");
    FlushFor(op);
    op.Arg("checkout_id", checkout_id);
    if (pixels != nullptr) {
        *pixels = nullptr;
    }
    if (!op.Owns(effect_ref) || op.ctx().render == nullptr || op.ctx().cmd != PF_Cmd_SMART_RENDER ||
        pixels == nullptr) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    RenderState &state = *op.ctx().render;
    // Held to the end of the function, so the outcome is logged directly at the bottom; Done would
    // try to take the lock again.
    std::lock_guard<std::mutex> lock(op.host().mutex);
    auto it = state.layer_checkouts.find(checkout_id);
    PF_Err result = kBad;  // not checked out at pre-render
    if (it != state.layer_checkouts.end()) {
        // A copy of the world's description, sharing its pixels: the extent hint can then be set
        // to the checked-out rectangle without altering the input world the host keeps.
        state.input_def = *state.input->get();
        state.input_def.extent_hint = it->second.result_rect;
        // Marks the pixels as out until CheckinLayerPixels erases the id. This is a set of ids and
        // not a count, so two checkouts of one id are ended by one checkin.
        state.pixels_out.insert(checkout_id);
        *pixels = &state.input_def;
        result = PF_Err_NONE;
    }
    op.record().result = result;
    op.host().Log(std::move(op.record()));
    return result;
}

PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id) {
    Op op("checkin_layer_pixels");
    FlushFor(op);
    op.Arg("checkout_id", checkout_id);
    if (!op.Owns(effect_ref) || op.ctx().render == nullptr) {
        return op.Bad();
    }
    PF_Err result = kBad;
    {
        std::lock_guard<std::mutex> lock(op.host().mutex);
        // erase returns how many ids it removed, so an id that is not out, or was already
        // returned, leaves the result at kBad.
        if (op.ctx().render->pixels_out.erase(checkout_id) != 0) {
            result = PF_Err_NONE;
        }
    }
    return op.Release(result);
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld **output) {
    Op op("checkout_output");
    // The module may read or write the output directly once it has the pointer, so a copy still
    // pending onto it has to be finished first.
    FlushFor(op);
    if (output != nullptr) {
        *output = nullptr;
    }
    if (!op.Owns(effect_ref) || op.ctx().render == nullptr || op.ctx().cmd != PF_Cmd_SMART_RENDER ||
        output == nullptr) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    *output = op.ctx().render->output.get();
    return op.Done(PF_Err_NONE);
}

// ---- Iterate

template <class P, class Fn>
struct IterateJob {
    Fn fn = nullptr;
    void *refcon = nullptr;
    const PF_EffectWorld *src = nullptr;
    const PF_EffectWorld *dst = nullptr;
    PF_LRect area{};
    A_long rows_per_slice = 1;
    std::vector<PF_Err> errors;  // per slice, each written by its own thread
    // The lowest slice number that has failed, SIZE_MAX while none has. It makes the reported
    // error independent of the order in which threads finish, down to the slice.
    std::atomic<std::size_t> first_failed{SIZE_MAX};
    std::uint32_t *counts = nullptr;  // per destination pixel, when observing
    A_long count_width = 0;
    // A pending copy onto dst carried out here: each slice first copies its
    // own rows, and slices from area_slices on copy the rows outside the area.
    const PendingCopy *copy = nullptr;
    std::size_t area_slices = 0;
    std::int64_t copy_rows_per_slice = 1;
    std::size_t top_slices = 0;  // of the outside slices, those above the area

    // Records the error, then lowers first_failed to this slice if it is smaller. A failed
    // exchange reloads `seen`, so the loop ends once another thread has stored a lower number. If
    // slices 5, 2 and 7 fail in that order, the value goes to 5, then 2, and stays there.
    void Fail(std::size_t slice, PF_Err err) {
        errors[slice] = err;
        std::size_t seen = first_failed.load(std::memory_order_relaxed);
        while (slice < seen &&
               !first_failed.compare_exchange_weak(seen, slice, std::memory_order_relaxed)) {
        }
    }

    // Copies one band of rows above or below the area. Suppose the area is rows 300 to 900 of 1080
    // and a band has 136 rows: top_slices is 3, index 2 copies rows 272 to 300, and index 3
    // becomes 0 below the area and copies rows 900 to 1036.
    void CopyOutside(std::size_t index) const {
        std::int64_t y0 = 0;
        std::int64_t end = area.top;
        if (index >= top_slices) {
            index -= top_slices;
            y0 = area.bottom;
            end = copy->dst.height;
        }
        y0 += static_cast<std::int64_t>(index) * copy_rows_per_slice;
        CopyPendingRows(*copy, y0, std::min(end, y0 + copy_rows_per_slice));
    }

    static void Slice(std::size_t slice, void *context) {
        auto &job = *static_cast<IterateJob *>(context);
        // The numbers from 0 to area_slices - 1 visit pixels, and those after them only copy.
        // Without a pending copy no such higher numbers are handed out.
        if (slice >= job.area_slices) {
            job.CopyOutside(slice - job.area_slices);
            return;
        }
        const A_long y0 = job.area.top + static_cast<A_long>(slice) * job.rows_per_slice;
        const A_long y1 = std::min(job.area.bottom, y0 + job.rows_per_slice);
        if (job.copy != nullptr) {
            // Every row, even one a failure below leaves unvisited.
            CopyPendingRows(*job.copy, y0, y1);
        }
        // An exception from a pixel function is turned into an error of this slice, so that it
        // does not pass into the pool.
        try {
            for (A_long y = y0; y < y1; ++y) {
                // A slice after one that failed cannot give the first error.
                if (slice > job.first_failed.load(std::memory_order_relaxed)) {
                    return;
                }
                // Without a source world the pixel function is called with a null input pointer.
                P *in = job.src != nullptr ? RowOf<P>(job.src, y) : nullptr;
                P *out = RowOf<P>(job.dst, y);
                for (A_long x = job.area.left; x < job.area.right; ++x) {
                    // x and y are positions in the destination world, not offsets within the area.
                    const PF_Err err =
                        job.fn(job.refcon, x, y, in != nullptr ? in + x : nullptr, out + x);
                    if (job.counts != nullptr) {
                        // The counts are plain integers in a vector, and atomic_ref makes the
                        // additions atomic. The count is raised before the error is looked at, so
                        // the pixel that failed is counted as visited.
                        std::atomic_ref<std::uint32_t>(
                            job.counts[static_cast<std::size_t>(y) *
                                           static_cast<std::size_t>(job.count_width) +
                                       static_cast<std::size_t>(x)])
                            .fetch_add(1, std::memory_order_relaxed);
                    }
                    // The first failing pixel ends its slice. Slices with lower numbers carry on,
                    // as one of them may still produce an earlier error.
                    if (err != PF_Err_NONE) {
                        job.Fail(slice, err);
                        return;
                    }
                }
            }
        } catch (...) {
            job.Fail(slice, PF_Err_INTERNAL_STRUCT_DAMAGED);
        }
    }
};

// Rows per slice: enough pixels that a slice is worth handing to a thread.
constexpr std::int64_t kSlicePixels = 16 * 1024;

template <class P, class Fn>
PF_Err Iterate(Depth depth, PF_InData *in_data, A_long progress_base, A_long progress_final,
               PF_EffectWorld *src, const PF_Rect *area, void *refcon, Fn pix_fn,
               PF_EffectWorld *dst) {
    Op op("iterate");
    // Whatever way this call ends, a copy it does not take over is done.
    struct FlushOnExit {
        // Null when there is no context, and then there is nothing to flush. Once the run has
        // taken the copy over, pending.active is false and the flush finds no copy to do.
        CommandContext *ctx;
        ~FlushOnExit() {
            if (ctx != nullptr) {
                FlushPendingCopy(*ctx);
            }
        }
    } flush_on_exit{op.has_context() ? &op.ctx() : nullptr};
    op.Arg("depth", static_cast<int>(depth));
    op.Arg("progress_base", progress_base);
    op.Arg("progress_final", progress_final);
    op.Arg("src", src != nullptr ? 1 : 0);
    op.Arg("refcon", refcon != nullptr ? 1 : 0);
    if (area != nullptr) {
        op.record().rect = *area;
    }
    // The module must pass the in_data of the running command itself; the address is compared, so
    // a copy of the struct is refused.
    if (!op.has_context() || in_data != &op.ctx().in_data || pix_fn == nullptr) {
        return op.Bad();
    }
    Depth dst_depth{};
    Depth src_depth{};
    // Both worlds must have the depth the suite works in, because the rows are about to be read as
    // pixels of type P.
    if (!ValidWorld(dst, &dst_depth) || dst_depth != depth ||
        (src != nullptr && (!ValidWorld(src, &src_depth) || src_depth != depth))) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    const PF_LRect rect = area != nullptr ? *area : Bounds(*dst);
    // Replaces the rectangle logged above, so that a call with a null area shows the whole
    // destination.
    op.record().rect = rect;
    if (Empty(rect)) {
        return op.Done(PF_Err_NONE);
    }
    // Slices compute row addresses without further checks, so this is what keeps them inside both
    // buffers.
    if (!WithinOrEqual(rect, Bounds(*dst)) ||
        (src != nullptr && !WithinOrEqual(rect, Bounds(*src)))) {
        return op.Bad();
    }

    Host::Impl &host = op.host();
    bool observe = false;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // Read once under the lock and used to the end, so a change during the run cannot leave an
        // observation half prepared.
        observe = host.observe;
    }
    IterateObservation observation;
    IterateJob<P, Fn> job;
    job.fn = pix_fn;
    job.refcon = refcon;
    job.src = src;
    job.dst = dst;
    job.area = rect;
    const std::int64_t width = std::int64_t{rect.right} - rect.left;
    const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
    // Rounded up to at least 16384 pixels a slice but never more rows than the area has: at a
    // width of 1920 that is 9 rows, so 1080 rows give 120 slices. The width is positive here,
    // since empty areas have returned already.
    job.rows_per_slice =
        static_cast<A_long>(std::min<std::int64_t>(height, (kSlicePixels + width - 1) / width));
    const auto slices =
        static_cast<std::size_t>((height + job.rows_per_slice - 1) / job.rows_per_slice);
    job.errors.assign(slices, PF_Err_NONE);
    job.area_slices = slices;
    std::size_t all_slices = slices;
    PendingCopy pending;
    CommandContext &ctx = op.ctx();
    // Taken over only if this iterate writes the copy's destination and reads nothing, the copy's
    // source, or the destination itself. Each slice copies its rows before visiting them, so
    // reading the destination sees the copied pixels. Any other source might depend on rows not
    // yet copied.
    if (ctx.pending.active && SameWorld(*dst, ctx.pending.dst) &&
        (src == nullptr || SameWorld(*src, ctx.pending.src) || SameWorld(*src, ctx.pending.dst))) {
        pending = ctx.pending;
        // The copy now belongs to this run, which works from the local `pending`; clearing the
        // flag keeps FlushOnExit from copying again over the finished pixels.
        ctx.pending.active = false;
        job.copy = &pending;
        const std::size_t row_bytes = static_cast<std::size_t>(dst->width) * sizeof(P);
        job.copy_rows_per_slice = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(kCopySliceBytes / std::max<std::size_t>(1, row_bytes)));
        // Number of bands needed for some rows, rounded up and 0 for no rows. An area that covers
        // the whole height therefore adds no outside slices.
        const auto bands = [&](std::int64_t rows) {
            return static_cast<std::size_t>((rows + job.copy_rows_per_slice - 1) /
                                            job.copy_rows_per_slice);
        };
        // The rows outside the area must be copied as well: the module asked for the whole input,
        // and this iterate visits only part of it.
        job.top_slices = bands(rect.top);
        all_slices += job.top_slices + bands(std::int64_t{dst->height} - rect.bottom);
    } else {
        FlushPendingCopy(ctx);  // this iterate reads or writes other worlds
    }
    if (observe) {
        observation.depth = static_cast<int>(depth);
        observation.area = rect;
        observation.width = dst->width;
        observation.height = dst->height;
        // One counter for each pixel of the destination, not just of the area, so that the index
        // can be computed from x and y directly.
        observation.counts.assign(
            static_cast<std::size_t>(dst->width) * static_cast<std::size_t>(dst->height), 0);
        job.counts = observation.counts.data();
        job.count_width = dst->width;
    }

    // Pixel functions may call no host function: not even on this thread.
    CommandContext *saved = SetCurrentContext(nullptr);
    host.pool->Run(all_slices, &IterateJob<P, Fn>::Slice, &job);
    SetCurrentContext(saved);

    PF_Err err = PF_Err_NONE;
    const std::size_t failed = job.first_failed.load(std::memory_order_acquire);
    // Only the lowest failing slice is asked; errors from higher slices, which depend on timing,
    // are dropped.
    if (failed != SIZE_MAX) {
        err = job.errors[failed];
    }
    if (observe) {
        std::lock_guard<std::mutex> lock(host.mutex);
        // Done after the run, when no slice uses the counts pointer any more. An iterate that
        // failed is recorded too.
        host.observations.push_back(std::move(observation));
    }
    return op.Done(err);
}

// This and the two functions below tie a suite's pixel type to its depth. The two must agree, as
// Iterate checks the worlds against the depth but walks them by the size of the type.
PF_Err Iterate8(PF_InData *in_data, A_long progress_base, A_long progress_final,
                PF_EffectWorld *src, const PF_Rect *area, void *refcon, PF_IteratePixel8Func pix_fn,
                PF_EffectWorld *dst) {
    return Iterate<PF_Pixel8>(Depth::k8, in_data, progress_base, progress_final, src, area, refcon,
                              pix_fn, dst);
}

PF_Err Iterate16(PF_InData *in_data, A_long progress_base, A_long progress_final,
                 PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                 PF_IteratePixel16Func pix_fn, PF_EffectWorld *dst) {
    return Iterate<PF_Pixel16>(Depth::k16, in_data, progress_base, progress_final, src, area,
                               refcon, pix_fn, dst);
}

PF_Err IterateFloat(PF_InData *in_data, A_long progress_base, A_long progress_final,
                    PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                    PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld *dst) {
    return Iterate<PF_PixelFloat>(Depth::k32, in_data, progress_base, progress_final, src, area,
                                  refcon, pix_fn, dst);
}

// ---- Colour suite

PF_Err GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef *color_def,
                                         PF_PixelFloat *fp_color) {
    Op op("PF_GetFloatingPointColorFromColorDef");
    if (!op.Owns(effect_ref) || color_def == nullptr || fp_color == nullptr) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    {
        Host::Impl &host = op.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        // Found only while the record is checked out, since CheckinParam erases the entry.
        auto it = host.records.find(TokenOf(color_def->host_reserved));
        if (it != host.records.end()) {
            op.Arg("index", it->second.index);
            *fp_color = it->second.color;
        } else {
            // Not a record the host handed out: all it has is the 8-bit view.
            op.Arg("index", -1);
            *fp_color = ColorFrom8(color_def->u.cd.value);
        }
    }
    return op.Done(PF_Err_NONE);
}

// ---- AEGP suites

A_Err RegisterWithAEGP(AEGP_GlobalRefcon, const A_char *plugin_name, AEGP_PluginID *plugin_id) {
    Op op("AEGP_RegisterWithAEGP");
    if (plugin_name != nullptr) {
        op.record().name.assign(plugin_name, strnlen(plugin_name, kTextLimit));
    }
    if (!op.has_context() || plugin_id == nullptr) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    {
        std::lock_guard<std::mutex> lock(op.host().mutex);
        *plugin_id = op.host().plugin_id_to_assign;
        // Taken from the record, which holds the bounded copy of the name; it is empty if the
        // module passed null.
        op.host().registered_name = op.record().name;
    }
    op.Arg("plugin_id", *plugin_id);
    return op.Done(PF_Err_NONE);
}

A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH *layer) {
    Op op("AEGP_GetEffectLayer");
    if (layer != nullptr) {
        *layer = nullptr;
    }
    if (!op.Owns(effect_ref) || layer == nullptr) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    // An effect that is not on a layer gets a null handle with no error, so the module has to test
    // the handle as well as the result.
    if (op.host().project.on_layer()) {
        *layer = HandleOf<AEGP_LayerH>(op.host().layer_token);
    }
    op.Arg("layer", *layer != nullptr ? 1 : 0);
    return op.Done(PF_Err_NONE);
}

A_Err GetNewEffectForEffect(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                            AEGP_EffectRefH *effect) {
    Op op("AEGP_GetNewEffectForEffect");
    op.Arg("plugin_id", plugin_id);
    if (effect != nullptr) {
        *effect = nullptr;
    }
    if (!op.Owns(effect_ref) || effect == nullptr) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    {
        // The block ends before Done, which locks again. Each call makes a new token, and each has
        // to be given back through DisposeEffect.
        std::lock_guard<std::mutex> lock(op.host().mutex);
        const std::uintptr_t token = op.host().NewToken();
        op.host().effects.insert(token);
        *effect = HandleOf<AEGP_EffectRefH>(token);
    }
    return op.Done(PF_Err_NONE);
}

A_Err GetLayerCurrentTime(AEGP_LayerH layer, AEGP_LTimeMode time_mode, A_Time *curr_time) {
    Op op("AEGP_GetLayerCurrentTime");
    op.Arg("mode", time_mode);
    // There is one layer and so one accepted handle value. The context is tested first because the
    // token comparison reads the host.
    if (!op.has_context() || curr_time == nullptr || TokenOf(layer) != op.host().layer_token ||
        (time_mode != AEGP_LTimeMode_LayerTime && time_mode != AEGP_LTimeMode_CompTime)) {
        return op.Bad();
    }
    if (op.injected()) {
        return op.Injected();
    }
    // One layer starting at 0: layer time and composition time agree.
    curr_time->value = op.host().project.current_time();
    curr_time->scale = op.host().project.time_scale();
    op.Arg("value", curr_time->value);
    op.Arg("scale", curr_time->scale);
    return op.Done(PF_Err_NONE);
}

// Opens a stream on one parameter for an effect handle that is still held. Only the parameter
// index is stored under the new token, so disposing of the effect handle does not end the stream.
A_Err GetNewEffectStreamByIndex(AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                                PF_ParamIndex param_index, AEGP_StreamRefH *stream) {
    Op op("AEGP_GetNewEffectStreamByIndex");
    op.Arg("plugin_id", plugin_id);
    op.Arg("index", param_index);
    if (stream != nullptr) {
        *stream = nullptr;
    }
    if (!op.has_context() || stream == nullptr) {
        return op.Bad();
    }
    Host::Impl &host = op.host();
    A_Err result = PF_Err_NONE;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        if (host.effects.count(TokenOf(effect)) == 0) {
            // An unknown effect handle is reported even when a fault is injected: the injected
            // error replaces only a call that would have passed this test.
            result = kBad;
        } else if (!op.injected()) {
            if (param_index < 0 ||
                static_cast<std::size_t>(param_index) >= host.project.param_count()) {
                result = PF_Err_INVALID_INDEX;
            } else {
                const std::uintptr_t token = host.NewToken();
                host.streams[token] = param_index;
                *stream = HandleOf<AEGP_StreamRefH>(token);
            }
        }
    }
    if (result == PF_Err_NONE && op.injected()) {
        return op.Injected();
    }
    return op.Done(result);
}

// Finds `stream` under the host's lock, logs its parameter index and, unless
// the call fails by injection, runs act(host, token, index) on it. An unknown
// stream is a bad argument.
template <class Act>
A_Err OnStream(Op &op, AEGP_StreamRefH stream, Act act) {
    Host::Impl &host = op.host();
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.streams.find(TokenOf(stream));
        if (it != host.streams.end()) {
            found = true;
            op.Arg("index", it->second);
            if (!op.injected()) {
                // Runs under the host's lock, so act must not end the call or lock again. It is
                // skipped when a fault is injected, which leaves the module's outputs and the
                // project unchanged.
                act(host, it->first, it->second);
            }
        }
    }
    if (!found) {
        return op.Done(kBad);
    }
    if (op.injected()) {
        return op.Injected();
    }
    return op.Done(PF_Err_NONE);
}

A_Err GetNewStreamValue(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_LTimeMode time_mode,
                        const A_Time *time, A_Boolean pre_expression, AEGP_StreamValue2 *value) {
    Op op("AEGP_GetNewStreamValue");
    op.Arg("plugin_id", plugin_id);
    op.Arg("mode", time_mode);
    op.Arg("pre_expression", pre_expression);
    if (time != nullptr) {
        op.Arg("time", time->value);
        op.Arg("scale", time->scale);
    }
    // The checks that need no lookup come first; OnStream then deals with unknown streams and
    // injected faults.
    if (!op.has_context() || time == nullptr || time->scale == 0 || value == nullptr ||
        (time_mode != AEGP_LTimeMode_LayerTime && time_mode != AEGP_LTimeMode_CompTime)) {
        return op.Bad();
    }
    return OnStream(op, stream, [&](Host::Impl &host, auto token, auto index) {
        // The time comes from the caller and not from the project's current time: value 15 at
        // scale 30 samples the stream at 0.5 seconds.
        const double seconds = static_cast<double>(time->value) / static_cast<double>(time->scale);
        const ParamStream &param = host.project.param(index);
        // Zeroed first, so a parameter that is neither slider nor colour gives a value of zeros
        // instead of leftover bytes.
        AEGP_StreamValue2 filled{};
        filled.streamH = stream;
        if (param.type() == PF_Param_SLIDER) {
            filled.val.one_d = host.project.SliderAt(index, seconds);
        } else if (param.type() == PF_Param_COLOR) {
            const PF_PixelFloat c = host.project.ColorAt(index, seconds);
            filled.val.color = AEGP_ColorVal{c.alpha, c.red, c.green, c.blue};
        }
        *value = filled;
        // Counts the values open on this stream. The count is kept apart from the stream's own
        // entry, so values can still be disposed of after DisposeStream.
        ++host.stream_values[token];
    });
}

// Finds the stream through the handle GetNewStreamValue stored in the value and takes one off its
// count. Two values fetched need two disposals, and a third is a bad argument.
A_Err DisposeStreamValue(AEGP_StreamValue2 *value) {
    Op op("AEGP_DisposeStreamValue");
    if (!op.has_context() || value == nullptr) {
        return op.Bad();
    }
    A_Err result = kBad;
    {
        Host::Impl &host = op.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.stream_values.find(TokenOf(value->streamH));
        if (it != host.stream_values.end() && it->second > 0) {
            if (--it->second == 0) {
                host.stream_values.erase(it);
            }
            result = PF_Err_NONE;
        }
    }
    return op.Release(result);
}

// Ends one stream token; using it afterwards, or disposing of it again, is a bad argument. Values
// still open on it are not affected.
A_Err DisposeStream(AEGP_StreamRefH stream) {
    Op op("AEGP_DisposeStream");
    if (!op.has_context()) {
        return op.Bad();
    }
    A_Err result = kBad;
    {
        Host::Impl &host = op.host();
        std::lock_guard<std::mutex> lock(host.mutex);
        auto it = host.streams.find(TokenOf(stream));
        if (it != host.streams.end()) {
            op.Arg("index", it->second);
            host.streams.erase(it);
            result = PF_Err_NONE;
        }
    }
    return op.Release(result);
}

A_Err GetDynamicStreamFlags(AEGP_StreamRefH stream, AEGP_DynStreamFlags *flags) {
    Op op("AEGP_GetDynamicStreamFlags");
    if (!op.has_context() || flags == nullptr) {
        return op.Bad();
    }
    return OnStream(op, stream, [&](Host::Impl &host, auto, auto index) {
        *flags = host.project.param(index).dyn_flags;
    });
}

A_Err SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag, A_Boolean undoable,
                           A_Boolean set) {
    Op op("AEGP_SetDynamicStreamFlag");
    op.Arg("flag", one_flag);
    op.Arg("undoable", undoable);
    op.Arg("set", set);
    // Exactly one of the known flags is accepted, so a combination of two is refused, as is zero.
    if (!op.has_context() ||
        (one_flag != AEGP_DynStreamFlag_ACTIVE_EYEBALL && one_flag != AEGP_DynStreamFlag_HIDDEN &&
         one_flag != AEGP_DynStreamFlag_DISABLED)) {
        return op.Bad();
    }
    return OnStream(op, stream, [&](Host::Impl &host, auto, auto index) {
        AEGP_DynStreamFlags &flags = host.project.param(index).dyn_flags;
        // Touches just the one bit; the parameter's other flags keep their state.
        flags = set ? (flags | one_flag) : (flags & ~one_flag);
    });
}

// Gives back a token from GetNewEffectForEffect. A handle that was never handed out, or has been
// given back already, fails.
A_Err DisposeEffect(AEGP_EffectRefH effect) {
    Op op("AEGP_DisposeEffect");
    if (!op.has_context()) {
        return op.Bad();
    }
    A_Err result = kBad;
    {
        std::lock_guard<std::mutex> lock(op.host().mutex);
        if (op.host().effects.erase(TokenOf(effect)) != 0) {
            result = PF_Err_NONE;
        }
    }
    return op.Release(result);
}

// ---- Suite tables and the basic suite

const PF_ANSICallbacksSuite1 kAnsiSuite{AnsiSprintf, AnsiStrcpy};
// These tables are filled by position, so the functions must stand in the order of the struct's
// members. The tables are constant and outlive every command, so the pointers AcquireSuite gives
// out stay valid after the suite is released.
const PF_Iterate8Suite1 kIterate8Suite{Iterate8};
const PF_iterate16Suite1 kIterate16Suite{Iterate16};
const PF_iterateFloatSuite1 kIterateFloatSuite{IterateFloat};
const PF_ColorParamSuite1 kColorParamSuite{GetFloatingPointColorFromColorDef};
const AEGP_UtilitySuite7 kUtilitySuite{RegisterWithAEGP};
const AEGP_PFInterfaceSuite1 kPFInterfaceSuite{GetEffectLayer, GetNewEffectForEffect};
const AEGP_LayerSuite11 kLayerSuite{GetLayerCurrentTime};
const AEGP_StreamSuite7 kStreamSuite{GetNewEffectStreamByIndex, GetNewStreamValue,
                                     DisposeStreamValue, DisposeStream};
const AEGP_DynamicStreamSuite2 kDynamicStreamSuite{GetDynamicStreamFlags, SetDynamicStreamFlag};
const AEGP_EffectSuite3 kEffectSuite{DisposeEffect};

struct SuiteEntry {
    const char *name;
    A_long version;
    // Untyped, since every suite has its own struct; name and version together tell the module
    // which one to cast to.
    const void *table;
};

const SuiteEntry kSuites[] = {
    {kPFANSISuite, kPFANSISuiteVersion1, &kAnsiSuite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &kIterate8Suite},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &kIterate16Suite},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &kIterateFloatSuite},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &kColorParamSuite},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &kUtilitySuite},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &kPFInterfaceSuite},
    {kAEGPLayerSuite, kAEGPLayerSuiteVersion11, &kLayerSuite},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion7, &kStreamSuite},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2, &kDynamicStreamSuite},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &kEffectSuite},
};

// Looks a suite up by exact name and version and counts the acquisition. A suite listed in
// missing_suites is reported as not found even if it exists, which lets a host appear to lack it.
SPErr AcquireSuite(const char *name, A_long version, const void **suite) {
    Op op("AcquireSuite");
    op.Arg("version", version);
    if (suite != nullptr) {
        *suite = nullptr;
    }
    if (name != nullptr) {
        op.record().name.assign(name, strnlen(name, kTextLimit));
    }
    if (!op.has_context()) {
        return kSPSuiteNotFoundError;
    }
    if (name == nullptr || suite == nullptr) {
        return op.Done(SPErr{kSPSuiteNotFoundError});
    }
    if (op.injected()) {
        return static_cast<SPErr>(op.Injected());  // the suite stays null
    }
    Host::Impl &host = op.host();
    const std::pair<std::string, A_long> key{op.record().name, version};
    bool missing = false;
    {
        // Locked in two short blocks, since each Done between them takes the lock itself.
        // FindSuite reads only constant tables and needs none.
        std::lock_guard<std::mutex> lock(host.mutex);
        missing = host.missing_suites.count(key) != 0;
    }
    if (missing) {
        return op.Done(SPErr{kSPSuiteNotFoundError});
    }
    const void *table = FindSuite(name, version);
    if (table == nullptr) {
        return op.Done(SPErr{kSPSuiteNotFoundError});
    }
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        // acquires only grows, while held_suites goes down again on release. After two
        // acquisitions and one release of a suite they stand at 2 and 1.
        ++host.acquires[key];
        ++host.held_suites[key];
    }
    *suite = table;
    return op.Done(SPErr{kSPNoError});
}

// Succeeds only if the same name and version is still held, so releasing more often than acquiring
// gives an error.
SPErr ReleaseSuite(const char *name, A_long version) {
    Op op("ReleaseSuite");
    op.Arg("version", version);
    if (name != nullptr) {
        op.record().name.assign(name, strnlen(name, kTextLimit));
    }
    if (!op.has_context()) {
        return kSPSuiteNotFoundError;
    }
    if (name == nullptr) {
        return op.Done(SPErr{kSPSuiteNotFoundError});
    }
    SPErr result = kSPSuiteNotFoundError;
    {
        Host::Impl &host = op.host();
        const std::pair<std::string, A_long> key{op.record().name, version};
        std::lock_guard<std::mutex> lock(host.mutex);
        // Counted before the suite is looked up, so releases of suites that were not held are
        // included.
        ++host.releases[key];
        auto it = host.held_suites.find(key);
        if (it != host.held_suites.end() && it->second > 0) {
            // An entry is removed when it reaches zero, so held_suites lists only what the module
            // has yet to release.
            if (--it->second == 0) {
                host.held_suites.erase(it);
            }
            result = kSPNoError;
        }
    }
    return op.Release(result);
}

SPBasicSuite g_basic_suite{AcquireSuite, ReleaseSuite};

}  // namespace

// The clear comes first: both may concern the output, and in the other order the zeros would
// replace the copied pixels.
void FlushPendingCopy(CommandContext &ctx) noexcept {
    FlushClear(ctx);
    FlushCopy(ctx);
}

namespace {

// Carries out the pending copy over the pool, or does nothing when there is none. The descriptions
// in ctx.pending stay in place; only the flag is cleared, so the reference taken below remains
// usable.
void FlushCopy(CommandContext &ctx) noexcept {
    if (!ctx.pending.active) {
        return;
    }
    ctx.pending.active = false;
    const PendingCopy &copy = ctx.pending;
    const std::size_t row = static_cast<std::size_t>(copy.dst.rowbytes);
    const std::int64_t rows_per_slice = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(kCopySliceBytes / std::max<std::size_t>(1, row)));
    const std::int64_t height = copy.dst.height;
    struct Job {
        const PendingCopy *copy;
        std::int64_t rows_per_slice;
        std::int64_t height;
        static void Slice(std::size_t slice, void *context) {
            const auto &job = *static_cast<const Job *>(context);
            const std::int64_t y0 = static_cast<std::int64_t>(slice) * job.rows_per_slice;
            CopyPendingRows(*job.copy, y0, std::min(job.height, y0 + job.rows_per_slice));
        }
    } job{&copy, rows_per_slice, height};
    const auto slices = static_cast<std::size_t>((height + rows_per_slice - 1) / rows_per_slice);
    // The function is noexcept, so an exception leaving it would end the program. The fallback
    // copies every row, and rows a slice has already done just receive the same bytes again.
    try {
        ctx.host->pool->Run(slices, &Job::Slice, &job);
    } catch (...) {
        CopyPendingRows(copy, 0, height);  // no pool to hand it to: do it here
    }
}

}  // namespace

CommandContext *CurrentContext() { return t_current; }

// Returns the context it replaces, so that the caller can put it back afterwards, as Iterate does
// around its run.
CommandContext *SetCurrentContext(CommandContext *ctx) {
    CommandContext *previous = t_current;
    t_current = ctx;
    return previous;
}

SPBasicSuite *BasicSuite() { return &g_basic_suite; }

// The version must match exactly: a newer or older version of a known suite is not found. Expects
// a non-null name, which AcquireSuite has checked before it calls.
const void *FindSuite(const char *name, A_long version) {
    for (const SuiteEntry &entry : kSuites) {
        if (entry.version == version && std::strcmp(entry.name, name) == 0) {
            return entry.table;
        }
    }
    return nullptr;
}

// This and the builders below return tables by value, filled by position, so the order of the
// functions must follow the struct's members.
PF_InteractCallbacks InteractCallbacks() {
    return PF_InteractCallbacks{CheckoutParam, CheckinParam, AddParam};
}

PF_UtilCallbacks UtilCallbacks() {
    return PF_UtilCallbacks{Copy, PF_ANSICallbacks{AnsiSprintf, AnsiStrcpy}};
}

PF_PreRenderCallbacks PreRenderCallbacks() { return PF_PreRenderCallbacks{CheckoutLayer}; }

PF_SmartRenderCallbacks SmartRenderCallbacks() {
    return PF_SmartRenderCallbacks{CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};
}

}  // namespace pfhost
