#pragma once
// An in-memory saved-result stream for tests: the model's own (model/MemoryRSData.h), and
// FailAt(n) makes any read or write that would reach byte n throw the given code (5 by
// default), to test what a load or save does with a stream that breaks inside a record.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "model/MemoryRSData.h"

namespace testsupport {

class MemRSData : public CMemoryRSData {
 public:
  MemRSData() = default;  // writer
  explicit MemRSData(std::vector<uint8_t> bytes) : CMemoryRSData(std::move(bytes)) {}

  void FailAt(size_t byte, RSErrorCode code = RS_ERROR_SHORT_READ) {
    failAt_ = byte;
    failCode_ = code;
  }
  // Past the end, answer the bytes that are left instead of throwing (as the plain container
  // does when asked for more than its section holds).
  void AnswerShortReads(bool on = true) { shortReads_ = on; }
  size_t ReadCalls() const { return readCalls_; }
  // Turns the written bytes into a reader from their start.
  MemRSData Reader() const { return MemRSData(bytes_); }

  unsigned Read(void* buffer, unsigned length) override {
    ++readCalls_;
    if (!IsReader()) throw CRSException(RS_ERROR_WRONG_MODE);
    if (length > bytes_.size() - pos_) {
      if (!shortReads_) throw CRSException(RS_ERROR_SHORT_READ);
      length = static_cast<unsigned>(bytes_.size() - pos_);
    }
    if (pos_ + length > failAt_) throw CRSException(failCode_);
    return CMemoryRSData::Read(buffer, length);
  }
  unsigned Write(const void* data, unsigned length) override {
    if (!IsReader() && bytes_.size() + length > failAt_) throw CRSException(failCode_);
    return CMemoryRSData::Write(data, length);
  }

 private:
  size_t failAt_ = std::numeric_limits<size_t>::max();
  RSErrorCode failCode_ = RS_ERROR_SHORT_READ;
  size_t readCalls_ = 0;
  bool shortReads_ = false;
};

}  // namespace testsupport
