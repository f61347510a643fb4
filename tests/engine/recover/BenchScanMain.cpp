// The scan subcommand of selvo-bench built as its own program for the tests, so that CTest runs
// it also where the benchmark program (and Google Benchmark) is not built. Provides the little
// of bench/main.cpp that the subcommand uses.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Bench.h"

namespace {
std::vector<BenchCommand*>& Commands() {
  static std::vector<BenchCommand*> commands;
  return commands;
}
}  // namespace

BenchCommand::BenchCommand(const char* n, const char* u, BenchFunction r) : name(n), usage(u), run(r) {
  Commands().push_back(this);
}

namespace bench {
double SecondsNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}
}  // namespace bench

int main(int argc, char** argv) {
  if (argc >= 2)
    for (const BenchCommand* c : Commands())
      if (std::strcmp(c->name, argv[1]) == 0) return c->run(std::vector<std::string>(argv + 2, argv + argc));
  std::fprintf(stderr, "usage: %s scan ...\n", argv[0]);
  return 64;
}
