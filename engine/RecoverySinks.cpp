/*
 * Writes move both the position and the length on disk, zeros only the position, so Finish extends
 * a file that ends in a hole.
 */
#include "engine/RecoverySinks.h"

#include "platform/SafeFiles.h"

int FileSink::Write(const uint8_t* data, size_t size) {
  const int err = Keep(WriteAll(fd_, data, size));
  if (!err) length_ = position_ += size;
  return err;
}

int FileSink::Zeros(uint64_t size) {
  const int err = Keep(SkipForward(fd_, size));
  if (!err) position_ += size;
  return err;
}

int FileSink::Finish() { return position_ == length_ ? 0 : Keep(SetFileLength(fd_, position_)); }
