/*
 * Plays the module's side of the host interface: lambdas passed to Host::RunAsModule call the
 * suites and callbacks, and the test then reads the host's log for results, arguments and handles
 * not given back. Host::faults() makes chosen calls fail or return null, and Host::project()
 * supplies the values that parameters and streams report. The pointers a lambda receives serve
 * only during its command, so each group of calls has its own RunAsModule. Tests that need
 * parameters call Declare first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <pfhost/host.h>

namespace pfhost {
namespace {

// Drops the error code, so a failed acquire shows only as a null result. The cast is unchecked: T
// has to be the table type that belongs to this name and version. The caller owns the release;
// nothing here does it.
template <class T>
const T *Acquire(PF_InData *in, const char *name, A_long version) {
    const void *suite = nullptr;
    in->pica_basicP->AcquireSuite(name, version, &suite);
    return static_cast<const T *>(suite);
}

struct SuiteName {
    const char *name;
    A_long version;
};
// The order matters: the first test expects the layer suite to be the eighth acquire in the log,
// and the list's length enters its counts.
const SuiteName kAllSuites[] = {
    {kPFANSISuite, 1},          {kPFIterate8Suite, 1},
    {kPFIterate16Suite, 1},     {kPFIterateFloatSuite, 1},
    {kPFColorParamSuite, 1},    {kAEGPUtilitySuite, 7},
    {kAEGPPFInterfaceSuite, 1}, {kAEGPLayerSuite, 11},
    {kAEGPStreamSuite, 7},      {kAEGPDynamicStreamSuite, 2},
    {kAEGPEffectSuite, 3},
};

TEST(BasicSuite, OffersEverySuiteAndCountsReleases) {
    Host host;
    // RunAsModule returns what the lambda returns, so this also checks that the command's result
    // comes through.
    ASSERT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        for (const SuiteName &s : kAllSuites) {
            const void *suite = nullptr;
            EXPECT_EQ(in->pica_basicP->AcquireSuite(s.name, s.version, &suite), kSPNoError)
                << s.name;
            EXPECT_NE(suite, nullptr) << s.name;
        }
        // Wrong version, unknown name, null name: error and null.
        const SuiteName bad[] = {{kPFANSISuite, 2}, {kAEGPStreamSuite, 6}, {"No Such Suite", 1}};
        for (const SuiteName &s : bad) {
            // Starting from a non-null pointer proves that the host itself writes null when it
            // refuses.
            const void *suite = reinterpret_cast<const void *>(1);
            EXPECT_EQ(in->pica_basicP->AcquireSuite(s.name, s.version, &suite),
                      kSPSuiteNotFoundError);
            EXPECT_EQ(suite, nullptr);
        }
        return PF_Err_NONE;
    }),
              PF_Err_NONE);
    Outstanding out = host.log().GetOutstanding();
    // One entry for each suite in kAllSuites; the refused acquires leave nothing to release.
    EXPECT_EQ(out.suites.size(), 11u);
    EXPECT_NE(out.Describe().find("suite \"PF ANSI Suite\" 1 not released"), std::string::npos);

    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        for (const SuiteName &s : kAllSuites) {
            EXPECT_EQ(in->pica_basicP->ReleaseSuite(s.name, s.version), kSPNoError);
        }
        // One release too many is refused and counted.
        EXPECT_EQ(in->pica_basicP->ReleaseSuite(kPFANSISuite, 1), kSPSuiteNotFoundError);
        return PF_Err_NONE;
    });
    // The refused extra release does not upset the balance, though it does count: ReleaseCount for
    // the ANSI suite is 2 against one acquire.
    EXPECT_TRUE(host.log().GetOutstanding().empty()) << host.log().GetOutstanding().Describe();
    EXPECT_EQ(host.log().AcquireCount(kPFANSISuite, 1), 1u);
    EXPECT_EQ(host.log().ReleaseCount(kPFANSISuite, 1), 2u);
    EXPECT_EQ(host.log().ReleaseCount(kAEGPEffectSuite, 3), 1u);
    const auto acquires = host.log().Calls("AcquireSuite");
    // Failed acquires are logged as well: 11 good ones and then 3 bad ones, so index 13 is the
    // last refusal.
    ASSERT_EQ(acquires.size(), 14u);
    EXPECT_EQ(acquires[7].name, kAEGPLayerSuite);
    EXPECT_EQ(acquires[7].Arg(arg::kVersion), 11);
    EXPECT_EQ(acquires[13].result, kSPSuiteNotFoundError);
}

TEST(BasicSuite, MissingSuitesAndNullBasicSuite) {
    Host host;
    // Hides this one name and version only; the ANSI suite stays available. Passing false further
    // down brings it back.
    host.faults().SetSuiteMissing(kPFColorParamSuite, 1);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        EXPECT_EQ(Acquire<void>(in, kPFColorParamSuite, 1), nullptr);
        EXPECT_NE(Acquire<void>(in, kPFANSISuite, 1), nullptr);
        return PF_Err_NONE;
    });
    host.faults().SetSuiteMissing(kPFColorParamSuite, 1, false);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        EXPECT_NE(Acquire<void>(in, kPFColorParamSuite, 1), nullptr);
        return PF_Err_NONE;
    });
    // Here the pointer to the basic suite is itself null, so a module would have no way to acquire
    // or release anything.
    host.faults().SetNullBasicSuite(true);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        EXPECT_EQ(in->pica_basicP, nullptr);
        return PF_Err_NONE;
    });
}

TEST(BasicSuite, CallsOutsideACommandFail) {
    Host host;
    // These are carried out of the lambda on purpose, to be called when no command is running.
    SPBasicSuite *basic = nullptr;
    PF_InteractCallbacks inter{};
    PF_ProgPtr ref = nullptr;
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        basic = in->pica_basicP;
        inter = in->inter;
        ref = in->effect_ref;
        return PF_Err_NONE;
    });
    const void *suite = nullptr;
    EXPECT_EQ(basic->AcquireSuite(kPFANSISuite, 1, &suite), kSPSuiteNotFoundError);
    EXPECT_EQ(suite, nullptr);
    PF_ParamDef def{};
    EXPECT_EQ(inter.checkout_param(ref, 0, 0, 1, 30, &def), PF_Err_BAD_CALLBACK_PARAM);
    // Calls made outside a command are refused before they reach the log, so it stays empty.
    EXPECT_TRUE(host.log().Calls().empty());
}

TEST(FaultInjection, NthCallEveryCallAndNullResults) {
    Host host;
    // The number picks which call fails, counted from 1: the first and third acquires succeed,
    // only the second returns the error.
    host.faults().Inject("AcquireSuite", 2, PF_Err_OUT_OF_MEMORY);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        const void *suite = nullptr;
        EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite), kSPNoError);
        EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(suite, nullptr);
        EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite), kSPNoError);
        return PF_Err_NONE;
    });
    auto calls = host.log().Calls("AcquireSuite");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_FALSE(calls[0].injected);
    EXPECT_TRUE(calls[1].injected);
    // The injected failure is in the log, flagged as such, but does not count as an acquire: three
    // calls, two suites held.
    EXPECT_EQ(host.log().AcquireCount(kPFANSISuite, 1), 2u);

    // Counting starts when the fault is set, not at the first call ever.
    host.faults().Clear();
    // Injecting PF_Err_NONE makes the call report success and still hand back null, the case that
    // a module checking only the error code would miss. Three acquires have already run, yet 1
    // means the next one.
    host.faults().Inject("AcquireSuite", 1, PF_Err_NONE);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        const void *suite = reinterpret_cast<const void *>(1);
        EXPECT_EQ(in->pica_basicP->AcquireSuite(kPFANSISuite, 1, &suite), kSPNoError);
        EXPECT_EQ(suite, nullptr);
        return PF_Err_NONE;
    });

    host.faults().Clear();
    host.faults().Inject("copy", Faults::kEveryCall, PF_Interrupt_CANCEL);
    World a(Depth::k8, 2, 2), b(Depth::k8, 2, 2);
    // Only a is filled, so the two worlds differ until a copy really happens.
    a.Fill(3);
    // Repeating the call shows that kEveryCall does not wear off after one use.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
            return in->utils->copy(in->effect_ref, a.get(), b.get(), nullptr, nullptr);
        }),
                  PF_Interrupt_CANCEL);
    }
    EXPECT_FALSE(b.SamePixels(a));  // a failed copy does nothing
    host.faults().Clear();
    EXPECT_EQ(host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        return in->utils->copy(in->effect_ref, a.get(), b.get(), nullptr, nullptr);
    }),
              PF_Err_NONE);
    EXPECT_TRUE(b.SamePixels(a));
    // A negative call number is refused when the fault is set, not when the call is made.
    EXPECT_THROW(host.faults().Inject("copy", -1, 1), std::invalid_argument);
}

TEST(AnsiSuite, SprintfIsBoundedToTheMessageBufferAndStrcpyCopies) {
    Host host;
    host.RunAsModule([&](PF_InData *in, PF_OutData *out) {
        auto *ansi = Acquire<PF_ANSICallbacksSuite1>(in, kPFANSISuite, 1);
        // Larger than the 256 bytes that sprintf may fill, so a write past the limit would land in
        // the '#' bytes and be seen.
        char buffer[400];
        std::memset(buffer, '#', sizeof buffer);
        const std::string long_text(300, 'x');
        // The full text is 301 characters. It is cut to 255 plus the closing zero, which takes
        // index 255 and leaves index 256 alone. The result is the length written, not the length
        // wanted as with C's snprintf.
        EXPECT_EQ(ansi->sprintf(buffer, "%s!", long_text.c_str()), 255);
        EXPECT_EQ(std::strlen(buffer), 255u);
        EXPECT_EQ(buffer[256], '#');
        EXPECT_EQ(ansi->sprintf(out->return_msg, "%s v%d.%d%d\r%s", "Name", 0, 8, 3, "Text"), 15);
        EXPECT_STREQ(out->return_msg, "Name v0.83\rText");
        char name[32];
        // This one is reached through in_data's utils, without acquiring a suite. Like C's strcpy
        // it returns the destination.
        EXPECT_EQ(in->utils->ansi.strcpy(name, "Enabled Color Num"), name);
        EXPECT_STREQ(name, "Enabled Color Num");
        return PF_Err_NONE;
    });
    const auto calls = host.log().Calls("sprintf");
    ASSERT_EQ(calls.size(), 2u);
    // For sprintf the log keeps the format, not the finished text; for strcpy it keeps the source
    // string.
    EXPECT_EQ(calls[1].name, "%s v%d.%d%d\r%s");
    EXPECT_EQ(host.log().Calls("strcpy").at(0).name, "Enabled Color Num");
    // What a command leaves in return_msg is kept by the host as the about text, with the carriage
    // return unchanged.
    EXPECT_EQ(host.AboutText(), "Name v0.83\rText");
}

// Declares a slider (index 1) and a colour (index 2) the way a module would.
void Declare(Host &host) {
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        PF_ParamDef def{};
        def.param_type = PF_Param_SLIDER;
        def.id = 1;
        def.u.sd.value = 1;
        std::strcpy(def.name, "Amount");
        // An index of -1 appends, so the order of these calls gives the parameters their indices
        // after the input layer at 0.
        EXPECT_EQ(in->inter.add_param(in->effect_ref, -1, &def), PF_Err_NONE);
        // Clears the slider's name and value, which would otherwise carry over into the colour.
        def = PF_ParamDef{};
        def.param_type = PF_Param_COLOR;
        def.id = 2;
        def.u.cd.value = PF_Pixel{255, 0, 0, 0};
        EXPECT_EQ(in->inter.add_param(in->effect_ref, -1, &def), PF_Err_NONE);
        // The two refused calls each change one thing in a valid definition, first the type and
        // then the index. They must add nothing: callers rely on exactly three parameters.
        def.param_type = 99;
        EXPECT_EQ(in->inter.add_param(in->effect_ref, -1, &def), PF_Err_UNRECOGNIZED_PARAM_TYPE);
        def.param_type = PF_Param_COLOR;
        EXPECT_EQ(in->inter.add_param(in->effect_ref, 7, &def), PF_Err_INVALID_INDEX);
        return PF_Err_NONE;
    });
}

TEST(Params, CheckoutGivesValuesAtTheAskedTime) {
    Host host;
    Declare(host);
    Project &project = host.project();
    ASSERT_EQ(project.param_count(), 3u);
    EXPECT_EQ(project.param(1).name, "Amount");
    project.AddSliderKey(1, 0.0, 0.0);
    project.AddSliderKey(1, 1.0, 5.8);  // 2.9 at 0.5 s
    project.AddColorKey(2, 0.0, PF_PixelFloat{1.0f, 0.2f, 0.4f, 1.5f});
    project.AddColorKey(2, 1.0, PF_PixelFloat{0.0f, 0.0f, 0.0f, 0.0f});
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        PF_ParamDef slider{}, color{};
        // Time 15 at scale 30 is 0.5 s, halfway between the keys 0 and 5.8, so 2.9.
        EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 1, 15, 1, 30, &slider), PF_Err_NONE);
        EXPECT_EQ(slider.u.sd.value, 2);  // 2.9 shows as 2
        EXPECT_EQ(slider.id, 1);
        // 29 / 30 s is just short of the second key, and colours hold, so the values are still
        // those of the first: 0.2 gives 51.
        EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 2, 29, 1, 30, &color), PF_Err_NONE);
        EXPECT_EQ(color.u.cd.value.red, 51);
        EXPECT_EQ(color.u.cd.value.blue, 255);  // 1.5 clamps in the 8-bit view
        PF_PixelFloat f{};
        auto *cs = Acquire<PF_ColorParamSuite1>(in, kPFColorParamSuite, 1);
        EXPECT_EQ(cs->PF_GetFloatingPointColorFromColorDef(in->effect_ref, &color, &f),
                  PF_Err_NONE);
        EXPECT_EQ(f.blue, 1.5f);  // ... but not in the float one
        EXPECT_EQ(f.red, 0.2f);
        // A record the host did not hand out: from its 8-bit value.
        PF_ParamDef local{};
        local.u.cd.value = PF_Pixel{255, 255, 0, 0};
        EXPECT_EQ(cs->PF_GetFloatingPointColorFromColorDef(in->effect_ref, &local, &f),
                  PF_Err_NONE);
        EXPECT_EQ(f.red, 1.0f);
        in->pica_basicP->ReleaseSuite(kPFColorParamSuite, 1);

        // Index 3 is one past the last parameter, and a time scale of 0 gives no time at all. Both
        // calls fail and leave nothing checked out, as the list below shows.
        PF_ParamDef bad{};
        EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 3, 0, 1, 30, &bad),
                  PF_Err_INVALID_INDEX);
        EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 1, 0, 1, 0, &bad),
                  PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(host.log().GetOutstanding().params, (std::vector<PF_ParamIndex>{1, 2}));
        EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &slider), PF_Err_NONE);
        EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &color), PF_Err_NONE);
        // A record can be checked in once; the second attempt is refused. A zeroed record that was
        // never checked out is accepted instead and logged with index -1.
        EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &color), PF_Err_BAD_CALLBACK_PARAM);
        PF_ParamDef cleared{};
        EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &cleared), PF_Err_NONE);
        return PF_Err_NONE;
    });
    EXPECT_TRUE(host.log().GetOutstanding().empty()) << host.log().GetOutstanding().Describe();
    const auto checkouts = host.log().Calls("checkout_param");
    // Two good checkouts and two refused ones. The log records the time and scale as they were
    // passed, not as seconds.
    ASSERT_EQ(checkouts.size(), 4u);
    EXPECT_EQ(checkouts[0].Arg(arg::kIndex), 1);
    EXPECT_EQ(checkouts[0].Arg(arg::kTime), 15);
    EXPECT_EQ(checkouts[0].Arg(arg::kScale), 30);
    const auto checkins = host.log().Calls("checkin_param");
    ASSERT_EQ(checkins.size(), 4u);
    EXPECT_EQ(checkins[1].Arg(arg::kIndex), 2);
    EXPECT_EQ(checkins[3].Arg(arg::kIndex), -1);
}

TEST(Params, InjectedCheckoutLeavesTheRecordAndCheckinStillReleases) {
    Host host;
    Declare(host);
    host.faults().Inject("checkout_param", 2, PF_Err_OUT_OF_MEMORY);
    host.faults().Inject("checkin_param", 1, PF_Err_INTERNAL_STRUCT_DAMAGED);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        PF_ParamDef a{}, b{};
        // A marker: a checkout that fails by injection must leave the caller's record as it was.
        b.id = 77;
        EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 1, 0, 1, 30, &a), PF_Err_NONE);
        EXPECT_EQ(in->inter.checkout_param(in->effect_ref, 2, 0, 1, 30, &b), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(b.id, 77);
        // The error is reported, but the parameter is released all the same, so nothing is
        // outstanding afterwards. A module need not retry a failed checkin.
        EXPECT_EQ(in->inter.checkin_param(in->effect_ref, &a), PF_Err_INTERNAL_STRUCT_DAMAGED);
        return PF_Err_NONE;
    });
    EXPECT_TRUE(host.log().GetOutstanding().params.empty());
}

TEST(ProjectStreams, HandlesAreTrackedAndFlagsReachTheProject) {
    Host host;
    Declare(host);
    host.faults().SetPluginIdToAssign(0x1234);
    // Ten units a second and a current time of 5 put the layer at 0.5 s, which gives 2.9 between
    // the two keys.
    host.project().SetTimeScale(10);
    host.project().SetCurrentTime(5);
    host.project().AddSliderKey(1, 0.0, 0.0);
    host.project().AddSliderKey(1, 1.0, 5.8);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        auto *util = Acquire<AEGP_UtilitySuite7>(in, kAEGPUtilitySuite, 7);
        auto *pfi = Acquire<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
        auto *layers = Acquire<AEGP_LayerSuite11>(in, kAEGPLayerSuite, 11);
        auto *streams = Acquire<AEGP_StreamSuite7>(in, kAEGPStreamSuite, 7);
        auto *dyn = Acquire<AEGP_DynamicStreamSuite2>(in, kAEGPDynamicStreamSuite, 2);
        auto *effects = Acquire<AEGP_EffectSuite3>(in, kAEGPEffectSuite, 3);
        AEGP_PluginID id = 0;
        EXPECT_EQ(util->AEGP_RegisterWithAEGP(nullptr, "Solvane", &id), PF_Err_NONE);
        EXPECT_EQ(id, 0x1234);
        AEGP_LayerH layer = nullptr;
        EXPECT_EQ(pfi->AEGP_GetEffectLayer(in->effect_ref, &layer), PF_Err_NONE);
        EXPECT_NE(layer, nullptr);
        AEGP_EffectRefH effect = nullptr;
        // Handles from the calls named GetNew are the module's to dispose; the log counts effects,
        // streams and stream values separately.
        EXPECT_EQ(pfi->AEGP_GetNewEffectForEffect(id, in->effect_ref, &effect), PF_Err_NONE);
        A_Time time{};
        EXPECT_EQ(layers->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &time),
                  PF_Err_NONE);
        EXPECT_EQ(time.value, 5);
        EXPECT_EQ(time.scale, 10u);
        AEGP_StreamRefH slider = nullptr, color = nullptr;
        EXPECT_EQ(streams->AEGP_GetNewEffectStreamByIndex(id, effect, 1, &slider), PF_Err_NONE);
        EXPECT_EQ(streams->AEGP_GetNewEffectStreamByIndex(id, effect, 2, &color), PF_Err_NONE);
        // Starts non-null, to show that the refused index 3 also clears the handle.
        AEGP_StreamRefH none = reinterpret_cast<AEGP_StreamRefH>(1);
        EXPECT_EQ(streams->AEGP_GetNewEffectStreamByIndex(id, effect, 3, &none),
                  PF_Err_INVALID_INDEX);
        EXPECT_EQ(none, nullptr);
        AEGP_StreamValue2 value{};
        EXPECT_EQ(
            streams->AEGP_GetNewStreamValue(id, slider, AEGP_LTimeMode_LayerTime, &time, 0, &value),
            PF_Err_NONE);
        EXPECT_DOUBLE_EQ(value.val.one_d, 2.9);  // the interpolated double, not truncated
        EXPECT_EQ(host.log().GetOutstanding().stream_values, 1u);
        EXPECT_EQ(streams->AEGP_DisposeStreamValue(&value), PF_Err_NONE);
        // A value can be disposed once. Streams and effects follow the same rule below: the second
        // dispose is refused, not ignored.
        EXPECT_EQ(streams->AEGP_DisposeStreamValue(&value), PF_Err_BAD_CALLBACK_PARAM);
        // Starts at -1 so that the 0 read back must have been written by the call.
        AEGP_DynStreamFlags flags = -1;
        EXPECT_EQ(dyn->AEGP_GetDynamicStreamFlags(color, &flags), PF_Err_NONE);
        EXPECT_EQ(flags, 0);
        // The last two arguments are undoable, then set, as the logged arguments confirm. The
        // change goes straight to the project's parameter 2.
        EXPECT_EQ(dyn->AEGP_SetDynamicStreamFlag(color, AEGP_DynStreamFlag_HIDDEN, 0, 1),
                  PF_Err_NONE);
        EXPECT_TRUE(host.project().Hidden(2));
        EXPECT_EQ(dyn->AEGP_SetDynamicStreamFlag(color, 3, 0, 1), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(streams->AEGP_DisposeStream(slider), PF_Err_NONE);
        EXPECT_EQ(streams->AEGP_DisposeStream(slider), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_EQ(dyn->AEGP_SetDynamicStreamFlag(slider, AEGP_DynStreamFlag_HIDDEN, 0, 1),
                  PF_Err_BAD_CALLBACK_PARAM);  // disposed
        // The slider's stream is gone and the refused calls on it changed nothing, so only the
        // colour's is left.
        EXPECT_EQ(host.log().GetOutstanding().streams, 1u);
        EXPECT_EQ(streams->AEGP_DisposeStream(color), PF_Err_NONE);
        EXPECT_EQ(effects->AEGP_DisposeEffect(effect), PF_Err_NONE);
        EXPECT_EQ(effects->AEGP_DisposeEffect(effect), PF_Err_BAD_CALLBACK_PARAM);
        for (const SuiteName &s : kAllSuites) {
            const std::string name = s.name;
            // Releases the suites by the prefix of their names. The PF suites in the list were not
            // acquired in this test, and releasing one of those would be refused.
            if (name.rfind("AEGP", 0) == 0) {
                in->pica_basicP->ReleaseSuite(s.name, s.version);
            }
        }
        return PF_Err_NONE;
    });
    EXPECT_TRUE(host.log().GetOutstanding().empty()) << host.log().GetOutstanding().Describe();
    EXPECT_EQ(host.log().RegisteredName(), "Solvane");
    const auto sets = host.log().Calls("AEGP_SetDynamicStreamFlag");
    // One accepted call and two refused ones, for an unknown flag and for a disposed stream;
    // refusals are logged too.
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].Arg(arg::kIndex), 2);
    EXPECT_EQ(sets[0].Arg(arg::kFlag), AEGP_DynStreamFlag_HIDDEN);
    EXPECT_EQ(sets[0].Arg(arg::kSet), 1);
    EXPECT_EQ(sets[0].Arg(arg::kUndoable), 0);
    EXPECT_EQ(host.log().Calls("AEGP_GetNewStreamValue").at(0).Arg(arg::kPreExpression), 0);
}

TEST(ProjectStreams, OffLayerAndInjectedNullHandles) {
    Host host;
    Declare(host);
    // Off a layer, asking for the effect's layer succeeds and yields null, so the error code alone
    // does not tell a module that it has a layer.
    host.project().SetOnLayer(false);
    host.faults().Inject("AEGP_GetNewEffectStreamByIndex", 1, PF_Err_NONE);
    host.faults().Inject("AEGP_DisposeEffect", 1, PF_Err_OUT_OF_MEMORY);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        auto *pfi = Acquire<AEGP_PFInterfaceSuite1>(in, kAEGPPFInterfaceSuite, 1);
        auto *streams = Acquire<AEGP_StreamSuite7>(in, kAEGPStreamSuite, 7);
        auto *effects = Acquire<AEGP_EffectSuite3>(in, kAEGPEffectSuite, 3);
        AEGP_LayerH layer = reinterpret_cast<AEGP_LayerH>(1);
        EXPECT_EQ(pfi->AEGP_GetEffectLayer(in->effect_ref, &layer), PF_Err_NONE);
        EXPECT_EQ(layer, nullptr);
        AEGP_EffectRefH effect = nullptr;
        EXPECT_EQ(pfi->AEGP_GetNewEffectForEffect(0, in->effect_ref, &effect), PF_Err_NONE);
        AEGP_StreamRefH stream = reinterpret_cast<AEGP_StreamRefH>(1);
        EXPECT_EQ(streams->AEGP_GetNewEffectStreamByIndex(0, effect, 1, &stream), PF_Err_NONE);
        // A null handle given with a success code is not counted as an open stream, so there is
        // nothing to dispose for it.
        EXPECT_EQ(stream, nullptr);
        // The failing dispose still disposes: nothing is left over.
        EXPECT_EQ(effects->AEGP_DisposeEffect(effect), PF_Err_OUT_OF_MEMORY);
        return PF_Err_NONE;
    });
    const Outstanding out = host.log().GetOutstanding();
    // Only effects and streams are compared, because the suites acquired above are not released in
    // this test and still count as outstanding.
    EXPECT_EQ(out.effects, 0u);
    EXPECT_EQ(out.streams, 0u);
}

}  // namespace
}  // namespace pfhost
