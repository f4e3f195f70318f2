// A tiny in-process host for the render pass and a few handler checks: it
// records every call by name and can withhold suites or fail calls.
#ifndef SOLVANE_TESTS_FAKE_HOST_H
#define SOLVANE_TESTS_FAKE_HOST_H

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PF_Host.h"

// An image world over its own buffer, rows padded so that stride mistakes show.
template <typename T>
struct TestWorld {
    static constexpr A_long PAD_BYTES = 3 * static_cast<A_long>(sizeof(T));

    TestWorld(A_long w, A_long h)
        : bytes(static_cast<std::size_t>((w * sizeof(T) + PAD_BYTES) * h)) {
        std::memset(&def, 0, sizeof def);
        def.width = w;
        def.height = h;
        def.rowbytes = static_cast<A_long>(w * sizeof(T)) + PAD_BYTES;
        def.data = bytes.data();
        def.extent_hint = PF_LRect{0, 0, w, h};
    }
    T &At(A_long x, A_long y) {
        return *reinterpret_cast<T *>(bytes.data() + static_cast<std::size_t>(y * def.rowbytes) +
                                      static_cast<std::size_t>(x) * sizeof(T));
    }

    std::vector<unsigned char> bytes;
    PF_LayerDef def;
};

struct IterateCall {
    A_long progress_base = -1;
    A_long progress_final = -1;
    const PF_Rect *area = nullptr;
    void *refcon = nullptr;
    PF_EffectWorld *src = nullptr;
    PF_EffectWorld *dst = nullptr;
};

class FakeHost {
public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost &) = delete;
    FakeHost &operator=(const FakeHost &) = delete;

    PF_InData in_data;
    PF_UtilCallbacks utils;
    SPBasicSuite basic;

    std::vector<std::string> log;          // "acquire NAME", "release NAME", "copy", ...
    std::set<std::string> missing_suites;  // AcquireSuite fails for these
    PF_Err copy_result = PF_Err_NONE;
    PF_Err iterate_result = PF_Err_NONE;
    IterateCall last_iterate;

    // Smart render
    PF_SmartRenderInput smart_input;
    PF_SmartRenderCallbacks smart_cb;
    PF_SmartRenderExtra smart_extra;
    PF_EffectWorld *layer_world = nullptr;
    PF_EffectWorld *output_world = nullptr;
    int checkouts = 0;
    int checkins = 0;
    std::vector<PF_ParamIndex> checked_out;

    // Global setup
    AEGP_PluginID assigned_id = 42;
    std::string registered_name;

    int Count(const std::string &entry) const;

    static FakeHost *current;
};

#endif
