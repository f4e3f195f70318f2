// The command's copy of the keep rule (keys/keep_rule.h) held against the
// built module: the same pixels rendered through the module with the host and
// tested by the copy must keep and clear the same pixels, at every depth, for
// keys at, between and beyond the levels, and for NaN, -0.0, infinite and
// out-of-range floats in the keys and in the pixels.
#include "FloatBits.h"
#include "keys/color_syntax.h"
#include "keys/keep_rule.h"

#include <gtest/gtest.h>
#include <pfhost/host.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace cli {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A NaN with the sign set and a payload, which a rule that tests its bits
// rather than its value would tell apart from kNan.
float OtherNan() { return floatbits::FromBits(0xFFC01234u); }

template <class C>
C Channel(long v) {
    // Integer channels wrap, as the key levels do.
    return static_cast<C>(static_cast<unsigned long>(v));
}

// Pixels on and around each key's levels: the key's own levels, each channel
// stepped by a little, and one channel swept over the range (so that a level
// the copy gets wrong meets the one the module keeps).
template <class P>
std::vector<P> IntegerPixels(const std::vector<Color> &keys) {
    using C = decltype(P{}.red);
    constexpr bool k8 = std::is_same_v<P, PF_Pixel8>;
    auto level = [](float v) -> long { return k8 ? KeyLevel8(v) : KeyLevel16(v); };
    const long top = k8 ? 255 : 65535;
    const long step = k8 ? 1 : 97;  // the sweep's step
    std::vector<P> pixels;
    for (const Color &key : keys) {
        const long levels[4] = {level(key.alpha), level(key.red), level(key.green),
                                level(key.blue)};
        auto make = [&](int channel, long value) {
            long c[4] = {levels[0], levels[1], levels[2], levels[3]};
            if (channel >= 0) c[channel] = value;
            pixels.push_back(
                P{Channel<C>(c[0]), Channel<C>(c[1]), Channel<C>(c[2]), Channel<C>(c[3])});
        };
        make(-1, 0);
        for (int channel = 0; channel < 4; ++channel)
            for (long d : {-2L, -1L, 1L, 2L}) make(channel, levels[channel] + d);
        const int swept = static_cast<int>(pixels.size() % 4);
        for (long v = 0; v <= top; v += step) make(swept, v);
        make(swept, k8 ? 255 : 32768);
        make(swept, 32769);  // above the host's 16-bit white
    }
    return pixels;
}

// Floats on and around each key: the key itself, each channel moved by
// amounts on both sides of the tolerance, and each channel set to NaN, -0.0,
// +0.0, the infinities and values outside 0..1.
std::vector<PF_PixelFloat> FloatPixels(const std::vector<Color> &keys) {
    const float moves[] = {0.0f,
                           1e-4f,
                           -1e-4f,
                           9.9e-5f,
                           1.0001e-4f,
                           -1.0001e-4f,
                           1.01e-4f,
                           2e-4f,
                           0.5f,
                           -0.5f,
                           std::nextafter(1e-4f, 1.0f),
                           3e-5f,
                           -3e-5f,
                           1e-45f};
    const float values[] = {kNan, OtherNan(), -0.0f, 0.0f, kInf, -kInf,
                            4.0f, -0.01f,     1e20f, 1.0f, 0.5f};
    std::vector<PF_PixelFloat> pixels;
    for (const Color &key : keys) {
        const PF_PixelFloat own{key.alpha, key.red, key.green, key.blue};
        pixels.push_back(own);
        for (int channel = 0; channel < 4; ++channel) {
            for (float m : moves) {
                PF_PixelFloat p = own;
                float *c[] = {&p.alpha, &p.red, &p.green, &p.blue};
                *c[channel] += m;
                pixels.push_back(p);
            }
            for (float v : values) {
                PF_PixelFloat p = own;
                float *c[] = {&p.alpha, &p.red, &p.green, &p.blue};
                *c[channel] = v;
                pixels.push_back(p);
            }
        }
    }
    return pixels;
}

template <class P>
pfhost::World WorldOf(const std::vector<P> &pixels) {
    constexpr A_long kWidth = 61;  // rows end mid-block
    const auto height = static_cast<A_long>((pixels.size() + kWidth - 1) / kWidth);
    pfhost::World world(pfhost::DepthOf<P>(), kWidth, height);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kWidth * height); ++i)
        world.Row<P>(static_cast<A_long>(i / kWidth))[i % kWidth] =
            pixels[i < pixels.size() ? i : 0];
    return world;
}

bool AlphaIsZero(const PF_Pixel8 &p) { return p.alpha == 0; }
bool AlphaIsZero(const PF_Pixel16 &p) { return p.alpha == 0; }
bool AlphaIsZero(const PF_PixelFloat &p) { return p.alpha == 0.0f; }  // -0.0 too

template <class P>
bool SameColour(const P &a, const P &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
bool SameColour(const PF_PixelFloat &a, const PF_PixelFloat &b) {
    using floatbits::Bits;
    return Bits(a.red) == Bits(b.red) && Bits(a.green) == Bits(b.green) &&
           Bits(a.blue) == Bits(b.blue);
}

template <class P>
std::string Describe(const P &p) {
    return "argb " + std::to_string(p.alpha) + " " + std::to_string(p.red) + " " +
           std::to_string(p.green) + " " + std::to_string(p.blue);
}

class KeepRuleAgainstTheModule : public ::testing::Test {
public:
    void SetUp() override {
        std::string error;
        auto info = pfhost::ReadModuleInfo(SOLVANE_MODULE_PATH, &error);
        ASSERT_TRUE(info) << error;
        host_ = std::make_unique<pfhost::Host>(pfhost::HostOptions{.threads = 2});
        ASSERT_TRUE(host_->Load(*info).ok());
        ASSERT_TRUE(host_->GlobalSetup().ok());
        ASSERT_TRUE(host_->ParamsSetup().ok());
    }

    void SetKeys(const std::vector<Color> &keys) {
        host_->project().SetSlider(1, static_cast<double>(keys.size()));
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const Color &c = keys[k];
            host_->project().SetColor(static_cast<PF_ParamIndex>(2 + k),
                                      PF_PixelFloat{c.alpha, c.red, c.green, c.blue});
        }
    }

    // Every pixel of the render against the copy: one the copy keeps leaves
    // as it came, any other leaves with alpha 0 and its colour untouched.
    // Both kinds must occur among pixels whose alpha is not 0, where the
    // output tells them apart.
    template <class P>
    void Check(const std::vector<Color> &keys, const std::vector<P> &pixels, bool legacy) {
        ASSERT_LE(keys.size(), 100u);
        SetKeys(keys);
        const pfhost::World input = WorldOf(pixels);
        const pfhost::RenderResult r =
            legacy ? host_->LegacyRender(input) : host_->SmartRender(input);
        ASSERT_TRUE(r.ok()) << r.message;
        std::size_t kept = 0, cleared = 0;
        for (A_long y = 0; y < input.height(); ++y)
            for (A_long x = 0; x < input.width(); ++x) {
                const P &in = input.At<P>(x, y);
                const P &out = r.output.At<P>(x, y);
                bool keeps = false;
                for (const Color &key : keys) keeps = keeps || Keeps(key, in);
                SCOPED_TRACE(Describe(in) +
                             (keeps ? ": the copy keeps it" : ": the copy clears it"));
                if (keeps) {
                    ASSERT_EQ(std::memcmp(&in, &out, sizeof in), 0) << "the module changed it";
                } else {
                    ASSERT_TRUE(AlphaIsZero(out)) << "the module kept it";
                    ASSERT_TRUE(SameColour(in, out)) << "the module changed its colour";
                }
                if (!AlphaIsZero(in)) ++(keeps ? kept : cleared);
            }
        EXPECT_GT(kept, 0u);
        EXPECT_GT(cleared, 0u);
    }

    std::unique_ptr<pfhost::Host> host_;
};

// Keys at every kind of edge; each list is rendered at once, and each key
// alone (one key takes the module's single-slot path, several its table).
struct KeyCase {
    const char *name;
    std::vector<Color> keys;
};

const std::vector<KeyCase> &IntegerCases() {
    static const std::vector<KeyCase> cases = {
        {"levels", {{1.0f, 230 / 255.0f, 25 / 255.0f, 75 / 255.0f}, {0.5f, 0.25f, 0.75f, 0.0f}}},
        {"between levels",
         {{0.998f, 0.999f, 0.50392157f, 127.5f / 255.0f}, {1.0f, 1e-6f, 0.0019607f, 0.0019608f}}},
        {"beyond 0..1, wrapping", {{1.0f, 1.5f, 2.0f, -0.01f}, {1.0f, 4.0f, -1.0f, 1.0001f}}},
        {"NaN, infinite, huge and -0.0 channels",
         {{1.0f, kNan, 0.5f, 0.5f}, {1.0f, kInf, -kInf, 1e20f}, {1.0f, -0.0f, 0.0f, -1e-30f}}},
    };
    return cases;
}

const std::vector<KeyCase> &FloatCases() {
    static const std::vector<KeyCase> cases = {
        {"plain", {{1.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.90196079f, 0.098039217f, 0.29411766f}}},
        {"closer than twice the tolerance",
         {{1.0f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.50015f, 0.5f}}},
        {"beyond 0..1", {{0.25f, 4.0f, 2.5f, -0.01f}, {1.0f, 1e20f, -1e20f, 1.0001f}}},
        {"-0.0 and +0.0", {{1.0f, -0.0f, 0.0f, -0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}}},
        {"NaN channels", {{1.0f, kNan, 0.5f, 0.25f}, {kNan, 0.1f, 0.2f, 0.3f}}},
        {"infinite channels", {{1.0f, kInf, -kInf, 0.5f}}},
        {"denormal", {{1.0f, 1e-40f, -1e-40f, 1e-45f}}},
    };
    return cases;
}

template <class P>
void CheckCases(KeepRuleAgainstTheModule &test, const std::vector<KeyCase> &cases, bool legacy) {
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<P> pixels;
        if constexpr (std::is_same_v<P, PF_PixelFloat>)
            pixels = FloatPixels(c.keys);
        else
            pixels = IntegerPixels<P>(c.keys);
        test.Check(c.keys, pixels, legacy);
        for (const Color &key : c.keys) {
            SCOPED_TRACE(FormatColor(key));
            test.Check(std::vector<Color>{key}, pixels, legacy);
        }
    }
}

TEST_F(KeepRuleAgainstTheModule, EightBit) {
    for (bool legacy : {false, true}) CheckCases<PF_Pixel8>(*this, IntegerCases(), legacy);
}

TEST_F(KeepRuleAgainstTheModule, SixteenBit) {
    for (bool legacy : {false, true}) CheckCases<PF_Pixel16>(*this, IntegerCases(), legacy);
}

TEST_F(KeepRuleAgainstTheModule, Float) { CheckCases<PF_PixelFloat>(*this, FloatCases(), false); }

// A hundred keys at once, some sharing levels: the module's table probes past
// a key's home slot.
TEST_F(KeepRuleAgainstTheModule, AHundredKeysAtEveryDepth) {
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
    std::vector<Color> keys;
    for (int k = 0; k < 100; ++k) {
        Color c{1.0f, unit(rng), unit(rng), unit(rng)};
        if (k % 10 == 9) c.red = keys.back().red;  // a neighbour's level on one channel
        keys.push_back(c);
    }
    {
        SCOPED_TRACE("8 bits");
        Check(keys, IntegerPixels<PF_Pixel8>({keys[0], keys[50], keys[99]}), false);
    }
    {
        SCOPED_TRACE("16 bits");
        Check(keys, IntegerPixels<PF_Pixel16>({keys[0], keys[50], keys[99]}), false);
    }
    {
        SCOPED_TRACE("float");
        Check(keys, FloatPixels({keys[0], keys[9], keys[50], keys[99]}), false);
    }
}

}  // namespace
}  // namespace cli
