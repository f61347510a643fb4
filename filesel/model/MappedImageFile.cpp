#include "filesel/model/MappedImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/SafeFiles.h"

namespace FileSelCtrl {

void CMappedImageFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FindEmbeddedJpeg(const uint8_t* data, uint64_t size, uint64_t* start, uint64_t* end) {
  // The smallest file with a marker after position 4 and room to look at it.
  if (size < 9) return false;
  const uint64_t limit = size < EmbeddedJpegSearchLimit ? size : EmbeddedJpegSearchLimit;
  uint64_t s = 0, e = 0;
  bool haveStart = false;
  // Positions 0-3 hold the file's own start marker; the picture sought comes later. A start
  // skips 2001 bytes: an end marker that close belongs to the picture's own header segments.
  for (uint64_t i = 4; i + 4 < limit;) {
    if (data[i] == 0xFF) {
      if (!haveStart) {
        if (data[i + 1] == 0xD8 && data[i + 2] == 0xFF) {
          s = i;
          haveStart = true;
          i = s + 2001;
          continue;
        }
      } else if (data[i + 1] == 0xD9) {
        e = i + 4;
        break;
      }
    }
    ++i;
  }
  if (!haveStart || e == 0) return false;
  const uint64_t length = e - s;
  if (length == 0 || length >= EmbeddedJpegSearchLimit) return false;
  *start = s;
  *end = e;
  return true;
}

bool CMappedImageFile::ExtractEmbeddedJpeg(const std::string& sourcePath, const std::string& workPath) {
  Close();
  if (OpenRegularFileForRead(sourcePath.c_str(), &fd_) != 0) {
    fd_ = -1;
    return false;
  }
  std::vector<uint8_t> head(EmbeddedJpegSearchLimit);
  uint64_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd_, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      Close();
      return false;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  Close();
  uint64_t start = 0, end = 0;
  if (!FindEmbeddedJpeg(head.data(), got, &start, &end)) return false;
  const int out = ::open(workPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  const bool written = WriteAll(out, head.data() + start, static_cast<size_t>(end - start)) == 0;
  const bool closed = ::close(out) == 0;
  if (!written || !closed || std::rename(workPath.c_str(), sourcePath.c_str()) != 0) {
    ::unlink(workPath.c_str());
    return false;
  }
  return true;
}

}  // namespace FileSelCtrl
