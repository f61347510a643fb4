/*
 * Carries a one-byte signal between processes over a pipe whose descriptor number travels in an
 * environment variable. The launcher's side makes both ends; in the started program OpenNamedEvent
 * turns the variable into a checked write end for SetNamedEvent. That lookup also removes the
 * variable, so the caller must keep the first result.
 */
#include "platform/NamedEvent.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string NamedEventVariable(const char* eventName) {
  std::string name = eventName ? eventName : "";
  for (char& c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    // "{FC1A-0E29}" becomes "_FC1A_0E29_".
    if (!ok) c = '_';
  }
  return name;
}

bool CreateNamedEventPipe(NamedEventPipe& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out = {};
    return false;
  }
  // The launcher drains its end after every wake; it must never block there.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  out.readFd = fds[0];
  out.writeFd = fds[1];
  return true;
}

void CloseNamedEventPipe(NamedEventPipe& pipe) {
  if (pipe.readFd >= 0) close(pipe.readFd);
  if (pipe.writeFd >= 0) close(pipe.writeFd);
  pipe = {};
}

static int ParseDescriptor(const char* text) {
  if (!text || !*text) return -1;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the next multiplication starts from at most INT_MAX.
    if (value > INT_MAX) return -1;
  }
  return static_cast<int>(value);
}

int OpenNamedEvent(const char* eventName) {
  std::string variable = NamedEventVariable(eventName);
  int fd = ParseDescriptor(getenv(variable.c_str()));
  unsetenv(variable.c_str());
  // This also catches the -1 for a missing or malformed number.
  if (fd < 3) return -1;  // never the standard streams
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  // fstat reports a FIFO for both ends of a pipe; the access mode tells them apart.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return -1;
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return fd;
}

bool SetNamedEvent(int fd) {
  if (fd < 0) return false;
  const char byte = 1;
  for (;;) {
    ssize_t n = write(fd, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}
