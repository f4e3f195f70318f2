#include "keys/color_count.h"

#include "image/with_pixel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cli {
namespace {

// Truncation toward zero; NaN and values beyond the 32-bit range give the
// lowest 32-bit integer, as the module's conversion does.
std::int32_t Truncate(float p) {
    if (p >= -2147483648.0f && p < 2147483648.0f) return static_cast<std::int32_t>(p);
    return INT32_MIN;
}

template <class P>
constexpr pfhost::Depth DepthOf() {
    if constexpr (std::is_same_v<P, PF_Pixel8>)
        return pfhost::Depth::k8;
    else if constexpr (std::is_same_v<P, PF_Pixel16>)
        return pfhost::Depth::k16;
    else
        return pfhost::Depth::k32;
}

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

template <class P>
bool NonZeroAlpha(const P &p) {
    return p.alpha != 0;  // float: false for +0.0 and -0.0, true for NaN
}

// Channels as integers that sort like the values: floats by the IEEE total
// order, so that every pixel, NaN included, has a place.
template <class P>
std::array<std::uint32_t, 4> SortKey(const P &p) {
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        auto key = [](float f) {
            std::uint32_t u;
            std::memcpy(&u, &f, sizeof u);
            return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
        };
        return {key(p.red), key(p.green), key(p.blue), key(p.alpha)};
    } else {
        return {p.red, p.green, p.blue, p.alpha};
    }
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

std::uint8_t KeyLevel8(float v) {
    const float s = v + 0.5f / 255.0f;
    const float p = s * 255.0f;
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(Truncate(p)));
}

std::uint16_t KeyLevel16(float v) {
    const float s = v + 1.0f / 65536.0f;
    const float p = s * 32768.0f;
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(Truncate(p)));
}

bool FloatChannelKeys(float c, float v) {
    const float d = c - v;
    return !(std::fabs(d) > kFloatKeyTolerance);
}

bool Keeps(const Color &k, const PF_Pixel8 &p) {
    return KeyLevel8(k.alpha) == p.alpha && KeyLevel8(k.red) == p.red &&
           KeyLevel8(k.green) == p.green && KeyLevel8(k.blue) == p.blue;
}

bool Keeps(const Color &k, const PF_Pixel16 &p) {
    return KeyLevel16(k.alpha) == p.alpha && KeyLevel16(k.red) == p.red &&
           KeyLevel16(k.green) == p.green && KeyLevel16(k.blue) == p.blue;
}

bool Keeps(const Color &k, const PF_PixelFloat &p) {
    return FloatChannelKeys(p.alpha, k.alpha) && FloatChannelKeys(p.red, k.red) &&
           FloatChannelKeys(p.green, k.green) && FloatChannelKeys(p.blue, k.blue);
}

bool EqualsKey(const Color &k, const PF_PixelFloat &p) {
    // A NaN key channel asks for every value there.
    auto same = [](float c, float v) { return std::isnan(v) || c == v; };
    return same(p.alpha, k.alpha) && same(p.red, k.red) && same(p.green, k.green) &&
           same(p.blue, k.blue);
}

bool HasNan(const PF_PixelFloat &p) {
    return std::isnan(p.alpha) || std::isnan(p.red) || std::isnan(p.green) || std::isnan(p.blue);
}

double FloatDistance(const Color &k, const PF_PixelFloat &p) {
    double d = 0;
    const std::array<std::pair<float, float>, 4> ch{
        {{p.alpha, k.alpha}, {p.red, k.red}, {p.green, k.green}, {p.blue, k.blue}}};
    for (const auto &[c, v] : ch) {
        const double diff = std::fabs(static_cast<double>(c) - static_cast<double>(v));
        if (diff > d) d = diff;  // false for NaN
    }
    return d;
}

// ---- ColorTable ------------------------------------------------------------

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
    if (world.depth() != DepthOf<P>()) return;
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

std::uint64_t CountNonZeroAlpha(const pfhost::World &world) {
    return WithPixel(world.depth(), [&](auto tag) {
        using P = decltype(tag);
        std::uint64_t n = 0;
        for (A_long y = 0; y < world.height(); ++y) {
            const P *row = world.Row<P>(y);
            for (A_long x = 0; x < world.width(); ++x) n += NonZeroAlpha(row[x]) ? 1 : 0;
        }
        return n;
    });
}

// ---- KeyCounter -------------------------------------------------------------

KeyCounter::KeyCounter(std::vector<Color> keys, pfhost::Depth depth)
    : keys_(std::move(keys)), depth_(depth) {
    for (const Color &k : keys_) {
        switch (depth_) {
            case pfhost::Depth::k8:
                counts_input_ |= KeyLevel8(k.alpha) == 0;
                break;
            case pfhost::Depth::k16:
                counts_input_ |= KeyLevel16(k.alpha) == 0;
                break;
            default:
                counts_input_ |= FloatChannelKeys(0.0f, k.alpha);
                break;
        }
    }
}

template <class P>
std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<P> &table,
                                                  std::vector<FloatKeyDetail> *detail) const {
    std::vector<std::uint64_t> counts(keys_.size(), 0);
    if constexpr (std::is_same_v<P, PF_PixelFloat>) {
        // A float key keeps every colour within the tolerance of it, and
        // every colour with a NaN channel.
        if (detail) detail->assign(keys_.size(), FloatKeyDetail{});
        for (const auto &e : table.Entries())
            for (std::size_t k = 0; k < keys_.size(); ++k) {
                if (!Keeps(keys_[k], e.pixel)) continue;
                counts[k] += e.count;
                if (!detail || EqualsKey(keys_[k], e.pixel)) continue;
                FloatKeyDetail &d = (*detail)[k];
                if (HasNan(e.pixel)) {
                    d.nan += e.count;
                } else {
                    d.inexact += e.count;
                    d.nearest.push_back({e.pixel, e.count, FloatDistance(keys_[k], e.pixel)});
                }
            }
        if (detail)
            for (FloatKeyDetail &d : *detail) {
                std::sort(d.nearest.begin(), d.nearest.end(),
                          [](const NearColor<P> &a, const NearColor<P> &b) {
                              if (a.distance != b.distance) return a.distance < b.distance;
                              if (a.count != b.count) return a.count > b.count;
                              return SortKey(a.pixel) < SortKey(b.pixel);
                          });
                if (d.nearest.size() > FloatKeyDetail::kNearestSwallowed)
                    d.nearest.resize(FloatKeyDetail::kNearestSwallowed);
            }
    } else {
        (void)detail;
        // An integer key keeps exactly one colour.
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const Color &c = keys_[k];
            P p;
            if constexpr (std::is_same_v<P, PF_Pixel8>)
                p = P{KeyLevel8(c.alpha), KeyLevel8(c.red), KeyLevel8(c.green), KeyLevel8(c.blue)};
            else
                p = P{KeyLevel16(c.alpha), KeyLevel16(c.red), KeyLevel16(c.green),
                      KeyLevel16(c.blue)};
            counts[k] = table.Count(p);
        }
    }
    return counts;
}

template std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<PF_Pixel8> &,
                                                           std::vector<FloatKeyDetail> *) const;
template std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<PF_Pixel16> &,
                                                           std::vector<FloatKeyDetail> *) const;
template std::vector<std::uint64_t> KeyCounter::CountTable(const ColorTable<PF_PixelFloat> &,
                                                           std::vector<FloatKeyDetail> *) const;

std::vector<std::uint64_t> KeyCounter::Count(const pfhost::World &world,
                                             std::uint64_t *nonzero_alpha,
                                             std::vector<FloatKeyDetail> *detail) const {
    if (world.depth() != depth_) return std::vector<std::uint64_t>(keys_.size(), 0);
    return WithPixel(depth_, [&](auto tag) {
        using P = decltype(tag);
        ColorTable<P> table;
        table.AddWorld(world, !counts_input_);
        if (nonzero_alpha)
            *nonzero_alpha = counts_input_ ? CountNonZeroAlpha(world) : table.total();
        return CountTable(table, detail);
    });
}

// ---- nearest present colours ------------------------------------------------

double NearWindow(pfhost::Depth depth) {
    switch (depth) {
        case pfhost::Depth::k8:
            return 4;
        case pfhost::Depth::k16:
            return 512;
        default:
            return 40.0 * kFloatKeyTolerance;
    }
}

template <class P>
std::vector<NearColor<P>> NearestPresent(const ColorTable<P> &table, const Color &key,
                                         std::size_t limit) {
    const double window = NearWindow(DepthOf<P>());
    std::array<double, 4> k{};  // alpha, red, green, blue on the pixel's scale
    const std::array<float, 4> v{key.alpha, key.red, key.green, key.blue};
    for (std::size_t i = 0; i < 4; ++i) {
        if constexpr (std::is_same_v<P, PF_Pixel8>)
            k[i] = KeyLevel8(v[i]);
        else if constexpr (std::is_same_v<P, PF_Pixel16>)
            k[i] = KeyLevel16(v[i]);
        else
            k[i] = v[i];
    }
    std::vector<NearColor<P>> near;
    for (const auto &e : table.Entries()) {
        const std::array<double, 4> c{
            static_cast<double>(e.pixel.alpha), static_cast<double>(e.pixel.red),
            static_cast<double>(e.pixel.green), static_cast<double>(e.pixel.blue)};
        double d = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const double diff = std::fabs(c[i] - k[i]);
            if (diff > d) d = diff;  // a NaN difference adds nothing: NaN keys every value
        }
        if (d <= window) near.push_back({e.pixel, e.count, d});
    }
    std::sort(near.begin(), near.end(), [](const NearColor<P> &a, const NearColor<P> &b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.count != b.count) return a.count > b.count;
        return SortKey(a.pixel) < SortKey(b.pixel);
    });
    if (near.size() > limit) near.resize(limit);
    return near;
}

template std::vector<NearColor<PF_Pixel8>> NearestPresent(const ColorTable<PF_Pixel8> &,
                                                          const Color &, std::size_t);
template std::vector<NearColor<PF_Pixel16>> NearestPresent(const ColorTable<PF_Pixel16> &,
                                                           const Color &, std::size_t);
template std::vector<NearColor<PF_PixelFloat>> NearestPresent(const ColorTable<PF_PixelFloat> &,
                                                              const Color &, std::size_t);

}  // namespace cli
