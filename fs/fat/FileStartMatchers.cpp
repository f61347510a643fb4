/*
 * Keeps one process-wide list of matcher pointers behind a mutex; readers receive a copy, so a
 * later replacement leaves the list they hold unchanged.
 */
#include "fs/fat/FileStartMatchers.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::vector<IFileStartMatcher*>& Matchers() {
  static std::vector<IFileStartMatcher*> list;
  return list;
}
}  // namespace

void SetFileStartMatchers(std::vector<IFileStartMatcher*> matchers) {
  std::lock_guard<std::mutex> lock(gMutex);
  Matchers() = std::move(matchers);
}

std::vector<IFileStartMatcher*> GetFileStartMatchers() {
  std::lock_guard<std::mutex> lock(gMutex);
  return Matchers();
}
