/*
 * Appends lines through one descriptor that is opened on first use and shared by the threads
 * through fd_.
 */
#include "platform/LogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/Paths.h"
#include "platform/SafeFormat.h"

int LogFile::Fd() {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> lock(openMutex_);
  // Another thread may have opened the file while this one waited; without this second look its
  // descriptor would be overwritten and leak.
  fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  char path[kPathBufferSize];
  const int n = std::snprintf(path, sizeof path, "%s%s", GetStateDirCStr(), name_);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) fd_.store(fd, std::memory_order_release);
  return fd;
}

void LogFile::Append(const char* line, size_t size) {
  const int fd = Fd();
  if (fd >= 0) SafeWriteAll(fd, line, size);
}

void LogFile::Reset() {
  std::lock_guard<std::mutex> lock(openMutex_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}
