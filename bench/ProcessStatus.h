#pragma once
// A line of this process's /proc/self/status ("VmRSS", "VmHWM", ...) in MiB, 0 when missing: the
// memory figures of the benchmarks that measure a process as it runs.

#include <cstdio>
#include <string>

inline double StatusMb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  double mb = 0;
  const std::string prefix = std::string(key) + ":";
  while (std::fgets(line, sizeof line, f)) {
    if (std::string(line).rfind(prefix, 0) != 0) continue;
    unsigned long long kb = 0;
    std::sscanf(line + prefix.size(), "%llu", &kb);
    mb = static_cast<double>(kb) / 1024;
    break;
  }
  std::fclose(f);
  return mb;
}
