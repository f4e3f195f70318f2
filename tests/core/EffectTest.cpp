// A few handler checks in-process: the values global setup reports against the
// generated property list, and the check-ins when the colour suite is missing.
// The command protocol as a whole is exercised through the host elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeHost.h"
#include "Solvane.h"
#include "SolvaneStrings.h"
#include "pipl_decode.h"

namespace {

// The first data byte is the text length and the text follows it, so bytes 3, 'a', 'b', 'c', 0
// give "abc". Anything after the counted characters is ignored. The data must hold at least the
// length byte.
std::string PStringData(const piplread::Property &p) {
    return std::string(p.data.begin() + 1, p.data.begin() + 1 + p.data[0]);
}

TEST(EffectInProcess, GlobalSetupReportsWhatThePropertyListCarries) {
    const piplread::List list =
        piplread::Decode(piplread::ReadFile(SOLVANE_PIPL_BIN), piplread::Form::kWindows);
    // Fatal, because the properties below are picked by position, up to index 9. With another
    // count those positions could mean other properties or lie past the end.
    ASSERT_EQ(list.properties.size(), 12u);
    FakeHost host;
    PF_OutData out;
    std::memset(&out, 0, sizeof out);

    ASSERT_EQ(entryPointFunc(PF_Cmd_GLOBAL_SETUP, &host.in_data, &out, nullptr, nullptr, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(out.my_version, piplread::Le32(list.properties[6].data, 0));
    EXPECT_EQ(static_cast<std::uint32_t>(out.out_flags),
              piplread::Le32(list.properties[8].data, 0));
    EXPECT_EQ(static_cast<std::uint32_t>(out.out_flags2),
              piplread::Le32(list.properties[9].data, 0));
    EXPECT_EQ(host.registered_name, PStringData(list.properties[1]));
    // The whole log is compared, so this pins the order and also rules out any further suite or
    // logged call.
    const std::vector<std::string> calls = {"acquire AEGP Utility Suite", "register",
                                            "release AEGP Utility Suite"};
    EXPECT_EQ(host.log, calls);
}

TEST(EffectInProcess, GlobalSetupWithoutBasicSuiteWritesNothing) {
    FakeHost host;
    host.in_data.pica_basicP = nullptr;
    PF_OutData out;
    // The zeros are the values the checks below expect, so a handler that wrote its version or
    // flags before failing would be caught.
    std::memset(&out, 0, sizeof out);
    EXPECT_EQ(entryPointFunc(PF_Cmd_GLOBAL_SETUP, &host.in_data, &out, nullptr, nullptr, nullptr),
              PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(out.my_version, 0u);
    EXPECT_EQ(out.out_flags, 0);
    EXPECT_EQ(out.out_flags2, 0);
}

TEST(EffectInProcess, AboutText) {
    FakeHost host;
    PF_OutData out;
    std::memset(&out, 0, sizeof out);
    ASSERT_EQ(entryPointFunc(PF_Cmd_ABOUT, &host.in_data, &out, nullptr, nullptr, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(std::string(out.return_msg),
              std::string("Solvane v0.83\r") + GetStringPtr(StrID_Description));
}

TEST(EffectInProcess, MissingColorSuiteStillChecksEveryParameterIn) {
    FakeHost host;
    TestWorld<PF_Pixel> in(4, 4);
    TestWorld<PF_Pixel> out(4, 4);
    host.layer_world = &in.def;
    host.output_world = &out.def;
    host.smart_input.bitdepth = 8;
    // Only this suite is withheld; the fake host still hands out the others it knows.
    host.missing_suites.insert(kPFColorParamSuite);

    EXPECT_EQ(entryPointFunc(PF_Cmd_SMART_RENDER, &host.in_data, nullptr, nullptr, nullptr,
                             &host.smart_extra),
              PF_Err_INTERNAL_STRUCT_DAMAGED);
    // One slider and 100 colours make 101 parameters. Equal counts show that the early failure
    // leaves no parameter checked out.
    EXPECT_EQ(host.checkouts, 101);
    EXPECT_EQ(host.checkins, 101);
    EXPECT_EQ(host.Count("copy"), 0);
    EXPECT_EQ(host.Count("convert"), 0);
}

TEST(EffectInProcess, SmartRenderChecksOutThenConvertsAllSlotsThenRenders) {
    FakeHost host;
    TestWorld<PF_Pixel> in(4, 4);
    TestWorld<PF_Pixel> out(4, 4);
    // The fake host checks out a slider value of 1 and opaque black for each colour. This pixel
    // matches that key and keeps alpha 255, while the next one is off by 1 in red and must come
    // out with alpha 0.
    in.At(1, 1) = PF_Pixel{255, 0, 0, 0};  // the default key
    in.At(2, 2) = PF_Pixel{255, 1, 0, 0};
    host.layer_world = &in.def;
    host.output_world = &out.def;
    host.smart_input.bitdepth = 8;

    ASSERT_EQ(entryPointFunc(PF_Cmd_SMART_RENDER, &host.in_data, nullptr, nullptr, nullptr,
                             &host.smart_extra),
              PF_Err_NONE);
    ASSERT_EQ(host.checked_out.size(), 101u);
    for (std::size_t i = 0; i < host.checked_out.size(); ++i) {
        EXPECT_EQ(host.checked_out[i], static_cast<PF_ParamIndex>(i + 1));
    }
    EXPECT_EQ(host.checkins, 101);
    // The slider enables one key, yet all 100 colour slots are converted.
    EXPECT_EQ(host.Count("convert"), 100);
    EXPECT_EQ(out.At(1, 1).alpha, 255);
    EXPECT_EQ(out.At(2, 2).alpha, 0);
}

}  // namespace
