// selvo-bench: measurements of Selvo's engine paths, one JSON line per measurement.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/Bench.h"

// Runs the Google Benchmark micro-benchmarks with the remaining arguments
// (e.g. --benchmark_filter=Rsf).
static int RunGoogleBenchmarks(const std::vector<std::string>& args) {
  std::vector<std::string> storage{"selvo-bench gbench"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  int argc = static_cast<int>(argv.size());
  benchmark::Initialize(&argc, argv.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
static BenchCommand gbench("gbench", "[--benchmark_filter=REGEX ...]", &RunGoogleBenchmarks);

int main(int argc, char** argv) { return RunBenchCommand(argc, argv); }
