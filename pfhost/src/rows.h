// Rows of worlds: how work over rows is cut into slices for the pool, the
// one loop that runs them there, and the one row-copy loop.
#ifndef PFHOST_SRC_ROWS_H
#define PFHOST_SRC_ROWS_H

#include <PF_Host.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "thread_pool.h"

namespace pfhost {

// n / d rounded up; n >= 0, d > 0.
constexpr std::int64_t CeilDiv(std::int64_t n, std::int64_t d) { return (n + d - 1) / d; }

// A copy is handed out in slices of about this many bytes.
constexpr std::size_t kCopySliceBytes = std::size_t{1} << 20;
// An iterate slice holds at least this many pixels, so it is worth a thread.
constexpr std::int64_t kSlicePixels = std::int64_t{16} * 1024;

// Rows per copy slice for rows of `row_bytes` bytes, at least 1.
constexpr std::int64_t CopyRowsPerSlice(std::size_t row_bytes) {
    return std::max<std::int64_t>(
        1, static_cast<std::int64_t>(kCopySliceBytes / std::max<std::size_t>(1, row_bytes)));
}

// Rows per iterate slice over an area `width` wide and `height` high (both > 0).
constexpr std::int64_t IterateRowsPerSlice(std::int64_t width, std::int64_t height) {
    return std::min<std::int64_t>(height, CeilDiv(kSlicePixels, width));
}

// How many slices of `rows_per_slice` cover `rows` rows.
constexpr std::size_t SliceCount(std::int64_t rows, std::int64_t rows_per_slice) {
    return static_cast<std::size_t>(CeilDiv(rows, rows_per_slice));
}

// Rows [y0, y1) of slice `slice` of `rows` rows cut in `rows_per_slice`.
struct SliceRows {
    std::int64_t y0;
    std::int64_t y1;
};
constexpr SliceRows RowsOfSlice(std::size_t slice, std::int64_t rows_per_slice, std::int64_t rows) {
    const std::int64_t y0 = static_cast<std::int64_t>(slice) * rows_per_slice;
    return SliceRows{y0, std::min(rows, y0 + rows_per_slice)};
}

// Calls fn(slice, y0, y1) for each slice of `rows` rows cut in
// `rows_per_slice`, on the pool, and returns when all have run; on this
// thread alone when the pool cannot take the job (it refuses before any slice
// runs). A slice whose fn throws is left as far as it got. Never throws.
template <class Fn>
void RunRowSlices(ThreadPool &pool, std::int64_t rows, std::int64_t rows_per_slice,
                  const Fn &fn) noexcept {
    struct Job {
        const Fn *fn;
        std::int64_t rows_per_slice;
        std::int64_t rows;
        static void Slice(std::size_t slice, void *context) {
            const auto &job = *static_cast<const Job *>(context);
            const SliceRows r = RowsOfSlice(slice, job.rows_per_slice, job.rows);
            try {
                (*job.fn)(slice, r.y0, r.y1);
            } catch (...) {  // nothing better to do with it on a pool thread
            }
        }
    } job{&fn, rows_per_slice, rows};
    const std::size_t slices = SliceCount(rows, rows_per_slice);
    try {
        pool.Run(slices, &Job::Slice, &job);
    } catch (...) {
        for (std::size_t s = 0; s < slices; ++s) Job::Slice(s, &job);
    }
}

template <class P>
P *RowOf(const PF_EffectWorld *world, A_long y) {
    return reinterpret_cast<P *>(static_cast<char *>(world->data) +
                                 static_cast<std::ptrdiff_t>(y) * world->rowbytes);
}

// Rows of a world from row `top` on, each from byte `left_bytes` on.
struct RowWindow {
    const PF_EffectWorld *world = nullptr;
    A_long top = 0;
    std::size_t left_bytes = 0;
};

// Copies `bytes` bytes of rows [y0, y1) of `from` onto the same rows of `to`.
// memmove: the two may share a buffer when the caller copies in order.
inline void CopyRows(const RowWindow &from, const RowWindow &to, std::size_t bytes, std::int64_t y0,
                     std::int64_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
        std::memmove(RowOf<char>(to.world, to.top + static_cast<A_long>(y)) + to.left_bytes,
                     RowOf<char>(from.world, from.top + static_cast<A_long>(y)) + from.left_bytes,
                     bytes);
    }
}

}  // namespace pfhost

#endif
