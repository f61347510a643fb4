#pragma once
// What the recovery's checks of carved files share: bounded reads of the written file, and
// inflating or summing a stretch of it within a check's limits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "raw/CarvedFileChecks.h"

namespace carvecheck {

inline constexpr size_t kChunk = 65536;

// Reads up to n bytes at offset (fewer at the file's end); false when the read fails.
bool ReadSome(ICarvedBytes& bytes, uint64_t offset, size_t n, std::string& out);

enum class Inflated { End, Short, Broken, GaveUp, Unreadable };

// Inflates `length` bytes at `offset` (raw deflate when raw, else a zlib stream with its Adler-32),
// counting the output against `budget` and its CRC-32 into *crc when given. End: the stream
// ended within the bytes (*consumed, when given, tells after how many); Short: the bytes ran out
// first; Broken: they are no such stream.
Inflated InflateSpan(ICarvedBytes& bytes, uint64_t offset, uint64_t length, bool raw, uint64_t& budget,
                     const CheckDeadline& deadline, uint64_t* outSize, uint32_t* crc, uint64_t* consumed = nullptr);

// The CRC-32 of `length` bytes at `offset`; false (gaveUp set) when the time is up or a read fails.
bool CrcSpan(ICarvedBytes& bytes, uint64_t offset, uint64_t length, const CheckDeadline& deadline, uint32_t& crc,
             bool& gaveUp);

}  // namespace carvecheck

namespace carvecheck {

// The written file read through one window of kChunk bytes: for walks that read small fields
// here and there, mostly in order.
class WindowReader {
 public:
  explicit WindowReader(ICarvedBytes& bytes) : bytes_(bytes), size_(bytes.Size()), buffer_(new uint8_t[kChunk]) {}
  uint64_t Size() const { return size_; }
  // `n` (at most kChunk) bytes at `offset`, valid until the next call; null past the end or when
  // the read fails (Failed then tells).
  const uint8_t* Get(uint64_t offset, size_t n);
  bool Byte(uint64_t offset, uint8_t& v) {
    const uint8_t* p = Get(offset, 1);
    if (p) v = *p;
    return p != nullptr;
  }
  bool Failed() const { return failed_; }

 private:
  ICarvedBytes& bytes_;
  uint64_t size_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t start_ = 0;
  size_t held_ = 0;
  bool failed_ = false;
};

}  // namespace carvecheck
