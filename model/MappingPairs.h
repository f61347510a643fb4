#pragma once
// The mapping-pairs byte format of run lists, shared by the packed runs of file properties and
// the run lists that file systems read from disk in this form.
//
//   byte 0      header: low nibble L = bytes of the length, high nibble O = bytes of the offset
//   1 .. L      run length, unsigned little-endian
//   L+1 .. L+O  start offset from the previous run that had a start, signed little-endian;
//               O = 0 is a sparse run (start -1), which leaves the reference point alone
//   ...         further pairs; a header byte 0 ends the list
//
// The bytes come from disks and saved files: every reader here stops at the count it is given.

#include <cstddef>
#include <cstdint>
#include <vector>

class IDataRunList;

// Widest field of a 64-bit number.
inline constexpr int kMaxMappingFieldBytes = 8;
enum class MappingPairsEnd {
  Terminator,   // a 0 header byte was reached
  OutOfBytes,   // the bytes ended before a terminator
  PairTooLong,  // a pair runs past the bytes
  FieldTooWide  // a length or offset field of more than 8 bytes
};

// The one decoder of the format. Each Next() yields a run with its start (-1 for sparse) and its
// length; it answers false at the end, which End() then explains. Runs before a bad pair stay
// valid. The running start adds with unsigned wrap, so hostile offsets cannot overflow.
class MappingPairsReader {
 public:
  MappingPairsReader(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(bytes ? count : 0) {}
  bool Next(int64_t& start, int64_t& length);
  MappingPairsEnd End() const { return end_; }
  // Offset of the next unread byte; at Terminator, the offset of the 0 byte.
  size_t Position() const { return pos_; }

 private:
  const uint8_t* bytes_;
  size_t count_;
  size_t pos_ = 0;
  uint64_t current_ = 0;
  MappingPairsEnd end_ = MappingPairsEnd::OutOfBytes;
  bool done_ = false;
};

// Bytes needed for v as a signed little-endian field: 1 .. 8.
int SignedByteCount(int64_t v);
// Writes one pair (header, L length bytes, O offset bytes) to out; returns 1 + L + O.
size_t EncodeRun(int offsetSize, int lengthSize, int64_t offset, int64_t length, uint8_t* out);
// The pairs of every run of the list and the final 0; empty when the list is null or has no runs.
std::vector<uint8_t> EncodeMappingPairs(IDataRunList* list);

// Length of the pairs including the terminator when the bytes hold whole pairs ending in a 0;
// 0 otherwise.
size_t MappingPairsByteLength(const uint8_t* bytes, size_t count);
