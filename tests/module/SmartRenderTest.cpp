// Smart render: the order of host calls, the parameter round trip and every
// failure path, seen from the host's call log and the output world.
#include <pfhost/host.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ModuleFixture.h"

namespace solvane_bb {
namespace {

// Written over the output before each render; a byte that still holds it counts as not written.
constexpr std::uint8_t kFill = 0xAB;

// Looks at every byte the world exposes, so even a partial write is found.
bool Untouched(const pfhost::World &w) {
    return std::all_of(w.Bytes().begin(), w.Bytes().end(),
                       [](std::uint8_t b) { return b == kFill; });
}

// A small input with a pixel that the default key (opaque black) keeps.
pfhost::World SmallInput(pfhost::Depth depth) {
    // Two pixels in each row of six are black, 10 of 30 in all. The others have an alpha above
    // zero at every depth, so keying them out changes the image. If they were transparent already,
    // a keyed output could equal the plain copy and the tests could not tell the two apart.
    pfhost::World w(depth, 6, 5);
    for (A_long y = 0; y < w.height(); ++y) {
        for (A_long x = 0; x < w.width(); ++x) {
            const bool black = (x + y) % 3 == 0;
            switch (depth) {
                case pfhost::Depth::k8:
                    w.At8(x, y) = black ? PF_Pixel{255, 0, 0, 0}
                                        : PF_Pixel{200, static_cast<A_u_char>(x * 10), 7, 9};
                    break;
                case pfhost::Depth::k16:
                    w.At16(x, y) = black ? PF_Pixel16{32768, 0, 0, 0}
                                         : PF_Pixel16{900, static_cast<A_u_short>(x * 100), 7, 9};
                    break;
                case pfhost::Depth::k32:
                    w.AtF(x, y) =
                        black ? PF_PixelFloat{1.0f, 0.0f, 0.0f, 0.0f}
                              : PF_PixelFloat{0.5f, static_cast<float>(x) * 0.1f, 0.2f, 0.3f};
                    break;
            }
        }
    }
    return w;
}

// Returns calls.size() when the operation is absent, which is larger than any real index. A
// missing call therefore sorts last and fails any check that it comes before another.
std::size_t IndexOf(const std::vector<pfhost::CallRecord> &calls, const std::string &op,
                    std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
        if (calls[i].op == op) {
            return i;
        }
    }
    return calls.size();
}

// The decrement sits in the condition because the index is unsigned: the body sees size - 1 down
// to 0, and an empty log skips the loop.
std::size_t LastIndexOf(const std::vector<pfhost::CallRecord> &calls, const std::string &op) {
    for (std::size_t i = calls.size(); i-- > 0;) {
        if (calls[i].op == op) {
            return i;
        }
    }
    return calls.size();
}

class SmartRender : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SetUpEffect());
    }

    // Clears the log so that counts belong to this render alone. Faults are injected before this
    // call and must still be armed afterwards, so only the log is reset. The fill replaces
    // whatever the caller put in the options.
    pfhost::RenderResult Render(pfhost::Depth depth, pfhost::RenderOptions options = {}) {
        options.output_fill = kFill;
        input_ = SmallInput(depth);
        host().log().Clear();
        return host().SmartRender(input_, options);
    }

    // Kept after the render so that a test can compare the output with its source.
    pfhost::World input_;
};

struct DepthCase {
    pfhost::Depth depth;
    const char *suite;
};

class SmartRenderDepth : public SmartRender, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(SmartRenderDepth, CallsTheHostInOrderAndChecksEveryParameterBackIn) {
    const DepthCase &d = GetParam();
    // Neither the time nor the requested area is a default, so both have to travel from the
    // request to the calls checked below.
    project().SetCurrentTime(12);
    pfhost::RenderOptions options;
    options.request = PF_LRect{1, 2, 5, 5};
    const pfhost::RenderResult r = Render(d.depth, options);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_TRUE(r.rendered);
    const auto calls = host().log().Calls();

    const auto pixels = host().log().Calls("checkout_layer_pixels");
    ASSERT_EQ(pixels.size(), 1u);
    EXPECT_EQ(pixels[0].Arg(pfhost::arg::kCheckoutId), 0);
    EXPECT_EQ(host().log().Count("checkout_output"), 1u);
    // The input pixels are never checked back in by the module, unlike the parameters.
    EXPECT_EQ(host().log().Count("checkin_layer_pixels"), 0u);

    const auto outs = host().log().Calls("checkout_param");
    // The range is inclusive: the slider at 1 and then the colours from 2 to 101, in order and
    // once each. All are checked out whatever the slider says.
    EXPECT_EQ(ArgList(outs, pfhost::arg::kIndex), Range(1, 101));
    for (const auto &c : outs) {
        EXPECT_EQ(c.Arg(pfhost::arg::kTime), 12);
        EXPECT_EQ(c.Arg(pfhost::arg::kStep), project().time_step());
        EXPECT_EQ(c.Arg(pfhost::arg::kScale), static_cast<std::int64_t>(project().time_scale()));
    }
    EXPECT_EQ(ArgList(host().log().Calls("checkin_param"), pfhost::arg::kIndex), Range(1, 101));
    // One for each colour; the slider needs no conversion. The suite that does it is acquired once
    // for all of them, not once per colour.
    EXPECT_EQ(host().log().Count("PF_GetFloatingPointColorFromColorDef"), 100u);
    EXPECT_EQ(host().log().AcquireCount("PF ColorParamSuite", 1), 1u);
    EXPECT_EQ(host().log().Count("copy"), 1u);
    EXPECT_EQ(host().log().AcquireCount(d.suite, 1), 1u);

    const auto its = host().log().Calls("iterate");
    ASSERT_EQ(its.size(), 1u);
    EXPECT_EQ(its[0].Arg(pfhost::arg::kDepth), static_cast<int>(d.depth));
    EXPECT_EQ(its[0].Arg(pfhost::arg::kProgressBase), 0);
    // Equal to the number of rows in the requested area, 5 - 2 = 3. The whole input has five rows,
    // so a count taken from the input would show.
    EXPECT_EQ(its[0].Arg(pfhost::arg::kProgressFinal), 3);
    EXPECT_EQ(its[0].Arg(pfhost::arg::kSrc), 1);
    EXPECT_EQ(its[0].Arg(pfhost::arg::kRefcon), 1);
    ASSERT_TRUE(its[0].rect.has_value());
    EXPECT_EQ(its[0].rect->left, 1);
    EXPECT_EQ(its[0].rect->top, 2);
    EXPECT_EQ(its[0].rect->right, 5);
    EXPECT_EQ(its[0].rect->bottom, 5);

    // Input, output, parameters out, converted, back in, then copy and iterate.
    const std::size_t px = IndexOf(calls, "checkout_layer_pixels");
    const std::size_t out = IndexOf(calls, "checkout_output");
    const std::size_t first_param = IndexOf(calls, "checkout_param");
    const std::size_t last_param = LastIndexOf(calls, "checkout_param");
    const std::size_t first_conv = IndexOf(calls, "PF_GetFloatingPointColorFromColorDef");
    const std::size_t last_conv = LastIndexOf(calls, "PF_GetFloatingPointColorFromColorDef");
    const std::size_t first_in = IndexOf(calls, "checkin_param");
    const std::size_t last_in = LastIndexOf(calls, "checkin_param");
    const std::size_t copy = IndexOf(calls, "copy");
    const std::size_t iterate = IndexOf(calls, "iterate");
    // Each pair shares a phase with the next, so together they fix the whole order. Comparing the
    // last call of one phase with the first of the next also rules out interleaving, such as
    // converting a colour while others are still to be checked out. An operation missing in the
    // middle fails one of the pairs; a missing iterate is caught by its count above.
    EXPECT_LT(px, out);
    EXPECT_LT(out, first_param);
    EXPECT_LT(last_param, first_conv);
    EXPECT_LT(last_conv, first_in);
    EXPECT_LT(last_in, copy);
    EXPECT_LT(copy, iterate);
    ExpectSuitesBalanced();
}

// The suite names differ in their capitals, and these strings are used to look up the log, so they
// have to stay exactly as they are.
INSTANTIATE_TEST_SUITE_P(Depths, SmartRenderDepth,
                         ::testing::Values(DepthCase{pfhost::Depth::k8, "PF Iterate8 Suite"},
                                           DepthCase{pfhost::Depth::k16, "PF iterate16 Suite"},
                                           DepthCase{pfhost::Depth::k32, "PF iterateFloat Suite"}),
                         [](const auto &p) {
                             return "bits" + std::to_string(static_cast<int>(p.param.depth));
                         });

// A depth the module has no pixel type for fails the command and leaves the
// output exactly as the host handed it over; a checkout failure still comes first.
TEST_F(SmartRender, OtherBitDepthsFailAndLeaveTheOutputUntouched) {
    // Only the reported depth changes; the worlds stay 8 bits deep. The values lie below, between
    // and above the supported ones, and one is negative.
    for (const int depth : {0, 1, 12, 15, 64, -8}) {
        SCOPED_TRACE(depth);
        pfhost::RenderOptions options;
        options.bitdepth = depth;
        const pfhost::RenderResult r = Render(pfhost::Depth::k8, options);
        EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
        // The render command did run and failed by itself, which is different from a pre-render
        // that stopped the host before it.
        EXPECT_TRUE(r.rendered);
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(Untouched(r.output));
        // Both worlds are checked out before the depth is rejected, while no parameter is touched,
        // so there is nothing to check back in.
        EXPECT_EQ(host().log().Count("checkout_layer_pixels"), 1u);
        EXPECT_EQ(host().log().Count("checkout_output"), 1u);
        EXPECT_EQ(host().log().Count("checkout_param"), 0u);
        EXPECT_EQ(host().log().Count("copy"), 0u);
        EXPECT_EQ(host().log().Count("iterate"), 0u);
        ExpectSuitesBalanced();
    }

    pfhost::RenderOptions options;
    options.bitdepth = 12;
    // Two errors compete here, the failed checkout and the unsupported depth. The checkout comes
    // first in the sequence, so its code is the one reported.
    host().faults().Inject("checkout_output", 1, PF_Err_OUT_OF_MEMORY);
    const pfhost::RenderResult r = Render(pfhost::Depth::k8, options);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(Untouched(r.output));
}

// One failing host call and the call counts expected with it. The counts include the failing call
// itself, so a failed first checkout still counts as 1.
struct Fault {
    const char *what;
    const char *op;
    int nth;
    PF_Err err;
    std::size_t checkouts, conversions, checkins, copies, iterates;
};

class SmartRenderFault : public SmartRender, public ::testing::WithParamInterface<Fault> {};

TEST_P(SmartRenderFault, ReportsTheFirstFailureAndReleasesEverything) {
    const Fault &f = GetParam();
    host().faults().Inject(f.op, f.nth, f.err);
    const pfhost::RenderResult r = Render(pfhost::Depth::k8);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(host().log().Count("checkout_param"), f.checkouts);
    // For the rows that fail before any parameter is checked out, this compares with Range(1, 0),
    // which has to be empty.
    EXPECT_EQ(ArgList(host().log().Calls("checkout_param"), pfhost::arg::kIndex),
              Range(1, static_cast<std::int64_t>(f.checkouts)));
    EXPECT_EQ(host().log().Count("PF_GetFloatingPointColorFromColorDef"), f.conversions);
    EXPECT_EQ(host().log().Count("checkin_param"), f.checkins);
    EXPECT_EQ(host().log().Count("copy"), f.copies);
    EXPECT_EQ(host().log().Count("iterate"), f.iterates);
    // The colour suite is acquired only once all parameters are out, so an earlier failure must
    // not acquire it at all.
    if (f.conversions == 0) {
        EXPECT_EQ(host().log().AcquireCount("PF ColorParamSuite", 1), 0u);
    }
    // Leaves out the iterate row, where the copy has already filled the output. In the copy row
    // the failing call writes nothing, and the iterate suite must not have been acquired yet.
    if (f.copies == 0 || f.iterates == 0) {
        EXPECT_EQ(host().log().AcquireCount("PF Iterate8 Suite", 1), f.iterates);
        EXPECT_TRUE(Untouched(r.output)) << "nothing may be rendered";
    }
    ExpectSuitesBalanced();
}

// Once parameter checkout has begun, all 101 are checked in, even if only the first checkout was
// tried. Checkouts and conversions stop at their first failure. Check-ins do not: an error at the
// fifth still lets the other 96 run, but it prevents the copy, as does an error at the very last
// one. Parameter indices start at 1, so the 40th checkout is index 40, while colour slots start at
// 0, so slot 7 is the eighth conversion.
INSTANTIATE_TEST_SUITE_P(
    Faults, SmartRenderFault,
    ::testing::Values(Fault{"input pixels", "checkout_layer_pixels", 1, kErrA, 0, 0, 0, 0, 0},
                      Fault{"output world", "checkout_output", 1, kErrB, 0, 0, 0, 0, 0},
                      Fault{"slider checkout", "checkout_param", 1, kErrC, 1, 0, 101, 0, 0},
                      Fault{"colour at index 40", "checkout_param", 40, kErrA, 40, 0, 101, 0, 0},
                      Fault{"conversion of slot 7", "PF_GetFloatingPointColorFromColorDef", 8,
                            kErrB, 101, 8, 101, 0, 0},
                      Fault{"one check-in", "checkin_param", 5, kErrC, 101, 100, 101, 0, 0},
                      Fault{"last check-in", "checkin_param", 101, kErrA, 101, 100, 101, 0, 0},
                      Fault{"copy", "copy", 1, kErrA, 101, 100, 101, 1, 0},
                      Fault{"iterate", "iterate", 1, kErrB, 101, 100, 101, 1, 1}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// A host that reports success but hands out no world: an error, never a crash.
class SmartRenderNullWorld : public SmartRender,
                             public ::testing::WithParamInterface<const char *> {};

// The injected PF_Err_NONE turns the call into a success without a world. Which error the module
// picks is left open; it only has to fail before copy and iterate.
TEST_P(SmartRenderNullWorld, FailsWithoutRendering) {
    host().faults().Inject(GetParam(), 1, PF_Err_NONE);
    const pfhost::RenderResult r = Render(pfhost::Depth::k8);
    EXPECT_NE(r.err, PF_Err_NONE);
    EXPECT_EQ(host().log().Count("copy"), 0u);
    EXPECT_EQ(host().log().Count("iterate"), 0u);
    EXPECT_TRUE(Untouched(r.output));
}

INSTANTIATE_TEST_SUITE_P(Checkouts, SmartRenderNullWorld,
                         ::testing::Values("checkout_layer_pixels", "checkout_output"));

// Three failures with different codes: checkout 40 comes first in time, then check-ins 1 and 60.
// Check-in goes on through all 101 and must not let its own errors overwrite the one already held.
TEST_F(SmartRender, ALaterFailureNeverReplacesTheFirst) {
    host().faults().Inject("checkout_param", 40, kErrC);
    host().faults().Inject("checkin_param", 1, kErrA);
    host().faults().Inject("checkin_param", 60, kErrB);
    const pfhost::RenderResult r = Render(pfhost::Depth::k16);
    EXPECT_EQ(r.err, kErrC);
    EXPECT_EQ(host().log().Count("checkin_param"), 101u);
    EXPECT_TRUE(Untouched(r.output));
}

// Here the suite itself cannot be acquired, where the fault table has a conversion call fail. By
// then all 101 parameters are checked out, so each one has to go back although no colour was
// converted.
TEST_F(SmartRender, MissingColorSuiteStillChecksEveryParameterIn) {
    host().faults().SetSuiteMissing("PF ColorParamSuite", 1);
    const pfhost::RenderResult r = Render(pfhost::Depth::k32);
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host().log().Count("checkout_param"), 101u);
    EXPECT_EQ(ArgList(host().log().Calls("checkin_param"), pfhost::arg::kIndex), Range(1, 101));
    EXPECT_EQ(host().log().Count("PF_GetFloatingPointColorFromColorDef"), 0u);
    EXPECT_EQ(host().log().Count("copy"), 0u);
    EXPECT_TRUE(Untouched(r.output));
    ExpectSuitesBalanced();
}

class MissingIterateSuite : public SmartRender, public ::testing::WithParamInterface<DepthCase> {};

// The iterate suite is acquired after the copy and only for the depth being rendered. A missing
// suite therefore leaves a complete but unkeyed image at its own depth and goes unnoticed at the
// other two. All three renders share one host, so a failed one must not spoil the next.
TEST_P(MissingIterateSuite, LeavesTheUnkeyedCopyAndSparesTheOtherDepths) {
    const DepthCase &missing = GetParam();
    host().faults().SetSuiteMissing(missing.suite, 1);
    for (pfhost::Depth depth : {pfhost::Depth::k8, pfhost::Depth::k16, pfhost::Depth::k32}) {
        SCOPED_TRACE(static_cast<int>(depth));
        const pfhost::RenderResult r = Render(depth);
        EXPECT_EQ(host().log().Count("copy"), 1u);
        if (depth == missing.depth) {
            EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
            // Compared with the input rather than the fill: this failure comes late enough for the
            // output to have been written.
            EXPECT_TRUE(r.output.SamePixels(input_)) << "the output is the plain copy";
            EXPECT_EQ(host().log().Count("iterate"), 0u);
        } else {
            EXPECT_EQ(r.err, PF_Err_NONE) << r.message;
            EXPECT_EQ(host().log().Count("iterate"), 1u);
            // Makes sure the successful renders did more than copy; the input's non-black pixels
            // must have changed.
            EXPECT_FALSE(r.output.SamePixels(input_)) << "keyed: some pixels lost their alpha";
        }
        // The log is cleared for each render, so this is the count for one depth, and it holds for
        // the failing one too.
        EXPECT_EQ(host().log().Count("checkin_param"), 101u);
        ExpectClean();
        ExpectSuitesBalanced();
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, MissingIterateSuite,
                         ::testing::Values(DepthCase{pfhost::Depth::k8, "PF Iterate8 Suite"},
                                           DepthCase{pfhost::Depth::k16, "PF iterate16 Suite"},
                                           DepthCase{pfhost::Depth::k32, "PF iterateFloat Suite"}),
                         [](const auto &p) {
                             return "bits" + std::to_string(static_cast<int>(p.param.depth));
                         });

TEST_F(SmartRender, ReadsTheParametersAtTheRenderTime) {
    // The key colour changes at one second; the slider opens a second slot later on.
    const PF_PixelFloat red{1.0f, 1.0f, 0.0f, 0.0f};
    const PF_PixelFloat green{1.0f, 0.0f, 1.0f, 0.0f};
    // The slider keeps its default of 1, so this first colour is the only key in use.
    project().AddColorKey(kColorBase, 0.0, red);
    project().AddColorKey(kColorBase, 1.0, green);
    // One pixel for each key colour, both opaque, so exactly one of them should survive at any
    // time tested.
    pfhost::World input(pfhost::Depth::k8, 2, 1);
    input.At8(0, 0) = PF_Pixel{255, 255, 0, 0};
    input.At8(1, 0) = PF_Pixel{255, 0, 255, 0};
    struct At {
        A_long time;
        bool red_kept, green_kept;
    };
    // The second key, at one second, takes effect at time 30. Time 29 is the last step before it
    // and must still give pure red: a colour blended between the keys, or one read a step late,
    // would fail there.
    for (const At &at : {At{0, true, false}, At{29, true, false}, At{30, false, true}}) {
        SCOPED_TRACE(at.time);
        pfhost::RenderOptions options;
        options.time = at.time;
        host().log().Clear();
        const pfhost::RenderResult r = host().SmartRender(input, options);
        ASSERT_TRUE(r.ok()) << r.message;
        // The first parameter checked out is the slider, so it too is read at the render time and
        // not at the project's current time.
        EXPECT_EQ(host().log().Calls("checkout_param").front().Arg(pfhost::arg::kTime), at.time);
        // A pixel that matches the key keeps its alpha of 255; the other one drops to 0.
        EXPECT_EQ(r.output.At8(0, 0).alpha, at.red_kept ? 255 : 0);
        EXPECT_EQ(r.output.At8(1, 0).alpha, at.green_kept ? 255 : 0);
    }
}

}  // namespace
}  // namespace solvane_bb
