// Smart pre-render: the module asks for the input over exactly the requested
// area and widens the output rectangles to cover what the input covers.
// Driven with our own pre-render records so that both rectangles are chosen
// by the test.
#include <pfhost/host.h>

#include <cstring>

#include "ModuleFixture.h"

namespace solvane_bb {
namespace {

// What the test's checkout_layer saw and what it answers.
struct CheckoutScript {
    // The first three members are what a test sets. The rest is what the stub records, so a test
    // can check both directions of the call through one object.
    PF_CheckoutResult answer{};
    PF_Err err = PF_Err_NONE;
    // When false, the result stays exactly as the module handed it over, which shows what the
    // module does with a checkout that fails without writing anything.
    bool write_answer = true;

    // The -99 defaults below are values that no test expects, so a field that was never recorded
    // cannot pass for a real argument such as index 0 or checkout id 0.
    int calls = 0;
    PF_ParamIndex index = -99;
    A_long checkout_id = -99;
    PF_RenderRequest request{};
    A_long time = -99, step = -99;
    A_u_long scale = 0;
    bool result_was_zero = false;
};
CheckoutScript g_script;

// A plain function, because the callback table takes a function pointer. That is why its script
// and its records live in the global g_script.
PF_Err ScriptedCheckoutLayer(PF_ProgPtr, PF_ParamIndex index, A_long checkout_id,
                             const PF_RenderRequest *req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult *result) {
    ++g_script.calls;
    g_script.index = index;
    g_script.checkout_id = checkout_id;
    g_script.request = *req;
    g_script.time = what_time;
    g_script.step = time_step;
    g_script.scale = time_scale;
    // Taken before the answer is written, since afterwards the module's own initial value is gone.
    PF_CheckoutResult zero{};
    g_script.result_was_zero = std::memcmp(result, &zero, sizeof zero) == 0;
    if (g_script.write_answer) {
        *result = g_script.answer;
    }
    return g_script.err;
}

bool SameRect(const PF_LRect &a, const PF_LRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Show(const PF_LRect &r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

class PreRender : public ModuleTest {
protected:
    // The script is global and outlives a test, so it is reset here. The request and output fields
    // get distinct non-zero values, so a field that is dropped, swapped or overwritten shows up in
    // the checks.
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SetUpEffect());
        g_script = CheckoutScript{};
        input_.output_request.rect = PF_LRect{3, 4, 60, 70};
        input_.output_request.field = 2;
        input_.output_request.channel_mask = 0xF;
        input_.output_request.preserve_rgb_of_zero_alpha = 1;
        input_.bitdepth = 16;
        output_.solid = 1;
        output_.flags = 0x55;
        // Only the address matters: the module must leave this pointer as it found it.
        output_.pre_render_data = &sentinel_;
        cb_.checkout_layer = ScriptedCheckoutLayer;
        extra_ = PF_PreRenderExtra{&input_, &output_, &cb_};
    }

    // Sends the command directly with the fixture's own records, so the rectangles stay as the
    // test set them.
    PF_Err Run() { return host().Send(PF_Cmd_SMART_PRE_RENDER, nullptr, nullptr, &extra_); }

    void ExpectOtherOutputFieldsUntouched() const {
        EXPECT_EQ(output_.solid, 1);
        EXPECT_EQ(output_.flags, 0x55);
        EXPECT_EQ(output_.pre_render_data, &sentinel_);
        EXPECT_EQ(output_.delete_pre_render_data_func, nullptr);
    }

    int sentinel_ = 0;
    PF_PreRenderInput input_{};
    PF_PreRenderOutput output_{};
    PF_PreRenderCallbacks cb_{};
    PF_PreRenderExtra extra_{};
};

TEST_F(PreRender, ChecksOutTheInputOverTheRequestAsGiven) {
    // Not zero, so that a module passing a constant time would fail.
    project().SetCurrentTime(17);
    ASSERT_EQ(Run(), PF_Err_NONE);
    ASSERT_EQ(g_script.calls, 1);
    EXPECT_EQ(g_script.index, 0);
    EXPECT_EQ(g_script.checkout_id, 0);
    // Compares the whole request, so the field, channel mask and zero-alpha flag must arrive as
    // well as the rectangle.
    EXPECT_EQ(std::memcmp(&g_script.request, &input_.output_request, sizeof(PF_RenderRequest)), 0);
    EXPECT_EQ(g_script.time, 17);
    EXPECT_EQ(g_script.step, project().time_step());
    EXPECT_EQ(g_script.scale, project().time_scale());
    ExpectOtherOutputFieldsUntouched();
}

struct UnionCase {
    const char *what;
    PF_LRect dst, src, expect;
};

class PreRenderUnion : public PreRender, public ::testing::WithParamInterface<UnionCase> {};

// The same rule for both rectangles; the max rectangle gets a shifted copy of
// the case so that a mix-up of the two shows.
TEST_P(PreRenderUnion, WidensBothOutputRectangles) {
    const UnionCase &c = GetParam();
    // Moves left and right together, so an empty or inverted rectangle stays so: {9, 9, 1, 1}
    // becomes {109, 9, 101, 1}.
    const auto shift = [](PF_LRect r) {
        return PF_LRect{r.left + 100, r.top, r.right + 100, r.bottom};
    };
    output_.result_rect = c.dst;
    output_.max_result_rect = shift(c.dst);
    g_script.answer.result_rect = c.src;
    g_script.answer.max_result_rect = shift(c.src);
    ASSERT_EQ(Run(), PF_Err_NONE);
    EXPECT_TRUE(SameRect(output_.result_rect, c.expect)) << Show(output_.result_rect);
    EXPECT_TRUE(SameRect(output_.max_result_rect, shift(c.expect)))
        << Show(output_.max_result_rect);
    ExpectOtherOutputFieldsUntouched();
}

// The output is tested for emptiness first, which is why two empty rectangles give the checkout's.
// Otherwise an empty checkout changes nothing: {5, 5, 5, 90} has no width and must not pull the
// left edge from 10 to 5. Two non-empty ones give the smaller left and top and the larger right
// and bottom: {10, 10, 50, 50} with {0, 20, 40, 80} gives {0, 10, 50, 80}.
INSTANTIATE_TEST_SUITE_P(
    Rects, PreRenderUnion,
    ::testing::Values(
        UnionCase{"empty output takes the checkout", {0, 0, 0, 0}, {2, 3, 40, 50}, {2, 3, 40, 50}},
        UnionCase{"inverted output counts as empty", {9, 9, 1, 1}, {2, 3, 40, 50}, {2, 3, 40, 50}},
        UnionCase{"both non-empty", {10, 10, 50, 50}, {0, 20, 40, 80}, {0, 10, 50, 80}},
        UnionCase{
            "empty checkout leaves output", {10, 10, 50, 50}, {5, 5, 5, 90}, {10, 10, 50, 50}},
        UnionCase{
            "empty output copies even an empty checkout", {0, 0, 0, 0}, {5, 6, 5, 9}, {5, 6, 5, 9}},
        UnionCase{"output already covers", {0, 0, 90, 90}, {10, 10, 20, 20}, {0, 0, 90, 90}}),
    [](const auto &p) { return "case" + std::to_string(p.index); });

// The union still runs after a failed checkout, so the module has to clear the result before the
// call. Otherwise the empty output rectangle would be filled from uninitialised memory.
TEST_F(PreRender, FailedCheckoutIsTheResultAndTheUnionStartsFromACleanResult) {
    g_script.err = kErrA;
    g_script.write_answer = false;
    output_.result_rect = PF_LRect{7, 7, 3, 3};        // empty: takes the (cleared) checkout
    output_.max_result_rect = PF_LRect{1, 2, 30, 40};  // non-empty: stays
    EXPECT_EQ(Run(), kErrA);
    EXPECT_TRUE(g_script.result_was_zero) << "checkout result handed over uncleared";
    EXPECT_TRUE(SameRect(output_.result_rect, PF_LRect{0, 0, 0, 0})) << Show(output_.result_rect);
    EXPECT_TRUE(SameRect(output_.max_result_rect, PF_LRect{1, 2, 30, 40}));
    ExpectOtherOutputFieldsUntouched();
}

TEST_F(PreRender, FailedCheckoutThroughTheHostStopsBeforeRendering) {
    pfhost::World input(pfhost::Depth::k8, 8, 8);
    // Fails the first checkout_layer call inside the host's own render sequence, where the tests
    // above use the scripted callback.
    host().faults().Inject("checkout_layer", 1, kErrB);
    const pfhost::RenderResult r = host().SmartRender(input);
    EXPECT_TRUE(r.pre_rendered);
    EXPECT_EQ(r.pre_render_err, kErrB);
    EXPECT_FALSE(r.rendered);
    EXPECT_EQ(host().log().Count("AcquireSuite"), 0u);
}

}  // namespace
}  // namespace solvane_bb
