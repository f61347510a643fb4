#pragma once
// Subcommands of selvo-bench. Every measurement prints one JSON line on stdout, so results
// can be collected by scripts and compared across runs.
//
//   static BenchCommand read("read", "FILE [--create-mib N] [--runs N]", &RunReadBench);

#include <cstdint>
#include <string>
#include <vector>

using BenchFunction = int (*)(const std::vector<std::string>& args);

struct BenchCommand {
  BenchCommand(const char* name, const char* usage, BenchFunction run);
  const char* name;
  const char* usage;
  BenchFunction run;
};

// Runs the subcommand named by argv[1]; usage (exit 64) when there is none.
int RunBenchCommand(int argc, char** argv);

namespace bench {

double SecondsNow();                       // steady clock
double Median(std::vector<double> values);
// A JSON string literal of text: quotes, backslashes and control characters escaped, valid UTF-8
// kept as it stands, every byte that is not UTF-8 written as "\ufffd\u00XX" (XX its value).
std::string JsonString(const std::string& text);
// The value after "--name" in args, or fallback.
std::string Option(const std::vector<std::string>& args, const char* name, const std::string& fallback);

}  // namespace bench
