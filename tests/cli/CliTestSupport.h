// Running the built pfhost binary and making and reading small image files
// for its end-to-end tests.
#ifndef CLI_TEST_SUPPORT_H
#define CLI_TEST_SUPPORT_H

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace clitest {

struct RunResult {
    int code = -1;
    std::string out, err;
};

// Starts ARGV (argv[0] looked up on PATH) with stdin from /dev/null and
// stdout and stderr into the two files, in the test's environment without
// PFHOST_PLUGIN_PATH and with ENV added. Returns the pid, or -1 after
// recording a test failure.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &out_path,
            const std::string &err_path, const std::map<std::string, std::string> &env = {});

// Runs ARGV as Spawn starts it and waits for it.
RunResult RunCommand(const std::vector<std::string> &argv,
                     const std::map<std::string, std::string> &env = {});

// Runs pfhost with the arguments (no shell involved); env entries are added
// to the environment.
RunResult RunPfhost(const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &env = {});

// A fresh folder, removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    std::vector<std::string> Names() const;  // sorted file names in the folder

private:
    std::filesystem::path path_;
};

// Interleaved RGBA (or RGB / other channel count) samples of one type.
template <class T>
struct Pixels {
    int width = 0, height = 0, channels = 4;
    std::vector<T> data;
    T *at(int x, int y) {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
    const T *at(int x, int y) const {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * channels;
    }
};

// Writes the samples as stored (no alpha association). type: UINT8, UINT16,
// HALF (from float samples) or FLOAT.
template <class T>
void WriteFile(const std::string &path, const Pixels<T> &px, OIIO::TypeDesc file_type);

// Reads the samples as stored, converted to T only by OpenImageIO's exact
// widening (e.g. half to float).
template <class T>
Pixels<T> ReadFile(const std::string &path, OIIO::TypeDesc *file_type = nullptr);

std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text);

// The keep rule, written from its definition for these tests: does a pixel
// channel match a float key channel, at each depth. 16-bit channels are host
// levels 0..32768.
bool Match8(std::uint8_t c, float key);
bool Match16(std::uint16_t c, float key);
bool MatchFloat(float c, float key);

// Deterministic filler values: a 32-bit integer hash, the same on every run.
inline std::uint32_t Hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// 16-bit file value <-> host level, by rounding to nearest.
std::uint16_t FileToHost16(std::uint16_t v);
std::uint16_t HostToFile16(std::uint16_t h);

}  // namespace clitest

#endif
