#include "keys/color_table.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cli {
namespace {

template <class P>
typename ColorTable<P>::Bits BitsOf(const P &p) {
    typename ColorTable<P>::Bits b;
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

template <class P>
P PixelOf(const typename ColorTable<P>::Bits &b) {
    P p;
    std::memcpy(&p, b.data(), sizeof p);
    return p;
}

// Tests one cache line of pixels at a time against the run's colour: a line
// passes when every pixel is that colour or, with kNonzeroAlphaOnly, has
// alpha 0; those are counted as skipped, per lane, and summed only when the
// run ends. Without branches, so that it vectorises.
template <class P, bool kNonzeroAlphaOnly>
class LineTest {
public:
    static constexpr std::size_t kWords = ColorTable<P>::kWords;
    static constexpr std::size_t kPixels = 16 / kWords;
    using Bits = typename ColorTable<P>::Bits;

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

}  // namespace

template <class P>
ColorTable<P>::ColorTable() {
    slots_.resize(256);
    mask_ = slots_.size() - 1;
    shift_ = 64 - 8;
}

template <class P>
std::size_t ColorTable<P>::Home(const Bits &bits) const {
    std::uint64_t h = 0;
    for (std::uint32_t w : bits) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> shift_);
}

template <class P>
void ColorTable<P>::Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    --shift_;
    last_ = SIZE_MAX;
    for (const Slot &s : old) {
        if (s.count == 0) continue;
        std::size_t i = Home(s.bits);
        while (slots_[i].count != 0) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

template <class P>
void ColorTable<P>::AddBits(const Bits &bits, std::uint64_t n) {
    if (n == 0) return;
    total_ += n;
    if (last_ != SIZE_MAX && slots_[last_].bits == bits) {
        slots_[last_].count += n;
        return;
    }
    std::size_t i = Home(bits);
    while (slots_[i].count != 0) {
        if (slots_[i].bits == bits) {
            slots_[i].count += n;
            last_ = i;
            return;
        }
        i = (i + 1) & mask_;
    }
    slots_[i].bits = bits;
    slots_[i].count = n;
    last_ = i;
    if (++distinct_ * 2 > slots_.size()) Grow();
}

template <class P>
void ColorTable<P>::Add(const P &pixel, std::uint64_t n) {
    AddBits(BitsOf(pixel), n);
}

template <class P>
void ColorTable<P>::AddWorld(const pfhost::World &world, bool nonzero_alpha_only) {
    AddWorld(world, Region{0, 0, world.width(), world.height()}, nonzero_alpha_only);
}

template <class P>
void ColorTable<P>::AddWorld(const pfhost::World &world, const Region &region,
                             bool nonzero_alpha_only) {
    if (nonzero_alpha_only)
        Scan<true>(world, region);
    else
        Scan<false>(world, region);
}

template <class P>
template <bool kNonzeroAlphaOnly>
void ColorTable<P>::Scan(const pfhost::World &world, const Region &region) {
    if (world.depth() != pfhost::DepthOf<P>()) return;
    const A_long x0 = std::max<A_long>(region.x, 0), y0 = std::max<A_long>(region.y, 0);
    const A_long x1 = std::min<A_long>(region.x + region.width, world.width());
    const A_long y1 = std::min<A_long>(region.y + region.height, world.height());
    if (x0 >= x1 || y0 >= y1) return;
    // The bits of the first word that hold the alpha; for floats without the
    // sign, so that -0.0 counts as 0.
    P alpha_only{};
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        alpha_only.alpha = std::numeric_limits<float>::infinity();
    } else {
        alpha_only.alpha = static_cast<decltype(alpha_only.alpha)>(~0u);
    }
    const std::uint32_t alpha_mask =
        BitsOf(alpha_only)[0] | (std::is_same_v<P, PF_PixelFloat> ? 0x007FFFFFu : 0u);
    // Lines of pixels are compared with the run's colour without branches;
    // only a line that holds another colour (or, when alpha-0 pixels are
    // skipped, another colour whose alpha is not 0) is walked pixel by pixel.
    using Test = LineTest<P, kNonzeroAlphaOnly>;
    constexpr auto kBlock = static_cast<A_long>(Test::kPixels);
    Test test(alpha_mask);
    const A_long n = x1 - x0;
    for (A_long y = y0; y < y1; ++y) {
        const P *row = world.Row<P>(y) + x0;
        Bits cur = BitsOf(row[0]);
        test.SetColor(cur);
        std::uint64_t run = 0;  // pixels of the run, skipped ones included
        auto flush = [&] {
            const std::uint64_t skipped = test.TakeSkipped();
            if (!kNonzeroAlphaOnly || (cur[0] & alpha_mask) != 0) AddBits(cur, run - skipped);
        };
        A_long i = 0;
        while (i < n) {
            if (i + kBlock <= n && test.Pass(row + i)) {
                run += static_cast<std::uint64_t>(kBlock);
                i += kBlock;
                continue;
            }
            const A_long end = std::min(n, i + kBlock);
            for (; i < end; ++i) {
                const Bits b = BitsOf(row[i]);
                if (kNonzeroAlphaOnly && (b[0] & alpha_mask) == 0) {
                    // Skipped pixels inside the run's span are left out of it.
                    continue;
                }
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
}

template <class P>
void ColorTable<P>::Merge(const ColorTable &other) {
    for (const Slot &s : other.slots_)
        if (s.count != 0) AddBits(s.bits, s.count);
}

template <class P>
std::uint64_t ColorTable<P>::Count(const P &pixel) const {
    const Bits bits = BitsOf(pixel);
    for (std::size_t i = Home(bits); slots_[i].count != 0; i = (i + 1) & mask_)
        if (slots_[i].bits == bits) return slots_[i].count;
    return 0;
}

template <class P>
std::vector<ColorCount<P>> ColorTable<P>::Entries() const {
    std::vector<ColorCount<P>> out;
    out.reserve(distinct_);
    for (const Slot &s : slots_)
        if (s.count != 0) out.push_back({PixelOf<P>(s.bits), s.count});
    return out;
}

template <class P>
std::vector<ColorCount<P>> ColorTable<P>::MostFrequent() const {
    std::vector<ColorCount<P>> out = Entries();
    std::sort(out.begin(), out.end(), [](const ColorCount<P> &a, const ColorCount<P> &b) {
        if (a.count != b.count) return a.count > b.count;
        return SortKey(a.pixel) < SortKey(b.pixel);
    });
    return out;
}

template class ColorTable<PF_Pixel8>;
template class ColorTable<PF_Pixel16>;
template class ColorTable<PF_PixelFloat>;

}  // namespace cli
