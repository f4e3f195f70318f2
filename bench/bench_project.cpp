// Reading a project: time per entry of a project whose "comment" holds N
// entries, and of one whose parameters hold N keyframes. The time per entry
// stays about flat as N grows when reading is O(n log n); an insertion-ordered
// map that looks each key up in turn makes it grow with N.
//
//   project/comment_entries/<N>     {"comment": {"k0": 0, ...}}
//   project/keyframes/<N>           {"params": {"1": [[0, 1], [0.01, 2], ...]}}
#include <benchmark/benchmark.h>

#include <string>

#include "effect/project.h"

namespace {

std::string CommentEntries(int n) {
    std::string text = "{\"comment\": {";
    for (int i = 0; i < n; ++i) {
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": 0";
    }
    return text + "}}";
}

std::string Keyframes(int n) {
    std::string text = "{\"params\": {\"1\": [";
    for (int i = 0; i < n; ++i) {
        text += (i ? ",[" : "[") + std::to_string(i) + ".5, " + std::to_string(i % 100) + "]";
    }
    return text + "]}}";
}

void Read(benchmark::State &state, std::string (*make)(int)) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = make(n);
    for (auto _ : state) {
        cli::ProjectFile file = cli::ParseProjectText(text, "bench");
        benchmark::DoNotOptimize(file);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void CommentEntriesBench(benchmark::State &state) { Read(state, CommentEntries); }
void KeyframesBench(benchmark::State &state) { Read(state, Keyframes); }

BENCHMARK(CommentEntriesBench)
    ->Name("project/comment_entries")
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(KeyframesBench)
    ->Name("project/keyframes")
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
