// The single-call render command: depth from the world's deep flag, the same
// pixels as smart render, and its failure paths.
#include <pfhost/host.h>

#include <algorithm>

#include "ModuleFixture.h"

namespace solvane_bb {
namespace {

// Runs the legacy render command at 8 and 16 bits, compares it with smart render, then makes host
// calls fail to see which error comes back and how far the output got. The shared setup enables
// two keys and Input paints a band of the first, so a render has both kept and cleared pixels. The
// call counts pin the order of work: colour conversions, then the copy, then iterate. Output
// starts filled with kFill, which is how a test tells that nothing was written.
constexpr std::uint8_t kFill = 0xCD;

class LegacyRender : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SetUpEffect());
        // A count of 2 enables just the two colours set below; the other slots must not affect the
        // result.
        project().SetSlider(kSlider, 2);
        project().SetColor(kColorBase, PF_PixelFloat{1.0f, 0.2f, 0.4f, 0.6f});
        project().SetColor(kColorBase + 1, PF_PixelFloat{0.5f, 1.0f, 1.0f, 1.0f});
    }

    static pfhost::World Input(pfhost::Depth depth) {
        pfhost::World w(depth, 40, 30);
        for (std::size_t i = 0; i < w.Bytes().size(); ++i) {
            // The pattern repeats after 251 bytes, an odd length, so it stays out of step with
            // 4-byte and 8-byte pixels.
            w.Bytes()[i] = static_cast<std::uint8_t>((i * 37) % 251);
        }
        // A band of the first key, as each depth stores it.
        for (A_long x = 0; x < w.width(); ++x) {
            if (depth == pfhost::Depth::k8) {
                w.At8(x, 3) = PF_Pixel{255, 51, 102, 153};
            } else {
                // These are the key's channels scaled by 32768 and rounded: 0.2 gives 6553.6,
                // stored as 6554, and 0.4 gives 13107.2, stored as 13107.
                w.At16(x, 3) = PF_Pixel16{32768, 6554, 13107, 19661};
            }
        }
        return w;
    }

    static bool Untouched(const pfhost::World &w) {
        return std::all_of(w.Bytes().begin(), w.Bytes().end(),
                           [](std::uint8_t b) { return b == kFill; });
    }

    pfhost::RenderOptions Options() const {
        pfhost::RenderOptions o;
        // Smaller than the 40 by 30 input, yet row 3 with the key band lies inside it. Its height,
        // 28 - 1 = 27, is the final progress value expected of iterate.
        o.request = PF_LRect{2, 1, 37, 28};
        o.output_fill = kFill;
        return o;
    }
};

TEST_F(LegacyRender, GivesTheSamePixelsAsSmartRender) {
    for (pfhost::Depth depth : {pfhost::Depth::k8, pfhost::Depth::k16}) {
        SCOPED_TRACE(static_cast<int>(depth));
        const pfhost::World input = Input(depth);
        // The smart render of the previous round also logs calls, so the counts below hold only
        // from an empty log.
        host().log().Clear();
        const pfhost::RenderResult legacy = host().LegacyRender(input, Options());
        ASSERT_TRUE(legacy.ok()) << legacy.message;
        EXPECT_EQ(host().log().Count("checkout_param"), 0u);
        EXPECT_EQ(host().log().Count("checkin_param"), 0u);
        // All 100 slots are converted although the slider enables two.
        EXPECT_EQ(host().log().Count("PF_GetFloatingPointColorFromColorDef"), 100u);
        const auto its = host().log().Calls("iterate");
        ASSERT_EQ(its.size(), 1u);
        EXPECT_EQ(its[0].Arg(pfhost::arg::kDepth), static_cast<int>(depth))
            << "deep flag selects 16 bits";
        EXPECT_EQ(its[0].Arg(pfhost::arg::kProgressFinal), 27);
        ExpectSuitesBalanced();

        const pfhost::RenderResult smart = host().SmartRender(input, Options());
        ASSERT_TRUE(smart.ok()) << smart.message;
        EXPECT_TRUE(legacy.output.SamePixels(smart.output));
        // Without this, two renders that both merely copied the input would pass.
        EXPECT_FALSE(legacy.output.SamePixels(input));
        // The key band survives with its alpha.
        if (depth == pfhost::Depth::k8) {
            EXPECT_EQ(legacy.output.At8(10, 3).alpha, 255);
        } else {
            EXPECT_EQ(legacy.output.At16(10, 3).alpha, 32768);
        }
    }
}

struct Fault {
    const char *what;
    const char *op;
    // Counts from 1, so the conversion of slot 99 is call 100.
    int nth;
    PF_Err err;
    std::size_t copies, iterates;
};

class LegacyRenderFault : public LegacyRender, public ::testing::WithParamInterface<Fault> {};

TEST_P(LegacyRenderFault, IsTheResult) {
    const Fault &f = GetParam();
    host().faults().Inject(f.op, f.nth, f.err);
    const pfhost::RenderResult r = host().LegacyRender(Input(pfhost::Depth::k16), Options());
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(host().log().Count("copy"), f.copies);
    EXPECT_EQ(host().log().Count("iterate"), f.iterates);
    // A failed copy is still logged but must leave the fill intact. Once iterate is reached the
    // copy has already written the output, so the fill can't be checked.
    if (f.iterates == 0) {
        EXPECT_TRUE(Untouched(r.output)) << "nothing may be rendered";
    }
    ExpectSuitesBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LegacyRenderFault,
    ::testing::Values(
        Fault{"conversion of slot 0", "PF_GetFloatingPointColorFromColorDef", 1, kErrA, 0, 0},
        Fault{"conversion of slot 99", "PF_GetFloatingPointColorFromColorDef", 100, kErrB, 0, 0},
        Fault{"copy", "copy", 1, kErrC, 1, 0}, Fault{"iterate", "iterate", 1, kErrA, 1, 1}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

TEST_F(LegacyRender, FirstConversionFailureConvertsNothingMore) {
    host().faults().Inject("PF_GetFloatingPointColorFromColorDef", 1, kErrA);
    const pfhost::RenderResult r = host().LegacyRender(Input(pfhost::Depth::k8), Options());
    EXPECT_EQ(r.err, kErrA);
    // One call instead of 100 shows that the loop stops at the first error.
    EXPECT_EQ(host().log().Count("PF_GetFloatingPointColorFromColorDef"), 1u);
    EXPECT_EQ(host().log().Count("iterate"), 0u);
}

TEST_F(LegacyRender, MissingColorSuiteIs512AndRendersNothing) {
    host().faults().SetSuiteMissing("PF ColorParamSuite", 1);
    const pfhost::RenderResult r = host().LegacyRender(Input(pfhost::Depth::k8), Options());
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host().log().Count("copy"), 0u);
    EXPECT_TRUE(Untouched(r.output));
}

TEST_F(LegacyRender, MissingIterate16SuiteLeavesTheCopy) {
    host().faults().SetSuiteMissing("PF iterate16 Suite", 1);
    const pfhost::World input = Input(pfhost::Depth::k16);
    const pfhost::RenderResult r = host().LegacyRender(input, Options());
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    // The copy comes before the 16-bit iterate suite is needed, so the output equals the input
    // despite the error. The 8-bit render below must not depend on that suite.
    EXPECT_TRUE(r.output.SamePixels(input));
    const pfhost::RenderResult r8 = host().LegacyRender(Input(pfhost::Depth::k8), Options());
    EXPECT_EQ(r8.err, PF_Err_NONE) << r8.message;
}

}  // namespace
}  // namespace solvane_bb
