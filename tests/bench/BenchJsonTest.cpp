// The bench's JSON text for names read from a disk: every line parses with a real JSON parser,
// valid UTF-8 stands as it is, and each byte that is not UTF-8 is marked with its value.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Bench.h"

namespace {

std::string Line(const std::string& name) { return "{\"kind\":\"root\",\"name\":" + bench::JsonString(name) + "}"; }

TEST(BenchJson, NamesFromDiskBecomeJsonLines) {
  std::string controls, controlsJson;
  for (int b = 0; b < 0x20; ++b) {
    controls += static_cast<char>(b);
    char e[8];
    std::snprintf(e, sizeof e, "\\u%04x", b);
    controlsJson += e;
  }
  struct Case {
    std::string name;
    std::string json;
  };
  std::vector<Case> cases = {
      {"Documents/report 2024.txt", "\"Documents/report 2024.txt\""},  // ASCII as it always was
      {"", "\"\""},
      {controls, "\"" + controlsJson + "\""},
      {"say \"hi\" C:\\dir", "\"say \\\"hi\\\" C:\\\\dir\""},
      {"del\x7F", "\"del\x7F\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},  // valid UTF-8
      {"caf\xE9", "\"caf\\ufffd\\u00e9\""},                                                      // Latin-1 label
      {"\xE2\x82x", "\"\\ufffd\\u00e2\\ufffd\\u0082x\""},                                  // cut character
      {"\xC0\xAF", "\"\\ufffd\\u00c0\\ufffd\\u00af\""},                                    // overlong "/"
      {"\xED\xA0\x80", "\"\\ufffd\\u00ed\\ufffd\\u00a0\\ufffd\\u0080\""},                // surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\u00f4\\ufffd\\u0090\\ufffd\\u0080\\ufffd\\u0080\""},  // past U+10FFFF
      {"\xE9\"\x01\xC3\xA9", "\"\\ufffd\\u00e9\\\"\\u0001\xC3\xA9\""},
  };
  // Every byte 0x80-0xFF on its own is no UTF-8.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char e[16];
    std::snprintf(e, sizeof e, "\\ufffd\\u%04x", b);
    cases.push_back({std::string("x") + static_cast<char>(b) + "y", std::string("\"x") + e + "y\""});
  }

  const std::string path = testing::TempDir() + "bench-json-" + std::to_string(getpid()) + ".jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    for (const Case& c : cases) {
      EXPECT_EQ(bench::JsonString(c.name), c.json) << c.json;
      out << Line(c.name) << '\n';
    }
  }
  // Strict UTF-8 first (a stray byte fails), then JSON.
  const std::string check =
      "python3 -c 'import json,sys\n"
      "n=0\n"
      "for raw in open(sys.argv[1],\"rb\"):\n"
      "  o=json.loads(raw.decode(\"utf-8\"))\n"
      "  assert isinstance(o[\"name\"],str)\n"
      "  n+=1\n"
      "print(n)\n"
      "' '" + path + "' 2>&1";
  FILE* pipe = popen(check.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096] = {};
  std::string said;
  while (std::fgets(buf, sizeof buf, pipe)) said += buf;
  const int status = pclose(pipe);
  std::remove(path.c_str());
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, std::to_string(cases.size()) + "\n");
}

}  // namespace
