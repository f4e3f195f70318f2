// Dispatch, global setup, about and parameter setup, through the host.
#include <pfhost/host.h>

#include <cstring>
#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace solvane_bb {
namespace {

// Copies the raw bytes, so a before and after comparison covers every field without naming them.
std::vector<std::uint8_t> OutDataBytes(const PF_OutData &out) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(&out);
    return std::vector<std::uint8_t>(p, p + sizeof out);
}

// Fills the record with a pattern that is neither zero nor a plausible result, so a write of zero
// is noticed too. The terminator in the last message byte keeps return_msg readable as a C string;
// without it, reading the message would run past the array.
void Scribble(PF_OutData &out) {
    std::memset(&out, 0x5A, sizeof out);
    out.return_msg[PF_MAX_RETURN_MSG_LEN] = '\0';
}

// ---- Dispatch

class Unhandled : public ModuleTest, public ::testing::WithParamInterface<PF_Cmd> {};

// Checks three things: the command succeeds, out_data is the same byte for byte, and no operation
// is left in the sequence taken from the call log.
TEST_P(Unhandled, ReturnsZeroAndTouchesNothing) {
    ASSERT_NO_FATAL_FAILURE(SetUpEffect());
    Scribble(host().out_data());
    const std::vector<std::uint8_t> before = OutDataBytes(host().out_data());
    EXPECT_EQ(host().Send(GetParam()), PF_Err_NONE);
    EXPECT_EQ(OutDataBytes(host().out_data()), before);
    EXPECT_TRUE(OpSequence(host().log().Calls()).empty());
}

// Named commands stand beside bare numbers, one of them negative, so a dispatcher that rejects
// unknown values or uses the command as an index without a range check fails here.
INSTANTIATE_TEST_SUITE_P(Commands, Unhandled,
                         ::testing::Values(PF_Cmd_UNUSED_0, PF_Cmd_GLOBAL_SETDOWN,
                                           PF_Cmd_SEQUENCE_SETUP, PF_Cmd_FRAME_SETDOWN, 25, 1000,
                                           -1));

// Sent without any setup before it, with null for all three pointers. The rfind call with position
// 0 tests for a prefix: it can only match at the very start of the text.
TEST_F(ModuleTest, AboutNeedsNoParamsOutputOrExtra) {
    EXPECT_EQ(host().Send(PF_Cmd_ABOUT, nullptr, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(host().AboutText().rfind("Solvane v0.83\r", 0), 0u) << host().AboutText();
}

TEST_F(ModuleTest, UserChangedParamAndUpdateParamsUiBehaveAlike) {
    ASSERT_NO_FATAL_FAILURE(SetUpEffect());
    // Four rather than the default of 1, so the visible count checked at the end must come from
    // the slider's current value.
    project().SetSlider(kSlider, 4);
    std::vector<std::vector<std::string>> ops;
    std::vector<std::vector<bool>> hidden;
    for (PF_Cmd cmd : {PF_Cmd_USER_CHANGED_PARAM, PF_Cmd_UPDATE_PARAMS_UI}) {
        for (PF_ParamIndex i = kColorBase; i <= kLastColor; ++i) {
            // Restores the same mixed pattern before each command. Without it the second command
            // would start from the state left by the first, and the two operation lists could
            // differ for that reason alone. A mixed start also makes both showing and hiding
            // necessary.
            project().SetHidden(i, i % 2 == 0);
        }
        host().log().Clear();
        Scribble(host().out_data());
        const std::vector<std::uint8_t> before = OutDataBytes(host().out_data());
        EXPECT_EQ(host().Send(cmd), PF_Err_NONE) << cmd;
        EXPECT_EQ(OutDataBytes(host().out_data()), before) << "out_data is not used";
        ops.push_back(OpSequence(host().log().Calls()));
        hidden.emplace_back();
        for (PF_ParamIndex i = kColorBase; i <= kLastColor; ++i) {
            hidden.back().push_back(project().Hidden(i));
        }
    }
    // Guards the comparison below: two empty lists would be equal as well.
    EXPECT_FALSE(ops[0].empty());
    EXPECT_EQ(ops[0], ops[1]);
    EXPECT_EQ(hidden[0], hidden[1]);
    // As many colours are left visible as the slider asks for.
    EXPECT_EQ(std::count(hidden[0].begin(), hidden[0].end(), false), 4);
}

// ---- Global setup

TEST_F(ModuleTest, GlobalSetupRegistersUnderTheDisplayNameAndKeepsTheId) {
    // An unusual id, so that a zero or a small default passed in later calls cannot match it by
    // chance.
    host().faults().SetPluginIdToAssign(0x3C7);
    const pfhost::CommandResult r = host().GlobalSetup();
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(host().log().RegisteredName(), "Solvane");
    const auto reg = host().log().Calls("AEGP_RegisterWithAEGP");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].name, "Solvane");
    EXPECT_EQ(host().log().AcquireCount("AEGP Utility Suite", 7), 1u);
    ExpectSuitesBalanced();

    // The id comes back in every later call that takes a plug-in id.
    ASSERT_TRUE(host().ParamsSetup().ok());
    // Drops the calls made during setup, so the counts below belong to the one command that
    // follows.
    host().log().Clear();
    ASSERT_EQ(host().UserChangedParam().err, PF_Err_NONE);
    std::size_t seen = 0;
    for (const char *op : {"AEGP_GetNewEffectForEffect", "AEGP_GetNewEffectStreamByIndex",
                           "AEGP_GetNewStreamValue"}) {
        for (const auto &c : host().log().Calls(op)) {
            EXPECT_EQ(c.Arg(pfhost::arg::kPluginId), 0x3C7) << op;
            ++seen;
        }
    }
    // One effect reference, 101 parameter streams and one stream value. The total keeps the loop
    // from passing with nothing to check, as it would if the log held none of these operations.
    EXPECT_EQ(seen, 1u + 101u + 1u);
}

// Registration is attempted once and its error is dropped: the command succeeds, and version and
// flags are reported as usual.
TEST_F(ModuleTest, GlobalSetupIgnoresARegistrationError) {
    host().faults().Inject("AEGP_RegisterWithAEGP", 1, kErrC);
    const pfhost::CommandResult r = host().GlobalSetup();
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_TRUE(r.ok()) << r.message;
    // With the fields taken as in the property list tests, 0x41800 is 0.8.3: shifted right by 19
    // it gives 0, by 15 it gives 8, and by 11 it gives 0x83, whose low four bits are 3.
    EXPECT_EQ(host().out_data().my_version, 0x41800u);
    EXPECT_EQ(host().out_data().out_flags, 0x02000040);
    EXPECT_EQ(host().out_data().out_flags2, 0x1400);
    EXPECT_EQ(host().log().Count("AEGP_RegisterWithAEGP"), 1u);
    ExpectSuitesBalanced();
}

// Version and flags are written before the suite is acquired, so they must be there even though
// the command fails. The scribbled record ensures that the values seen were written by this call.
TEST_F(ModuleTest, GlobalSetupWithoutTheUtilitySuiteFailsAfterWritingVersionAndFlags) {
    host().faults().SetSuiteMissing("AEGP Utility Suite", 7);
    Scribble(host().out_data());
    const pfhost::CommandResult r = host().GlobalSetup();
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host().out_data().my_version, 0x41800u);
    EXPECT_EQ(host().out_data().out_flags, 0x02000040);
    EXPECT_EQ(host().out_data().out_flags2, 0x1400);
    EXPECT_EQ(host().log().Count("AEGP_RegisterWithAEGP"), 0u);
}

// With no basic suite nothing can be acquired, so both commands must report the error before they
// register or print anything. About must also leave the earlier message in place.
TEST_F(ModuleTest, NullBasicSuiteFailsEveryCommandThatNeedsSuites) {
    host().faults().SetNullBasicSuite(true);
    EXPECT_EQ(host().GlobalSetup().err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    Scribble(host().out_data());
    const std::string before = host().out_data().return_msg;
    EXPECT_EQ(host().About().err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(std::string(host().out_data().return_msg), before);
    EXPECT_EQ(host().log().Count("AEGP_RegisterWithAEGP"), 0u);
    EXPECT_EQ(host().log().Count("sprintf"), 0u);
}

// The id from the latest global setup replaces the one before it. A module that registers only
// once, or keeps its first id, would still pass 11 here.
TEST_F(ModuleTest, EveryGlobalSetupRegistersAgainAndTheNewIdIsUsed) {
    host().faults().SetPluginIdToAssign(11);
    ASSERT_TRUE(host().GlobalSetup().ok());
    host().faults().SetPluginIdToAssign(22);
    ASSERT_TRUE(host().GlobalSetup().ok());
    EXPECT_EQ(host().log().Count("AEGP_RegisterWithAEGP"), 2u);
    ASSERT_TRUE(host().ParamsSetup().ok());
    host().log().Clear();
    ASSERT_EQ(host().UpdateParamsUi().err, PF_Err_NONE);
    const auto effect = host().log().Calls("AEGP_GetNewEffectForEffect");
    ASSERT_EQ(effect.size(), 1u);
    EXPECT_EQ(effect[0].Arg(pfhost::arg::kPluginId), 22);
}

// ---- About

TEST_F(ModuleTest, AboutWritesNameVersionAndDescription) {
    const pfhost::CommandResult r = host().About();
    ASSERT_TRUE(r.ok()) << r.message;
    const std::string text = host().AboutText();
    // The version has one dot only: minor and bug digits are joined, so 0.8.3 reads v0.83. Lines
    // end in a bare carriage return.
    const std::string head = "Solvane v0.83\rKeep the selected color from the source.\r";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    const std::string notice = text.substr(head.size());
    EXPECT_FALSE(notice.empty());
    EXPECT_NE(notice.find("Pelisk"), std::string::npos) << notice;
    // Both line-end characters are excluded, so the notice cannot carry a trailing one either.
    EXPECT_EQ(notice.find_first_of("\r\n"), std::string::npos) << "the notice is one line";
    // The message array has room for PF_MAX_RETURN_MSG_LEN characters and a terminator, so the
    // text has to stay short enough for that.
    EXPECT_LT(text.size(), 256u);

    const auto printed = host().log().Calls("sprintf");
    ASSERT_EQ(printed.size(), 1u);
    // For this operation the log keeps the format string as the name. The two %d without a dot
    // between them are what joins the minor and bug digits.
    EXPECT_EQ(printed[0].name, "%s v%d.%d%d\r%s");
    EXPECT_EQ(host().log().AcquireCount("PF ANSI Suite", 1), 1u);
    ExpectSuitesBalanced();
}

// The suite has to be acquired before the message is touched; clearing the buffer first would lose
// the text the host left there.
TEST_F(ModuleTest, AboutWithoutTheAnsiSuiteLeavesTheMessageAlone) {
    host().faults().SetSuiteMissing("PF ANSI Suite", 1);
    std::strcpy(host().out_data().return_msg, "left by the host");
    EXPECT_EQ(host().About().err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_STREQ(host().out_data().return_msg, "left by the host");
}

// Injecting PF_Err_NONE makes the call report success and yet hand out a null pointer. The module
// must therefore test the pointer as well as the error code.
TEST_F(ModuleTest, ASuiteHandedOutAsNullCountsAsMissing) {
    host().faults().Inject("AcquireSuite", 1, PF_Err_NONE);
    std::strcpy(host().out_data().return_msg, "left by the host");
    EXPECT_EQ(host().About().err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_STREQ(host().out_data().return_msg, "left by the host");
    EXPECT_EQ(host().log().Count("sprintf"), 0u);
}

// ---- Parameter setup

TEST_F(ModuleTest, ParamsSetupDeclaresTheSliderAndOneHundredColors) {
    ASSERT_TRUE(host().GlobalSetup().ok());
    host().log().Clear();
    host().out_data().num_params = 0;
    const pfhost::CommandResult r = host().ParamsSetup();
    ASSERT_TRUE(r.ok()) << r.message;
    // The input layer at index 0, the slider at 1 and the colours from 2 to 101. The layer is
    // counted although the module never adds it, which is why there are only 101 add_param calls.
    EXPECT_EQ(host().out_data().num_params, 102);

    const auto adds = host().log().Calls("add_param");
    ASSERT_EQ(adds.size(), 101u);
    for (std::size_t i = 0; i < adds.size(); ++i) {
        SCOPED_TRACE(i);
        // An index of -1 appends, so the order of the calls decides each parameter's index. The
        // ids count up from 1 in the same order, which keeps id and index equal.
        EXPECT_EQ(adds[i].Arg(pfhost::arg::kIndex), -1);
        EXPECT_EQ(adds[i].Arg(pfhost::arg::kId), static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(adds[i].result, 0);
    }
    ASSERT_EQ(project().param_count(), 102u);

    const PF_ParamDef &slider = project().param(kSlider).def;
    EXPECT_EQ(slider.id, 1);
    EXPECT_EQ(slider.param_type, PF_Param_SLIDER);
    EXPECT_STREQ(slider.name, "Enabled Color Num");
    // Supervision is what makes the host send the user-changed command when the slider moves. The
    // colours do not have it.
    EXPECT_EQ(slider.flags, PF_ParamFlag_SUPERVISE);
    EXPECT_EQ(slider.ui_flags, 0);
    EXPECT_EQ(slider.u.sd.valid_min, 0);
    EXPECT_EQ(slider.u.sd.valid_max, 100);
    EXPECT_EQ(slider.u.sd.slider_min, 0);
    EXPECT_EQ(slider.u.sd.slider_max, 100);
    EXPECT_EQ(slider.u.sd.value, 1);
    EXPECT_EQ(slider.u.sd.dephault, 1);
    EXPECT_STREQ(slider.u.sd.value_str, "");
    EXPECT_STREQ(slider.u.sd.value_desc, "");
    EXPECT_FALSE(project().Hidden(kSlider));

    for (PF_ParamIndex i = kColorBase; i <= kLastColor; ++i) {
        SCOPED_TRACE(i);
        const PF_ParamDef &c = project().param(i).def;
        EXPECT_EQ(c.id, i);
        EXPECT_EQ(c.param_type, PF_Param_COLOR);
        EXPECT_STREQ(c.name, "Color");
        EXPECT_EQ(c.flags, 0);
        EXPECT_EQ(c.ui_flags, 0);
        // Value and default are both opaque black, so a freshly applied effect and a reset one
        // agree.
        for (const PF_Pixel &px : {c.u.cd.value, c.u.cd.dephault}) {
            EXPECT_EQ(px.alpha, 255);
            EXPECT_EQ(px.red, 0);
            EXPECT_EQ(px.green, 0);
            EXPECT_EQ(px.blue, 0);
        }
        // Every colour starts visible even though the slider starts at 1: hiding the surplus is
        // left to the UI commands.
        EXPECT_FALSE(project().Hidden(i));
    }
    EXPECT_EQ(host().log().Count("AcquireSuite"), 0u);
}

struct AddParamFault {
    int nth;               // which add_param call fails
    std::size_t declared;  // parameters the project holds afterwards, layer included
};

class ParamsSetupFault : public ModuleTest, public ::testing::WithParamInterface<AddParamFault> {};

// The error ends the declaration at once, with no further add_param call, and num_params is only
// written after all of them have succeeded.
TEST_P(ParamsSetupFault, StopsAtTheFailureAndReportsIt) {
    ASSERT_TRUE(host().GlobalSetup().ok());
    host().log().Clear();
    host().faults().Inject("add_param", GetParam().nth, kErrB);
    // A marker unlike 0 and 102, so that any write to the field is noticed.
    host().out_data().num_params = 7;
    EXPECT_EQ(host().ParamsSetup().err, kErrB);
    EXPECT_EQ(host().out_data().num_params, 7) << "num_params is untouched";
    EXPECT_EQ(host().log().Count("add_param"), static_cast<std::size_t>(GetParam().nth));
    EXPECT_EQ(project().param_count(), GetParam().declared);
    // What was declared before the failure must be an unbroken run from 1, with no gap or repeat.
    for (std::size_t i = 1; i < project().param_count(); ++i) {
        EXPECT_EQ(project().param(static_cast<PF_ParamIndex>(i)).def.id, static_cast<A_long>(i));
    }
}

// Both numbers are equal in each row: a failure at call 51 leaves 50 added parameters, and the
// layer makes 51.
INSTANTIATE_TEST_SUITE_P(Faults, ParamsSetupFault,
                         ::testing::Values(AddParamFault{1, 1},     // the slider: no colour either
                                           AddParamFault{51, 51},   // colour id 51: 1..50 declared
                                           AddParamFault{101, 101}  // the last colour
                                           ));

}  // namespace
}  // namespace solvane_bb
