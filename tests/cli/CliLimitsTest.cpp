// Bad input through the whole command: every case ends with exit code 2, one
// line on stderr that names the limit or the fault, no file written, and the
// same answer with the address space held to 1 GiB, so that no case gets
// there by allocating first.
#include "CliTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char **environ;

namespace clitest {
namespace {

namespace fs = std::filesystem;

// The sanitizers reserve terabytes of address space, so a limit on it only
// works in a build without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

// pfhost under `prlimit --as=1073741824`, stopped by `timeout` if it blocks.
RunResult RunLimited(const std::vector<std::string> &args) {
    TempDir io;
    const std::string out_path = io / "stdout", err_path = io / "stderr";
    std::vector<std::string> argv_s{"timeout", "-k", "5", "60"};
    if (kLimitAddressSpace) {
        argv_s.insert(argv_s.end(), {"prlimit", "--as=1073741824", "--"});
    }
    argv_s.push_back(PFHOST_EXE);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "PFHOST_PLUGIN_PATH=", 19) != 0) env_s.push_back(*e);
    }
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult r;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadText(out_path);
    r.err = ReadText(err_path);
    return r;
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct BadInput {
    const char *what;
    // Writes what the case needs into the folder; returns the arguments.
    std::function<std::vector<std::string>(const TempDir &)> make;
    const char *says;  // part of the one-line message
};

// A plain 4x3 RGBA PNG to render when the fault lies elsewhere.
std::string SmallPng(const TempDir &dir) {
    Pixels<std::uint8_t> px;
    px.width = 4;
    px.height = 3;
    px.data.assign(4 * 3 * 4, 200);
    const std::string path = dir / "in.png";
    WriteFile(path, px, OIIO::TypeDesc::UINT8);
    return path;
}

std::vector<std::string> RenderWithProject(const TempDir &dir, const std::string &project) {
    WriteText(dir / "p.json", project);
    return {"render", SmallPng(dir), dir / "out.png", "--project", dir / "p.json"};
}

const BadInput kProjectCases[] = {
    {"a value nested 100000 deep under a parameter",
     [](const TempDir &d) {
         return RenderWithProject(d, "{\"params\": {\"1\": " + Nested(100000) + "}}");
     },
     "nesting limit of 64 levels"},
    {"nesting one past the limit in an ignored key",
     [](const TempDir &d) { return RenderWithProject(d, "{\"comment\": " + Nested(64) + "}"); },
     "nesting limit of 64 levels"},
    {"a number beyond double range",
     [](const TempDir &d) { return RenderWithProject(d, "{\"params\": {\"1\": 1e400}}"); },
     "number out of range at byte 18: number overflow parsing '1e400'"},
    {"a negative number beyond double range in a keyframe",
     [](const TempDir &d) { return RenderWithProject(d, "{\"params\": {\"1\": [[-2e308, 1]]}}"); },
     "number overflow parsing '-2e308'"},
    {"a frame rate of 1e19",
     [](const TempDir &d) { return RenderWithProject(d, "{\"frame_rate\": 1e19}"); },
     "outside the frame rate limits 0.001 to 1000000"},
    {"a frame rate of 2^32",
     [](const TempDir &d) { return RenderWithProject(d, "{\"frame_rate\": 4294967296}"); },
     "outside the frame rate limits"},
    {"a frame rate below the time base's resolution",
     [](const TempDir &d) { return RenderWithProject(d, "{\"frame_rate\": 0.0001}"); },
     "outside the frame rate limits"},
    {"a project over 16 MiB",
     [](const TempDir &d) {
         return RenderWithProject(d, "{\"comment\": \"" + std::string(16 << 20, 'x') + "\"}");
     },
     "over the project size limit of 16 MiB"},
    {"/dev/zero as the project",
     [](const TempDir &d) {
         return std::vector<std::string>{"render", SmallPng(d), d / "out.png", "--project",
                                         "/dev/zero"};
     },
     "project /dev/zero is over the project size limit of 16 MiB"},
};

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, ExitsWithTwoNamesTheLimitAndWritesNothing) {
    const BadInput &c = GetParam();
    TempDir dir;
    const std::vector<std::string> args = c.make(dir);
    std::vector<std::string> before = dir.Names();

    const RunResult r = RunLimited(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("pfhost: ", 0), 0u) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(dir.Names(), before);
}

std::string CaseName(const ::testing::TestParamInfo<BadInput> &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Project, BadInputTest, ::testing::ValuesIn(kProjectCases), CaseName);

// What the limits leave alone: a project of 100000 entries in an ignored key,
// nesting at the limit, and the extreme frame rates, all render.
TEST(ProjectLimits, LargeButValidProjectsAreRead) {
    TempDir dir;
    std::string many = "{\"comment\": {";
    for (int i = 0; i < 100000; ++i) {
        many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 0";
    }
    many += "}, \"params\": {\"Enabled Color Num\": 2}}";
    const std::string projects[] = {
        many,
        "{\"comment\": " + Nested(63) + ", \"params\": {\"1\": 2}}",
        "{\"frame_rate\": 0.001, \"params\": {\"1\": 2}}",
        "{\"frame_rate\": 1000000, \"params\": {\"1\": 2}}",
    };
    for (const std::string &project : projects) {
        SCOPED_TRACE(project.substr(0, 60));
        std::vector<std::string> args = RenderWithProject(dir, project);
        args.push_back("--save-project");
        args.push_back(dir / "saved.json");
        const RunResult r = RunLimited(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(ReadText(dir / "saved.json").find("\"Enabled Color Num\": 2"), std::string::npos);
    }
}

// A key repeated in the file keeps its first place and its last value, as it
// did when the file was read into an insertion-ordered tree.
TEST(ProjectLimits, RepeatedKeysKeepTheLastValue) {
    TempDir dir;
    std::vector<std::string> args = RenderWithProject(
        dir,
        "{\"params\": {\"Color[1]\": \"#FF0000\", \"1\": 3, \"Color[1]\": \"#00FF0080\"},"
        " \"params\": {\"1\": 4, \"Color[2]\": \"#0000FF\", \"1\": 5}}");
    args.push_back("--save-project");
    args.push_back(dir / "saved.json");
    const RunResult r = RunLimited(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string saved = ReadText(dir / "saved.json");
    EXPECT_NE(saved.find("\"Enabled Color Num\": 5"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"Color[2]\": \"#0000FFFF\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Color[1]"), std::string::npos) << saved;
}

}  // namespace
}  // namespace clitest
