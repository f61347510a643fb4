#pragma once
// Where the preview readers get their bytes: a length and reads at an offset.
//
// A recovered file is opened read-only, never through a symlink (O_NOFOLLOW) and never when it
// is not a regular file (a FIFO planted at the name would block the reader). Memory sources
// serve the tests and fuzzers; they may shrink after they are handed out, to show a file that is
// cut short while it is shown.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class PreviewSource {
 public:
  virtual ~PreviewSource() = default;
  // The length in bytes; false when it cannot be told.
  virtual bool Length(uint64_t* out) = 0;
  // Up to size bytes at offset; the count read (0 at or past the end), -1 on an error.
  virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
};

// A regular file opened read-only with pread. IsOpen() is false when it could not be opened.
class FilePreviewSource : public PreviewSource {
 public:
  explicit FilePreviewSource(const std::string& path);
  ~FilePreviewSource() override;
  FilePreviewSource(const FilePreviewSource&) = delete;
  FilePreviewSource& operator=(const FilePreviewSource&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool Length(uint64_t* out) override;
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override;

 private:
  int fd_ = -1;
};

// Bytes in memory, not owned: the caller keeps them alive (and may change them) while in use.
class MemoryPreviewSource : public PreviewSource {
 public:
  MemoryPreviewSource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit MemoryPreviewSource(const std::vector<uint8_t>* bytes) : bytes_(bytes) {}
  bool Length(uint64_t* out) override;
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override;

 private:
  const std::vector<uint8_t>* bytes_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Opens a fresh source for each use (the pagers reopen the file for every window they read, so
// that no descriptor stays open while a page is shown). Null: the source cannot be opened.
using PreviewSourceOpener = std::function<std::unique_ptr<PreviewSource>()>;

PreviewSourceOpener FileSourceOpener(const std::string& path);
// Opens the vector anew each time; it must outlive the opener.
PreviewSourceOpener MemorySourceOpener(const std::vector<uint8_t>* bytes);
