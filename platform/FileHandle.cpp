/*
 * Wraps one POSIX descriptor, held in fd_, where -1 means closed. Open and Attach close the old
 * descriptor before looking at their arguments, so a refused call still leaves the object closed.
 * Nothing is buffered here: Read, Write, Seek and the line functions all move the one kernel file
 * position, so they can be mixed freely.
 */
#include "platform/FileHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

CFileHandle::CFileHandle() = default;

CFileHandle::CFileHandle(const char* path, int mode) { Open(path, mode); }

CFileHandle::~CFileHandle() { Close(); }

bool CFileHandle::Open(const char* path, int mode) {
  Close();
  // Indexed by mode, so the order is fixed; modes 3 and 4 differ only in O_TRUNC, which empties an
  // existing file.
  static const int kFlags[] = {
      O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CREAT | O_TRUNC, O_RDWR | O_CREAT,
  };
  if (mode < 0 || mode > 4 || path == nullptr) return false;
  int fd;
  do {
    fd = ::open(path, kFlags[mode] | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

bool CFileHandle::Attach(int fd) {
  Close();
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

int CFileHandle::Detach() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void CFileHandle::Close() {
  if (fd_ >= 0) {
    // A close interrupted by a signal has still released the descriptor on Linux: never retry.
    ::close(fd_);
    fd_ = -1;
  }
}

bool CFileHandle::Seek(uint64_t offset) {
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (fd_ < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void CFileHandle::SeekToBegin() {
  if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
}

void CFileHandle::SeekToEnd() {
  if (fd_ >= 0) ::lseek(fd_, 0, SEEK_END);
}

uint64_t CFileHandle::Tell() {
  if (fd_ < 0) return ~uint64_t{0};
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return ~uint64_t{0};
  return static_cast<uint64_t>(pos);
}

bool CFileHandle::GetSize(uint64_t* out) {
  if (fd_ < 0 || out == nullptr) return false;
  struct stat st;
  // fstat leaves the file position alone, unlike seeking to the end. On Linux a block device
  // reports 0 here, with a true result.
  if (::fstat(fd_, &st) != 0) return false;
  *out = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

int CFileHandle::Read(void* buffer, int count) {
  if (fd_ < 0 || buffer == nullptr || count <= 0) return 0;
  auto* p = static_cast<char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already transferred stay counted; the caller sees a short read.
      break;
    }
    if (n == 0) break;
    done += static_cast<int>(n);
  }
  return done;
}

bool CFileHandle::Write(const void* buffer, int count) {
  if (fd_ < 0 || count < 0) return false;
  if (count == 0) return true;
  if (buffer == nullptr) return false;
  const auto* p = static_cast<const char*>(buffer);
  int done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes written by earlier rounds stay in the file and the position stays advanced.
      return false;
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return false;
    done += static_cast<int>(n);
  }
  return true;
}

bool CFileHandle::Flush() {
  if (fd_ < 0) return false;
  if (::fsync(fd_) == 0) return true;
  // Character devices and pipes cannot be synced; there is nothing buffered to lose.
  return errno == EINVAL || errno == EROFS;
}

unsigned CFileHandle::ReadLine(char* buffer, unsigned length) {
  if (fd_ < 0 || buffer == nullptr || length < 2) return 0;
  unsigned got = 0;
  while (got < length - 1) {
    char c;
    // Single-byte reads leave the position just after the '\n'. A longer line comes in pieces:
    // with length 5, "abcdef\n" gives "abcd", then "ef\n".
    ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    buffer[got++] = c;
    if (c == '\n') break;
  }
  if (got == 0) return 0;
  buffer[got] = '\0';
  return got;
}

bool CFileHandle::WriteLine(const char* text, unsigned length) {
  if (text == nullptr || length == 0) return true;
  if (fd_ < 0) return false;
  // Write takes an int, where a larger length would turn negative.
  if (length > static_cast<unsigned>(std::numeric_limits<int>::max())) return false;
  if (!Write(text, static_cast<int>(length))) return false;
  // Only the full pair counts as a line end: "a\n" goes out as "a\n\r\n".
  if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') return true;
  return Write("\r\n", 2);
}
