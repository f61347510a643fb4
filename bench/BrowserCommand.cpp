// selvo-bench browser: runs selvo-bench-browser (bench/browser_bench.cpp), which lies beside this
// program, with the same arguments. The browser model is a program of its own so that the
// engine's commands here do not load its regular-expression and Unicode libraries.

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/Bench.h"

namespace {

int RunBrowserProgram(const std::vector<std::string>& args) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("selvo-bench browser: /proc/self/exe");
    return 1;
  }
  std::string path(self, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "selvo-bench-browser";
  std::vector<std::string> storage{path, "browser"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  execv(path.c_str(), argv.data());
  std::perror(("selvo-bench browser: " + path).c_str());
  return 127;
}

}  // namespace

BenchCommand g_browserProgram("browser",
                              "[--files N] [--folders N]   browser model (runs selvo-bench-browser): filing, "
                              "walk, search, checks, sort",
                              &RunBrowserProgram);
