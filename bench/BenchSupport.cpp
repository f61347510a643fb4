// The subcommand registry and helpers of selvo-bench (also linked into test programs that run
// one subcommand without Google Benchmark).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "platform/Text.h"

namespace {

std::vector<BenchCommand*>& Commands() {
  static std::vector<BenchCommand*> commands;
  return commands;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: selvo-bench COMMAND ARGS...\n");
  std::fprintf(to, "       selvo-bench --help | --version\n");
  for (const BenchCommand* c : Commands()) std::fprintf(to, "  %s %s\n", c->name, c->usage);
}

int Usage() {
  PrintUsage(stderr);
  return 64;  // EX_USAGE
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

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = ReadUtf8Char(text, i);
    if (!c.valid) {
      // Bytes that are no UTF-8 (a name in a legacy code page, a damaged record): each becomes
      // U+FFFD followed by the code point of its own value, so the line stays JSON and the
      // byte can still be read back ("\ufffd\u00e9" for 0xE9).
      for (size_t k = 0; k < c.length; ++k) {
        std::snprintf(buf, sizeof buf, "\\ufffd\\u%04x", static_cast<unsigned char>(text[i + k]));
        out += buf;
      }
    } else if (c.codePoint == '"' || c.codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(c.codePoint);
    } else if (c.codePoint < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c.codePoint));
      out += buf;
    } else {
      out.append(text, i, c.length);
    }
    i += c.length;
  }
  return out + "\"";
}

std::string Option(const std::vector<std::string>& args, const char* name, const std::string& fallback) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return fallback;
}

}  // namespace bench

int RunBenchCommand(int argc, char** argv) {
  if (argc < 2) return Usage();
  // Asked for, the usage is the answer: stdout and success.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("selvo-bench %s\n", SELVO_VERSION_TEXT);
    return 0;
  }
  for (const BenchCommand* c : Commands()) {
    if (std::strcmp(c->name, argv[1]) == 0) return c->run(std::vector<std::string>(argv + 2, argv + argc));
  }
  return Usage();
}
