// Sequences and projects through the built pfhost: a keyframed slider whose
// visible slots and keyed pixels follow it frame by frame, and a saved
// project that renders the same pixels again.
#include "CliTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>

namespace clitest {
namespace {

using OIIO::TypeDesc;

// Three flat colours that the project keys, and one it never keys.
const std::array<std::array<std::uint8_t, 4>, 4> kColors{{
    {255, 0, 0, 255},   // Color[1]
    {0, 255, 0, 255},   // Color[2]
    {0, 0, 255, 128},   // Color[3], half transparent
    {40, 40, 40, 255},  // never a key
}};

Pixels<std::uint8_t> Stripes(int frame) {
    Pixels<std::uint8_t> px;
    px.width = 8;
    px.height = 4;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const auto &c = kColors[static_cast<std::size_t>((x + y + frame) % 4)];
            px.data.insert(px.data.end(), c.begin(), c.end());
        }
    return px;
}

// Slider keyframes 1 at 0 s and 3 at 2 s, linear between them.
const char *kProject = R"({
  "effect": "Pelisk Solvane",
  "frame_rate": 2,
  "params": {
    "Enabled Color Num": [[0, 1], [2, 3]],
    "Color[1]": "#FF0000",
    "Color[2]": "#00FF00FF",
    "Color[3]": "#0000FF80"
  }
})";

// The enabled count at a time: the interpolated value, truncated.
int SliderAt(double seconds) {
    double v = seconds >= 2 ? 3 : 1 + seconds;
    return static_cast<int>(v);
}

class SequenceTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(SequenceTest, KeyframedSliderDrivesVisibleSlotsAndKeyedPixels) {
    WriteText(dir / "p.json", kProject);
    const int first = 0, last = 5;  // 0 to 2.5 s at 2 frames a second
    for (int f = first; f <= last; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", f);
        WriteFile(dir / name, Stripes(f), TypeDesc::UINT8);
    }
    RunResult r =
        RunPfhost({"render", dir / "in.####.png", dir / "out.%04d.png", "--frames", "0-5",
                   "--project", dir / "p.json", "--threads", "3", "--stats", "--no-progress"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Without progress lines, however long the run took, only its summary.
    EXPECT_EQ(r.err.rfind("pfhost: summary: 6 frames, 6 done, 0 skipped, 0 failed, ", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;

    std::vector<nlohmann::json> stats;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t nl = r.out.find('\n', start);
        stats.push_back(nlohmann::json::parse(r.out.substr(start, nl - start)));
        start = nl + 1;
    }
    ASSERT_EQ(stats.size(), 6u);
    // Lines come in the order frames finish; each names its frame.
    std::sort(stats.begin(), stats.end(),
              [](const auto &a, const auto &b) { return a["frame"] < b["frame"]; });

    for (int f = first; f <= last; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const double t = f / 2.0;
        const int enabled = SliderAt(t);
        char name[32];
        std::snprintf(name, sizeof name, "out.%04d.png", f);
        auto out = ReadFile<std::uint8_t>(dir / name);
        const auto in = Stripes(f);
        ASSERT_EQ(out.data.size(), in.data.size());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < in.data.size(); i += 4) {
            bool match = false;
            for (int k = 0; k < enabled; ++k)
                match |=
                    std::memcmp(&in.data[i], kColors[static_cast<std::size_t>(k)].data(), 4) == 0;
            EXPECT_EQ(std::memcmp(&out.data[i], &in.data[i], 3), 0);
            EXPECT_EQ(out.data[i + 3], match ? in.data[i + 3] : 0) << "pixel " << i / 4;
            kept += match;
        }
        EXPECT_EQ(stats[static_cast<std::size_t>(f)]["frame"], f);
        EXPECT_EQ(stats[static_cast<std::size_t>(f)]["kept"], kept);
        EXPECT_DOUBLE_EQ(stats[static_cast<std::size_t>(f)]["time"].get<double>(), t);

        // The controls at the same time show exactly the slots in use.
        RunResult info =
            RunPfhost({"info", "--json", "--project", dir / "p.json", "--time", std::to_string(t)});
        ASSERT_EQ(info.code, 0) << info.err;
        auto j = nlohmann::json::parse(info.out);
        EXPECT_EQ(j["params"][0]["animated"], true);
        int shown = 0;
        for (std::size_t i = 1; i < j["params"].size(); ++i) {
            if (j["params"][i]["shown"].get<bool>()) {
                EXPECT_EQ(static_cast<int>(i), shown + 1) << "shown slots are the first ones";
                ++shown;
            }
        }
        EXPECT_EQ(shown, enabled);
    }
}

TEST_F(SequenceTest, SavedProjectRendersTheSamePixels) {
    // A float image with keys outside 0..1, set partly by a project with
    // keyframes and partly on the command line.
    Pixels<float> px;
    px.width = 6;
    px.height = 3;
    const float colors[][4] = {{1.5f, 0.0f, -0.01f, 1.0f},
                               {0.2f, 0.4f, 0.6f, 0.8f},
                               {0.25f, 0.5f, 0.75f, 1.0f},
                               {2.0f, 2.0f, 2.0f, 2.0f}};
    for (int i = 0; i < 18; ++i) px.data.insert(px.data.end(), colors[i % 4], colors[i % 4] + 4);
    WriteFile(dir / "in.exr", px, TypeDesc::FLOAT);
    WriteText(dir / "p.json", R"({"effect": "Pelisk Solvane", "frame_rate": 10,
        "params": {"1": [[0, 1], [1, 3]], "Color[1]": [[0, "#000000"], [0.5, [0.2, 0.4, 0.6, 0.8]]]}})");

    RunResult r = RunPfhost({"render", dir / "in.exr", dir / "a.exr", "--project", dir / "p.json",
                             "--time", "0.75", "--set", "Color[2]=1.5,0,-0.01,1", "--set",
                             "Color[3]=2,2,2,2", "--save-project", dir / "saved.json"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto saved = nlohmann::json::parse(ReadText(dir / "saved.json"));
    EXPECT_EQ(saved["effect"], "Pelisk Solvane");
    EXPECT_EQ(saved["frame_rate"], 10.0);
    EXPECT_EQ(saved["params"]["Color[2]"], "1.5,0,-0.01,1");
    EXPECT_EQ(saved["params"]["Color[3]"], "2,2,2,2");
    EXPECT_EQ(saved["params"]["Enabled Color Num"], nlohmann::json::parse("[[0, 1], [1, 3]]"));
    // 0.2, 0.4, 0.6 and 0.8 are exactly the 8-bit levels 51, 102, 153 and 204.
    EXPECT_EQ(saved["params"]["Color[1]"][1][1], "#336699CC");

    r = RunPfhost({"render", dir / "in.exr", dir / "b.exr", "--project", dir / "saved.json",
                   "--time", "0.75"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto a = ReadFile<float>(dir / "a.exr"), b = ReadFile<float>(dir / "b.exr");
    ASSERT_EQ(a.data.size(), px.data.size());
    EXPECT_EQ(std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)), 0);
    // At 0.75 s the slider is 2.5, so two slots: Color[1] (now the 0.2 colour) and Color[2].
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(a.data[static_cast<std::size_t>(4 * i + 3)], i % 4 < 2 ? colors[i % 4][3] : 0.0f)
            << i;
}

TEST_F(SequenceTest, FailedFrameLeavesNoPartialFiles) {
    for (int f = 1; f <= 3; ++f)
        WriteFile(dir / ("s_" + std::to_string(f) + ".png"), Stripes(f), TypeDesc::UINT8);
    WriteText(dir / "o_2.png", "old frame 2\n");
    // Every iterate fails: no frame is written, the old frame stays, and no
    // temporary file is left behind.
    RunResult r = RunPfhost({"render", dir / "s_%d.png", dir / "o_%d.png", "--frames", "1-3"},
                            {{"PFHOST_INJECT_ERROR", "iterate:0:4"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("PF_Err_OUT_OF_MEMORY"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir / "o_2.png"), "old frame 2\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"o_2.png", "s_1.png", "s_2.png", "s_3.png"}));
}

TEST_F(SequenceTest, AFrameOfAnotherSizeIsNamed) {
    for (int f = 1; f <= 3; ++f) {
        Pixels<std::uint8_t> px = Stripes(f);
        if (f == 2) {
            // Frame 2 is a picture of another shot: 6x2.
            px.width = 6;
            px.height = 2;
            px.data.resize(6 * 2 * 4);
        }
        WriteFile(dir / ("s_" + std::to_string(f) + ".png"), px, TypeDesc::UINT8);
    }
    const std::vector<std::string> args{
        "render", dir / "s_%d.png", dir / "o/o_%d.png", "--frames",
        "1-3",    "--key",          "#FF0000",          "--no-progress"};
    const std::string says = "frame 2 (" + dir / "s_2.png" + ") is 6x2, not 8x4 like frame 1 (" +
                             dir / "s_1.png" + "); each frame renders at its own size";
    RunResult r = RunPfhost(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("pfhost: warning: " + says + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / "o/o_2.png").width, 6);

    // --quiet silences it; under --strict it stops the run before anything
    // is written.
    std::filesystem::remove_all(dir.path() / "o");
    auto quiet = args;
    quiet.push_back("--quiet");
    RunResult q = RunPfhost(quiet);
    ASSERT_EQ(q.code, 0) << q.err;
    EXPECT_EQ(q.err.find("6x2"), std::string::npos) << q.err;
    std::filesystem::remove_all(dir.path() / "o");
    auto strict = args;
    strict.push_back("--strict");
    RunResult e = RunPfhost(strict);
    EXPECT_EQ(e.code, 2) << e.err;
    EXPECT_EQ(e.err, "pfhost: " + says + " (--strict)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o"));
}

TEST_F(SequenceTest, ADepthThatChangesTheStorageSaysSoOnce) {
    // A 16-bit PNG rendered in float and written as EXR, which has no 16-bit
    // integers: the keyed channels become float, and the command says so.
    Pixels<std::uint16_t> px;
    px.width = 4;
    px.height = 2;
    for (int i = 0; i < 8; ++i) px.data.insert(px.data.end(), {65535, 0, 0, 65535});
    WriteFile(dir / "in16.png", px, TypeDesc::UINT16);
    RunResult r =
        RunPfhost({"render", dir / "in16.png", dir / "o.exr", "--depth", "32", "--key", "1,0,0,1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "pfhost: " + dir / "o.exr" +
                         ": R, G, B, A written as float, not uint16: OpenEXR cannot hold uint16\n");
    TypeDesc stored;
    ReadFile<float>(dir / "o.exr", &stored);
    EXPECT_EQ(stored, TypeDesc::FLOAT);
}

}  // namespace
}  // namespace clitest
