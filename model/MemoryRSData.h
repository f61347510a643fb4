#pragma once
// A saved-result stream held in memory: a writer collects bytes, a reader serves them. Reading
// past the end throws CRSException 5, as the file stream does. What copies a record through its
// stored form uses it (CopyProperties), and so do the tests.

#include <cstdint>
#include <cstring>
#include <vector>

#include "model/RSData.h"

class CMemoryRSData : public IRSData {
 public:
  CMemoryRSData() = default;  // writer
  explicit CMemoryRSData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), reader_(true) {}

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return bytes_.size() - pos_; }

  unsigned Read(void* buffer, unsigned length) override {
    if (!reader_) throw CRSException(RS_ERROR_WRONG_MODE);
    if (length > bytes_.size() - pos_) throw CRSException(RS_ERROR_SHORT_READ);
    if (length) std::memcpy(buffer, bytes_.data() + pos_, length);
    pos_ += length;
    return length;
  }
  unsigned Write(const void* data, unsigned length) override {
    if (reader_) throw CRSException(RS_ERROR_WRONG_MODE);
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

 protected:
  bool IsReader() const { return reader_; }

  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;

 private:
  bool reader_ = false;
};
