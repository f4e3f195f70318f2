// A cache line of pixels tested at once against the colour of a run, for the
// counts that walk a frame run by run (the colour table, the per-key counter).
#ifndef PFHOST_CLI_LINE_TEST_H
#define PFHOST_CLI_LINE_TEST_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cli {

// Tests one cache line of pixels at a time against the run's colour: a line
// passes when every pixel is that colour or, with kNonzeroAlphaOnly, has
// alpha 0; those are counted as skipped, per lane, and summed only when the
// run ends. Without branches, so that it vectorises.
template <class P, bool kNonzeroAlphaOnly>
class LineTest {
public:
    static constexpr std::size_t kWords = sizeof(P) / 4;
    static constexpr std::size_t kPixels = 16 / kWords;
    using Bits = std::array<std::uint32_t, kWords>;

    explicit LineTest(std::uint32_t alpha_mask) : alpha_mask_(alpha_mask) {
#if defined(__SSE2__)
        const int m = static_cast<int>(alpha_mask);
        // The alpha is the first 32-bit lane of each pixel.
        mask_ = kWords == 1   ? _mm_set1_epi32(m)
                : kWords == 2 ? _mm_set_epi32(0, m, 0, m)
                              : _mm_set_epi32(0, 0, 0, m);
        first_ = kWords == 1   ? _mm_set1_epi32(1)
                 : kWords == 2 ? _mm_set_epi32(0, 1, 0, 1)
                               : _mm_set_epi32(0, 0, 0, 1);
        skipped_ = _mm_setzero_si128();
#endif
    }

    void SetColor(const Bits &cur) {
        cur_ = cur;
#if defined(__SSE2__)
        auto lane = [&](std::size_t c) { return static_cast<int>(cur[c % kWords]); };
        run_ = _mm_set_epi32(lane(3), lane(2), lane(1), lane(0));
#endif
    }

    bool Pass(const P *pixels) {
#if defined(__SSE2__)
        // A lane passes when it equals the run's colour or its pixel's alpha
        // is 0; the line passes when every lane does.
        // The stream is read once; asking for lines ahead keeps the loads
        // from waiting on memory one line at a time.
        _mm_prefetch(reinterpret_cast<const char *>(pixels) + 1024, _MM_HINT_T0);
        const __m128i zero = _mm_setzero_si128();
        __m128i pass = _mm_set1_epi32(-1);
        __m128i zeros = zero;
        for (int v = 0; v < 4; ++v) {
            const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels) + v);
            const __m128i same = _mm_cmpeq_epi32(px, run_);
            if constexpr (kNonzeroAlphaOnly) {
                __m128i z = _mm_cmpeq_epi32(_mm_and_si128(px, mask_), zero);
                if constexpr (kWords == 2) z = _mm_shuffle_epi32(z, _MM_SHUFFLE(2, 2, 0, 0));
                if constexpr (kWords == 4) z = _mm_shuffle_epi32(z, 0);
                pass = _mm_and_si128(pass, _mm_or_si128(same, z));
                zeros = _mm_add_epi32(zeros, _mm_and_si128(z, first_));
            } else {
                pass = _mm_and_si128(pass, same);
            }
        }
        if (_mm_movemask_epi8(pass) != 0xFFFF) return false;
        if constexpr (kNonzeroAlphaOnly) skipped_ = _mm_add_epi32(skipped_, zeros);
        return true;
#else
        std::uint32_t words[16];
        std::memcpy(words, pixels, sizeof words);
        std::uint32_t other = 0, zeros = 0;
        for (std::size_t p = 0; p < kPixels; ++p) {
            std::uint32_t d = 0;
            for (std::size_t c = 0; c < kWords; ++c) d |= words[p * kWords + c] ^ cur_[c];
            const bool z = kNonzeroAlphaOnly && (words[p * kWords] & alpha_mask_) == 0;
            zeros += z ? 1u : 0u;
            other |= (d != 0 && !z) ? 1u : 0u;
        }
        if (other != 0) return false;
        skipped_ += zeros;
        return true;
#endif
    }

    std::uint64_t TakeSkipped() {
#if defined(__SSE2__)
        alignas(16) std::uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), skipped_);
        skipped_ = _mm_setzero_si128();
        return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
#else
        const std::uint64_t n = skipped_;
        skipped_ = 0;
        return n;
#endif
    }

private:
    Bits cur_{};
    std::uint32_t alpha_mask_;
#if defined(__SSE2__)
    __m128i run_, mask_, first_, skipped_;
#else
    std::uint64_t skipped_ = 0;
#endif
};

// Calls done(bits, count) for each run of one colour along a row of n
// pixels, in order. With kNonzeroAlphaOnly, pixels of alpha 0 are passed over:
// they neither end a run nor count in it, and a run of a colour of alpha 0
// is not reported.
template <class P, bool kNonzeroAlphaOnly, class Done>
void ForEachRun(const P *row, std::ptrdiff_t n, std::uint32_t alpha_mask, Done &&done) {
    using Test = LineTest<P, kNonzeroAlphaOnly>;
    using Bits = typename Test::Bits;
    constexpr auto kBlock = static_cast<std::ptrdiff_t>(Test::kPixels);
    const auto bits_of = [](const P &p) {
        Bits b;
        std::memcpy(b.data(), &p, sizeof p);
        return b;
    };
    if (n <= 0) return;
    Test test(alpha_mask);
    Bits cur = bits_of(row[0]);
    test.SetColor(cur);
    std::uint64_t run = 0;  // pixels of the run, passed-over ones included
    const auto flush = [&] {
        const std::uint64_t skipped = test.TakeSkipped();
        if (!kNonzeroAlphaOnly || (cur[0] & alpha_mask) != 0) done(cur, run - skipped);
    };
    std::ptrdiff_t i = 0;
    while (i < n) {
        if (i + kBlock <= n && test.Pass(row + i)) {
            run += static_cast<std::uint64_t>(kBlock);
            i += kBlock;
            continue;
        }
        const std::ptrdiff_t end = std::min(n, i + kBlock);
        for (; i < end; ++i) {
            const Bits b = bits_of(row[i]);
            // Passed-over pixels inside the run's span are left out of it.
            if (kNonzeroAlphaOnly && (b[0] & alpha_mask) == 0) continue;
            if (b == cur) {
                ++run;
            } else {
                flush();
                cur = b;
                test.SetColor(cur);
                run = 1;
            }
        }
    }
    flush();
}

}  // namespace cli

#endif
