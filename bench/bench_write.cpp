// What writing a keyed 4K frame back costs now that the output keeps the
// input's storage, against the write the command made before (every frame
// as RGBA at the render depth: float EXR, 16-bit PNG, from the world turned
// in place).
//
//   write/exr/float_before     a float render as a float RGBA EXR, as before
//   write/exr/half_kept        the same frame read from a half EXR and
//                              written back as half, the header kept
//   write/png16/before         a 16-bit render as a 16-bit PNG, as before
//   write/png16/kept           the same frame read from a 16-bit PNG and
//                              written back with every untouched value as
//                              the file had it
//
// Files go to SOLVANE_BENCH_WRITE_DIR (default: the system's temporary
// folder). Each iteration writes one file; copying the world it consumes is
// left out of the time.
#include <benchmark/benchmark.h>

#include "IdMatte.h"
#include "image/image_file.h"
#include "image/pixel_convert.h"

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>

namespace {

namespace fs = std::filesystem;

fs::path Dir() {
    const char *env = std::getenv("SOLVANE_BENCH_WRITE_DIR");
    fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "solvane-bench-write";
    fs::create_directories(dir);
    return dir;
}

template <class P>
pfhost::World WorldOf(const bench::IdMatte &m) {
    constexpr pfhost::Depth depth =
        std::is_same_v<P, PF_Pixel16> ? pfhost::Depth::k16 : pfhost::Depth::k32;
    pfhost::World w(depth, m.width, m.height);
    const auto &pixels = m.Get<P>().pixels;
    for (A_long y = 0; y < m.height; ++y)
        std::memcpy(w.Row<P>(y), pixels.data() + static_cast<std::size_t>(y) * m.width,
                    sizeof(P) * static_cast<std::size_t>(m.width));
    return w;
}

// The command's write before the output kept the input's storage: ARGB
// turned into RGBA in place (16-bit levels to the file's scale), written at
// the render depth in one call.
void WriteBefore(const fs::path &path, pfhost::World world) {
    const bool sixteen = world.depth() == pfhost::Depth::k16;
    const OIIO::TypeDesc type = sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
    OIIO::ImageSpec spec(world.width(), world.height(), 4, type);
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    cli::HostToFileLayout(world);
    auto out = OIIO::ImageOutput::create(path.string());
    if (!out || !out->open(path.string(), spec) ||
        !out->write_image(type, world.Bytes().data(), sixteen ? 8 : 16, world.rowbytes()) ||
        !out->close())
        std::abort();
}

// A file of the frame in the storage the kept write starts from.
fs::path InputFile(const bench::IdMatte &m, const char *name, OIIO::TypeDesc type) {
    const fs::path path = Dir() / name;
    if (fs::exists(path)) return path;
    pfhost::World w =
        type == OIIO::TypeDesc::HALF ? WorldOf<PF_PixelFloat>(m) : WorldOf<PF_Pixel16>(m);
    cli::HostToFileLayout(w);
    OIIO::ImageSpec spec(m.width, m.height, 4, type);
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path.string());
    const OIIO::TypeDesc mem =
        type == OIIO::TypeDesc::HALF ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::UINT16;
    if (!out || !out->open(path.string(), spec) ||
        !out->write_image(mem, w.Bytes().data(), mem == OIIO::TypeDesc::FLOAT ? 16 : 8,
                          w.rowbytes()) ||
        !out->close())
        std::abort();
    return path;
}

template <class P>
void BM_WriteBefore(benchmark::State &state, const char *ext) {
    const pfhost::World rendered = WorldOf<P>(bench::Frame4K());
    const fs::path path = Dir() / (std::string("before.") + ext);
    for (auto _ : state) {
        state.PauseTiming();
        pfhost::World copy = rendered;
        state.ResumeTiming();
        WriteBefore(path, std::move(copy));
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}

void BM_WriteKept(benchmark::State &state, const char *input, OIIO::TypeDesc type,
                  const char *ext) {
    const fs::path in = InputFile(bench::Frame4K(), input, type);
    cli::ReadOptions read;
    read.keep_for_writing = true;
    const cli::Frame frame = cli::ReadFrame(in, read);
    const fs::path path = Dir() / (std::string("kept.") + ext);
    for (auto _ : state) {
        state.PauseTiming();
        pfhost::World copy = frame.world;
        state.ResumeTiming();
        benchmark::DoNotOptimize(cli::WriteFrame(path, std::move(copy), frame.placement,
                                                 frame.source.get(), cli::WriteOptions{}));
    }
    state.counters["MiB"] = static_cast<double>(fs::file_size(path)) / (1 << 20);
}

void BM_WriteBeforeFloat(benchmark::State &state) { BM_WriteBefore<PF_PixelFloat>(state, "exr"); }
void BM_WriteBefore16(benchmark::State &state) { BM_WriteBefore<PF_Pixel16>(state, "png"); }

BENCHMARK(BM_WriteBeforeFloat)
    ->Name("write/exr/float_before")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteKept, exr_half_kept, "in_half.exr", OIIO::TypeDesc::HALF, "exr")
    ->Name("write/exr/half_kept")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WriteBefore16)
    ->Name("write/png16/before")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteKept, png16_kept, "in_16.png", OIIO::TypeDesc::UINT16, "png")
    ->Name("write/png16/kept")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
