#pragma once
// Where a recovered file's bytes go: a plain file, whose runs of zeros become holes and whose
// length is set at the end; and the zeros past a file's valid length in front of it.

#include <algorithm>
#include <cstdint>

#include "model/FileSystemRegistry.h"

class FileSink final : public IContentSink {
 public:
  // fd is a file just created, empty.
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
  // The file's length on disk: it is created empty and grows only by writes, so a hole at its
  // end is the one thing Finish has to set a length for.
  uint64_t length_ = 0;
  int error_ = 0;
};

// Hands the first `valid` bytes on as they come and the rest as zeros: past its valid length a
// file holds no data of its own, whatever its clusters hold.
class ValidLengthSink final : public IContentSink {
 public:
  ValidLengthSink(IContentSink& out, uint64_t valid) : out_(out), left_(valid) {}
  int Write(const uint8_t* data, size_t size) override {
    const size_t keep = static_cast<size_t>(std::min<uint64_t>(left_, size));
    left_ -= keep;
    if (keep > 0)
      if (const int err = out_.Write(data, keep)) return err;
    return size > keep ? out_.Zeros(size - keep) : 0;
  }
  int Zeros(uint64_t size) override {
    left_ -= std::min(left_, size);
    return out_.Zeros(size);
  }
  int Finish() override { return out_.Finish(); }

 private:
  IContentSink& out_;
  uint64_t left_;
};
