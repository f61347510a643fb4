/*
 * Wraps file and folder system calls so that most work goes through an open folder descriptor and
 * a plain name, and failures come back as errno values with 0 for success. A new file can be
 * written under a temporary name from CreateTempFileBeside, flushed with SyncAndCloseFile and put
 * in place with ReplaceFileAt, in that order. Folders are built by finding the nearest existing
 * one and making the rest below it. A thread-local setting, changed through ScopedCreatedOwner,
 * decides whether created items are given to the invoking user.
 */
#include "platform/SafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/InvokingUser.h"

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    Close();
    // Release takes the descriptor out of other, so its destructor cannot close the one now held
    // here.
    fd_ = other.Release();
  }
  return *this;
}

void DirHandle::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

int MakePathAndOpenDir(const std::string& path, DirHandle* out) {
  DirHandle base;
  std::vector<std::string> missing;
  if (const int err = OpenNearestFolder(path, &base, &missing)) return err;
  return MakeFoldersAt(base.fd(), missing, out);
}

// Walks up until a folder opens and reports the names below it, outermost first. With just "/a"
// present, "/a/b/c/" opens "/a" and leaves missing as "b", "c".
int OpenNearestFolder(const std::string& path, DirHandle* out, std::vector<std::string>* missing) {
  missing->clear();
  if (path.empty()) return ENOENT;
  auto trimmed = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  std::string at = trimmed(path);
  std::vector<std::string> below;  // innermost first
  // Each round removes one component, so the path's length bounds the walk.
  for (size_t round = 0; round <= path.size(); ++round) {
    const int fd = ::open(at.c_str(), kDirOpenFlags);
    if (fd >= 0) {
      *out = DirHandle(fd);
      missing->assign(below.rbegin(), below.rend());
      return 0;
    }
    // Only a missing component moves the walk upwards; a refused permission or a file in the way
    // ends it, as does reaching the top.
    if (errno != ENOENT || at == "/" || at == ".") return errno;
    const size_t slash = at.find_last_of('/');
    below.push_back(slash == std::string::npos ? at : at.substr(slash + 1));
    // A relative name without a slash continues at ".", and "/x" continues at "/".
    at = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed(at.substr(0, slash));
  }
  return ENOENT;
}

int MakeFoldersAt(int dirFd, const std::vector<std::string>& names, DirHandle* out) {
  // The names are all checked before the first mkdirat, so a bad one leaves nothing half made.
  for (const std::string& name : names)
    if (name == ".." || name.find('/') != std::string::npos) return EINVAL;
  struct stat base;
  if (::fstat(dirFd, &base) != 0) return errno;
  DirHandle cur;
  int at = dirFd;
  for (const std::string& name : names) {
    if (name.empty() || name == ".") continue;
    const bool made = ::mkdirat(at, name.c_str(), 0777) == 0;
    // An existing name is accepted here; OpenDirAt then refuses it if it is a symlink or not a
    // folder.
    if (!made && errno != EEXIST) return errno;
    DirHandle next;
    if (const int err = OpenDirAt(at, name.c_str(), &next)) return err;
    // Folders that were already there keep their owner.
    if (made) GiveToInvokingUser(next.fd());
    struct stat st;
    if (::fstat(next.fd(), &st) != 0) return errno;
    // Keeps the whole chain on the device of dirFd; a mount point met on the way gives EXDEV.
    if (st.st_dev != base.st_dev) return EXDEV;
    // The move closes the previous level, so at must be taken from the new handle before it is
    // used again.
    cur = std::move(next);
    at = cur.fd();
  }
  if (!cur.IsOpen()) {
    // With nothing to make, out gets its own duplicate and the caller's dirFd stays the caller's
    // to close.
    const int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    cur = DirHandle(fd);
  }
  *out = std::move(cur);
  return 0;
}

int MakeDirAt(int dirFd, const char* name) {
  return ::mkdirat(dirFd, name, 0777) == 0 ? 0 : errno;
}

size_t MaxNameBytesAt(int dirFd) {
  constexpr size_t kDefault = 255;
  errno = 0;
  const long limit = ::fpathconf(dirFd, _PC_NAME_MAX);
  // fpathconf answers -1 both for an error and for no limit; both give 255, and a larger limit is
  // lowered to it.
  if (limit <= 0) return kDefault;
  return static_cast<size_t>(limit) < kDefault ? static_cast<size_t>(limit) : kDefault;
}

int OpenDirAt(int dirFd, const char* name, DirHandle* out) {
  const int fd = ::openat(dirFd, name, kDirOpenFlags | O_NOFOLLOW);
  if (fd < 0) return errno;
  *out = DirHandle(fd);
  return 0;
}

// ".." is resolved from the open folder, so it gives the present parent even if the folder was
// moved since it was opened.
int OpenParentDir(int dirFd, DirHandle* out) { return OpenDirAt(dirFd, "..", out); }

int CreateFileAt(int dirFd, const char* name, int* fd) {
  // Read as well as written: a recovery reads a file back to check what it wrote.
  const int f = ::openat(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (f < 0) return errno;
  *fd = f;
  return 0;
}

namespace {

// The temporary names' randomness: a std::random_device is made once per thread (making one
// probes the processor, which a virtual machine traps: it cost more than the file's create), and
// a splitmix64 sequence runs from there. The names need only be unlikely to meet another
// process's; O_EXCL|O_NOFOLLOW keeps a taken or planted name from being used.
uint64_t NextTempNameBits() {
  // One state per thread, so drawing a name needs no lock.
  thread_local uint64_t state = [] {
    std::random_device random;
    return (static_cast<uint64_t>(random()) << 32) ^ random();
  }();
  uint64_t z = state += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

int CreateTempFileBeside(int dirFd, const char* name, std::string* tempName, int* fd) {
  if (!name || !*name) return EINVAL;
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t kBase = sizeof kDigits - 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // "a.txt" becomes something like ".a.txt.k3x9qz": eight bytes more, which count against the
    // folder's name limit.
    std::string candidate = std::string(".") + name + ".";
    // Six characters from one draw (36^6 is far below 2^64).
    for (uint64_t bits = NextTempNameBits(), i = 0; i < 6; ++i, bits /= kBase) candidate += kDigits[bits % kBase];
    const int f = ::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f >= 0) {
      *tempName = std::move(candidate);
      *fd = f;
      return 0;
    }
    // Only a taken name is worth another draw; a full disk or a refused permission would fail
    // again.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int SyncAndCloseFile(int fd) {
  if (fd < 0) return EBADF;
  // The descriptor is closed even when fsync fails, and the first error is the one returned. The
  // caller must not use fd afterwards.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int SyncFileSystemOf(int fd) {
  // A negative fd counts as nothing to flush, unlike in SyncAndCloseFile.
  if (fd < 0) return 0;
  int err;
  do err = ::syncfs(fd) == 0 ? 0 : errno;
  while (err == EINTR);
  return err;
}

int ReplaceFileAt(int dirFd, const char* tempName, const char* name) {
  // The rename swaps the name in one step, so readers see the old file or the new one. The
  // temporary file's data should have been flushed before this call.
  if (::renameat(dirFd, tempName, dirFd, name) != 0) return errno;
  // The rename itself must reach the disk, or a crash may bring back the older file.
  const int dir = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An error from here on comes after the rename: name already refers to the new file, but the
  // change may not have reached the disk.
  if (dir < 0) return errno;
  const int err = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  return err;
}

int RenameAt(int dirFd, const char* from, const char* name, bool replace) {
  if (replace) return ::renameat(dirFd, from, dirFd, name) == 0 ? 0 : errno;
  // The kernel checks and renames in one step here; the code below serves file systems or kernels
  // that lack the flag.
  if (::renameat2(dirFd, from, dirFd, name, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL also answers a name the file system refuses: the plain rename below tells which.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  struct stat st;
  // Symlinks are not followed, so even a dangling one counts as a taken name.
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(dirFd, from, dirFd, name) == 0 ? 0 : errno;
}

int RemoveFileAt(int dirFd, const char* name) { return ::unlinkat(dirFd, name, 0) == 0 ? 0 : errno; }

int RemoveEmptyDirAt(int dirFd, const char* name) { return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 ? 0 : errno; }

int OpenFileForOverwrite(const char* path, int* fd) { return OpenFileForOverwriteAt(AT_FDCWD, path, fd); }

int OpenFileForOverwriteAt(int dirFd, const char* name, int* fd) {
  // Readable where the file allows it (a recovery reads back what it wrote), else write only.
  constexpr int kFlags = O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int f = ::openat(dirFd, name, O_RDWR | kFlags, 0666);
  // An existing file with write but no read permission refuses O_RDWR, so the second try asks for
  // writing alone.
  if (f < 0 && errno == EACCES) f = ::openat(dirFd, name, O_WRONLY | kFlags, 0666);
  if (f < 0) return errno;
  *fd = f;
  return 0;
}

namespace {

// Takes over f: it is closed on every failure and passed on through fd on success.
int KeepRegularFile(int f, int* fd) {
  struct stat st;
  if (::fstat(f, &st) != 0) {
    // Saved first because close may change errno.
    const int err = errno;
    ::close(f);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(f);
    return EINVAL;
  }
  const int flags = ::fcntl(f, F_GETFL);
  // O_NONBLOCK was needed for the open alone; later reads get the ordinary blocking mode.
  if (flags < 0 || ::fcntl(f, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(f);
    return err;
  }
  *fd = f;
  return 0;
}

}  // namespace

int OpenRegularFileForRead(const char* path, int* fd) {
  if (!path || !*path) return ENOENT;
  int f;
  do {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait before KeepRegularFile
    // could refuse it. A symlink is followed here, but not in the At variant.
    f = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errno;
  return KeepRegularFile(f, fd);
}

int OpenRegularFileForReadAt(int dirFd, const char* name, int* fd) {
  if (!name || !*name) return ENOENT;
  int f;
  do {
    f = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (f < 0 && errno == EINTR);
  if (f < 0) return errno;
  return KeepRegularFile(f, fd);
}

int OpenFolderOfPath(const char* path, DirHandle* out) {
  if (!path) return ENOENT;
  const std::string p(path);
  const size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : p.substr(0, slash);
  // "/file" leaves an empty text before its slash, which stands for the root.
  if (folder.empty()) folder = "/";
  // O_PATH needs no read permission on the folder. The handle serves as a base for the At calls
  // but cannot itself be read or flushed.
  const int f = ::open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC);
  if (f < 0) return errno;
  *out = DirHandle(f);
  return 0;
}

bool IsRegularFileAt(int dirFd, const char* name) {
  if (!name || !*name) return false;
  struct stat st;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

int GetFileIdentity(int fd, FileIdentity* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  return 0;
}

int GetFileStatus(int fd, FileStatus* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  // Keeps the nine permission bits plus set-user-ID, set-group-ID and sticky, and drops the file
  // type.
  out->permissions = static_cast<uint32_t>(st.st_mode) & 07777u;
  out->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return 0;
}

int ListFolderEntries(const char* path, std::vector<std::string>* names) {
  names->clear();
  if (!path || !*path) return ENOENT;
  DIR* dir = ::opendir(path);
  if (!dir) return errno;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0) names->emplace_back(n);
    // readdir returns null both at the end and on an error, so errno must be zero before each
    // call. On an error the names read so far stay in the list.
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  return err;
}

void FiletimeToUnix(uint64_t filetime, int64_t* seconds, long* nanoseconds) {
  constexpr int64_t kEpochDifference = 116444736000000000;  // 1601 to 1970 in 100 ns
  constexpr int64_t kTicksPerSecond = 10000000;
  // FILETIME values above INT64_MAX are not times any file system stores; compute in 128 bits
  // so that they give a far-future time instead of overflowing.
  const __int128 d = static_cast<__int128>(filetime) - kEpochDifference;
  __int128 s = d / kTicksPerSecond;
  __int128 r = d % kTicksPerSecond;
  // Division rounds towards zero, but nanoseconds must not be negative. One tick before 1970 gives
  // s = 0 and r = -1, which becomes -1 second and 999999900 ns.
  if (r < 0) {
    r += kTicksPerSecond;
    s -= 1;
  }
  *seconds = static_cast<int64_t>(s);
  *nanoseconds = static_cast<long>(r * 100);
}

int SetFileTimesFromFiletime(int fd, bool setModification, uint64_t modification, bool setAccess,
                             uint64_t access) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // futimens leaves a time marked UTIME_OMIT as it is. Slot 0 is the access time, slot 1 the
  // modification time.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (setAccess) {
    int64_t s;
    long ns;
    FiletimeToUnix(access, &s, &ns);
    times[0].tv_sec = static_cast<time_t>(s);
    times[0].tv_nsec = ns;
  }
  if (setModification) {
    int64_t s;
    long ns;
    FiletimeToUnix(modification, &s, &ns);
    times[1].tv_sec = static_cast<time_t>(s);
    times[1].tv_nsec = ns;
  }
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

int SetFileLength(int fd, uint64_t length) {
  // off_t is signed, so a larger length would turn negative in the cast.
  if (length > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Treated as an error, since retrying a write that makes no progress could loop without end.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

int SkipForward(int fd, uint64_t n) {
  if (n > static_cast<uint64_t>(INT64_MAX)) return EFBIG;
  // Moves the position without writing. If a later write lands past the end of the file, the gap
  // reads as zeros.
  return ::lseek(fd, static_cast<off_t>(n), SEEK_CUR) < 0 ? errno : 0;
}

namespace {
thread_local CreatedOwner tCreatedOwner = CreatedOwner::Keep;
}  // namespace

namespace {

CreatedOwner OwnerOf(bool statted, const struct stat& st) {
  uid_t uid;
  gid_t gid;
  if (!statted || !S_ISDIR(st.st_mode) || !InvokingUserIds(&uid, &gid)) return CreatedOwner::Keep;
  // Only a folder that belongs to the invoking user passes its ownership on; what is made in
  // anyone else's folder keeps the creator's.
  return st.st_uid == uid ? CreatedOwner::InvokingUser : CreatedOwner::Keep;
}

}  // namespace

CreatedOwner OwnerForFolder(const std::string& folder) {
  struct stat st {};
  return OwnerOf(!folder.empty() && ::stat(folder.c_str(), &st) == 0, st);
}

CreatedOwner OwnerForFolderAt(int dirFd) {
  struct stat st {};
  return OwnerOf(dirFd >= 0 && ::fstat(dirFd, &st) == 0, st);
}

// The old value is saved so that scopes can nest. They must end in reverse order and on the thread
// that began them, because the setting is per thread.
ScopedCreatedOwner::ScopedCreatedOwner(CreatedOwner owner) : previous_(tCreatedOwner) { tCreatedOwner = owner; }

ScopedCreatedOwner::~ScopedCreatedOwner() { tCreatedOwner = previous_; }

void GiveToInvokingUser(int fd) {
  uid_t uid;
  gid_t gid;
  // A failed fchown is ignored on purpose: the item then simply keeps its present owner.
  if (tCreatedOwner == CreatedOwner::InvokingUser && InvokingUserIds(&uid, &gid)) (void)!::fchown(fd, uid, gid);
}

void GiveToInvokingUserAt(int dirFd, const char* name) {
  uid_t uid;
  gid_t gid;
  // Works by name for items without an open descriptor; a symlink itself changes owner, not its
  // target.
  if (tCreatedOwner == CreatedOwner::InvokingUser && InvokingUserIds(&uid, &gid))
    (void)!::fchownat(dirFd, name, uid, gid, AT_SYMLINK_NOFOLLOW);
}
