// The host driving a real module file: the fake module built next to these
// tests (see fake_module.cpp for what it does with each command).
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <pfhost/host.h>

namespace pfhost {
namespace {

// Loads a compiled module from disk and sends it the commands an application would send, then
// checks what came back. The fixture goes through load, global setup and parameter setup in that
// order; a test then sets project values or faults, runs a command or a render, and compares the
// result's pixels, error and message with what it expects. The host's log is the second witness:
// it keeps the module's calls with their arguments, and what was acquired and not given back. The
// log, faults and project values last as long as the host, so a test with several steps carries
// them along. The loading tests at the end make hosts of their own, since they need loads and
// setups that fail.
ModuleInfo Fake(const char *path = PFHOST_FAKE_MODULE) {
    std::string error;
    auto info = ReadModuleInfo(path, &error);
    EXPECT_TRUE(info.has_value()) << error;
    // A fatal assertion cannot be used in a function that returns a value, so a failed read is
    // recorded above and the caller goes on with an empty ModuleInfo.
    return info.value_or(ModuleInfo{});
}

// GoogleTest makes a new fixture object for each test, so no log entry, fault or slider value
// passes from one test to the next.
class FakeModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: commands need a loaded module. A fatal failure here also keeps the
        // test body from running on a host that is only half set up.
        ASSERT_TRUE(host_.Load(Fake()).ok());
        ASSERT_TRUE(host_.GlobalSetup().ok());
        ASSERT_TRUE(host_.ParamsSetup().ok());
    }

    // Alpha, red and green are constant while blue depends on the position, so a pixel that came
    // from the wrong place shows up in blue. The 16-bit product wraps in large worlds: 1000 * 699
    // = 699000 is stored as 43640.
    static World Input(Depth depth, A_long width, A_long height, A_long rowbytes = 0) {
        World w(depth, width, height, rowbytes);
        for (A_long y = 0; y < height; ++y) {
            for (A_long x = 0; x < width; ++x) {
                switch (depth) {
                    case Depth::k8:
                        w.At8(x, y) = PF_Pixel8{200, 1, 2, static_cast<A_u_char>(x + y)};
                        break;
                    case Depth::k16:
                        w.At16(x, y) = PF_Pixel16{32768, 1, 2, static_cast<A_u_short>(x * y)};
                        break;
                    case Depth::k32:
                        w.AtF(x, y) = PF_PixelFloat{1.0f, 0.1f, 0.2f, static_cast<float>(x - y)};
                        break;
                }
            }
        }
        return w;
    }

    Host host_{HostOptions{3, true}};
};

TEST_F(FakeModule, GlobalSetupParamsAndAbout) {
    EXPECT_EQ(host_.out_data().my_version, 0x41800u);
    EXPECT_EQ(host_.log().RegisteredName(), "Fake");
    EXPECT_STREQ(host_.out_data().name, "Fake");
    const Project &p = host_.project();
    // The module adds two parameters, as the log shows further down, yet the count is three: index
    // 0 is already taken by the input layer, and the module's own start at 1.
    ASSERT_EQ(p.param_count(), 3u);
    EXPECT_EQ(p.param(1).name, "Amount");
    EXPECT_EQ(p.param(1).def.flags, PF_ParamFlag_SUPERVISE);
    EXPECT_EQ(p.param(1).def.u.sd.valid_max, 10);
    EXPECT_EQ(p.SliderAt(1, 0.0), 3.0);
    EXPECT_EQ(p.param(2).name, "Key");
    EXPECT_FLOAT_EQ(p.ColorAt(2, 0.0).red, 0.2f);
    const auto adds = host_.log().Calls("add_param");
    ASSERT_EQ(adds.size(), 2u);
    // An index of -1 asks for the parameter to be appended.
    EXPECT_EQ(adds[0].Arg(arg::kIndex), -1);
    EXPECT_EQ(adds[1].Arg(arg::kId), 2);
    EXPECT_EQ(adds[1].Arg(arg::kParam), 2);
    // A key the record does not hold is an error, never a value to compare.
    EXPECT_TRUE(adds[1].Has(arg::kType));
    EXPECT_FALSE(adds[1].Has(arg::kVersion));
    EXPECT_THROW((void)adds[1].Arg(arg::kVersion), std::out_of_range);

    ASSERT_TRUE(host_.About().ok());
    EXPECT_EQ(host_.AboutText(), "Fake v7\rA test module.");
    EXPECT_TRUE(host_.log().GetOutstanding().empty()) << host_.log().GetOutstanding().Describe();

    // A second parameter setup starts from an empty list.
    ASSERT_TRUE(host_.ParamsSetup().ok());
    // Appending to the old list would give five here.
    EXPECT_EQ(host_.project().param_count(), 3u);
}

TEST_F(FakeModule, SmartRenderAtEachDepth) {
    host_.project().SetSlider(1, 4.7);  // shows as 4
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        const A_long pixel = static_cast<A_long>(PixelSize(depth));
        // Input rows hold 133 pixels and output rows 140 for a width of 130. Code that used one
        // row length for both worlds would drift further with every row and fail the pixel checks.
        const World input = Input(depth, 130, 90, 133 * pixel);
        RenderOptions options;
        options.request = PF_LRect{10, 20, 200, 60};  // runs past the right edge
        options.output_rowbytes = 140 * pixel;
        const RenderResult r = host_.SmartRender(input, options);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(r.pre_rendered && r.rendered);
        ASSERT_TRUE(r.layer_checkout.has_value());
        // The requested right edge of 200 is cut to the world's width of 130; the other three
        // edges already lie within it.
        const PF_LRect want{10, 20, 130, 60};
        EXPECT_EQ(r.layer_checkout->result_rect.right, want.right);
        EXPECT_EQ(r.pre_render_output.result_rect.left, want.left);
        EXPECT_EQ(r.output.get()->extent_hint.bottom, want.bottom);
        EXPECT_EQ(r.output.rowbytes(), 140 * pixel);
        for (A_long y = 0; y < 90; ++y) {
            for (A_long x = 0; x < 130; ++x) {
                // No test of the right edge is needed, since the clipped area reaches the last
                // column.
                const bool inside = x >= 10 && y >= 20 && y < 60;
                if (depth == Depth::k8) {
                    const PF_Pixel8 &o = r.output.At8(x, y);
                    ASSERT_EQ(o.red, inside ? 4 : 1);
                    // The key's red of 0.2 lands in green: 0.2 * 255 = 51. Red holds the slider's
                    // value as a plain number, 4, and blue stays as in the source.
                    ASSERT_EQ(o.green, inside ? 51 : 2);
                    ASSERT_EQ(o.blue, input.At8(x, y).blue);
                } else if (depth == Depth::k16) {
                    const PF_Pixel16 &o = r.output.At16(x, y);
                    ASSERT_EQ(o.red, inside ? 4 : 1);
                    ASSERT_EQ(o.green, inside ? 6554 : 2);  // 0.2 * 32768 rounded
                } else {
                    const PF_PixelFloat &o = r.output.AtF(x, y);
                    ASSERT_EQ(o.red, inside ? 4.0f : 0.1f);
                    // The source's green and the key's red are both 0.2, so one value holds inside
                    // and outside the area.
                    ASSERT_EQ(o.green, 0.2f);
                    ASSERT_EQ(o.blue, input.AtF(x, y).blue);
                }
            }
        }
    }
    EXPECT_TRUE(host_.log().GetOutstanding().empty()) << host_.log().GetOutstanding().Describe();
    const auto iterates = host_.log().Calls("iterate");
    ASSERT_EQ(iterates.size(), 3u);
    EXPECT_EQ(iterates[1].Arg(arg::kDepth), 16);
    // The progress total is the number of rows in the clipped area, 60 - 20 = 40, not the world's
    // 90.
    EXPECT_EQ(iterates[1].Arg(arg::kProgressFinal), 40);
}

TEST_F(FakeModule, RenderTimeChoosesTheParameterValues) {
    host_.project().AddSliderKey(1, 0.0, 0.0);
    host_.project().AddSliderKey(1, 2.0, 8.0);
    host_.project().AddColorKey(2, 0.0, PF_PixelFloat{1, 0.0f, 0, 0});
    host_.project().AddColorKey(2, 1.0, PF_PixelFloat{1, 1.0f, 0, 0});
    const World input = Input(Depth::k8, 4, 4);
    RenderOptions options;
    // The slider lies three quarters of the way from 0 at 0 s to 8 at 2 s, which gives 6. The
    // colour is past its last key at 1 s and holds that key's red of 1.0, which becomes 255 in
    // green.
    options.time = 45;  // 1.5 s at 30 per second
    const RenderResult r = host_.SmartRender(input, options);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.output.At8(0, 0).red, 6);
    EXPECT_EQ(r.output.At8(0, 0).green, 255);
    // The module passes the time on in the render's own units, 45, not in seconds.
    EXPECT_EQ(host_.log().Calls("checkout_param").at(0).Arg(arg::kTime), 45);
    EXPECT_EQ(host_.log().Calls("checkout_layer").at(0).Arg(arg::kTime), 45);
}

TEST_F(FakeModule, LegacyRenderHandsOverTheParameters) {
    host_.project().SetSlider(1, 2.9);
    host_.project().SetColor(2, PF_PixelFloat{1.0f, 0.6f, 0.0f, 0.0f});
    for (Depth depth : {Depth::k8, Depth::k16}) {
        const World input = Input(depth, 50, 40);
        RenderOptions options;
        // Only the left half of the 50 columns is asked for, so x = 3 tests the changed part and x
        // = 30 the copied part.
        options.request = PF_LRect{0, 0, 25, 40};
        const RenderResult r = host_.LegacyRender(input, options);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.output.get()->world_flags & PF_WorldFlag_DEEP,
                  depth == Depth::k16 ? PF_WorldFlag_DEEP : 0);
        if (depth == Depth::k8) {
            EXPECT_EQ(r.output.At8(3, 3).red, 2);
            // 0.6 * 255 = 153.
            EXPECT_EQ(r.output.At8(3, 3).green, 153);  // from the float colour
            EXPECT_EQ(r.output.At8(30, 3).red, 1);     // outside the extent: copied
        } else {
            EXPECT_EQ(r.output.At16(3, 3).red, 2);
            EXPECT_EQ(r.output.At16(30, 3).red, 1);
        }
    }
    // The legacy render does not take float worlds: the result is an error, and the render command
    // counts as not run.
    const RenderResult f = host_.LegacyRender(Input(Depth::k32, 2, 2));
    EXPECT_FALSE(f.ok());
    EXPECT_FALSE(f.rendered);
    EXPECT_TRUE(host_.log().GetOutstanding().empty()) << host_.log().GetOutstanding().Describe();
}

TEST_F(FakeModule, RenderFailuresAreReported) {
    const World input = Input(Depth::k8, 8, 8);
    RenderOptions options;
    // The fill differs from the input's alpha of 200, so one alpha value tells an untouched output
    // from a copied one.
    options.output_fill = 0xEE;

    host_.faults().Inject("checkout_layer", 1, PF_Err_OUT_OF_MEMORY);
    RenderResult r = host_.SmartRender(input, options);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(r.pre_render_err, PF_Err_OUT_OF_MEMORY);
    // A failed pre-render ends the sequence, so the render command is not sent.
    EXPECT_FALSE(r.rendered);
    EXPECT_EQ(r.message, "PF_Cmd_SMART_PRE_RENDER returned 4 (PF_Err_OUT_OF_MEMORY)");

    // Faults stay set until cleared; without this, one scenario's fault could decide the next
    // one's result.
    host_.faults().Clear();
    host_.faults().Inject("checkout_layer_pixels", 1, PF_Interrupt_CANCEL);
    r = host_.SmartRender(input, options);
    EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
    // This flag says that the render command ran, not that it succeeded.
    EXPECT_TRUE(r.rendered);
    EXPECT_EQ(r.output.At8(0, 0).alpha, 0xEE);  // untouched

    host_.faults().Clear();
    host_.faults().Inject("iterate", Faults::kEveryCall, PF_Err_INTERNAL_STRUCT_DAMAGED);
    r = host_.SmartRender(input, options);
    EXPECT_EQ(r.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(r.output.At8(0, 0).alpha, 200);  // the copy ran, the iterate did not

    host_.faults().Clear();
    host_.faults().SetSuiteMissing(kPFColorParamSuite, 1);
    r = host_.SmartRender(input, options);
    EXPECT_EQ(r.err, PF_Err_BAD_CALLBACK_PARAM);
    // After four failed renders nothing is outstanding: the error paths give back what they
    // acquired too.
    EXPECT_TRUE(host_.log().GetOutstanding().empty()) << host_.log().GetOutstanding().Describe();
}

// The fill is cut into slices over the pool: a frame of many slices whose
// size is no multiple of one, with padded rows, is filled to its last byte
// when the module writes nothing to it.
TEST_F(FakeModule, OutputFillReachesEveryByteOfALargeWorld) {
    constexpr std::uint8_t kFill = 0xEE;
    const World input = Input(Depth::k16, 1001, 700, 1001 * 8 + 24);  // about 5.6 MB
    RenderOptions options;
    options.output_fill = kFill;
    options.output_rowbytes = 1001 * 8 + 40;
    // Bytes() covers the row padding as well. Counting the wrong bytes gives one failure with a
    // total instead of one for each byte.
    auto everyByte = [&](const World &w) {
        std::size_t wrong = 0;
        for (const std::uint8_t b : w.Bytes()) {
            wrong += b != kFill ? 1 : 0;
        }
        return wrong;
    };
    // Without the input's pixels the module has nothing to copy, so the output keeps its fill.
    host_.faults().Inject("checkout_layer_pixels", 1, PF_Interrupt_CANCEL);
    RenderResult r = host_.SmartRender(input, options);
    EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
    // The size is checked first because an empty output would also have no wrong bytes.
    ASSERT_EQ(r.output.Bytes().size(), static_cast<std::size_t>(1001 * 8 + 40) * 700);
    EXPECT_EQ(everyByte(r.output), 0u);

    host_.faults().Clear();
    // The legacy path is stopped at the copy instead, again before anything is written.
    host_.faults().Inject("copy", 1, PF_Err_OUT_OF_MEMORY);
    r = host_.LegacyRender(input, options);
    EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
    ASSERT_EQ(r.output.Bytes().size(), static_cast<std::size_t>(1001 * 8 + 40) * 700);
    EXPECT_EQ(everyByte(r.output), 0u);
}

TEST_F(FakeModule, UserChangedParamReachesTheProjectStreams) {
    host_.project().SetSlider(1, 1.0);
    ASSERT_TRUE(host_.UserChangedParam().ok());
    EXPECT_TRUE(host_.project().Hidden(2));
    host_.project().SetSlider(1, 2.9);
    ASSERT_TRUE(host_.UpdateParamsUi().ok());
    EXPECT_FALSE(host_.project().Hidden(2));

    // Parameter 2 is visible after the step before, so finding it still visible shows that the
    // command left it alone.
    host_.project().SetSlider(1, 0.0);
    host_.project().SetOnLayer(false);
    ASSERT_TRUE(host_.UserChangedParam().ok());
    EXPECT_FALSE(host_.project().Hidden(2));  // no layer: nothing changed
    EXPECT_TRUE(host_.log().GetOutstanding().empty()) << host_.log().GetOutstanding().Describe();
    // The registered id is what the module passes back.
    EXPECT_EQ(host_.log().Calls("AEGP_GetNewEffectForEffect").at(0).Arg(arg::kPluginId), 0x5A01);
}

TEST_F(FakeModule, RawCommandsLeaksAndExceptions) {
    EXPECT_EQ(host_.Send(100), PF_Err_NONE);  // acquires a suite, keeps it
    const Outstanding out = host_.log().GetOutstanding();
    ASSERT_EQ(out.suites.size(), 1u);
    EXPECT_EQ(out.suites[0].first, kPFANSISuite);
    // An exception inside the module comes back as an error code and does not reach the caller;
    // the next command shows that the host still works.
    EXPECT_EQ(host_.Send(101), PF_Err_INTERNAL_STRUCT_DAMAGED);  // it threw
    EXPECT_EQ(host_.Send(PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);

    // Every call sits after the command that made it.
    host_.log().Clear();
    // The log was cleared just before, so index 0 is this command and the last entry is the last
    // call it made.
    ASSERT_TRUE(host_.About().ok());
    const auto calls = host_.log().Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "command");
    EXPECT_EQ(calls[0].Arg(arg::kCmd), PF_Cmd_ABOUT);
    EXPECT_EQ(calls[0].name, "PF_Cmd_ABOUT");
    EXPECT_EQ(calls[1].op, "AcquireSuite");
    EXPECT_EQ(calls.back().op, "ReleaseSuite");
}

TEST_F(FakeModule, ParallelRendersOnOneHost) {
    // The slider is set before any thread starts; the threads only render, and compare with a
    // reference made beforehand.
    host_.project().SetSlider(1, 5.0);
    const World input = Input(Depth::k16, 300, 200);
    const RenderResult reference = host_.SmartRender(input);
    ASSERT_TRUE(reference.ok());
    std::vector<std::thread> threads;
    // Each thread adds to its own element, so no lock is needed. A vector<bool> would not do, as
    // it packs neighbours into shared bytes.
    std::vector<int> same(6, 0);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int frame = 0; frame < 4; ++frame) {
                const RenderResult r = host_.SmartRender(input);
                same[static_cast<std::size_t>(t)] +=
                    r.ok() && r.output.SamePixels(reference.output);
            }
        });
    }
    // The counts and the log are read only after every thread has ended.
    for (auto &thread : threads) {
        thread.join();
    }
    for (int count : same) {
        EXPECT_EQ(count, 4);
    }
    EXPECT_TRUE(host_.log().GetOutstanding().empty()) << host_.log().GetOutstanding().Describe();
}

TEST(ModuleLoading, RefusesAMismatchedVersionAndMissingEntryPoints) {
    Host host;
    ASSERT_TRUE(host.Load(Fake(PFHOST_FAKE_MISMATCH)).ok());
    const CommandResult r = host.GlobalSetup();
    // The module's own return code is success; the refusal comes from the host's comparison of
    // versions. Callers must therefore look at ok(), not at err alone.
    EXPECT_EQ(r.err, PF_Err_NONE);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.message,
              "module refused: global setup reports my_version 0x41801 but the property list "
              "has eVER 0x41800");
    EXPECT_TRUE(host.refused());
    ASSERT_TRUE(host.ParamsSetup().ok());
    const RenderResult render = host.SmartRender(World(Depth::k8, 2, 2));
    // Parameter setup still works on a refused module, but a render stops before the pre-render
    // command.
    EXPECT_FALSE(render.ok());
    EXPECT_FALSE(render.pre_rendered);

    ModuleInfo renamed = Fake();
    // The path stays valid, so the load gets as far as looking up the entry point and fails there.
    renamed.pipl.entry_point = "entryPointFunc";
    Host other;
    const CommandResult missing = other.Load(renamed);
    EXPECT_NE(missing.message.find("does not export \"entryPointFunc\""), std::string::npos)
        << missing.message;
    EXPECT_FALSE(other.attached());

    ModuleInfo relative = Fake();
    relative.path = "pfhost_fake.so";
    EXPECT_NE(other.Load(relative).message.find("not absolute"), std::string::npos);
    // Both loads failed and left the host unattached, and sending a command in that state throws.
    EXPECT_THROW(other.Send(PF_Cmd_ABOUT), std::logic_error);
}

TEST(Names, ErrorsAndCommands) {
    EXPECT_EQ(ErrorName(512), "PF_Err_INTERNAL_STRUCT_DAMAGED");
    EXPECT_EQ(ErrorName(516), "PF_Err_BAD_CALLBACK_PARAM");
    EXPECT_EQ(ErrorName(kSPSuiteNotFoundError), "kSPSuiteNotFoundError");
    // An unknown number is not an error in itself; it is printed as it stands, and the same goes
    // for commands.
    EXPECT_EQ(ErrorName(12345), "error 12345");
    EXPECT_EQ(CommandName(24), "PF_Cmd_SMART_RENDER");
    EXPECT_EQ(CommandName(-1), "command -1");
}

}  // namespace
}  // namespace pfhost
