/*
 * Turns a name into an exclusive flock on a file, so that one holder at a time succeeds.
 * LockFolder picks and checks the folder, TryAcquire opens the file and locks it, and the open
 * descriptor is the lock itself.
 */
#include "platform/NamedLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::string g_testFolder;

// A folder we own, nobody else may write, reached without following a symlink.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  // The mask 0022 refuses group and world write: 0755 passes, 0775 does not.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 0022) == 0;
}
}  // namespace

std::string NamedLock::LockFolder() {
  if (!g_testFolder.empty()) return g_testFolder;
  std::string dir;
  if (geteuid() == 0) {
    dir = "/run/selvo";
    // The result is not needed: IsPrivateFolder judges whatever is there afterwards.
    mkdir(dir.c_str(), 0700);
  } else {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return "";
    dir = runtime;
  }
  if (!IsPrivateFolder(dir)) return "";
  return dir + "/";
}

void NamedLock::SetLockFolderForTesting(const std::string& dirWithSlash) { g_testFolder = dirWithSlash; }

NamedLock::~NamedLock() { Release(); }

bool NamedLock::TryAcquire(const char* name) {
  Release();
  heldElsewhere_ = false;
  std::string folder = LockFolder();
  if (folder.empty() || !name || !*name) return false;
  std::string path = folder + name + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Other failures leave this false, which tells a held lock from a broken one.
    heldElsewhere_ = errno == EWOULDBLOCK;
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void NamedLock::Release() {
  // Closing the descriptor drops the flock; the file stays for the next holder.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}
