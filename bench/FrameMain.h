// What main() does after registering its benchmarks, in every benchmark that
// keys the 4K frame: the frame is made (or read) before the first benchmark
// runs, so that no timing includes it, and named in the report's context.
#ifndef SOLVANE_BENCH_FRAME_MAIN_H
#define SOLVANE_BENCH_FRAME_MAIN_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <string>

#include "IdMatte.h"

namespace bench {

// `name` prefixes the message when the frame cannot be had.
inline int RunFrameBenchmarks(int argc, char **argv, const char *name) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    try {
        const IdMatte &m = Frame4K();
        benchmark::AddCustomContext("frame", std::to_string(m.width) + "x" +
                                                 std::to_string(m.height) + " ID matte (" +
                                                 m.source + ")");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

#endif
