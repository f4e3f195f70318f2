// Render planning: which files each frame reads and writes, at what time, and
// the checks that stop a run before anything is read or written.
#include "errors.h"
#include "run/render_plan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace cli {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own, named after the process id and the test name, so test
// processes running side by side do not see each other's files. At() builds paths inside that
// folder and Touch() makes one-byte files there, since planning needs files that exist but not
// real images.
class RenderPlan : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("cli-render-plan-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run that had the same process id and never reached TearDown
        // would add frames that the tests do not expect.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string At(const std::string &name) const { return (dir_ / name).string(); }
    void Touch(const std::string &name) const { std::ofstream(dir_ / name) << "x"; }

    RenderOptions Options(const std::string &in, const std::string &out) const {
        RenderOptions o;
        o.input = At(in);
        o.output = At(out);
        return o;
    }

    // Gives the text of the UsageError that f throws, or an empty string when f returns normally.
    // Searching the empty string for a message fragment finds nothing, so a case that should be
    // refused also fails when nothing is thrown. Exceptions of other types pass through and fail
    // the test.
    static std::string Refusal(const std::function<void()> &f) {
        try {
            f();
        } catch (const UsageError &e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
};

TEST_F(RenderPlan, SingleImageAtItsTime) {
    Touch("in.png");
    RenderOptions o = Options("in.png", "out.png");
    o.time = 2.5;
    const std::vector<Job> jobs = PlanJobs(o, 24.0);
    ASSERT_EQ(jobs.size(), 1u);
    // A single image has no frame number, so its description below is the bare path, while a
    // sequence job is described as "frame 9 (path)".
    EXPECT_FALSE(jobs[0].frame);
    EXPECT_EQ(jobs[0].input, At("in.png"));
    EXPECT_EQ(jobs[0].output, At("out.png"));
    EXPECT_EQ(jobs[0].seconds, 2.5);
    EXPECT_EQ(Describe(jobs[0]), At("in.png"));
}

TEST_F(RenderPlan, SequenceFramesAtFrameOverRate) {
    // The range crosses from one digit to two: a single # must find both s.9.png and s.10.png,
    // while %03d pads the outputs to o.009.exr and o.010.exr.
    for (int f = 8; f <= 11; ++f) Touch("s." + std::to_string(f) + ".png");
    RenderOptions o = Options("s.#.png", "o.%03d.exr");
    o.frames = "8-11";
    const std::vector<Job> seq = PlanJobs(o, 29.97);
    const char *outputs[] = {"o.008.exr", "o.009.exr", "o.010.exr", "o.011.exr"};
    ASSERT_EQ(seq.size(), 4u);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const long long f = 8 + static_cast<long long>(i);
        ASSERT_EQ(seq[i].frame, f);
        EXPECT_EQ(seq[i].input, At("s." + std::to_string(f) + ".png"));
        EXPECT_EQ(seq[i].output, At(outputs[i]));
        // The comparison is exact, so the time has to come from one division per frame. Adding up
        // 1 / 29.97 from frame to frame could differ in the last bits.
        EXPECT_EQ(seq[i].seconds, static_cast<double>(f) / 29.97);
    }
    EXPECT_EQ(Describe(seq[1]), "frame 9 (" + At("s.9.png") + ")");
}

TEST_F(RenderPlan, RefusesWhatItCannotPlan) {
    Touch("in.png");
    // Frame 3 is left out and the files stop at 13. The last two cases depend on this: 1-4 lacks
    // only frame 3, and 13-40 lacks the 27 frames from 14 to 40, of which the message names ten,
    // 14 to 23.
    for (int f : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) Touch("s." + std::to_string(f) + ".png");
    struct Case {
        const char *name;
        const char *in, *out;
        const char *frames;
        bool time;
        const char *says;
    } cases[] = {
        {"frames without a field", "in.png", "o.#.png", "1-2", false, "frame number field"},
        {"output not a pattern", "s.#.png", "o.png", "1-2", false, "OUTPUT must be a pattern"},
        {"pattern with no frame on disk", "t.#.png", "o.#.png", nullptr, false,
         "found on disk; check the name, or give --frames"},
        {"bad frame set", "s.#.png", "o.#.png", "1,,2", false, "empty item"},
        {"too many frames", "s.#.png", "o.#.png", "1-999999999", false, "more than 1000000"},
        {"time with frames", "s.#.png", "o.#.png", "1-2", true, "--time is for a single image"},
        {"bad range", "s.#.png", "o.#.png", "4-1", false, "FIRST-LAST"},
        {"one frame missing", "s.#.png", "o.#.png", "1-4", false, "input frame 3 is missing"},
        {"many missing, first ten named", "s.#.png", "o.#.png", "13-40", false,
         "input frames 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, ... are missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RenderOptions o = Options(c.in, c.out);
        // A null entry leaves the option unset, which is how the case with no frame on disk
        // reaches the search of the folder instead of a given set.
        if (c.frames) o.frames = c.frames;
        if (c.time) o.time = 1.0;
        const std::string why = Refusal([&] { PlanJobs(o, 24.0); });
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

TEST_F(RenderPlan, WithoutFramesThePatternTakesTheFramesOnDisk) {
    for (const char *name : {"s.-1.png", "s.02.png", "s.03.png", "s.07.png", "s.10.png"})
        Touch(name);
    // Not frames of s.##.png: other padding, no number, a folder.
    for (const char *name : {"s.2.png", "s.007.png", "s.x.png", "s.05.png.bak", "t.04.png"})
        Touch(name);
    // By its name alone this folder would count as frame 4. The note expected below lists 4-6 as
    // missing, so only a file may supply a frame.
    fs::create_directories(dir_ / "s.04.png");
    std::vector<std::string> notes;
    const std::vector<Job> jobs = PlanJobs(Options("s.##.png", "o.####.png"), 10.0, &notes);
    std::vector<long long> frames;
    for (const auto &j : jobs) frames.push_back(*j.frame);
    // The order is by number, with -1 first. A folder lists its entries in no specified order, so
    // the plan cannot simply take them as they come.
    EXPECT_EQ(frames, (std::vector<long long>{-1, 2, 3, 7, 10}));
    EXPECT_EQ(jobs.back().output, At("o.0010.png"));
    // The sign takes one of the four places, so -1 becomes -001 and not -0001.
    EXPECT_EQ(jobs.front().output, At("o.-001.png"));
    // From -1 to 10 there are 12 frame numbers. Five are on disk, and the three gaps hold the
    // other seven: 0 and 1, 4 to 6, 8 and 9.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "frames -1-10 found on disk, 5 of them; missing: 0-1, 4-6, 8-9"}));

    // No gap, no note.
    notes.clear();
    RenderOptions o = Options("s.##.png", "o.####.png");
    o.frames = "2-3";
    // The notes were cleared because the same vector is used again. The folder still has gaps, but
    // the requested frames 2 and 3 both exist, so nothing is reported.
    EXPECT_EQ(PlanJobs(o, 10.0, &notes).size(), 2u);
    EXPECT_TRUE(notes.empty());
}

TEST_F(RenderPlan, FrameSetsKeepTheirOrder) {
    for (int f = 1; f <= 12; ++f) Touch("s." + std::to_string(f) + ".png");
    RenderOptions o = Options("s.#.png", "o.#.png");
    // The parts stay in the order they are written, so 10-12 comes before the lower frames. The x2
    // takes every second frame of 1-5, which gives 1, 3 and 5.
    o.frames = "10-12,1-5x2";
    std::vector<long long> frames;
    for (const auto &j : PlanJobs(o, 24.0)) frames.push_back(*j.frame);
    EXPECT_EQ(frames, (std::vector<long long>{10, 11, 12, 1, 3, 5}));
}

TEST_F(RenderPlan, NothingIsWrittenOverAnInput) {
    Touch("in.png");
    Touch("other.png");
    // Both new names lead to in.png by different routes. Resolving the path uncovers the symbolic
    // link, but a hard link is an ordinary path of its own and shows only when the identity of the
    // files is compared.
    fs::create_symlink(dir_ / "in.png", dir_ / "link.png");
    fs::create_hard_link(dir_ / "in.png", dir_ / "hard.png");
    fs::create_directories(dir_ / "folder");
    // The input is a name inside the test folder, but the output is taken as a full path, so a
    // case can pass one that is not in its simplest form, such as folder/../in.png.
    auto job = [&](const std::string &in, const std::string &out) {
        Job j;
        j.input = At(in);
        j.output = out;
        return j;
    };
    struct Case {
        const char *name;
        std::string output;
        std::optional<std::string> save;
        const char *says;  // nullptr: accepted
    } cases[] = {
        {"another file", At("out.png"), std::nullopt, nullptr},
        {"into a new folder", At("new/deeper/out.png"), At("p.json"), nullptr},
        {"the input", At("in.png"), std::nullopt, "is an input file"},
        {"the input by another name", (dir_ / "folder" / ".." / "in.png").string(), std::nullopt,
         "is an input file"},
        {"the input through a link", At("link.png"), std::nullopt, "is an input file"},
        {"the input by a hard link", At("hard.png"), std::nullopt, "is an input file"},
        {"a folder", At("folder"), std::nullopt, "is a folder"},
        {"inside a file", At("other.png/out.png"), std::nullopt, "is not a folder"},
        {"project over the output", At("out.png"), At("out.png"), "--save-project"},
        {"project over the input", At("out.png"), At("link.png"), "--save-project"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Job> jobs{job("in.png", c.output)};
        // In the two project cases out.png is an acceptable output, as the first case shows, so
        // only the path in c.save can cause the refusal.
        const std::string why = Refusal([&] { CheckNoOverwrite(jobs, c.save); });
        if (c.says)
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        else
            EXPECT_EQ(why, "");
    }
    // Every frame of a sequence is an input that no output may name.
    const std::vector<Job> seq{job("in.png", At("other.png")), job("other.png", At("x.png"))};
    // The first job writes the file that the second job reads. Comparing each job only with its
    // own input would let this pass.
    EXPECT_NE(Refusal([&] { CheckNoOverwrite(seq, std::nullopt); }).find("is an input file"),
              std::string::npos);
}

}  // namespace
}  // namespace cli
