// The scan subcommand of selvo-bench built as its own program for the tests, so that CTest runs
// it also where the benchmark program (and Google Benchmark) is not built.

#include "bench/Bench.h"

int main(int argc, char** argv) { return RunBenchCommand(argc, argv); }
