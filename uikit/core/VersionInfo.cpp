#include "uikit/core/VersionInfo.h"

#include <sys/stat.h>
#include <unistd.h>

namespace UiCtrl {

namespace {

bool SameFile(const char* a, const char* b) {
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int ReadVersionStrings(const char* path, std::string& version, std::string& legalNotice) {
  if (!path) return -1;
  if (!SameFile(path, "/proc/self/exe")) return -2;
  version = kVersionText;
  legalNotice = kCopyrightText;
  return 0;
}

std::string OwnProgramPath() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace UiCtrl
