// Damaged inputs, each rendered 20 times: the same exit code and the same
// message every run, and nothing written when the input cannot be read. The
// key keeps nothing, so that the warning about it (which names the colours
// of the input) is part of every run.
#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace clitest {
namespace {

namespace fs = std::filesystem;

struct Damage {
    const char *name;
    const char *ext;
    int tile;    // 0: scanlines or strips
    bool cut;    // cut in half, else bytes flipped (see below)
    bool fails;  // the read must fail (exit 2, nothing written)
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

const Damage kDamage[] = {
    // The damaged tiled TIFFs: their tiles were decoded on several threads,
    // which let a damaged tile through in some runs.
    {"TiledTiffFlipped", ".tif", 64, false, true},
    {"TiledTiffCut", ".tif", 64, true, true},
    {"StripTiffCut", ".tif", 0, true,
     true},  // OpenImageIO inflates TIFF strips itself and does not report a stream
    // it cannot inflate: the damage is not seen, but the answer is one.
    {"StripTiffFlipped", ".tif", 0, false, false},
    {"PngFlipped", ".png", 0, false, true},
    {"PngCut", ".png", 0, true, true},
    {"ExrFlipped", ".exr", 0, false, true},
    {"ExrCut", ".exr", 0, true, true},
    {"TiledExrFlipped", ".exr", 64, false, true},
};

class DamagedInput : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedInput, GivesOneAnswerEveryRun) {
    const Damage &d = GetParam();
    TempDir dir;
    const std::string input = dir / (std::string("in") + d.ext);
    {
        // Noise that no coder shrinks, so that the damage lands in pixel data.
        std::mt19937 random(7);
        Pixels<std::uint8_t> px;
        px.width = px.height = 512;
        for (int i = 0; i < 512 * 512 * 4; ++i)
            px.data.push_back(static_cast<std::uint8_t>(random() % 40));
        OIIO::ImageSpec spec(
            512, 512, 4,
            std::string(d.ext) == ".exr" ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT8);
        spec.attribute("oiio:UnassociatedAlpha", 1);
        spec.attribute("compression", "zip");
        spec.tile_width = spec.tile_height = d.tile;
        auto out = OIIO::ImageOutput::create(input);
        ASSERT_TRUE(out && out->open(input, spec));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data.data()));
        ASSERT_TRUE(out->close());
    }
    std::string bytes = ReadText(input);
    if (d.cut) {
        bytes.resize(bytes.size() / 2);
    } else {
        for (std::size_t at : {bytes.size() / 3, bytes.size() / 2, 2 * bytes.size() / 3})
            for (std::size_t i = 0; i < 64; ++i)
                bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5a);
        // Flipped bytes inside deflate data may decode without an error; the
        // header of every deflate stream that starts in the middle third (each
        // tile or strip has its own) cannot.
        for (std::size_t i = bytes.size() / 3; i + 1 < 2 * bytes.size() / 3; ++i) {
            const unsigned cmf = static_cast<unsigned char>(bytes[i]);
            const unsigned flg = static_cast<unsigned char>(bytes[i + 1]);
            if (cmf == 0x78 && (cmf * 256 + flg) % 31 == 0) bytes[i] = static_cast<char>(0x87);
        }
    }
    WriteText(input, bytes);

    const std::string output = dir / (std::string("out") + d.ext);
    RunResult first;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        fs::remove(output);
        const RunResult r = RunPfhost({"render", input, output, "--key", "#01020304"});
        if (run == 0) {
            first = r;
            if (d.fails) {
                EXPECT_EQ(r.code, 2) << r.err;
                EXPECT_NE(r.err.find("cannot read " + input), std::string::npos) << r.err;
            }
        }
        EXPECT_EQ(r.code, first.code) << r.err;
        EXPECT_EQ(r.err, first.err);
        EXPECT_EQ(fs::exists(output), r.code == 0) << "written after a failed read";
        const std::vector<std::string> want =
            r.code == 0
                ? std::vector<std::string>{fs::path(input).filename(), fs::path(output).filename()}
                : std::vector<std::string>{fs::path(input).filename()};
        EXPECT_EQ(dir.Names(), want) << "a temporary file was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedInput, ::testing::ValuesIn(kDamage),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace clitest
