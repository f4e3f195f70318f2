#include "FloatKeySet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KeyChannels.h"

void FloatKeySet::Build(const PF_PixelFloat *keys, int count) {
    // Bit-identical keys test identically, so duplicates are dropped.
    int n = 0;
    for (int i = 0; i < count && i < MAX_COLOR_NUM; ++i) {
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) {
            seen = std::memcmp(&keys[j], &keys[i], sizeof(PF_PixelFloat)) == 0;
        }
        if (!seen) {
            alpha[n] = keys[i].alpha;
            red[n] = keys[i].red;
            green[n] = keys[i].green;
            blue[n] = keys[i].blue;
            ++n;
        }
    }
    padded = (n + BLOCK - 1) / BLOCK * BLOCK;
    // A copy of a real key never changes the outcome, unlike any made-up value
    // (a NaN pixel channel matches every key value, even infinity).
    for (int i = n; i < padded; ++i) {
        alpha[i] = alpha[0];
        red[i] = red[0];
        green[i] = green[0];
        blue[i] = blue[0];
    }
    PF_PixelFloat unique[MAX_COLOR_NUM];
    for (int i = 0; i < n; ++i) {
        unique[i] = PF_PixelFloat{alpha[i], red[i], green[i], blue[i]};
    }
    BuildIndex(unique, n);
}

namespace {

float ChannelOf(const PF_PixelFloat &p, int channel) {
    switch (channel) {
        case 0:
            return p.alpha;
        case 1:
            return p.red;
        case 2:
            return p.green;
        default:
            return p.blue;
    }
}

// Buckets whose pixels key channel v can match. A difference c - v whose exact
// value exceeds 2 x tolerance rounds to at least 2 x tolerance (exactly
// representable), so only pixels within that distance can match; the margin
// is wider still. Infinite keys match no pixel channel in 0..1: no bucket.
bool BucketSpan(float v, int *lo, int *hi) {
    constexpr double MARGIN = 3e-4;
    const double d = static_cast<double>(v);
    if (!std::isfinite(d)) {
        return false;
    }
    const double first = std::floor((d - MARGIN) * FloatKeySet::BUCKETS);
    const double last = std::floor((d + MARGIN) * FloatKeySet::BUCKETS);
    if (last < 0.0 || first > FloatKeySet::BUCKETS - 1) {
        return false;
    }
    *lo = first < 0.0 ? 0 : static_cast<int>(first);
    *hi = last > FloatKeySet::BUCKETS - 1 ? FloatKeySet::BUCKETS - 1 : static_cast<int>(last);
    return true;
}

}  // namespace

void FloatKeySet::BuildIndex(const PF_PixelFloat *keys, int n) {
    indexed = false;
    // The channel whose fullest bucket holds the fewest keys.
    int bestWorst = MAX_COLOR_NUM + 1;
    // Alpha last: it is often the same in every key.
    for (const int c : {1, 2, 3, 0}) {
        int fill[BUCKETS] = {};
        int worst = 0;
        for (int i = 0; i < n; ++i) {
            const float v = ChannelOf(keys[i], c);
            int lo = 0;
            int hi = -1;
            if (std::isnan(v)) {
                ++worst;  // tested for every pixel
            } else if (BucketSpan(v, &lo, &hi)) {
                for (int b = lo; b <= hi; ++b) {
                    worst = std::max(worst, ++fill[b]);
                }
            }
        }
        if (worst < bestWorst) {
            bestWorst = worst;
            channel = c;
        }
    }
    int fill[BUCKETS] = {};
    int total = 0;
    nanCount = 0;
    for (int i = 0; i < n; ++i) {
        const float v = ChannelOf(keys[i], channel);
        int lo = 0;
        int hi = -1;
        if (std::isnan(v)) {
            nanKeys[nanCount++] = keys[i];
        } else if (BucketSpan(v, &lo, &hi)) {
            for (int b = lo; b <= hi; ++b) {
                ++fill[b];
                ++total;
            }
        }
    }
    if (total > MAX_LISTED) {
        return;  // cannot happen with the margin above; the plain test stays correct
    }
    begin[0] = 0;
    for (int b = 0; b < BUCKETS; ++b) {
        begin[b + 1] = static_cast<std::uint16_t>(begin[b] + fill[b]);
    }
    int next[BUCKETS];
    for (int b = 0; b < BUCKETS; ++b) {
        next[b] = begin[b];
    }
    for (int i = 0; i < n; ++i) {
        int lo = 0;
        int hi = -1;
        if (BucketSpan(ChannelOf(keys[i], channel), &lo, &hi)) {
            for (int b = lo; b <= hi; ++b) {
                listed[next[b]++] = keys[i];
            }
        }
    }
    indexed = true;
}

#if defined(__GNUC__)
namespace {

// Four lanes, the width of the baseline x86-64 vector unit (and of NEON).
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

F4 Load4(const float *p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// All-ones lanes where |c - v| is not greater than the tolerance. The ordered
// comparison is false for NaN, so a NaN difference matches, as in the scalar
// rule.
I4 ChannelMatch4(F4 c, const float *v) {
    const F4 tolerance = {FLOAT_TOLERANCE, FLOAT_TOLERANCE, FLOAT_TOLERANCE, FLOAT_TOLERANCE};
    const I4 abs_mask = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const F4 d = c - Load4(v);
    const F4 magnitude = reinterpret_cast<F4>(reinterpret_cast<I4>(d) & abs_mask);
    return ~(magnitude > tolerance);
}

}  // namespace

bool FloatKeySet::ContainsAll(const PF_PixelFloat &px) const {
    static_assert(BLOCK % 4 == 0);
    const F4 a = {px.alpha, px.alpha, px.alpha, px.alpha};
    const F4 r = {px.red, px.red, px.red, px.red};
    const F4 g = {px.green, px.green, px.green, px.green};
    const F4 b = {px.blue, px.blue, px.blue, px.blue};
    for (int base = 0; base < padded; base += BLOCK) {
        I4 any = {0, 0, 0, 0};
        for (int k = base; k < base + BLOCK; k += 4) {
            any |= ChannelMatch4(a, alpha + k) & ChannelMatch4(r, red + k) &
                   ChannelMatch4(g, green + k) & ChannelMatch4(b, blue + k);
        }
        if ((any[0] | any[1] | any[2] | any[3]) != 0) {
            return true;
        }
    }
    return false;
}

namespace {

// Whether all four channels of pixel p are within the tolerance of key k.
bool Matches4(F4 p, const PF_PixelFloat &k) {
    const F4 tolerance = {FLOAT_TOLERANCE, FLOAT_TOLERANCE, FLOAT_TOLERANCE, FLOAT_TOLERANCE};
    const I4 abs_mask = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const F4 d = p - Load4(&k.alpha);
    const I4 over = reinterpret_cast<F4>(reinterpret_cast<I4>(d) & abs_mask) > tolerance;
    return (over[0] | over[1] | over[2] | over[3]) == 0;
}

}  // namespace

bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
    static_assert(sizeof(PF_PixelFloat) == sizeof(F4));
    const F4 p = Load4(&px.alpha);
    const float c = p[channel];
    if (!indexed || !(c >= 0.0f && c <= 1.0f)) {
        return ContainsAll(px);
    }
    // c * BUCKETS is exact: a power of two.
    const int b = std::min(static_cast<int>(c * static_cast<float>(BUCKETS)), BUCKETS - 1);
    bool matched = false;
    for (int i = begin[b]; i < begin[b + 1]; ++i) {
        matched |= Matches4(p, listed[i]);
    }
    for (int i = 0; i < nanCount; ++i) {
        matched |= Matches4(p, nanKeys[i]);
    }
    return matched;
}
#else
bool FloatKeySet::ContainsAll(const PF_PixelFloat &px) const {
    for (int k = 0; k < padded; ++k) {
        if (FloatChannelMatches(px.alpha, alpha[k]) && FloatChannelMatches(px.red, red[k]) &&
            FloatChannelMatches(px.green, green[k]) && FloatChannelMatches(px.blue, blue[k])) {
            return true;
        }
    }
    return false;
}

bool FloatKeySet::Contains(const PF_PixelFloat &px) const { return ContainsAll(px); }
#endif
