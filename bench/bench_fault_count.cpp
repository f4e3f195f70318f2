// What counting a render's own page faults costs: one getrusage(RUSAGE_THREAD)
// call, and a job on the host's thread pool with the counting (the caller in a
// render's account, so every pool thread reads its count before and after its
// stint) against the same job counted for nobody.
//
//   fault_count/getrusage_thread     one call
//   fault_count/job/{counted,plain}  a job of `slices` empty slices on a pool
//                                    of `threads` threads
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstddef>
#include <memory>

#include "fault_count.h"
#include "thread_pool.h"

namespace {

void GetrusageThread(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(pfhost::faults::ThreadMinorFaults());
    }
}
BENCHMARK(GetrusageThread)->Name("fault_count/getrusage_thread");

void Job(benchmark::State &state, bool counted) {
    const auto threads = static_cast<unsigned>(state.range(0));
    const auto slices = static_cast<std::size_t>(state.range(1));
    pfhost::ThreadPool pool(threads);
    pfhost::faults::Account account;
    for (auto _ : state) {
        std::unique_ptr<pfhost::faults::Scope> scope;
        if (counted) scope = std::make_unique<pfhost::faults::Scope>(account);
        pool.Run(
            slices, [](std::size_t i, void *) { benchmark::DoNotOptimize(i); }, nullptr);
    }
    benchmark::DoNotOptimize(account.faults.load());
}
BENCHMARK_CAPTURE(Job, counted, true)
    ->Name("fault_count/job/counted")
    ->Args({15, 128})
    ->Args({4, 128})
    ->UseRealTime();
BENCHMARK_CAPTURE(Job, plain, false)
    ->Name("fault_count/job/plain")
    ->Args({15, 128})
    ->Args({4, 128})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
