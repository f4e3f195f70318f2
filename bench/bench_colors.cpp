// What the pfhost command's colour counting costs on the 4K ID matte.
//
//   colors/<depth>                       every distinct colour of the frame
//                                        with its count, most frequent first,
//                                        as `pfhost colors` counts them
//   stats/<depth>/keys:100/<what>        one-thread smart renders of Solvane
//                                        at 100 keys, followed by
//       render                           nothing
//       kept                             the count of kept pixels alone
//       per-key                          the per-key counts (kept included)
//                                        that `pfhost render` now makes
//                                        (KeyCounter::Count: the keys' own
//                                        colours looked up, no table)
//       per-key-table                    the same counts from a table of the
//                                        output's kept colours, as the
//                                        Python module counts them
//
// SOLVANE_BENCH_FRAME_DIR and SOLVANE_MODULE as for bench_frame.
#include <benchmark/benchmark.h>
#include <pfhost/pfhost.h>

#include "FrameMain.h"
#include "IdMatte.h"
#include "IdMatteWorld.h"
#include "keys/color_count.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The benchmark names in Register spell this number out as "keys:100", so the two have to change
// together.
constexpr int KEYS = 100;

using bench::InputWorld;
using pfhost::DepthOf;

template <class P>
void BM_Colors(benchmark::State &state) {
    const bench::IdMatte &m = bench::Frame4K();
    // The copy into a host world is made before the loop and so is not timed.
    const pfhost::World input = InputWorld<P>(m);
    std::size_t distinct = 0;
    for (auto _ : state) {
        // A new table for each iteration, so that each one counts from nothing and pays for the
        // table's growth.
        cli::ColorTable<P> table;
        table.AddWorld(input);
        auto sorted = table.MostFrequent();
        distinct = sorted.size();
        benchmark::DoNotOptimize(sorted.data());
    }
    state.counters["distinct"] = static_cast<double>(distinct);
    // One item is one pixel, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

// What follows the render inside the timed loop. kNothing is the baseline: the time of another
// step less this one is the cost of its counting.
enum class After { kNothing, kKept, kPerKey, kPerKeyTable };

// Loads the module, sets the keys, checks the counts once and only then times render plus
// counting. Every failure on the way is reported through SkipWithError, which ends this benchmark
// but lets the others run.
template <class P>
void BM_Stats(benchmark::State &state, After after) {
    const bench::IdMatte &m = bench::Frame4K();
    const char *env = std::getenv("SOLVANE_MODULE");
    const std::string path = env && *env ? env : SOLVANE_MODULE_PATH;
    std::string why;
    const auto info = pfhost::ReadModuleInfo(path, &why);
    if (!info) {
        state.SkipWithError((path + ": " + why).c_str());
        return;
    }
    pfhost::Host host(pfhost::HostOptions{.threads = 1,
                                          .record_calls = false,
                                          .keep_freed_frame_buffers = true,
                                          .defer_render_copy = true});
    if (const pfhost::CommandResult r = host.Load(*info); !r.ok()) {
        state.SkipWithError(r.message.c_str());
        return;
    }
    // Runs the two setup commands in this order, after Load and before the parameters are set, and
    // stops at the first that fails.
    for (const auto step : {&pfhost::Host::GlobalSetup, &pfhost::Host::ParamsSetup}) {
        if (const pfhost::CommandResult r = (host.*step)(); !r.ok()) {
            state.SkipWithError(r.message.c_str());
            return;
        }
    }
    const auto &keyList = m.Get<P>().keys;
    // Guards the indexing below; a frame read from a folder may bring fewer keys than the
    // generated one's 200.
    if (keyList.size() < KEYS) {
        state.SkipWithError("the frame has fewer region colours than keys");
        return;
    }
    std::vector<cli::Color> keys;
    // Parameter 1 is the number of keys and the colours follow from 2, so key 0 goes to parameter
    // 2 and key 99 to parameter 101.
    host.project().SetSlider(1, KEYS);
    for (int k = 0; k < KEYS; ++k) {
        const PF_PixelFloat &c = keyList[static_cast<std::size_t>(k)];
        host.project().SetColor(2 + k, c);
        // The counter gets the same keys in the same order as the module, so that its counts
        // belong to the colours just set.
        keys.push_back(cli::Color{c.alpha, c.red, c.green, c.blue});
    }
    const cli::KeyCounter counter(keys, DepthOf<P>());
    // Only the output is handed to the counter below, so keys that need the input counted cannot
    // be measured here. Generated region colours are opaque and pass.
    if (counter.CountsInput()) {
        state.SkipWithError("a key with alpha 0 would be counted from the input");
        return;
    }
    const pfhost::World input = InputWorld<P>(m);

    // Checked once: the per-key counts add up to the kept pixels, each key
    // keeps something, and kept agrees with the plain count.
    {
        // This render and its table live in a block of their own and are gone before timing
        // starts.
        pfhost::RenderResult r = host.SmartRender(input);
        if (!r.ok()) {
            state.SkipWithError(r.message.c_str());
            return;
        }
        std::uint64_t kept = 0, sum = 0;
        const auto counts = counter.Count(r.output, &kept);
        bool each = true;
        for (std::uint64_t c : counts) {
            sum += c;
            // A key whose region has lost all its pixels, for instance to noise, fails the check
            // as well.
            each = each && c > 0;
        }
        if (sum != kept || !each || kept != cli::CountNonZeroAlpha(r.output)) {
            state.SkipWithError("the per-key counts do not add up to the kept pixels");
            return;
        }
        cli::ColorTable<P> table;
        table.AddWorld(r.output, true);
        // Compares the two ways of counting key by key, so that per-key and per-key-table time the
        // same result.
        if (counter.CountTable(table) != counts) {
            state.SkipWithError("the table's per-key counts differ from the counter's");
            return;
        }
    }

    for (auto _ : state) {
        pfhost::RenderResult r = host.SmartRender(input);
        if (!r.ok()) {
            // Leaves the loop at once, as the library requires after SkipWithError.
            state.SkipWithError(r.message.c_str());
            break;
        }
        if (after == After::kKept) {
            benchmark::DoNotOptimize(cli::CountNonZeroAlpha(r.output));
        } else if (after == After::kPerKey) {
            std::uint64_t kept = 0;
            auto counts = counter.Count(r.output, &kept);
            // The counts are otherwise unused; this keeps the compiler from dropping the work
            // being timed.
            benchmark::DoNotOptimize(counts.data());
            benchmark::DoNotOptimize(kept);
        } else if (after == After::kPerKeyTable) {
            cli::ColorTable<P> table;
            table.AddWorld(r.output, true);
            auto counts = counter.CountTable(table);
            benchmark::DoNotOptimize(counts.data());
        }
        benchmark::DoNotOptimize(r.output.get()->data);
    }
    state.SetItemsProcessed(state.iterations() * m.width * m.height);
}

// Adds five benchmarks for one depth, with names such as "colors/8bit" and "stats/8bit/kept" with
// the key count in between. Times are wall-clock milliseconds.
template <class P>
void Register(const std::string &depth) {
    benchmark::RegisterBenchmark(("colors/" + depth).c_str(), BM_Colors<P>)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::pair<const char *, After> steps[] = {{"render", After::kNothing},
                                                    {"kept", After::kKept},
                                                    {"per-key", After::kPerKey},
                                                    {"per-key-table", After::kPerKeyTable}};
    for (const auto &[name, after] : steps) {
        // The lambda runs long after this loop has ended, so it holds its own copy of the step.
        // The init-capture is needed because C++17 does not let a structured binding be captured
        // by its bare name.
        benchmark::RegisterBenchmark(
            ("stats/" + depth + "/keys:100/" + name).c_str(),
            [after = after](benchmark::State &s) { BM_Stats<P>(s, after); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Registration has to come first, since RunFrameBenchmarks runs what is registered by then.
    Register<PF_Pixel>("8bit");
    Register<PF_Pixel16>("16bit");
    Register<PF_PixelFloat>("32bit");
    return bench::RunFrameBenchmarks(argc, argv, "bench_colors");
}
