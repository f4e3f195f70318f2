// The keep rule against its literal step-by-step form at 8, 16 and 32 bits:
// for any enabled count, any key colours (NaN, infinities, values far outside
// 0..1 and repeated keys included) and any pixels, the pixel function gives
// the same bytes as the literal rule, prepared or not, in place or not.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "KeepRule.h"
#include "LiteralRule.h"

namespace {

float FloatFromBits(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// A key channel: raw bits, a level of the 8- or 16-bit scale nudged by a few
// ulps, or a special value.
float KeyChannel(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return FloatFromBits(in.ConsumeIntegral<std::uint32_t>());
        case 1:
        case 2: {
            const float scale = in.ConsumeBool() ? 255.0f : 32768.0f;
            float v = static_cast<float>(in.ConsumeIntegralInRange<int>(-2, 70000)) / scale;
            for (int n = in.ConsumeIntegralInRange<int>(-3, 3); n != 0; n += n > 0 ? -1 : 1) {
                v = std::nextafter(v, n > 0 ? 1e30f : -1e30f);
            }
            return v;
        }
        default: {
            static const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                             -std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity(),
                                             -0.0f,
                                             0.0f,
                                             1.0f,
                                             std::numeric_limits<float>::denorm_min(),
                                             2147483648.0f / 255.0f,
                                             -2147483648.0f / 32768.0f,
                                             std::numeric_limits<float>::max(),
                                             1e-4f};
            return specials[in.ConsumeIntegralInRange<std::size_t>(0, std::size(specials) - 1)];
        }
    }
}

// The pixel a key stands for at depth T, by the literal conversion.
template <typename T>
T KeyPixel(const PF_PixelFloat &k) {
    T p{};
    if constexpr (std::is_same_v<T, PF_Pixel>) {
        auto c = [](float v) { return static_cast<A_u_char>(literal::Convert8(v)); };
        p = T{c(k.alpha), c(k.red), c(k.green), c(k.blue)};
    } else if constexpr (std::is_same_v<T, PF_Pixel16>) {
        auto c = [](float v) { return static_cast<A_u_short>(literal::Convert16(v)); };
        p = T{c(k.alpha), c(k.red), c(k.green), c(k.blue)};
    } else {
        p = k;
    }
    return p;
}

template <typename T>
T Pixel(FuzzedDataProvider &in, const PF_PixelFloat *colors) {
    T p{};
    const int mode = in.ConsumeIntegralInRange<int>(0, 2);
    if (mode == 0) {
        const auto bytes = in.ConsumeBytes<std::uint8_t>(sizeof p);
        if (!bytes.empty()) std::memcpy(&p, bytes.data(), bytes.size());
        return p;
    }
    p = KeyPixel<T>(colors[in.ConsumeIntegralInRange<int>(0, MAX_COLOR_NUM - 1)]);
    if (mode == 2) {
        // One channel off by a little: a near miss, or a match within the
        // float tolerance.
        const int which = in.ConsumeIntegralInRange<int>(0, 3);
        auto &channel = which == 0 ? p.alpha : which == 1 ? p.red : which == 2 ? p.green : p.blue;
        if constexpr (std::is_same_v<T, PF_PixelFloat>) {
            channel += static_cast<float>(in.ConsumeIntegralInRange<int>(-3, 3)) * 5e-5f;
        } else {
            channel = static_cast<std::remove_reference_t<decltype(channel)>>(
                channel + in.ConsumeIntegralInRange<int>(-1, 1));
        }
    }
    return p;
}

[[noreturn]] void Mismatch(int depth, A_long colorNum, const char *how) {
    std::fprintf(stderr, "fuzz_keep_rule: %d-bit, colorNum %d: %s differs from the literal rule\n",
                 depth, static_cast<int>(colorNum), how);
    std::abort();
}

template <typename T>
void Check(FuzzedDataProvider &in, int depth) {
    // Contexts are large; one of each for the run.
    static const auto prepared = std::make_unique<Context<T>>();
    static const auto literal_slots = std::make_unique<Context<T>>();
    Context<T> &ctx = *prepared;
    Context<T> &slow = *literal_slots;

    A_long colorNum = in.ConsumeIntegral<std::int32_t>();
    if (in.ConsumeBool()) colorNum = colorNum % 103 - 1;  // mostly -1..101
    // A few distinct keys, the rest of the slots repeat them: repeated keys are
    // a case of their own for the key tables.
    const int distinct = in.ConsumeIntegralInRange<int>(1, MAX_COLOR_NUM);
    PF_PixelFloat colors[MAX_COLOR_NUM];
    for (int i = 0; i < MAX_COLOR_NUM; ++i) {
        if (i < distinct) {
            colors[i] =
                PF_PixelFloat{KeyChannel(in), KeyChannel(in), KeyChannel(in), KeyChannel(in)};
        } else {
            colors[i] = colors[in.ConsumeIntegralInRange<int>(0, distinct - 1)];
        }
    }
    for (Context<T> *c : {&ctx, &slow}) {
        c->prepared = false;
        c->colorNum = colorNum;
        std::memcpy(c->colors, colors, sizeof colors);
    }
    ctx.Prepare();

    const int pixels = in.ConsumeIntegralInRange<int>(1, 64);
    for (int i = 0; i < pixels; ++i) {
        const T src = Pixel<T>(in, colors);
        T want{};
        literal::Apply(colors, colorNum, src, want);

        T out{}, out_slow{}, out_selected{}, in_place = src, copy = src;
        pixelFunction<T>(&ctx, i, 0, &copy, &out);
        pixelFunction<T>(&slow, i, 0, &copy, &out_slow);
        PixelFunctionFor(ctx)(&ctx, i, 0, &copy, &out_selected);
        pixelFunction<T>(&ctx, i, 0, &in_place, &in_place);
        if (std::memcmp(&copy, &src, sizeof src) != 0) Mismatch(depth, colorNum, "the input");
        if (std::memcmp(&out, &want, sizeof want) != 0) Mismatch(depth, colorNum, "prepared");
        if (std::memcmp(&out_selected, &want, sizeof want) != 0) {
            Mismatch(depth, colorNum, "the selected pixel function");
        }
        if (std::memcmp(&out_slow, &want, sizeof want) != 0) {
            Mismatch(depth, colorNum, "slot by slot");
        }
        if (std::memcmp(&in_place, &want, sizeof want) != 0) Mismatch(depth, colorNum, "in place");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            Check<PF_Pixel>(in, 8);
            break;
        case 1:
            Check<PF_Pixel16>(in, 16);
            break;
        default:
            Check<PF_PixelFloat>(in, 32);
            break;
    }
    return 0;
}
