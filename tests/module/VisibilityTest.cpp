// Which colour parameters the controls show (commands 13 and 14): the hidden
// flag of each colour stream follows the slider, and every AEGP handle the
// module obtains is given back.
#include <pfhost/host.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace solvane_bb {
namespace {

// Shared fixture for the visibility tests. A test sets the slider, presets the colour flags so
// that a write can be told from no write, runs one command through Pass, then reads the flags with
// ShownPrefix and the calls from the log.
class Visibility : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SetUpEffect());
    }

    // Every colour flag set to the given pattern, to see which ones a pass writes.
    void Preset(bool hidden) {
        // Only colour parameters are touched, so the slider's own flag keeps the value it had.
        for (PF_ParamIndex i = kColorBase; i <= kLastColor; ++i) {
            project().SetHidden(i, hidden);
        }
    }

    // Number of leading colour slots shown; -1 when the shown slots are not a prefix.
    int ShownPrefix() {
        // The running count doubles as the slot expected next. With slots 0, 1 and 3 shown, the
        // count is 2 when slot 3 is reached, 2 differs from 3, and the result is -1. With every
        // slot hidden the result is 0.
        int shown = 0;
        for (PF_ParamIndex i = kColorBase; i <= kLastColor; ++i) {
            if (!project().Hidden(i)) {
                if (shown != i - kColorBase) {
                    return -1;
                }
                ++shown;
            }
        }
        return shown;
    }

    // Clearing the log first makes the call counts in the tests cover this one command and not the
    // set-up before it. A cmd other than PF_Cmd_USER_CHANGED_PARAM runs UpdateParamsUi.
    PF_Err Pass(PF_Cmd cmd = PF_Cmd_USER_CHANGED_PARAM) {
        host().log().Clear();
        return cmd == PF_Cmd_USER_CHANGED_PARAM ? host().UserChangedParam().err
                                                : host().UpdateParamsUi().err;
    }
};

struct CountCase {
    double slider;
    int shown;
};

// Each slider case is run under both commands, which must give the same flags and the same calls.
class VisibilityCount : public Visibility,
                        public ::testing::WithParamInterface<std::tuple<CountCase, PF_Cmd>> {};

TEST_P(VisibilityCount, ShowsExactlyTheEnabledSlots) {
    const auto [c, cmd] = GetParam();
    project().SetSlider(kSlider, c.slider);
    // Both starting states are needed. From all shown, a missing hide is noticed; from all hidden,
    // a missing show is.
    for (bool preset : {false, true}) {
        SCOPED_TRACE(preset ? "all hidden before" : "all shown before");
        Preset(preset);
        ASSERT_EQ(Pass(cmd), PF_Err_NONE);
        EXPECT_EQ(ShownPrefix(), c.shown);
        // Every flag is written on every pass, in slot order, whatever its state.
        const auto sets = host().log().Calls("AEGP_SetDynamicStreamFlag");
        // An assertion rather than an expectation, because the loop below takes the position in
        // this list as the slot number.
        ASSERT_EQ(sets.size(), 100u);
        for (std::size_t k = 0; k < sets.size(); ++k) {
            EXPECT_EQ(sets[k].Arg(pfhost::arg::kIndex), static_cast<std::int64_t>(k) + kColorBase);
            EXPECT_EQ(sets[k].Arg(pfhost::arg::kFlag), AEGP_DynStreamFlag_HIDDEN);
            EXPECT_EQ(sets[k].Arg(pfhost::arg::kUndoable), 0);
            // A set value of 1 hides and 0 shows. With 37 shown, slots 0 to 36 get 0 and slots 37
            // to 99 get 1.
            EXPECT_EQ(sets[k].Arg(pfhost::arg::kSet), static_cast<int>(k) >= c.shown ? 1 : 0);
        }
        // The slider must stay visible even at count 0, when all the colours are hidden.
        EXPECT_FALSE(project().Hidden(kSlider));
    }
}

// Nine slider cases times two commands make 18 tests, named by index because a slider value such
// as -0.5 holds characters that are not allowed in a test name.
INSTANTIATE_TEST_SUITE_P(
    Counts, VisibilityCount,
    ::testing::Combine(::testing::Values(CountCase{1, 1}, CountCase{0, 0}, CountCase{-3, 0},
                                         CountCase{-0.5, 0}, CountCase{37, 37}, CountCase{2.9, 2},
                                         CountCase{100, 100}, CountCase{150, 100},
                                         CountCase{99.99, 99}),
                       ::testing::Values(PF_Cmd_USER_CHANGED_PARAM, PF_Cmd_UPDATE_PARAMS_UI)),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// The keys 10 at 0 s and 30 at 2 s give 20 at 1 s and 25 at 1.5 s, and 5 s holds the last key's
// 30. A pass that read the slider at a fixed time would fail at least one of these.
TEST_F(Visibility, ReadsTheSliderAfterExpressionsAtTheLayersCurrentTime) {
    // The id must be chosen before global setup runs again, as the value call is later expected to
    // carry 77.
    host().faults().SetPluginIdToAssign(77);
    ASSERT_TRUE(host().GlobalSetup().ok());
    project().AddSliderKey(kSlider, 0.0, 10.0);
    project().AddSliderKey(kSlider, 2.0, 30.0);
    struct At {
        double seconds;
        int shown;
    };
    for (const At &at : {At{0.0, 10}, At{1.0, 20}, At{1.5, 25}, At{5.0, 30}}) {
        SCOPED_TRACE(at.seconds);
        project().SetCurrentSeconds(at.seconds);
        ASSERT_EQ(Pass(), PF_Err_NONE);
        EXPECT_EQ(ShownPrefix(), at.shown);

        const auto time = host().log().Calls("AEGP_GetLayerCurrentTime");
        // Exactly one time query and one value query per pass: the count is read once and used for
        // all the slots.
        ASSERT_EQ(time.size(), 1u);
        EXPECT_EQ(time[0].Arg(pfhost::arg::kMode), AEGP_LTimeMode_LayerTime);
        const auto value = host().log().Calls("AEGP_GetNewStreamValue");
        ASSERT_EQ(value.size(), 1u);
        EXPECT_EQ(value[0].Arg(pfhost::arg::kPluginId), 77);
        EXPECT_EQ(value[0].Arg(pfhost::arg::kIndex), kSlider);
        EXPECT_EQ(value[0].Arg(pfhost::arg::kMode), AEGP_LTimeMode_LayerTime);
        // Zero asks for the value with expressions applied, which is what the user sees on the
        // slider.
        EXPECT_EQ(value[0].Arg(pfhost::arg::kPreExpression), 0);
        // Time and scale must be handed on as the layer time call gave them, as a pair; a time is
        // only meaningful together with its scale.
        EXPECT_EQ(value[0].Arg(pfhost::arg::kTime), time[0].Arg(pfhost::arg::kValue));
        EXPECT_EQ(value[0].Arg(pfhost::arg::kScale), time[0].Arg(pfhost::arg::kScale));
        EXPECT_EQ(host().log().Count("AEGP_DisposeStreamValue"), 1u);
        EXPECT_EQ(host().log().Count("AEGP_DisposeEffect"), 1u);
        // One stream for the slider and one per colour, each disposed.
        EXPECT_EQ(host().log().Count("AEGP_GetNewEffectStreamByIndex"), 101u);
        EXPECT_EQ(host().log().Count("AEGP_DisposeStream"), 101u);
        ExpectClean();
    }
}

// Having no layer is not an error. The pass ends before it asks for an effect handle, so there is
// none to dispose. With the slider at 50 and all colours hidden beforehand, a single written flag
// would raise the shown count above 0.
TEST_F(Visibility, EffectOnNoLayerChangesNothing) {
    project().SetSlider(kSlider, 50);
    Preset(true);
    project().SetOnLayer(false);
    EXPECT_EQ(Pass(), PF_Err_NONE);
    EXPECT_EQ(ShownPrefix(), 0);
    EXPECT_EQ(host().log().Count("AEGP_GetNewEffectForEffect"), 0u);
    EXPECT_EQ(host().log().Count("AEGP_SetDynamicStreamFlag"), 0u);
}

TEST_F(Visibility, NoEffectHandleChangesNothing) {
    project().SetSlider(kSlider, 50);
    Preset(true);
    // Injecting PF_Err_NONE makes the call report success but yield a null handle. The pass must
    // test the handle as well as the error, and must not dispose a null one.
    host().faults().Inject("AEGP_GetNewEffectForEffect", 1, PF_Err_NONE);
    EXPECT_EQ(Pass(), PF_Err_NONE);
    EXPECT_EQ(ShownPrefix(), 0);
    EXPECT_EQ(host().log().Count("AEGP_SetDynamicStreamFlag"), 0u);
    EXPECT_EQ(host().log().Count("AEGP_DisposeEffect"), 0u);
}

// A fault in one slot leaves that slot's flag as it was and the rest updated.
struct SlotFault {
    const char *what;
    const char *op;
    // Counted from 1 over the calls of this operation alone.
    int nth;
    bool null_result;         // a null handle with no error instead of an error
    // Zero stands for no colour, since the loop that compares it starts at kColorBase.
    PF_ParamIndex untouched;  // the colour whose flag is not written
};

class VisibilitySlotFault : public Visibility, public ::testing::WithParamInterface<SlotFault> {};

TEST_P(VisibilitySlotFault, OtherSlotsStillUpdateAndTheResultStaysZero) {
    const SlotFault &f = GetParam();
    project().SetSlider(kSlider, 30);
    // Starting from all shown makes a skipped write visible: the faulted colours lie beyond the
    // first 30 slots, so a written flag would read hidden and an unwritten one still reads shown.
    Preset(false);
    if (f.null_result) {
        host().faults().Inject(f.op, f.nth, PF_Err_NONE);
    } else {
        host().faults().Inject(f.op, f.nth, kErrB);
    }
    // Errors inside a slot are swallowed and do not reach the result of the command.
    EXPECT_EQ(Pass(), PF_Err_NONE);
    for (PF_ParamIndex i = kColorBase; i <= kLastColor; ++i) {
        const bool expect_hidden = i == f.untouched ? false : (i - kColorBase >= 30);
        EXPECT_EQ(project().Hidden(i), expect_hidden) << "parameter " << i;
    }
    // The loop goes on after the fault: all 101 streams are still asked for, the failing one
    // included.
    EXPECT_EQ(host().log().Count("AEGP_GetNewEffectStreamByIndex"), 101u);
    EXPECT_EQ(host().log().Count("AEGP_DisposeEffect"), 1u);
}

// Flag reads and writes have no slider call ahead of them, so their call n belongs to colour index
// n + 1: read 70 is colour 71 and write 80 is colour 81. Disposal comes after the write, so the
// failing dispose leaves no colour untouched.
INSTANTIATE_TEST_SUITE_P(
    Faults, VisibilitySlotFault,
    ::testing::Values(
        // The slider's stream is the first; colour index n is call n.
        SlotFault{"stream error", "AEGP_GetNewEffectStreamByIndex", 60, false, 60},
        SlotFault{"null stream", "AEGP_GetNewEffectStreamByIndex", 75, true, 75},
        SlotFault{"flags unreadable", "AEGP_GetDynamicStreamFlags", 70, false, 71},
        SlotFault{"flag not set", "AEGP_SetDynamicStreamFlag", 80, false, 81},
        SlotFault{"dispose fails, flag written", "AEGP_DisposeStream", 90, false, 0}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// Unlike a fault in one slot, this error is returned, but only after the loop has run. The last
// stream asked for being kLastColor shows that the loop got to its end.
TEST_F(Visibility, LayerTimeFailureIsReportedButEverySlotIsVisited) {
    host().faults().Inject("AEGP_GetLayerCurrentTime", 1, kErrC);
    EXPECT_EQ(Pass(), kErrC);
    EXPECT_EQ(
        ArgList(host().log().Calls("AEGP_GetNewEffectStreamByIndex"), pfhost::arg::kIndex).back(),
        kLastColor);
    EXPECT_EQ(host().log().Count("AEGP_SetDynamicStreamFlag"), 100u);
    EXPECT_EQ(host().log().Count("AEGP_DisposeEffect"), 1u);
}

// No value was obtained, so none may be disposed. The test fixes how many flags are written, not
// how many slots end up shown.
TEST_F(Visibility, SliderValueFailureIsNotReported) {
    project().SetSlider(kSlider, 5);
    host().faults().Inject("AEGP_GetNewStreamValue", 1, kErrA);
    EXPECT_EQ(Pass(), PF_Err_NONE);
    EXPECT_EQ(host().log().Count("AEGP_SetDynamicStreamFlag"), 100u);
    EXPECT_EQ(host().log().Count("AEGP_DisposeStreamValue"), 0u);
}

// The effect handle is given back last, so its error can replace a good result but cannot undo the
// flags.
TEST_F(Visibility, DisposeEffectFailureIsTheResultAfterTheFlagsAreWritten) {
    project().SetSlider(kSlider, 12);
    host().faults().Inject("AEGP_DisposeEffect", 1, kErrA);
    EXPECT_EQ(Pass(), kErrA);
    EXPECT_EQ(ShownPrefix(), 12);
}

// The first error is kept: the time query comes before the disposal, and a later failure must not
// overwrite its code.
TEST_F(Visibility, LayerTimeErrorWinsOverDisposeEffectError) {
    host().faults().Inject("AEGP_GetLayerCurrentTime", 1, kErrC);
    host().faults().Inject("AEGP_DisposeEffect", 1, kErrA);
    EXPECT_EQ(Pass(), kErrC);
}

struct EarlyFault {
    const char *op;
    bool reaches_effect;  // whether an effect handle exists when it fails
};

class VisibilityEarlyFault : public Visibility, public ::testing::WithParamInterface<EarlyFault> {};

// These two calls come before any slot is visited, so unlike later faults they end the pass. The
// preset of all hidden against a slider of 50 would reveal a stray write.
TEST_P(VisibilityEarlyFault, IsReturnedAtOnceWithNothingChanged) {
    project().SetSlider(kSlider, 50);
    Preset(true);
    host().faults().Inject(GetParam().op, 1, kErrB);
    EXPECT_EQ(Pass(), kErrB);
    EXPECT_EQ(ShownPrefix(), 0);
    EXPECT_EQ(host().log().Count("AEGP_SetDynamicStreamFlag"), 0u);
    // A failing call is logged too. The count is therefore 1 when the effect call itself fails,
    // and 0 when the layer call before it ends the pass.
    EXPECT_EQ(host().log().Count("AEGP_GetNewEffectForEffect"),
              GetParam().reaches_effect ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, VisibilityEarlyFault,
                         ::testing::Values(EarlyFault{"AEGP_GetEffectLayer", false},
                                           EarlyFault{"AEGP_GetNewEffectForEffect", true}));

struct Suite {
    const char *name;
    A_long version;
};

// Takes away one suite at a time, so that the pass breaks off at different depths with different
// things already held.
class VisibilityMissingSuite : public Visibility, public ::testing::WithParamInterface<Suite> {};

TEST_P(VisibilityMissingSuite, Is512WithEverySuiteReleased) {
    // Name and version together pick the suite, so the versions listed below must be the ones the
    // module asks for.
    host().faults().SetSuiteMissing(GetParam().name, GetParam().version);
    EXPECT_EQ(Pass(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    // Taken after the command has returned, so whatever is still counted here was left behind by
    // it.
    const pfhost::Outstanding left = host().log().GetOutstanding();
    EXPECT_TRUE(left.suites.empty()) << left.Describe();
    // The handles are owned by the command too: a suite that cannot be had
    // must not strand an effect handle or stream in the project.
    EXPECT_EQ(left.effects, 0u) << "effect handle not disposed";
    EXPECT_EQ(left.streams, 0u) << "stream not disposed";
    EXPECT_EQ(left.stream_values, 0u) << "stream value not disposed";
    ExpectSuitesBalanced();
}

INSTANTIATE_TEST_SUITE_P(Suites, VisibilityMissingSuite,
                         ::testing::Values(Suite{"AEGP PF Interface Suite", 1},
                                           Suite{"AEGP Layer Suite", 11},
                                           Suite{"AEGP Stream Suite", 7},
                                           Suite{"AEGP Dynamic Stream Suite", 2},
                                           Suite{"AEGP Effect Suite", 3}),
                         [](const auto &p) {
                             // Test names may hold only letters, digits and underscores, so spaces
                             // are replaced: "AEGP Layer Suite" with version 11 becomes
                             // AEGP_Layer_Suite_11.
                             std::string name = p.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name + "_" + std::to_string(p.param.version);
                         });

}  // namespace
}  // namespace solvane_bb
