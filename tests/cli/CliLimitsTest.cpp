// Bad input through the whole command: every case ends with exit code 2, one
// line on stderr that names the limit or the fault, no file written, and the
// same answer with the address space held to 1 GiB, so that no case gets
// there by allocating first.
#include "CliTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
    std::vector<std::string> argv{"timeout", "-k", "5", "600"};
    if (kLimitAddressSpace) argv.insert(argv.end(), {"prlimit", "--as=1073741824", "--"});
    argv.push_back(PFHOST_EXE);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct BadInput {
    const char *what;
    // Writes what the case needs into the folder; returns the arguments.
    std::function<std::vector<std::string>(const TempDir &)> make;
    const char *says;  // part of the one-line message
    // The fault shows only when memory is short: cases that need the
    // address-space limit to mean anything.
    bool needs_limit = false;
    // The image library's own words, which must come once, inside the
    // command's line.
    const char *library_words = nullptr;
};

std::uint32_t Crc32(const std::string &bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Chunk(const std::string &type, const std::string &data) {
    return Be32(static_cast<std::uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

// A PNG of a few dozen bytes whose header declares width x height RGBA
// pixels; its image data is not a valid stream, and nothing should get as
// far as reading it.
std::string DeclaringPng(const TempDir &dir, std::uint32_t width, std::uint32_t height) {
    const std::string header = Be32(width) + Be32(height) + std::string("\x08\x06\0\0\0", 5);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
                            Chunk("IDAT", std::string(16, '\x55')) + Chunk("IEND", "");
    const std::string path = dir / "declares.png";
    WriteText(path, png);
    return path;
}

std::vector<std::string> Render(const std::string &input, const TempDir &dir,
                                std::vector<std::string> more = {}) {
    std::vector<std::string> args{"render", input, dir / "out.png"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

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
    {"a time beyond what the time base holds",
     [](const TempDir &d) {
         return std::vector<std::string>{"render", SmallPng(d), d / "out.png", "--time", "1e300"};
     },
     "time 1e+300 s is out of range"},
    {"/dev/zero as the project",
     [](const TempDir &d) {
         return std::vector<std::string>{"render", SmallPng(d), d / "out.png", "--project",
                                         "/dev/zero"};
     },
     "project /dev/zero is over the project size limit of 16 MiB"},
};

const BadInput kImageCases[] = {
    {"a PNG declaring 100000 x 100000",
     [](const TempDir &d) { return Render(DeclaringPng(d, 100000, 100000), d); },
     "declares 100000 x 100000 = 10000000000 pixels, over the pixel limit of 268435456 "
     "(--max-pixels raises it)"},
    {"a PNG declaring 20000 x 20000",
     [](const TempDir &d) { return Render(DeclaringPng(d, 20000, 20000), d); },
     "declares 20000 x 20000 = 400000000 pixels, over the pixel limit of 268435456"},
    {"a PNG declaring 20000 x 20000 rendered with --depth",
     [](const TempDir &d) {
         return Render(DeclaringPng(d, 20000, 20000), d, {"--depth", "32"});
     },
     "over the pixel limit of 268435456"},
    // libpng refuses rows over a million pixels itself; TIFF has no such limit.
    {"a TIFF 2000000 pixels wide",
     [](const TempDir &d) {
         Pixels<std::uint8_t> px;
         px.width = 2000000;
         px.height = 1;
         px.data.assign(static_cast<std::size_t>(px.width) * 4, 3);
         WriteFile(d / "wide.tif", px, OIIO::TypeDesc::UINT8);
         return Render(d / "wide.tif", d, {"--max-pixels", "4000000"});
     },
     "declares 2000000 x 1 pixels, over the side limit of 1048576"},
    {"a PNG declaring the most pixels allowed, in too little memory",
     [](const TempDir &d) { return Render(DeclaringPng(d, 16384, 16384), d); },
     "out of memory for its 16384 x 16384 pixels at 8 bits (1024 MiB a frame)", true},
    {"a raised pixel limit, in too little memory",
     [](const TempDir &d) {
         return Render(DeclaringPng(d, 20000, 20000), d, {"--max-pixels", "400000000"});
     },
     "out of memory for its 20000 x 20000 pixels at 8 bits (1526 MiB a frame)", true},
    {"a FIFO as the input",
     [](const TempDir &d) {
         const std::string fifo = d / "fifo.png";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         return Render(fifo, d);
     },
     "fifo.png is a FIFO; an input must be a regular file"},
    {"/dev/zero as the input", [](const TempDir &d) { return Render("/dev/zero", d); },
     "input /dev/zero is a character device; an input must be a regular file"},
    {"/dev/urandom as the input", [](const TempDir &d) { return Render("/dev/urandom", d); },
     "input /dev/urandom is a character device; an input must be a regular file"},
    {"a FIFO as frame 2 of a sequence",
     [](const TempDir &d) {
         Pixels<std::uint8_t> px;
         px.width = px.height = 2;
         px.data.assign(16, 9);
         WriteFile(d / "f.1.png", px, OIIO::TypeDesc::UINT8);
         WriteFile(d / "f.3.png", px, OIIO::TypeDesc::UINT8);
         EXPECT_EQ(mkfifo((d / "f.2.png").c_str(), 0600), 0);
         return std::vector<std::string>{"render", d / "f.#.png", d / "o.#.png", "--frames", "1-3"};
     },
     "f.2.png is a FIFO; an input must be a regular file"},
    {"a PNG cut short in its image data",
     [](const TempDir &d) {
         Pixels<std::uint8_t> px;
         px.width = px.height = 64;
         for (int i = 0; i < 64 * 64 * 4; ++i) px.data.push_back(static_cast<std::uint8_t>(i * 7));
         WriteFile(d / "whole.png", px, OIIO::TypeDesc::UINT8);
         const std::string bytes = ReadText(d / "whole.png");
         WriteText(d / "cut.png", bytes.substr(0, bytes.size() / 2));
         fs::remove(d / "whole.png");
         return Render(d / "cut.png", d);
     },
     // libpng is not handed a file whose chunks run past its end: the
     // reason is told from the chunk lengths.
     "cut.png: the file is cut short: its IDAT chunk needs"},
};

// The damaged PNGs below are whole files (every chunk inside the file), so
// libpng reads them and fails in its own words, which its default handler
// used to print as a "libpng error" line of its own before the command's.
std::string WholePngBytes(const TempDir &d) {
    Pixels<std::uint8_t> px;
    px.width = px.height = 64;
    for (int i = 0; i < 64 * 64 * 4; ++i) px.data.push_back(static_cast<std::uint8_t>(i * 7));
    WriteFile(d / "whole.png", px, OIIO::TypeDesc::UINT8);
    std::string bytes = ReadText(d / "whole.png");
    fs::remove(d / "whole.png");
    return bytes;
}

// Where the first chunk of a type starts (at its length), its data's length.
std::pair<std::size_t, std::size_t> FindChunk(const std::string &png, const std::string &type) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const auto byte = [&](std::size_t k) { return std::uint32_t{std::uint8_t(png[at + k])}; };
        const std::size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (png.compare(at + 4, 4, type) == 0) return {at, length};
        at += 12 + length;
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return {0, 0};
}

// A chunk's checksum made right again after its data was changed.
void Reseal(std::string &png, const std::string &type) {
    const auto [at, length] = FindChunk(png, type);
    png.replace(at + 8 + length, 4, Be32(Crc32(png.substr(at + 4, 4 + length))));
}

struct PngDamage {
    const char *what;
    const char *file;
    void (*damage)(std::string &png);
    const char *says;   // the command's line holds this
    const char *words;  // libpng's words, once
};

const PngDamage kPngDamage[] = {
    {"a whole PNG whose image data is garbage", "garbled.png",
     [](std::string &png) {
         for (std::size_t k = png.size() / 2; k < png.size() / 2 + 40; ++k) png[k] ^= 0x5A;
     },
     // They used to come three times over, besides libpng's own line.
     "garbled.png: PNG read error: IDAT: CRC error; PNG library error", "IDAT: CRC error"},
    {"a PNG whose image data's checksum is wrong", "crc.png",
     [](std::string &png) {
         const auto [at, length] = FindChunk(png, "IDAT");
         png[at + 8 + length] ^= 0x01;
     },
     "crc.png: PNG read error: IDAT: CRC error", "IDAT: CRC error"},
    {"a PNG whose header's checksum is wrong", "header.png",
     [](std::string &png) {
         const auto [at, length] = FindChunk(png, "IHDR");
         png[at + 8 + length + 3] ^= 0x01;
     },
     "header.png: PNG read error: IHDR: CRC error", "IHDR: CRC error"},
    {"a PNG whose compressed stream is garbage under a right checksum", "stream.png",
     [](std::string &png) {
         const auto [at, length] = FindChunk(png, "IDAT");
         png[at + 8] = 0;  // the stream's header: no method zlib knows
         Reseal(png, "IDAT");
     },
     "stream.png: PNG read error: IDAT: incorrect header check", "IDAT: incorrect header check"},
    {"a PNG with a critical chunk no reader knows", "critical.png",
     [](std::string &png) {
         const auto [at, length] = FindChunk(png, "IDAT");
         png.insert(at, Chunk("QXYZ", "what"));
     },
     "critical.png: PNG read error: QXYZ: unhandled critical chunk",
     "QXYZ: unhandled critical chunk"},
};

std::string DamagedPng(const TempDir &d, const PngDamage &damage) {
    std::string bytes = WholePngBytes(d);
    damage.damage(bytes);
    WriteText(d / damage.file, bytes);
    return d / damage.file;
}

std::vector<BadInput> DamagedPngRenders() {
    std::vector<BadInput> cases;
    for (const PngDamage &damage : kPngDamage)
        cases.push_back({damage.what,
                         [&damage](const TempDir &d) { return Render(DamagedPng(d, damage), d); },
                         damage.says, false, damage.words});
    return cases;
}

std::size_t Count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, ExitsWithTwoNamesTheLimitAndWritesNothing) {
    const BadInput &c = GetParam();
    if (c.needs_limit && !kLimitAddressSpace) {
        GTEST_SKIP() << "needs the address-space limit, which the sanitizers cannot run under";
    }
    TempDir dir;
    const std::vector<std::string> args = c.make(dir);
    std::vector<std::string> before = dir.Names();

    const RunResult r = RunLimited(args);
    EXPECT_EQ(r.code, 2) << r.err;
    ASSERT_FALSE(r.err.empty());
    ASSERT_EQ(r.err.back(), '\n');
    // One line, the command's: no library prints its own.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("pfhost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.library_words) {
        EXPECT_EQ(Count(r.err, c.library_words), 1u) << r.err;
    }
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

std::vector<std::string> RenderWithKeys(const TempDir &dir, const std::string &keys) {
    WriteText(dir / "keys.json", keys);
    return {"render", SmallPng(dir), dir / "out.png", "--keys", dir / "keys.json"};
}

const BadInput kOtherCases[] = {
    {"a key list nested 100000 deep",
     [](const TempDir &d) { return RenderWithKeys(d, "{\"colors\": " + Nested(100000) + "}"); },
     "keys.json: JSON nested deeper than the nesting limit of 64 levels"},
    {"a key list with a number beyond double range",
     [](const TempDir &d) { return RenderWithKeys(d, "[\"#FF0000\", 1e999]"); },
     "number overflow parsing '1e999'"},
    {"/dev/zero as the key list",
     [](const TempDir &d) {
         return std::vector<std::string>{"render", SmallPng(d), d / "out.png", "--keys",
                                         "/dev/zero"};
     },
     "key list /dev/zero is over the key list size limit of 16 MiB"},
    {"a frame set of 999999999 frames",
     [](const TempDir &d) {
         return std::vector<std::string>{"render", d / "in.####.png", d / "o.####.png", "--frames",
                                         "1-999999999"};
     },
     "holds more than 1000000 frames, the most one run takes"},
};

INSTANTIATE_TEST_SUITE_P(Project, BadInputTest, ::testing::ValuesIn(kProjectCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Other, BadInputTest, ::testing::ValuesIn(kOtherCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Image, BadInputTest, ::testing::ValuesIn(kImageCases), CaseName);
INSTANTIATE_TEST_SUITE_P(DamagedPng, BadInputTest, ::testing::ValuesIn(DamagedPngRenders()),
                         CaseName);

// The other commands that read pixels say the same, in their one line.
TEST(DamagedPngTest, ColorsAndProbeSayTheLibrarysWordsOnceInOneLine) {
    for (const PngDamage &damage : kPngDamage) {
        TempDir dir;
        const std::string input = DamagedPng(dir, damage);
        const std::vector<std::string> commands[] = {{"colors", input}, {"probe", input, "1,1"}};
        for (const auto &args : commands) {
            SCOPED_TRACE(std::string(damage.what) + ", " + args.front());
            const RunResult r = RunLimited(args);
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
            EXPECT_EQ(r.err.rfind("pfhost: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(damage.says), std::string::npos) << r.err;
            EXPECT_EQ(Count(r.err, damage.words), 1u) << r.err;
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
    }
}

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
