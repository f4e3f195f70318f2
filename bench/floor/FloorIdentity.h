// Identity of the copy-only floor module: the benchmarks find it by this match
// name. Version and flags are Solvane's, so the host treats both alike.
#ifndef SOLVANE_BENCH_FLOOR_IDENTITY_H
#define SOLVANE_BENCH_FLOOR_IDENTITY_H

#define FLOOR_NAME "Solvane Floor"
#define FLOOR_MATCH_NAME "Pelisk Solvane Floor"

#endif
