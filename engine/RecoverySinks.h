#pragma once
// Where a recovered file's bytes go: a plain file, whose runs of zeros become holes and whose
// length is set at the end.

#include <cstdint>

#include "model/FileSystemRegistry.h"

class FileSink final : public IContentSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  int Write(const uint8_t* data, size_t size) override;
  int Zeros(uint64_t size) override;
  int Finish() override;
  // The bytes written so far, holes included.
  uint64_t Position() const { return position_; }
  // The errno value of the first write, hole or length that failed; 0 while none has.
  int Error() const { return error_; }

 private:
  int Keep(int err) {
    if (err && !error_) error_ = err;
    return err;
  }

  int fd_;
  uint64_t position_ = 0;
  int error_ = 0;
};
