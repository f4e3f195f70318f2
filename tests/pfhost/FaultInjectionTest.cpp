// Fault injection by operation name: unknown names are refused, every call
// the host logs is under a known name, and the command and the text callbacks
// can be failed like any other operation.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <pfhost/host.h>
#include <pfhost/operations.h>

namespace pfhost {
namespace {

// Returns an empty ModuleInfo when reading fails, so the failure is recorded here and the test
// goes on to fail at Load. A fatal assertion cannot be used in a function that returns a value.
ModuleInfo Fake() {
    std::string error;
    auto info = ReadModuleInfo(PFHOST_FAKE_MODULE, &error);
    EXPECT_TRUE(info.has_value()) << error;
    return info.value_or(ModuleInfo{});
}

TEST(FaultInjection, UnknownOperationsAreRefusedWithTheValidNames) {
    Host host;
    // Near misses of real names: wrong case, a hyphen for an underscore, nothing at all, a
    // trailing space, an extra letter, and a command's name in place of an operation's. Matching
    // must be exact.
    const char *misspelt[] = {
        "iterat",       "Iterate", "checkout-param", "", "command ", "AEGP_GetNewStreamValues",
        "PF_Cmd_RENDER"};
    for (const char *name : misspelt) {
        EXPECT_FALSE(IsOperation(name)) << name;
        // Written out by hand because the message is examined too. It has to quote the refused
        // name, which for the empty one means a bare pair of quotes, and list the valid names.
        try {
            host.faults().Inject(name, 1, PF_Err_OUT_OF_MEMORY);
            ADD_FAILURE() << "accepted \"" << name << "\"";
        } catch (const std::invalid_argument &e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("\"" + std::string(name) + "\""), std::string::npos) << what;
            EXPECT_NE(what.find("checkout_param, checkin_param"), std::string::npos) << what;
        }
    }
    // Nothing was set: a call of the name meant goes through.
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        char name[8];
        EXPECT_EQ(in->utils->ansi.strcpy(name, "ok"), name);
        return PF_Err_NONE;
    });
    ASSERT_EQ(host.log().Calls(op::kStrcpy).size(), 1u);
    EXPECT_FALSE(host.log().Calls(op::kStrcpy)[0].injected);

    std::set<std::string_view> seen;
    for (std::string_view name : Operations()) {
        // insert reports false in second when the name is already in the set.
        EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
        EXPECT_NO_THROW(host.faults().Inject(std::string(name), 1, PF_Err_OUT_OF_MEMORY)) << name;
    }
    // Position 0 means that the list begins with these names in this order; what follows is left
    // open.
    EXPECT_EQ(OperationList().find("command, AcquireSuite, ReleaseSuite, add_param"), 0u);
}

// Runs the commands and both render paths, so that a host function logging under an unlisted name
// is caught. Such a call could not be failed by name.
TEST(FaultInjection, EveryLoggedCallIsANamedOperation) {
    Host host;
    ASSERT_TRUE(host.Load(Fake()).ok());
    ASSERT_TRUE(host.GlobalSetup().ok());
    ASSERT_TRUE(host.ParamsSetup().ok());
    ASSERT_TRUE(host.About().ok());
    World input(Depth::k8, 8, 4);
    ASSERT_TRUE(host.SmartRender(input).ok());
    ASSERT_TRUE(host.LegacyRender(input).ok());
    ASSERT_TRUE(host.UpdateParamsUi().ok());
    std::set<std::string> logged;
    for (const CallRecord &call : host.log().Calls()) {
        EXPECT_TRUE(IsOperation(call.op)) << call.op;
        logged.insert(call.op);
    }
    // The run reaches the callbacks, the suites and the command itself.
    for (const char *name :
         {op::kCommand, op::kAcquireSuite, op::kAddParam, op::kStrcpy, op::kSprintf,
          op::kCheckoutLayer, op::kCheckoutOutput, op::kIterate, op::kRegisterWithAEGP}) {
        EXPECT_EQ(logged.count(name), 1u) << name;
    }
}

TEST(FaultInjection, AnInjectedCommandIsNotSentAndItsCodeIsTheResult) {
    Host host;
    ASSERT_TRUE(host.Load(Fake()).ok());
    // Commands are counted across kinds: global setup is the first and parameter setup the second.
    host.faults().Inject(op::kCommand, 2, PF_Err_OUT_OF_MEMORY);
    ASSERT_TRUE(host.GlobalSetup().ok());
    // Taken after global setup, so the difference covers parameter setup alone.
    const std::size_t before = host.log().Calls().size();
    const CommandResult params = host.ParamsSetup();
    EXPECT_EQ(params.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(params.message, "PF_Cmd_PARAMS_SETUP returned 4 (PF_Err_OUT_OF_MEMORY)");
    // The module never ran: the one new call is the command, marked injected.
    const auto calls = host.log().Calls();
    ASSERT_EQ(calls.size(), before + 1);
    // For a command, op is the general operation name and name tells which command it was.
    EXPECT_EQ(calls.back().op, op::kCommand);
    EXPECT_EQ(calls.back().name, "PF_Cmd_PARAMS_SETUP");
    EXPECT_TRUE(calls.back().injected);
    EXPECT_EQ(calls.back().result, PF_Err_OUT_OF_MEMORY);
    // Had the module run, its own parameters would have been added to this count.
    EXPECT_EQ(host.project().param_count(), 1u);  // only the input layer
    // The third command is sent again.
    ASSERT_TRUE(host.ParamsSetup().ok());
    EXPECT_EQ(host.project().param_count(), 3u);
    EXPECT_FALSE(host.log().Calls(op::kCommand).back().injected);
}

// The faults are set before the module is loaded, so they count from its very first call.
TEST(FaultInjection, ParameterSetupCallsCanBeFailedFromTheFirstCommand) {
    struct Case {
        const char *op;
        int nth;
    };
    for (const Case c : {Case{op::kAddParam, 2}, Case{op::kAcquireSuite, 1}}) {
        SCOPED_TRACE(c.op);
        Host host;
        host.faults().Inject(c.op, c.nth, PF_Err_INTERNAL_STRUCT_DAMAGED);
        ASSERT_TRUE(host.Load(Fake()).ok());
        const PF_Err setup = host.GlobalSetup().err;
        // The fault may strike in either command. Parameter setup is run only if global setup
        // succeeded, and the first error is the one compared.
        const PF_Err params = setup == PF_Err_NONE ? host.ParamsSetup().err : setup;
        EXPECT_EQ(params, PF_Err_INTERNAL_STRUCT_DAMAGED);
        // The failing call must be the last of its kind: with add_param failing at the second
        // call, a third would mean that the module carried on after the error.
        ASSERT_EQ(host.log().Calls(c.op).size(), static_cast<std::size_t>(c.nth));
        EXPECT_TRUE(host.log().Calls(c.op).back().injected);
    }
}

TEST(FaultInjection, AFailedStrcpyCopiesNothing) {
    Host host;
    host.faults().Inject(op::kStrcpy, 1, PF_Err_OUT_OF_MEMORY);
    host.RunAsModule([&](PF_InData *in, PF_OutData *) {
        char name[8] = "before";
        // The failure shows as a null return, since strcpy has no error code to give, and the
        // destination keeps its old text.
        EXPECT_EQ(in->utils->ansi.strcpy(name, "after"), nullptr);
        EXPECT_STREQ(name, "before");
        // Only the first call was set to fail, so the same call now copies and returns the
        // destination.
        EXPECT_EQ(in->utils->ansi.strcpy(name, "after"), name);
        EXPECT_STREQ(name, "after");
        return PF_Err_NONE;
    });
    const auto calls = host.log().Calls(op::kStrcpy);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].injected);
    // The log gives -1 for the failed copy; the good one below gives 5, the length of "after".
    EXPECT_EQ(calls[0].result, -1);
    EXPECT_FALSE(calls[1].injected);
    EXPECT_EQ(calls[1].result, 5);
}

}  // namespace
}  // namespace pfhost
