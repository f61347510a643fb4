#include "platform/Paths.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Kept in fixed buffers so that the log can name its file without allocating.
char g_realDir[kPathBufferSize];
std::once_flag g_realDirOnce;
char g_overrideDir[kPathBufferSize];
std::atomic<bool> g_overridden{false};
std::string& OverrideText() {
  static std::string text;
  return text;
}

void ComputeRealDir() {
  char exe[kPathBufferSize];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    std::strcpy(g_realDir, "./");
    return;
  }
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) {
    std::strcpy(g_realDir, "./");
    return;
  }
  slash[1] = '\0';
  std::memcpy(g_realDir, exe, static_cast<size_t>(slash - exe) + 2);
}

const char* RealDir() {
  std::call_once(g_realDirOnce, ComputeRealDir);
  return g_realDir;
}

}  // namespace

const char* GetModuleDirCStr() {
  if (g_overridden.load(std::memory_order_acquire)) return g_overrideDir;
  return RealDir();
}

const std::string& GetModuleDir() {
  if (g_overridden.load(std::memory_order_acquire)) return OverrideText();
  static const std::string realText = RealDir();
  return realText;
}

void SetModuleDirForTesting(const std::string& dirWithSlash) {
  if (dirWithSlash.empty() || dirWithSlash.size() >= kPathBufferSize) {
    g_overridden.store(false, std::memory_order_release);
    return;
  }
  std::memcpy(g_overrideDir, dirWithSlash.c_str(), dirWithSlash.size() + 1);
  OverrideText() = dirWithSlash;
  g_overridden.store(true, std::memory_order_release);
}

int FormatToPathBuffer(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kPathBufferSize, format, args);
  va_end(args);
  if (n < 0 || static_cast<size_t>(n) >= kPathBufferSize) {
    buffer[0] = '\0';
    return -1;
  }
  return n;
}
