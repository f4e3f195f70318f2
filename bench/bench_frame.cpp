// A study, not the headline figures (those time the pfhost command itself:
// scripts/bench-command). Whole smart-render frames of 3840x2160 through a host
// set up as the command's is not: the render's copy deferred into the iterate
// and freed frame buffers kept (HostOptions), which only suits modules that
// touch the output through host calls alone. Solvane loaded from disk (copy
// plus iterate of the keep rule), and the floor, a module whose pixel function
// only copies. At 1 thread and at all threads, at each depth.
//
//   frame/<depth>/keys:<n>/threads:<t>   Solvane with n enabled keys
//   floor/<depth>/threads:<t>            the copy-only module
//   ceiling/memcpy/threads:<t>           a 4K float frame's bytes copied by t
//                                        threads: what memory allows at all
//
// SOLVANE_BENCH_FRAME_DIR: key the frame scripts/compare-peers wrote there.
// SOLVANE_MODULE, SOLVANE_FLOOR_MODULE: other module files than the built ones.
#include <benchmark/benchmark.h>
#include <pfhost/pfhost.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "FrameMain.h"
#include "IdMatte.h"
#include "IdMatteWorld.h"

namespace {

constexpr PF_ParamIndex SLIDER_INDEX = 1;       // "Enabled Color Num"
constexpr PF_ParamIndex FIRST_COLOR_INDEX = 2;  // "Color" slots follow

std::string ModulePath(const char *env, const char *built) {
    const char *p = std::getenv(env);
    return p && *p ? p : built;
}

using bench::InputWorld;
using pfhost::DepthOf;

// A loaded module with global and parameter setup done, or an error message.
struct Loaded {
    std::unique_ptr<pfhost::Host> host;
    std::string error;
};

Loaded LoadModule(const std::string &path, unsigned threads) {
    Loaded out;
    std::string why;
    const auto info = pfhost::ReadModuleInfo(path, &why);
    if (!info) {
        out.error = path + ": " + why;
        return out;
    }
    out.host = std::make_unique<pfhost::Host>(pfhost::HostOptions{.threads = threads,
                                                                  .record_calls = false,
                                                                  .keep_freed_frame_buffers = true,
                                                                  .defer_render_copy = true});
    if (const pfhost::CommandResult r = out.host->Load(*info); !r.ok()) {
        out.error = r.message;
        return out;
    }
    for (const auto step : {&pfhost::Host::GlobalSetup, &pfhost::Host::ParamsSetup}) {
        const pfhost::CommandResult r = ((*out.host).*step)();
        if (!r.ok()) {
            out.error = r.message;
            return out;
        }
    }
    return out;
}

// Pixels the keys should keep, counted the plain way: exact colour equality
// with the region colours the keys were taken from (the frame is made so that
// no noise pixel lands within the float tolerance of a key).
template <class P>
std::size_t CountExpectedKept(const bench::IdMatte &m, int keys) {
    const auto &plane = m.Get<P>();
    std::size_t kept = 0;
    for (const P &px : plane.pixels) {
        for (int k = 0; k < keys; ++k) {
            const PF_PixelFloat &key = plane.keys[static_cast<std::size_t>(k)];
            bool same;
            if constexpr (std::is_same_v<P, PF_PixelFloat>) {
                same = std::memcmp(&px, &key, sizeof px) == 0;
            } else {
                const float max = std::is_same_v<P, PF_Pixel> ? 255.0f : 32768.0f;
                auto chan = [max](float v) { return static_cast<long>(v * max + 0.5f); };
                same = px.alpha == chan(key.alpha) && px.red == chan(key.red) &&
                       px.green == chan(key.green) && px.blue == chan(key.blue);
            }
            if (same) {
                ++kept;
                break;
            }
        }
    }
    return kept;
}

template <class P>
std::size_t ExpectedKept(const bench::IdMatte &m, int keys) {
    static std::map<int, std::size_t> counted;  // benchmarks run one at a time
    auto it = counted.find(keys);
    if (it == counted.end()) {
        it = counted.emplace(keys, CountExpectedKept<P>(m, keys)).first;
    }
    return it->second;
}

template <class P>
std::size_t CountKept(const pfhost::World &out) {
    std::size_t kept = 0;
    for (A_long y = 0; y < out.height(); ++y) {
        const P *row = out.Row<P>(y);
        for (A_long x = 0; x < out.width(); ++x) {
            kept += row[x].alpha != 0 ? 1 : 0;
        }
    }
    return kept;
}

unsigned AllThreads() { return pfhost::AvailableCores(); }

// keys < 0: the floor module.
template <class P>
void BM_Frame(benchmark::State &state, int keys, unsigned threads) {
    const bench::IdMatte &m = bench::Frame4K();
    const bool floor = keys < 0;
    Loaded mod = floor ? LoadModule(ModulePath("SOLVANE_FLOOR_MODULE", SOLVANE_FLOOR_PATH), threads)
                       : LoadModule(ModulePath("SOLVANE_MODULE", SOLVANE_MODULE_PATH), threads);
    if (!mod.error.empty()) {
        state.SkipWithError(mod.error.c_str());
        return;
    }
    pfhost::Host &host = *mod.host;
    if (!floor) {
        const auto &keyList = m.Get<P>().keys;
        if (keyList.size() < static_cast<std::size_t>(keys)) {
            state.SkipWithError("the frame has fewer region colours than keys");
            return;
        }
        host.project().SetSlider(SLIDER_INDEX, keys);
        for (int k = 0; k < keys; ++k) {
            host.project().SetColor(FIRST_COLOR_INDEX + k, keyList[static_cast<std::size_t>(k)]);
        }
    }
    const pfhost::World input = InputWorld<P>(m);

    // One checked render first: a benchmark that keys nothing measures nothing.
    {
        const pfhost::RenderResult r = host.SmartRender(input);
        if (!r.ok()) {
            state.SkipWithError(r.message.c_str());
            return;
        }
        const bool right =
            floor ? r.output.SamePixels(input) : CountKept<P>(r.output) == ExpectedKept<P>(m, keys);
        if (!right) {
            state.SkipWithError("the rendered frame is not what the keys ask for");
            return;
        }
    }

    for (auto _ : state) {
        pfhost::RenderResult r = host.SmartRender(input);
        benchmark::DoNotOptimize(r.output.get()->data);
        if (!r.ok()) {
            state.SkipWithError(r.message.c_str());
            break;
        }
    }
    const auto pixels = static_cast<std::int64_t>(m.width) * m.height;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * static_cast<std::int64_t>(sizeof(P)));
    state.counters["threads"] = static_cast<double>(host.threads());
}

// The machine's own limit for frames that stream through memory: one memcpy of
// a 4K float frame (133 MB) split over t threads.
void BM_Memcpy(benchmark::State &state, unsigned threads) {
    const std::size_t bytes = std::size_t{3840} * 2160 * sizeof(PF_PixelFloat);
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 2);
    const std::size_t share = (bytes / threads + 63) / 64 * 64;
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const std::size_t begin = std::min(bytes, t * share);
                std::memcpy(to.data() + begin, from.data() + begin,
                            std::min(bytes, begin + share) - begin);
            });
        }
        std::memcpy(to.data(), from.data(), std::min(bytes, share));
        for (auto &th : pool) {
            th.join();
        }
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes) * 2);
}

template <class P>
void RegisterDepth(const char *depth) {
    for (const unsigned threads : {1u, AllThreads()}) {
        const std::string t = "/threads:" + std::to_string(threads);
        for (const int keys : {1, 100}) {
            benchmark::RegisterBenchmark(
                ("frame/" + std::string(depth) + "/keys:" + std::to_string(keys) + t).c_str(),
                [keys, threads](benchmark::State &s) { BM_Frame<P>(s, keys, threads); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
        }
        benchmark::RegisterBenchmark(
            ("floor/" + std::string(depth) + t).c_str(),
            [threads](benchmark::State &s) { BM_Frame<P>(s, -1, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MeasureProcessCPUTime();
    }
}

}  // namespace

int main(int argc, char **argv) {
    RegisterDepth<PF_Pixel>("8bit");
    RegisterDepth<PF_Pixel16>("16bit");
    RegisterDepth<PF_PixelFloat>("32bit");
    for (const unsigned threads : {1u, AllThreads()}) {
        benchmark::RegisterBenchmark(("ceiling/memcpy/threads:" + std::to_string(threads)).c_str(),
                                     [threads](benchmark::State &s) { BM_Memcpy(s, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return bench::RunFrameBenchmarks(argc, argv, "bench_frame");
}
