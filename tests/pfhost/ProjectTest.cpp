/*
 * Checks how a Project stores parameter values and reads them back at a time in seconds. Values
 * are kept as real numbers, a slider as a double and a colour as floats, and narrowed to the
 * integer forms by separate functions tested first. A parameter has one fixed value plus optional
 * keys, which take over as soon as there are any. Index 0 is the input layer, so added parameters
 * count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <pfhost/project.h>

namespace pfhost {
namespace {

PF_ParamDef Slider(A_long value) {
    PF_ParamDef def{};
    def.param_type = PF_Param_SLIDER;
    // The values share a union, so param_type has to name the member that is filled here.
    def.u.sd.value = value;
    return def;
}

PF_ParamDef Color(PF_Pixel value) {
    PF_ParamDef def{};
    def.param_type = PF_Param_COLOR;
    def.u.cd.value = value;
    return def;
}

TEST(ProjectValues, SliderTruncatesTowardZeroAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    // NaN has no integer value and becomes 0. The last entry lies just under INT32_MAX and must
    // still be truncated, not saturated.
    const struct {
        double in;
        A_long out;
    } cases[] = {
        {2.9, 2},
        {-0.5, 0},
        {-2.9, -2},
        {100.0, 100},
        {0.0, 0},
        {1e12, INT32_MAX},
        {-1e12, INT32_MIN},
        {inf, INT32_MAX},
        {-inf, INT32_MIN},
        {std::nan(""), 0},
        {2147483646.7, 2147483646},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TruncateSlider(c.in), c.out) << c.in;
    }
}

TEST(ProjectValues, ColorChannelsRoundAndClampTo8Bits) {
    // A channel is scaled by 255 and rounded: 0.5 gives 127.5 and so 128, and 0.2 gives 51. NaN
    // becomes 0.
    const struct {
        float in;
        A_u_char out;
    } cases[] = {{0.0f, 0},  {1.0f, 255}, {0.5f, 128},       {0.2f, 51},
                 {-0.3f, 0}, {7.0f, 255}, {std::nanf(""), 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(ColorChannelTo8(c.in), c.out) << c.in;
    }
    const PF_Pixel p = ColorTo8(PF_PixelFloat{1.0f, 0.2f, -1.0f, 2.0f});
    EXPECT_EQ(p.alpha, 255);
    EXPECT_EQ(p.red, 51);
    EXPECT_EQ(p.green, 0);
    EXPECT_EQ(p.blue, 255);
}

TEST(ProjectValues, DeclaredDefaultsBecomeStreamValues) {
    Project project;
    ASSERT_EQ(project.param_count(), 1u);  // the input layer
    EXPECT_EQ(project.AddParam(Slider(7)), 1);
    // The order is alpha, red, green, blue, so green is 51 / 255 = 0.2. With no keys the time
    // asked for below makes no difference.
    EXPECT_EQ(project.AddParam(Color(PF_Pixel{255, 0, 51, 255})), 2);
    EXPECT_EQ(project.SliderAt(1, 0.0), 7.0);
    const PF_PixelFloat c = project.ColorAt(2, 3.0);
    EXPECT_EQ(c.alpha, 1.0f);
    EXPECT_EQ(c.green, 0.2f);
    // Parameter 1 is a slider, so setting a colour on it is refused. Index 3 is one past the last
    // of the three parameters.
    EXPECT_THROW(project.SetColor(1, {}), std::invalid_argument);
    EXPECT_THROW(project.param(3), std::out_of_range);
    project.ResetParams();
    EXPECT_EQ(project.param_count(), 1u);
}

TEST(ProjectValues, SliderInterpolatesLinearlyAndHoldsOutsideItsKeys) {
    Project project;
    project.AddParam(Slider(0));
    project.SetSlider(1, 50.0);  // ignored once there are keys
    project.AddSliderKey(1, 2.0, 30.0);
    project.AddSliderKey(1, 1.0, 10.0);  // out of order on purpose
    project.AddSliderKey(1, 4.0, -10.0);
    // Between keys the value follows a straight line: at 1.5 s it is halfway from 10 to 30, so 20;
    // at 3.5 s it is three quarters of the way from 30 to -10, so 0.
    const struct {
        double t;
        double value;
    } cases[] = {{0.0, 10.0}, {1.0, 10.0}, {1.5, 20.0},  {2.0, 30.0},
                 {3.0, 10.0}, {3.5, 0.0},  {4.0, -10.0}, {9.0, -10.0}};
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(project.SliderAt(1, c.t), c.value) << c.t;
    }
    project.AddSliderKey(1, 2.0, 12.0);  // replaces the key at 2 s
    EXPECT_DOUBLE_EQ(project.SliderAt(1, 2.0), 12.0);
    // The fixed value set before the keys has survived them and applies again.
    project.ClearKeys(1);
    EXPECT_DOUBLE_EQ(project.SliderAt(1, 2.0), 50.0);
}

TEST(ProjectValues, ColorHoldsEachKeyUntilTheNext) {
    Project project;
    project.AddParam(Color(PF_Pixel{}));
    const PF_PixelFloat a{1.0f, 0.0f, 0.0f, 0.0f};
    const PF_PixelFloat b{0.5f, -2.0f, 3.0f, 0.25f};  // any real value is kept
    project.AddColorKey(1, 1.0, a);
    project.AddColorKey(1, 2.0, b);
    // A key takes effect exactly at its own time: 1.99 s still gives a, 2.0 s already b. Before
    // the first key its value holds too.
    const struct {
        double t;
        PF_PixelFloat want;
    } cases[] = {{0.0, a}, {1.0, a}, {1.99, a}, {2.0, b}, {50.0, b}};
    for (const auto &c : cases) {
        const PF_PixelFloat got = project.ColorAt(1, c.t);
        EXPECT_EQ(got.alpha, c.want.alpha) << c.t;
        EXPECT_EQ(got.red, c.want.red) << c.t;
        EXPECT_EQ(got.green, c.want.green) << c.t;
        EXPECT_EQ(got.blue, c.want.blue) << c.t;
    }
}

TEST(ProjectValues, TimeAndHiddenFlags) {
    Project project;
    project.SetTimeScale(24);
    project.SetCurrentSeconds(1.5);
    // Time is stored in units of the scale: 1.5 s at 24 units a second is 36. A scale of 0 would
    // leave seconds undefined, so it throws.
    EXPECT_EQ(project.current_time(), 36);
    EXPECT_DOUBLE_EQ(project.CurrentSeconds(), 1.5);
    EXPECT_THROW(project.SetTimeScale(0), std::invalid_argument);
    project.AddParam(Slider(1));
    EXPECT_FALSE(project.Hidden(1));
    project.SetHidden(1, true);
    EXPECT_TRUE(project.Hidden(1));
    EXPECT_EQ(project.param(1).dyn_flags, AEGP_DynStreamFlag_HIDDEN);
    project.SetHidden(1, false);
    EXPECT_FALSE(project.Hidden(1));
}

}  // namespace
}  // namespace pfhost
