/*
 * Serves bytes at an offset from a file or from memory, with the same results from both: a short
 * count at the end, 0 past it. No read position is kept between calls, so reads may come in any
 * order. The openers make a new source on each call.
 */
#include "filesel/preview/format/PreviewSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FilePreviewSource::FilePreviewSource(const std::string& path) {
  // O_NONBLOCK only keeps open() from waiting on a FIFO; it is refused below as not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  // Asked of the open descriptor, not the path, so the answer holds for the very file that will be
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

FilePreviewSource::~FilePreviewSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FilePreviewSource::Length(uint64_t* out) {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
  *out = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t FilePreviewSource::ReadAt(uint64_t offset, void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  // Past this the cast to the signed off_t would turn negative.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes were read still gives -1; their count is lost.
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool MemoryPreviewSource::Length(uint64_t* out) {
  *out = bytes_ ? bytes_->size() : size_;
  return true;
}

int64_t MemoryPreviewSource::ReadAt(uint64_t offset, void* buffer, size_t size) {
  const uint8_t* data = bytes_ ? bytes_->data() : data_;
  const size_t total = bytes_ ? bytes_->size() : size_;
  if (offset >= total) return 0;
  // Cannot wrap, as offset is below total here: 10 bytes at offset 95 of 100 gives 5.
  const size_t n = std::min<uint64_t>(size, total - offset);
  if (n) std::memcpy(buffer, data + offset, n);
  return static_cast<int64_t>(n);
}

PreviewSourceOpener FileSourceOpener(const std::string& path) {
  return [path]() -> std::unique_ptr<PreviewSource> {
    auto source = std::make_unique<FilePreviewSource>(path);
    if (!source->IsOpen()) return nullptr;
    return source;
  };
}

PreviewSourceOpener MemorySourceOpener(const std::vector<uint8_t>* bytes) {
  return [bytes]() -> std::unique_ptr<PreviewSource> { return std::make_unique<MemoryPreviewSource>(bytes); };
}
