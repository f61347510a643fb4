#pragma once
// An in-memory saved-result stream: a writer collects bytes, a reader serves them. Reading past
// the end throws CRSException 5, as the file stream does; FailAt(n) makes any read or write that
// would reach byte n throw the given code (5 by default), to test what a load or save does
// with a stream that breaks inside a record.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "model/RSData.h"

namespace testsupport {

class MemRSData : public IRSData {
 public:
  MemRSData() = default;  // writer
  explicit MemRSData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), reader_(true) {}

  void FailAt(size_t byte, RSErrorCode code = RS_ERROR_SHORT_READ) {
    failAt_ = byte;
    failCode_ = code;
  }
  // Past the end, answer the bytes that are left instead of throwing (as the plain container
  // does when asked for more than its section holds).
  void AnswerShortReads(bool on = true) { shortReads_ = on; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return bytes_.size() - pos_; }
  size_t ReadCalls() const { return readCalls_; }
  // Turns the written bytes into a reader from their start.
  MemRSData Reader() const { return MemRSData(bytes_); }

  unsigned Read(void* buffer, unsigned length) override {
    ++readCalls_;
    if (!reader_) throw CRSException(RS_ERROR_WRONG_MODE);
    if (length > bytes_.size() - pos_) {
      if (!shortReads_) throw CRSException(RS_ERROR_SHORT_READ);
      length = static_cast<unsigned>(bytes_.size() - pos_);
    }
    if (pos_ + length > failAt_) throw CRSException(failCode_);
    if (length) std::memcpy(buffer, bytes_.data() + pos_, length);
    pos_ += length;
    return length;
  }
  unsigned Write(const void* data, unsigned length) override {
    if (reader_) throw CRSException(RS_ERROR_WRONG_MODE);
    if (bytes_.size() + length > failAt_) throw CRSException(failCode_);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
    return length;
  }

  bool IsValidFile() override { return true; }
  bool Open(const char*, int) override { return true; }
  int Close() override { return 1; }
  bool WriteHeader(const RSFileHeader*) override { return !reader_; }
  bool ReadHeader(RSFileHeader*) override { return reader_; }
  int GetVersion() override { return 1; }
  bool SetVersion(int) override { return !reader_; }
  bool SetDescription(const char*) override { return !reader_; }
  bool GetDescription(char* buffer, int size) override {
    if (!buffer || size < 1) return false;
    buffer[0] = '\0';
    return true;
  }
  bool OpenSection(const GUID*) override { return true; }
  int CloseSection() override { return 1; }
  uint32_t GetSectionLength() override { return static_cast<uint32_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  bool reader_ = false;
  size_t pos_ = 0;
  size_t failAt_ = std::numeric_limits<size_t>::max();
  RSErrorCode failCode_ = RS_ERROR_SHORT_READ;
  size_t readCalls_ = 0;
  bool shortReads_ = false;
};

}  // namespace testsupport
