/*
 * Opens the log file under an exclusive lock and writes time-stamped lines into it. With a usable
 * shared log a line goes there first and reaches the file at a later Flush; otherwise it is
 * written to the file at once. The log object borrows the descriptor, which its creator closes.
 */
#include "launcher/LauncherLog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/SafeFormat.h"
#include "platform/SharedLog.h"

int OpenLauncherLogFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  int rc;
  do {
    // Does not wait: a lock held elsewhere fails at once, before the file is emptied.
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  fchmod(fd, 0640);
  return fd;
}

void LauncherLog::Flush() {
  if (shared_) shared_->FlushToFile(fd_);
}

void LauncherLog::Line(const std::string& text) {
  LocalTime t = GetLocalTime();
  char stamp[32];
  SafeText s(stamp, sizeof stamp);
  // Keeps leading zeros: 7 gives 0 and 7.
  auto two = [&s](int v) { s.Dec(static_cast<uint64_t>(v / 10 % 10)).Dec(static_cast<uint64_t>(v % 10)); };
  two(t.hour);
  s.Char(':');
  two(t.minute);
  s.Char(':');
  two(t.second);
  s.Char(' ');
  std::string line = std::string(s.data()) + "SelvoLoader: " + text + "\n";
  // Through the shared log, so the line keeps its place among the main program's text; straight
  // into the file when there is no shared log.
  if (shared_ && shared_->HasView() &&
      shared_->Write(line.data(), static_cast<uint32_t>(line.size())))
    return;
  if (fd_ >= 0) SafeWriteAll(fd_, line.data(), line.size());
}
