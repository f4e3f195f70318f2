// The frei0r filter through dlopen, as a host loads it: the plug-in and
// parameter information, string parameters copied, booleans at 0.5, frames
// keyed in place or not, unusable keys passing frames through, and
// instances used from threads of their own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "LiteralRule.h"

namespace {

// Holds the entry points looked up by name, with nothing linked at build time. They are usable
// from Load() until the library is closed. The null defaults let the teardown see how far loading
// got.
struct Plugin {
    void *handle = nullptr;
    int (*init)() = nullptr;
    void (*deinit)() = nullptr;
    void (*plugin_info)(f0r_plugin_info_t *) = nullptr;
    void (*param_info)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;

    // The cast takes its type from the member it fills, so the compiler cannot check a signature
    // against the library: the declarations above must match frei0r.h.
    template <typename F>
    void Bind(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        ASSERT_NE(f, nullptr) << name;
    }

    void Load() {
        // RTLD_NOW resolves all symbols here, so a missing dependency fails the load and not some
        // later call. RTLD_LOCAL keeps the plug-in's symbols out of the lookup for other
        // libraries.
        handle = dlopen(SOLVANE_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        Bind(init, "f0r_init");
        Bind(deinit, "f0r_deinit");
        Bind(plugin_info, "f0r_get_plugin_info");
        Bind(param_info, "f0r_get_param_info");
        Bind(construct, "f0r_construct");
        Bind(destruct, "f0r_destruct");
        Bind(set, "f0r_set_param_value");
        Bind(get, "f0r_get_param_value");
        Bind(update, "f0r_update");
        ASSERT_EQ(init(), 1);
    }
};

class Frei0r : public ::testing::Test {
protected:
    // A fatal assertion inside Load() only returns from the helper. The wrapper makes SetUp fail
    // as well, so googletest skips the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(p.Load()); }
    void TearDown() override {
        // Runs even when SetUp failed, hence the null checks. The order matters: deinit is code
        // inside the library and cannot be called once that is unloaded.
        if (p.deinit != nullptr) p.deinit();
        if (p.handle != nullptr) dlclose(p.handle);
    }

    // A string parameter is passed as the address of a char pointer, not as the pointer itself.
    // The cast only satisfies the type: some callers pass literals, so the filter must not write
    // to the text.
    void SetKeys(f0r_instance_t inst, const char *text) {
        f0r_param_string s = const_cast<char *>(text);
        p.set(inst, &s, 0);
    }
    // frei0r passes booleans as doubles through a pointer. Index 1 is the matte and 2 the
    // inversion.
    void SetBool(f0r_instance_t inst, int index, double v) { p.set(inst, &v, index); }

    Plugin p;
};

constexpr unsigned kWidth = 7, kHeight = 3;

// Red at full and half alpha, near misses, and other colours.
std::vector<uint32_t> Frame() {
    // Only 14 of the 21 pixels are listed; the other seven are zero-initialised, that is,
    // transparent black.
    const std::uint8_t px[kWidth * kHeight][4] = {
        {255, 0, 0, 255},     {255, 0, 0, 128}, {254, 0, 0, 255}, {255, 0, 0, 254},
        {0, 0, 0, 255},       {0, 0, 0, 0},     {1, 2, 3, 4},     {255, 0, 0, 255},
        {12, 34, 56, 78},     {255, 1, 0, 255}, {0, 0, 0, 255},   {0, 0, 1, 255},
        {255, 255, 255, 255}, {255, 0, 0, 0}};
    std::vector<uint32_t> f(kWidth * kHeight);
    // Copying bytes keeps R, G, B, A in memory order whatever the machine's byte order, which
    // shifting into a uint32_t would not.
    std::memcpy(f.data(), px, sizeof px);
    return f;
}

// What the keep rule gives, through the literal rule, for 8-bit keys.
std::vector<uint32_t> Keyed(const std::vector<uint32_t> &in,
                            const std::vector<PF_PixelFloat> &keys) {
    std::vector<uint32_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint8_t c[4];
        std::memcpy(c, &in[i], 4);
        const PF_Pixel r =
            literal::Apply(PF_Pixel{c[3], c[0], c[1], c[2]}, keys, static_cast<long>(keys.size()));
        // Only alpha is taken from the rule's result, so the colour is expected back unchanged
        // even in cleared pixels.
        c[3] = r.alpha;
        std::memcpy(&out[i], c, 4);
    }
    return out;
}

PF_PixelFloat Key8(unsigned r, unsigned g, unsigned b, unsigned a) {
    return PF_PixelFloat{static_cast<float>(a) / 255.0f, static_cast<float>(r) / 255.0f,
                         static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

TEST_F(Frei0r, DescribesItselfAsAnRgbaFilterWithThreeParameters) {
    f0r_plugin_info_t info{};
    p.plugin_info(&info);
    EXPECT_STREQ(info.name, "solvane");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.num_params, 3);
    ASSERT_NE(info.author, nullptr);
    ASSERT_NE(info.explanation, nullptr);
    // The order is part of the contract: SetKeys and SetBool address the parameters by these
    // indexes.
    const struct {
        const char *name;
        int type;
    } params[] = {
        {"keys", F0R_PARAM_STRING}, {"matte only", F0R_PARAM_BOOL}, {"invert", F0R_PARAM_BOOL}};
    for (int i = 0; i < 3; ++i) {
        f0r_param_info_t pi{};
        p.param_info(&pi, i);
        EXPECT_STREQ(pi.name, params[i].name);
        EXPECT_EQ(pi.type, params[i].type);
        EXPECT_NE(pi.explanation, nullptr);
    }
}

TEST_F(Frei0r, KeysOpaqueBlackUntilToldOtherwise) {
    f0r_instance_t inst = p.construct(kWidth, kHeight);
    ASSERT_NE(inst, nullptr);
    f0r_param_string got = nullptr;
    p.get(inst, &got, 0);
    EXPECT_STREQ(got, "#000000");
    const std::vector<uint32_t> in = Frame();
    std::vector<uint32_t> out(in.size());
    p.update(inst, 0.0, in.data(), out.data());
    // The frame has two opaque black pixels, at indexes 4 and 10, and a transparent black one at 5
    // that differs from the key in alpha alone.
    EXPECT_EQ(out, Keyed(in, {Key8(0, 0, 0, 255)}));
    p.destruct(inst);
}

TEST_F(Frei0r, CopiesTheKeyStringAndKeysInPlaceAlike) {
    f0r_instance_t inst = p.construct(kWidth, kHeight);
    ASSERT_NE(inst, nullptr);
    char text[] = "#FF0000 #FF000080";
    SetKeys(inst, text);
    // The host's string is gone after the call; the filter keeps its own.
    std::memset(text, 'x', sizeof text - 1);
    f0r_param_string got = nullptr;
    p.get(inst, &got, 0);
    EXPECT_STREQ(got, "#FF0000 #FF000080");
    EXPECT_NE(got, text);

    const std::vector<uint32_t> in = Frame();
    // 0x80 is 128, so both the opaque and the half-transparent red pixels match a key, while alpha
    // 254 matches neither.
    const std::vector<uint32_t> want = Keyed(in, {Key8(255, 0, 0, 255), Key8(255, 0, 0, 128)});
    std::vector<uint32_t> out(in.size());
    p.update(inst, 0.0, in.data(), out.data());
    EXPECT_EQ(out, want);
    std::vector<uint32_t> same = in;
    // Input and output are one buffer here, and the time differs from the first call; neither may
    // change the result.
    p.update(inst, 1.0, same.data(), same.data());
    EXPECT_EQ(same, want);
    p.destruct(inst);
}

TEST_F(Frei0r, BooleansTurnOnFromOneHalf) {
    f0r_instance_t inst = p.construct(kWidth, kHeight);
    ASSERT_NE(inst, nullptr);
    const struct {
        double set;
        double read;
    } cases[] = {{1.0, 1.0}, {0.5, 1.0}, {0.49, 0.0}, {0.0, 0.0}};
    for (int index : {1, 2}) {
        for (const auto &c : cases) {
            SetBool(inst, index, c.set);
            // Starts from a value no case expects, so a call that writes nothing cannot pass as
            // 0.0. Reading gives the switch's state, not the number that was set: 0.5 reads back
            // as 1.0.
            double v = -1;
            p.get(inst, &v, index);
            EXPECT_EQ(v, c.read) << "param " << index << " set to " << c.set;
        }
    }
    // Matte only, inverted: keyed pixels grey 0, the others the grey of their alpha.
    SetKeys(inst, "255,0,0,255");
    SetBool(inst, 1, 1.0);
    SetBool(inst, 2, 1.0);
    const std::vector<uint32_t> in = Frame();
    std::vector<uint32_t> out(in.size());
    p.update(inst, 0.0, in.data(), out.data());
    for (std::size_t i = 0; i < in.size(); ++i) {
        std::uint8_t c[4], o[4];
        std::memcpy(c, &in[i], 4);
        std::memcpy(o, &out[i], 4);
        const bool keyed = c[0] == 255 && c[1] == 0 && c[2] == 0 && c[3] == 255;
        // Half-transparent red is not keyed by an opaque key, so it shows as grey 128, and a pixel
        // with alpha 0 shows as black just like a keyed one.
        const std::uint8_t grey = keyed ? 0 : c[3];
        EXPECT_EQ(o[0], grey) << i;
        EXPECT_EQ(o[1], grey) << i;
        EXPECT_EQ(o[2], grey) << i;
        EXPECT_EQ(o[3], 255) << i;
    }
    p.destruct(inst);
}

TEST_F(Frei0r, UnusableKeysPassFramesThroughUntilGoodOnesCome) {
    f0r_instance_t inst = p.construct(kWidth, kHeight);
    ASSERT_NE(inst, nullptr);
    const std::vector<uint32_t> in = Frame();
    std::string many;
    // One key more than the 100 that the key text accepts.
    for (int i = 0; i < 101; ++i) many += "#000000+";
    for (const char *bad : {"#FF00", "red", "#FFFF00000000", many.c_str()}) {
        SCOPED_TRACE(bad);
        SetKeys(inst, bad);
        // Filled with a value that is not in the frame, so an update that leaves the output alone
        // is not taken for a pass-through.
        std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
        p.update(inst, 0.0, in.data(), out.data());
        // Equality with the input also shows that the default black key is no longer in force,
        // since it would clear the opaque red pixels.
        EXPECT_EQ(out, in);
        // Told what it was given, as it was given.
        f0r_param_string got = nullptr;
        p.get(inst, &got, 0);
        EXPECT_STREQ(got, bad);
    }
    // Uses the same instance, so refused text must leave nothing behind that blocks later keys.
    SetKeys(inst, "#FF0000");
    std::vector<uint32_t> out(in.size());
    p.update(inst, 0.0, in.data(), out.data());
    EXPECT_EQ(out, Keyed(in, {Key8(255, 0, 0, 255)}));
    SetKeys(inst, "");
    p.update(inst, 0.0, in.data(), out.data());
    EXPECT_EQ(out, Keyed(in, {}));
    p.destruct(inst);
}

TEST_F(Frei0r, InstancesOnThreadsOfTheirOwnKeepTheirOwnKeys) {
    const std::vector<uint32_t> in = Frame();
    const char *texts[] = {"#FF0000", "#000000+#FF0000FE", "1,2,3,4", "#FFFFFF"};
    const std::vector<PF_PixelFloat> keys[] = {{Key8(255, 0, 0, 255)},
                                               {Key8(0, 0, 0, 255), Key8(255, 0, 0, 254)},
                                               {Key8(1, 2, 3, 4)},
                                               {Key8(255, 255, 255, 255)}};
    // Sized before any thread starts, so each thread writes to its own element and none is moved
    // meanwhile. The input is shared, but only read.
    std::vector<std::vector<uint32_t>> outs(4, std::vector<uint32_t>(in.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            f0r_instance_t inst = p.construct(kWidth, kHeight);
            // The buffer then stays all zero, so the comparison after the join reports the
            // failure.
            if (inst == nullptr) return;
            SetKeys(inst, texts[t]);
            // Repeats the same frame so that the threads have time to overlap; each pass
            // overwrites the last, and only the final result is compared.
            for (int frame = 0; frame < 50; ++frame) {
                p.update(inst, frame / 25.0, in.data(), outs[t].data());
            }
            p.destruct(inst);
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(outs[t], Keyed(in, keys[t])) << texts[t];
}

}  // namespace
