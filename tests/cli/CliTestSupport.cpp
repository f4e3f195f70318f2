/*
 * Starts programs for the tests, moves images and text between memory and disk, and models how a
 * key colour is compared with a pixel channel. RunPfhost puts the program's path before the
 * arguments and goes through RunCommand, which spawns the child, waits for it, then reads back the
 * two files that caught its output. Scratch files live in a TempDir, whose directory lasts as long
 * as the object. The matching and 16-bit conversion functions are pure arithmetic and share no
 * state.
 */
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace clitest {
namespace fs = std::filesystem;

// Returns the child's pid, which the caller must wait for, or -1 after recording a test failure.
// argv_s needs at least one element, since argv[0] names the program.
pid_t Spawn(const std::vector<std::string> &argv_s, const std::string &out_path,
            const std::string &err_path, const std::map<std::string, std::string> &env) {
    std::vector<std::string> args = argv_s;
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Entries in env replace inherited ones of the same name. The list is completed before
    // pointers into it are taken, because growing the vector could move the strings.
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        // The tests find the module of this build only.
        if (!env.count(key) && key != "PFHOST_PLUGIN_PATH") env_s.push_back(kv);
    }
    for (const auto &[k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is at end of file from the start, so a child that reads it cannot hang the
    // test.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so strerror gets rc and not errno.
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

RunResult RunCommand(const std::vector<std::string> &argv,
                     const std::map<std::string, std::string> &env) {
    // Output goes to files, not pipes, so a child that prints a lot cannot block while the parent
    // sits in waitpid. The directory goes away on return, after both files are read.
    TempDir io;
    const std::string out_path = io / "stdout", err_path = io / "stderr";
    RunResult r;
    const pid_t pid = Spawn(argv, out_path, err_path, env);
    // Passing -1 on to waitpid would wait for any child.
    if (pid < 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as in a shell: SIGABRT, 6, gives 134.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadText(out_path);
    r.err = ReadText(err_path);
    return r;
}

RunResult RunPfhost(const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env) {
    std::vector<std::string> argv{PFHOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, env);
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pfhost-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With the error code overload, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Names() const {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

template <class T>
void WriteFile(const std::string &path, const Pixels<T> &px, OIIO::TypeDesc file_type) {
    // A failed ASSERT returns from this function only; the calling test goes on.
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(px.width, px.height, px.channels, file_type);
    if (px.channels == 4) spec.alpha_channel = 3;
    // Marks the colours as not multiplied by alpha, so they are stored as given; ReadFile asks for
    // the same.
    spec.attribute("oiio:UnassociatedAlpha", 1);
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::BaseTypeFromC<T>::value, px.data.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

template <class T>
Pixels<T> ReadFile(const std::string &path, OIIO::TypeDesc *file_type) {
    Pixels<T> px;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    // ASSERT needs a void function, so this one uses EXPECT and returns empty pixels by hand.
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in) return px;
    const auto &spec = in->spec();
    // This is the type stored in the file; the pixels are converted to T regardless.
    if (file_type) *file_type = spec.format;
    px.width = spec.width;
    px.height = spec.height;
    px.channels = spec.nchannels;
    px.data.resize(static_cast<std::size_t>(px.width) * px.height * px.channels);
    EXPECT_TRUE(in->read_image(0, 0, 0, px.channels, OIIO::BaseTypeFromC<T>::value, px.data.data()))
        << in->geterror();
    return px;
}

// The template bodies are visible only here, so other sources can link just the types instantiated
// below.
template void WriteFile<std::uint8_t>(const std::string &, const Pixels<std::uint8_t> &,
                                      OIIO::TypeDesc);
template void WriteFile<std::uint16_t>(const std::string &, const Pixels<std::uint16_t> &,
                                       OIIO::TypeDesc);
template void WriteFile<float>(const std::string &, const Pixels<float> &, OIIO::TypeDesc);
template Pixels<std::uint8_t> ReadFile<std::uint8_t>(const std::string &, OIIO::TypeDesc *);
template Pixels<std::uint16_t> ReadFile<std::uint16_t>(const std::string &, OIIO::TypeDesc *);
template Pixels<float> ReadFile<float>(const std::string &, OIIO::TypeDesc *);

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

namespace {

// Integer keys: the key plus half a step, scaled, truncated in single
// precision; only the low bits take part in the comparison.
long long IntegerKey(float key, float half_step, float scale) {
    // volatile forces each step to be rounded to float, ruling out wider intermediates or a fused
    // multiply-add.
    volatile float s = key + half_step;
    volatile float p = s * scale;
    float v = p;
    // Written so that NaN also fails the test. The result has zero low bits, so such a key matches
    // channel value 0.
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return -2147483648LL;
    return static_cast<long long>(v);
}

}  // namespace

// Keys outside 0..1 wrap: 2.0 gives 510, whose low byte is 254.
bool Match8(std::uint8_t c, float key) {
    return static_cast<std::uint8_t>(IntegerKey(key, 0.5f / 255.0f, 255.0f) & 0xFF) == c;
}

// Here 1.0 maps to 32768, and half a step is 1/65536.
bool Match16(std::uint16_t c, float key) {
    return static_cast<std::uint16_t>(IntegerKey(key, 1.0f / 65536.0f, 32768.0f) & 0xFFFF) == c;
}

bool MatchFloat(float c, float key) {
    volatile float d = c - key;
    // The negated comparison makes a NaN difference count as a match.
    return !(std::fabs(d) > 1e-4f);
}

// Maps 0..65535 onto 0..32768, so neighbouring file values can merge: 1 and 2 both become 1.
std::uint16_t FileToHost16(std::uint16_t v) {
    return static_cast<std::uint16_t>(std::lround(v * 32768.0 / 65535.0));
}

// Expects h up to 32768, which gives 65535. Host values survive a trip through the file range, but
// file value 1 comes back as 2.
std::uint16_t HostToFile16(std::uint16_t h) {
    return static_cast<std::uint16_t>(std::floor(h * 65535.0 / 32768.0 + 0.5));
}

}  // namespace clitest
