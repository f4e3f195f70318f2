// "PF Iterate8 Suite", "PF iterate16 Suite", "PF iterateFloat Suite": a pixel
// function over an area, on the pool, in slices of whole rows. An iterate onto
// the output of a pending whole-world copy carries that copy out too, band by
// band, just ahead of the pixel function; one onto the whole output of a
// render with the caller's work on its rows does that work just after it.
#include <algorithm>
#include <atomic>
#include <vector>

#include "../call.h"
#include "../deferred_copy.h"
#include "../finish_rows.h"
#include "../make_rows.h"
#include "../rows.h"
#include "../world_checks.h"
#include "PF_Rect.h"
#include "suites.h"

namespace pfhost {

namespace {

// Room for a made band of `bytes` bytes, this thread's own and kept for its
// next; null when none can be had.
void *BandRoom(std::size_t bytes) noexcept {
    thread_local std::vector<std::uint8_t> room;
    try {
        if (room.size() < bytes) room.resize(bytes);
    } catch (...) {
        return nullptr;
    }
    return room.data();
}

template <class P, class Fn>
struct IterateJob {
    Fn fn = nullptr;
    void *refcon = nullptr;
    const PF_EffectWorld *src = nullptr;
    const PF_EffectWorld *dst = nullptr;
    PF_LRect area{};
    A_long rows_per_slice = 1;
    std::vector<PF_Err> errors;  // per slice, each written by its own thread
    std::atomic<std::size_t> first_failed{SIZE_MAX};
    std::uint32_t *counts = nullptr;  // per destination pixel, when observing
    A_long count_width = 0;
    // A pending copy onto dst carried out here: each slice first copies its
    // own rows, and slices from area_slices on copy the rows outside the area.
    const PendingCopy *copy = nullptr;
    std::size_t area_slices = 0;
    std::int64_t copy_rows_per_slice = 1;
    std::size_t top_slices = 0;  // of the outside slices, those above the area
    // The caller's work on the output's rows, done here on each slice the
    // pixel function went through without an error; per slice, whether done.
    const FinishRows *finish = nullptr;
    World *finish_output = nullptr;
    std::vector<std::uint8_t> finished;
    // The caller's making of the source, done here into a band of each
    // slice's rows that the pixel function then reads (and a taken-over copy
    // copies from).
    const MakeRows *make = nullptr;

    void Fail(std::size_t slice, PF_Err err) {
        errors[slice] = err;
        std::size_t seen = first_failed.load(std::memory_order_relaxed);
        while (slice < seen &&
               !first_failed.compare_exchange_weak(seen, slice, std::memory_order_relaxed)) {
        }
    }

    void CopyOutside(std::size_t index) const {
        std::int64_t first = 0;
        std::int64_t end = area.top;
        if (index >= top_slices) {
            index -= top_slices;
            first = area.bottom;
            end = copy->dst.height;
        }
        const SliceRows rows = RowsOfSlice(index, copy_rows_per_slice, end - first);
        CopyPendingRows(*copy, first + rows.y0, first + rows.y1);
    }

    // One row of the area from x to end. The pixel function may write
    // through any pointer it can reach, so the compiler must assume each call
    // changes the job: all the loop needs comes in as arguments, held in
    // registers across the calls, and the pointers step instead of being
    // recomputed. Without a source, `in` stays null; with counts, each pixel
    // is counted before its error is looked at, as the failing one was visited.
    template <bool kSource, bool kCount>
    static PF_Err Row(Fn fn, void *refcon, A_long y, A_long x, A_long end, P *in, P *out,
                      std::uint32_t *count) {
        for (; x < end; ++x, ++out) {
            const PF_Err err = fn(refcon, x, y, kSource ? in : nullptr, out);
            if constexpr (kSource) {
                ++in;
            }
            if constexpr (kCount) {
                std::atomic_ref<std::uint32_t>(*count).fetch_add(1, std::memory_order_relaxed);
                ++count;
            }
            if (err != PF_Err_NONE) {
                return err;
            }
        }
        return PF_Err_NONE;
    }

    // Rows [y0, y1) of the area, in order; the first error ends them.
    // Row y of the source is row from_top + y of `from`.
    template <bool kSource, bool kCount>
    PF_Err Rows(std::size_t slice, A_long y0, A_long y1, const PF_EffectWorld *from,
                A_long from_top) const {
        const Fn f = fn;
        void *const r = refcon;
        const A_long left = area.left;
        const A_long right = area.right;
        for (A_long y = y0; y < y1; ++y) {
            // A slice after one that failed cannot give the first error.
            if (slice > first_failed.load(std::memory_order_relaxed)) {
                return PF_Err_NONE;
            }
            P *in = kSource ? RowOf<P>(from, from_top + y) + left : nullptr;
            std::uint32_t *count =
                kCount
                    ? counts + static_cast<std::size_t>(y) * static_cast<std::size_t>(count_width) +
                          static_cast<std::size_t>(left)
                    : nullptr;
            const PF_Err err =
                Row<kSource, kCount>(f, r, y, left, right, in, RowOf<P>(dst, y) + left, count);
            if (err != PF_Err_NONE) {
                return err;
            }
        }
        return PF_Err_NONE;
    }

    static void Slice(std::size_t slice, void *context) {
        auto &job = *static_cast<IterateJob *>(context);
        if (slice >= job.area_slices) {
            job.CopyOutside(slice - job.area_slices);
            return;
        }
        const A_long y0 = job.area.top + static_cast<A_long>(slice) * job.rows_per_slice;
        const A_long y1 = std::min(job.area.bottom, y0 + job.rows_per_slice);
        const PF_EffectWorld *from = job.src;
        A_long from_top = 0;
        PF_EffectWorld band{};
        if (job.make != nullptr) {
            // Without room for the band, the source itself: touching it makes it.
            if (void *rows = BandRoom(static_cast<std::size_t>(job.src->rowbytes) *
                                      static_cast<std::size_t>(y1 - y0))) {
                job.make->make(rows, static_cast<std::size_t>(job.src->rowbytes), y0, y1);
                band = *job.src;
                band.data = rows;
                band.height = y1 - y0;
                from = &band;
                from_top = -y0;
            }
        }
        if (job.copy != nullptr) {
            // Every row, even one a failure below leaves unvisited.
            if (from == &band) {
                CopyRows(RowWindow{&band, from_top}, RowWindow{&job.copy->dst},
                         static_cast<std::size_t>(band.width) * sizeof(P), y0, y1);
            } else {
                CopyPendingRows(*job.copy, y0, y1);
            }
        }
        PF_Err err = PF_Err_NONE;
        try {
            if (job.counts != nullptr) {
                err = job.src != nullptr
                          ? job.template Rows<true, true>(slice, y0, y1, from, from_top)
                          : job.template Rows<false, true>(slice, y0, y1, from, from_top);
            } else {
                err = job.src != nullptr
                          ? job.template Rows<true, false>(slice, y0, y1, from, from_top)
                          : job.template Rows<false, false>(slice, y0, y1, from, from_top);
            }
        } catch (...) {
            err = PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
        if (err != PF_Err_NONE) {
            job.Fail(slice, err);
        } else if (job.finish != nullptr) {
            try {
                job.finished[slice] = job.finish->finish(*job.finish_output, y0, y1) ? 1 : 0;
            } catch (...) {
                job.finished[slice] = 0;  // left unfinished: the host turns the rest back
            }
        }
    }
};

// Takes over the command's pending copy when this iterate writes its output
// and reads nothing else; otherwise carries the copy out first. Adds the
// slices that copy the rows outside the area to *all_slices.
template <class P, class Fn>
void TakeOverPendingCopy(CommandContext &ctx, const PF_EffectWorld *src, const PF_EffectWorld *dst,
                         PendingCopy *taken, IterateJob<P, Fn> *job, std::size_t *all_slices) {
    if (!ctx.pending.active || !SameWorld(*dst, ctx.pending.dst) ||
        (src != nullptr && !SameWorld(*src, ctx.pending.src) &&
         !SameWorld(*src, ctx.pending.dst))) {
        FlushPendingCopy(ctx);  // this iterate reads or writes other worlds
        return;
    }
    *taken = ctx.pending;
    ctx.pending.active = false;
    if (!ClaimGuard(ctx)) {
        return;  // the module touched the output first, and the fault copied
    }
    job->copy = taken;
    job->copy_rows_per_slice = CopyRowsPerSlice(static_cast<std::size_t>(dst->width) * sizeof(P));
    job->top_slices = SliceCount(job->area.top, job->copy_rows_per_slice);
    *all_slices += job->top_slices + SliceCount(std::int64_t{dst->height} - job->area.bottom,
                                                job->copy_rows_per_slice);
}

template <class P, class Fn>
PF_Err Iterate(Depth depth, PF_InData *in_data, A_long progress_base, A_long progress_final,
               PF_EffectWorld *src, const PF_Rect *area, void *refcon, Fn pix_fn,
               PF_EffectWorld *dst) {
    Call call(op::kIterate);
    // Whatever way this call ends, a copy it does not take over is done.
    struct FlushOnExit {
        CommandContext *ctx;
        ~FlushOnExit() {
            if (ctx != nullptr) {
                FlushPendingCopy(*ctx);
            }
        }
    } flush_on_exit{call.has_context() ? &call.ctx() : nullptr};
    call.Arg(arg::kDepth, static_cast<int>(depth));
    call.Arg(arg::kProgressBase, progress_base);
    call.Arg(arg::kProgressFinal, progress_final);
    call.Arg(arg::kSrc, src != nullptr ? 1 : 0);
    call.Arg(arg::kRefcon, refcon != nullptr ? 1 : 0);
    if (area != nullptr) {
        call.record().rect = *area;
    }
    if (!call.has_context() || in_data != &call.ctx().in_data || pix_fn == nullptr) {
        return call.Bad();
    }
    Depth dst_depth{};
    Depth src_depth{};
    if (!ValidWorld(dst, &dst_depth) || dst_depth != depth ||
        (src != nullptr && (!ValidWorld(src, &src_depth) || src_depth != depth))) {
        return call.Bad();
    }
    if (call.injected()) {
        return call.Injected();
    }
    const PF_LRect rect = area != nullptr ? *area : Bounds(*dst);
    call.record().rect = rect;
    if (IsEmptyRect(&rect)) {
        return call.Done(PF_Err{PF_Err_NONE});
    }
    if (!LRectWithin(rect, Bounds(*dst)) || (src != nullptr && !LRectWithin(rect, Bounds(*src)))) {
        return call.Bad();
    }

    Host::Impl &host = call.host();
    bool observe = false;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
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
    job.rows_per_slice = static_cast<A_long>(IterateRowsPerSlice(width, height));
    const std::size_t slices = SliceCount(height, job.rows_per_slice);
    job.errors.assign(slices, PF_Err_NONE);
    job.area_slices = slices;
    std::size_t all_slices = slices;
    CommandContext &ctx = call.ctx();
    // Whatever reads or writes a finished output finds it as the module left it.
    if (ctx.finish_guard >= 0 && (SameWorld(*dst, *ctx.host_output) ||
                                  (src != nullptr && SameWorld(*src, *ctx.host_output)))) {
        UnfinishOutput(ctx);
    }
    PendingCopy taken;
    TakeOverPendingCopy(ctx, src, dst, &taken, &job, &all_slices);
    if (MakesBands(ctx, src, *dst, rect) &&
        (job.copy == nullptr || SameWorld(job.copy->src, *ctx.host_input))) {
        job.make = ctx.make_rows;
    } else if ((src != nullptr && InputToMake(ctx, *src)) || InputToMake(ctx, *dst) ||
               (job.copy != nullptr && InputToMake(ctx, job.copy->src))) {
        MakeInputNow(ctx);  // this iterate's own code reads or writes the input
    }
    if (StartFinishing(ctx, src, *dst, rect)) {
        job.finish = ctx.finish_rows;
        job.finish_output = ctx.output_world;
        job.finished.assign(slices, 0);
    }
    if (observe) {
        observation.depth = static_cast<int>(depth);
        observation.area = rect;
        observation.width = dst->width;
        observation.height = dst->height;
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
    if (failed != SIZE_MAX) {
        err = job.errors[failed];
    }
    if (job.finish != nullptr) {
        SettleFinished(ctx, job.finished, job.rows_per_slice);
    }
    if (observe) {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.observations.push_back(std::move(observation));
    }
    return call.Done(err);
}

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

const PF_Iterate8Suite1 kIterate8Suite1{Iterate8};
const PF_iterate16Suite1 kIterate16Suite1{Iterate16};
const PF_iterateFloatSuite1 kIterateFloatSuite1{IterateFloat};

}  // namespace

const void *suites::Iterate8(A_long v) {
    return IfVersion(v, kPFIterate8SuiteVersion1, kIterate8Suite1);
}

const void *suites::Iterate16(A_long v) {
    return IfVersion(v, kPFIterate16SuiteVersion1, kIterate16Suite1);
}

const void *suites::IterateFloat(A_long v) {
    return IfVersion(v, kPFIterateFloatSuiteVersion1, kIterateFloatSuite1);
}

}  // namespace pfhost
