#include "KeepRule.h"

#include <cstring>
#include <type_traits>

bool IsKeyColor(const PF_Pixel &pixel, const PF_PixelFloat &key) {
    return pixel.red == KeyChannel8(key.red) && pixel.green == KeyChannel8(key.green) &&
           pixel.blue == KeyChannel8(key.blue) && pixel.alpha == KeyChannel8(key.alpha);
}

bool IsKeyColor(const PF_Pixel16 &pixel, const PF_PixelFloat &key) {
    return pixel.red == KeyChannel16(key.red) && pixel.green == KeyChannel16(key.green) &&
           pixel.blue == KeyChannel16(key.blue) && pixel.alpha == KeyChannel16(key.alpha);
}

bool IsKeyColor(const PF_PixelFloat &pixel, const PF_PixelFloat &key) {
    return FloatChannelMatches(pixel.red, key.red) && FloatChannelMatches(pixel.green, key.green) &&
           FloatChannelMatches(pixel.blue, key.blue) && FloatChannelMatches(pixel.alpha, key.alpha);
}

namespace {

template <typename T, typename Packed>
Packed Pack(const T &px) {
    static_assert(sizeof(T) == sizeof(Packed) && std::is_trivially_copyable_v<T>);
    Packed v;
    std::memcpy(&v, &px, sizeof v);
    return v;
}

// Odd multipliers for the multiplicative hash; the first that spreads the keys
// well is kept.
constexpr std::uint64_t S_multipliers[] = {
    0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
    0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull,
};

// A probe run this short is as good as it gets for up to 100 keys in 256 homes.
constexpr int GOOD_ENOUGH_PROBE = 2;

}  // namespace

template <typename T, typename Packed>
void PackedKeySet<T, Packed>::Build(const Packed *keys, int count) {
    Packed unique[MAX_COLOR_NUM];
    int n = 0;
    for (int i = 0; i < count && i < MAX_COLOR_NUM; ++i) {
        bool seen = false;
        for (int j = 0; j < n && !seen; ++j) {
            seen = unique[j] == keys[i];
        }
        if (!seen) {
            unique[n++] = keys[i];
        }
    }
    distinct = n;
    maxProbe = 0;
    multiplier = S_multipliers[0];
    if (n == 0) {
        return;
    }

    int bestProbe = MAX_COLOR_NUM;
    std::uint64_t bestMul = S_multipliers[0];
    for (const std::uint64_t mul : S_multipliers) {
        bool used[SLOTS] = {};
        int probe = 0;
        for (int i = 0; i < n; ++i) {
            int slot = Home(unique[i], mul);
            while (used[slot]) {
                ++slot;
            }
            used[slot] = true;
            probe = slot - Home(unique[i], mul) > probe ? slot - Home(unique[i], mul) : probe;
        }
        if (probe < bestProbe) {
            bestProbe = probe;
            bestMul = mul;
        }
        if (bestProbe <= GOOD_ENOUGH_PROBE) {
            break;
        }
    }

    multiplier = bestMul;
    maxProbe = bestProbe;
    bool used[SLOTS] = {};
    for (Packed &slot : table) {
        slot = unique[0];
    }
    for (int i = 0; i < n; ++i) {
        int slot = Home(unique[i], multiplier);
        while (used[slot]) {
            ++slot;
        }
        used[slot] = true;
        table[slot] = unique[i];
    }
}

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

bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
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
#else
bool FloatKeySet::Contains(const PF_PixelFloat &px) const {
    for (int k = 0; k < padded; ++k) {
        if (FloatChannelMatches(px.alpha, alpha[k]) && FloatChannelMatches(px.red, red[k]) &&
            FloatChannelMatches(px.green, green[k]) && FloatChannelMatches(px.blue, blue[k])) {
            return true;
        }
    }
    return false;
}
#endif

template <typename T>
void Context<T>::Prepare() {
    const int n = EnabledSlots(colorNum);
    if constexpr (std::is_same_v<T, PF_PixelFloat>) {
        keys.Build(colors, n);
    } else {
        using Packed =
            std::conditional_t<std::is_same_v<T, PF_Pixel>, std::uint32_t, std::uint64_t>;
        Packed packed[MAX_COLOR_NUM];
        for (int i = 0; i < n; ++i) {
            const PF_PixelFloat &c = colors[i];
            T key;
            if constexpr (std::is_same_v<T, PF_Pixel>) {
                key = T{KeyChannel8(c.alpha), KeyChannel8(c.red), KeyChannel8(c.green),
                        KeyChannel8(c.blue)};
            } else {
                key = T{KeyChannel16(c.alpha), KeyChannel16(c.red), KeyChannel16(c.green),
                        KeyChannel16(c.blue)};
            }
            packed[i] = Pack<T, Packed>(key);
        }
        keys.Build(packed, n);
    }
    prepared = true;
}

template <typename T>
bool Context<T>::Matches(const T &px) const {
    if (prepared) {
        if constexpr (std::is_same_v<T, PF_PixelFloat>) {
            return keys.Contains(px);
        } else {
            using Packed =
                std::conditional_t<std::is_same_v<T, PF_Pixel>, std::uint32_t, std::uint64_t>;
            return keys.Contains(Pack<T, Packed>(px));
        }
    }
    bool matched = false;
    const int n = EnabledSlots(colorNum);
    for (int i = 0; i < n; ++i) {
        if (IsKeyColor(px, colors[i])) {
            matched = true;
        }
    }
    return matched;
}

template <typename T>
PF_Err pixelFunction(void *refcon, A_long /*x*/, A_long /*y*/, T *in, T *out) {
    const Context<T> &ctx = *static_cast<const Context<T> *>(refcon);
    // Read the source once: the host may hand the same pixel as source and
    // destination.
    const T src = *in;
    T dst = src;
    if (!ctx.Matches(src)) {
        dst.alpha = 0;
    }
    *out = dst;
    return PF_Err_NONE;
}

template struct PackedKeySet<PF_Pixel, std::uint32_t>;
template struct PackedKeySet<PF_Pixel16, std::uint64_t>;
template struct Context<PF_Pixel>;
template struct Context<PF_Pixel16>;
template struct Context<PF_PixelFloat>;
template PF_Err pixelFunction<PF_Pixel>(void *, A_long, A_long, PF_Pixel *, PF_Pixel *);
template PF_Err pixelFunction<PF_Pixel16>(void *, A_long, A_long, PF_Pixel16 *, PF_Pixel16 *);
template PF_Err pixelFunction<PF_PixelFloat>(void *, A_long, A_long, PF_PixelFloat *,
                                             PF_PixelFloat *);
