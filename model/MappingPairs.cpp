/*
 * Decodes and encodes run lists as pairs of variable-width fields. The reader keeps a running
 * start to which it adds each offset, and the writer keeps the matching reference to subtract, so
 * both must move on the same runs. Once the reader has stopped, it stays stopped and keeps its
 * reason.
 */
#include "model/MappingPairs.h"

#include "model/DataRunList.h"

bool MappingPairsReader::Next(int64_t& start, int64_t& length) {
  if (done_) return false;
  if (pos_ >= count_) {
    end_ = MappingPairsEnd::OutOfBytes;
    done_ = true;
    return false;
  }
  const uint8_t header = bytes_[pos_];
  if (header == 0) {
    end_ = MappingPairsEnd::Terminator;
    done_ = true;
    return false;
  }
  const int lengthSize = header & 0x0F;
  const int offsetSize = header >> 4;
  if (lengthSize > kMaxMappingFieldBytes || offsetSize > kMaxMappingFieldBytes) {
    end_ = MappingPairsEnd::FieldTooWide;
    done_ = true;
    return false;
  }
  const size_t need = 1 + static_cast<size_t>(lengthSize) + static_cast<size_t>(offsetSize);
  // Compares with the bytes left rather than adding to pos_, so nothing can wrap; pos_ is below
  // count_ here.
  if (need > count_ - pos_) {
    end_ = MappingPairsEnd::PairTooLong;
    done_ = true;
    return false;
  }
  const uint8_t* p = bytes_ + pos_ + 1;
  uint64_t len = 0;
  for (int i = 0; i < lengthSize; ++i) len |= static_cast<uint64_t>(p[i]) << (8 * i);
  p += lengthSize;
  uint64_t off = 0;
  for (int i = 0; i < offsetSize; ++i) off |= static_cast<uint64_t>(p[i]) << (8 * i);
  // Carries the sign bit up: the single byte F0 becomes -16. Eight bytes already fill the value,
  // and a shift by 64 would be undefined.
  if (offsetSize > 0 && offsetSize < 8 && (p[offsetSize - 1] & 0x80)) off |= ~0ULL << (8 * offsetSize);

  length = static_cast<int64_t>(len);
  if (offsetSize == 0) {
    start = -1;
  } else {
    current_ += off;
    start = static_cast<int64_t>(current_);
  }
  pos_ += need;
  return true;
}

int SignedByteCount(int64_t v) {
  // Takes the first width whose signed range holds v: 127 and -128 fit in 1 byte, 128 needs 2.
  for (int n = 1; n < 8; ++n) {
    const int64_t limit = int64_t{1} << (8 * n - 1);
    if (v < 0 ? v >= -limit : v < limit) return n;
  }
  return 8;
}

size_t EncodeRun(int offsetSize, int lengthSize, int64_t offset, int64_t length, uint8_t* out) {
  size_t n = 0;
  out[n++] = static_cast<uint8_t>(offsetSize * 16 + (lengthSize % 16));
  const uint64_t len = static_cast<uint64_t>(length);
  for (int i = 0; i < lengthSize; ++i) out[n++] = static_cast<uint8_t>(len >> (8 * i));
  const uint64_t off = static_cast<uint64_t>(offset);
  for (int i = 0; i < offsetSize; ++i) out[n++] = static_cast<uint8_t>(off >> (8 * i));
  return n;
}

namespace {

class PairWriter {
 public:
  PairWriter() { bytes_.reserve(128); }
  void Add(int64_t start, int64_t length) {
    uint8_t pair[1 + 2 * kMaxMappingFieldBytes];
    // The difference wraps like the decoder's running sum, so any start round-trips.
    const int64_t d = static_cast<int64_t>(static_cast<uint64_t>(start) - static_cast<uint64_t>(ref_));
    int offsetSize = SignedByteCount(d);
    // At least 1 even for length 0, so no pair's header is 0 and taken for the terminator. A
    // length of 200 takes 2 bytes, because its top bit would count as a sign.
    const int lengthSize = SignedByteCount(length);
    // A sparse run writes no offset and leaves ref_ alone, as the reader does: starts 100, -1, 120
    // store 100, nothing, 20.
    if (start == -1) {
      offsetSize = 0;
    } else {
      ref_ = start;
    }
    const size_t n = EncodeRun(offsetSize, lengthSize, d, length, pair);
    bytes_.insert(bytes_.end(), pair, pair + n);
  }
  std::vector<uint8_t> Finish() {
    if (bytes_.empty()) return {};
    bytes_.push_back(0);
    bytes_.shrink_to_fit();
    return std::move(bytes_);
  }

 private:
  int64_t ref_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace

std::vector<uint8_t> EncodeMappingPairs(IDataRunList* list) {
  if (!list) return {};
  PairWriter w;
  for (CDataRun* r = list->GetFirstRun(); r && !list->IsAtEnd(); r = list->GetNextRun()) w.Add(r->Start, r->Length);
  return w.Finish();
}

size_t MappingPairsByteLength(const uint8_t* bytes, size_t count) {
  MappingPairsReader reader(bytes, count);
  int64_t start, length;
  while (reader.Next(start, length)) {
  }
  if (reader.End() != MappingPairsEnd::Terminator) return 0;
  return reader.Position() + 1;
}
