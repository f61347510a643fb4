/*
 * Serialises one NTFS FILE record from parts given through chained calls. The setters store header
 * fields, while each attribute call appends one attribute image to attributes_, so call order
 * becomes order in the record. StandardInformation, FileName and AttributeList form a value and
 * hand it to Resident, which adds the attribute header. Build is const and fills a fresh buffer,
 * so one builder can give both protected and unprotected bytes.
 */
#include "tests/support/NtfsRecordBuilder.h"

// Grows the buffer with zeros when the store ends past it. bytes must be at most 8, and higher
// bits of value are dropped: 0x1234 at offset 4 with bytes 2 gives 0x34 at 4 and 0x12 at 5.
void PutLe(std::vector<uint8_t>& b, size_t offset, uint64_t value, int bytes) {
  if (b.size() < offset + bytes) b.resize(offset + bytes);
  for (int i = 0; i < bytes; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

namespace {
size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

void PutName(std::vector<uint8_t>& b, size_t offset, const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) PutLe(b, offset + 2 * i, name[i], 2);
}
}  // namespace

NtfsRecordBuilder::NtfsRecordBuilder(size_t recordSize, uint16_t sequenceOffset)
    : recordSize_(recordSize), sequenceOffset_(sequenceOffset) {}

NtfsRecordBuilder& NtfsRecordBuilder::Flags(uint16_t flags) { flags_ = flags; return *this; }
NtfsRecordBuilder& NtfsRecordBuilder::RecordNumber(uint32_t n) { recordNumber_ = n; return *this; }
NtfsRecordBuilder& NtfsRecordBuilder::BaseRecord(uint64_t r) { base_ = r; return *this; }
NtfsRecordBuilder& NtfsRecordBuilder::SequenceNumber(uint16_t s) { sequence_ = s; return *this; }
NtfsRecordBuilder& NtfsRecordBuilder::LogSequenceNumber(uint64_t lsn) { lsn_ = lsn; return *this; }

NtfsRecordBuilder& NtfsRecordBuilder::Resident(uint32_t type, const std::vector<uint8_t>& value,
                                               const std::u16string& name, uint16_t flags) {
  const size_t nameOffset = 24;
  // A one-letter name ends at 24 + 2 = 26, so the value starts at 32; 5 value bytes then end at 37
  // and the attribute is padded to 40.
  const size_t valueOffset = Align8(nameOffset + 2 * name.size());
  std::vector<uint8_t> a(Align8(valueOffset + value.size()), 0);
  PutLe(a, 0, type, 4);
  PutLe(a, 4, a.size(), 4);
  a[8] = 0;
  a[9] = static_cast<uint8_t>(name.size());
  PutLe(a, 10, nameOffset, 2);
  PutLe(a, 12, flags, 2);
  // The id is the count of attributes added so far, Raw ones included; Build writes the final
  // count as the next free id.
  PutLe(a, 14, attributes_.size(), 2);
  PutLe(a, 16, value.size(), 4);
  PutLe(a, 20, valueOffset, 2);
  PutName(a, nameOffset, name);
  std::copy(value.begin(), value.end(), a.begin() + valueOffset);
  attributes_.push_back(std::move(a));
  return *this;
}

// The VCNs and sizes are stored as given, not checked against the runs in pairs. Padding may add
// no zero at all, so a terminator has to be part of pairs.
NtfsRecordBuilder& NtfsRecordBuilder::NonResident(uint32_t type, const std::vector<uint8_t>& pairs,
                                                  int64_t firstVcn, int64_t lastVcn, int64_t allocated,
                                                  int64_t dataSize, int64_t initialized, uint16_t flags,
                                                  const std::u16string& name) {
  const size_t nameOffset = 64;
  const size_t pairsOffset = Align8(nameOffset + 2 * name.size());
  std::vector<uint8_t> a(Align8(pairsOffset + pairs.size()), 0);
  PutLe(a, 0, type, 4);
  PutLe(a, 4, a.size(), 4);
  a[8] = 1;
  a[9] = static_cast<uint8_t>(name.size());
  PutLe(a, 10, nameOffset, 2);
  PutLe(a, 12, flags, 2);
  PutLe(a, 14, attributes_.size(), 2);
  PutLe(a, 16, static_cast<uint64_t>(firstVcn), 8);
  PutLe(a, 24, static_cast<uint64_t>(lastVcn), 8);
  PutLe(a, 32, pairsOffset, 2);
  PutLe(a, 40, static_cast<uint64_t>(allocated), 8);
  PutLe(a, 48, static_cast<uint64_t>(dataSize), 8);
  PutLe(a, 56, static_cast<uint64_t>(initialized), 8);
  PutName(a, nameOffset, name);
  std::copy(pairs.begin(), pairs.end(), a.begin() + pairsOffset);
  attributes_.push_back(std::move(a));
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::StandardInformation(uint64_t mtime, uint32_t flags, uint64_t ctime,
                                                          uint64_t atime) {
  std::vector<uint8_t> v(48, 0);
  PutLe(v, 0, ctime, 8);
  PutLe(v, 8, mtime, 8);
  PutLe(v, 16, mtime, 8);
  PutLe(v, 24, atime, 8);
  PutLe(v, 32, flags, 4);
  return Resident(0x10, v);
}

NtfsRecordBuilder& NtfsRecordBuilder::FileName(uint64_t parent, const std::u16string& name, uint8_t nameSpace,
                                               int64_t dataSize, uint32_t flags, uint64_t mtime) {
  std::vector<uint8_t> v(66 + 2 * name.size(), 0);
  // The top 16 bits of a file reference are a sequence number, here 1 to match the one Build
  // writes: parent 5 becomes 0x0001000000000005.
  PutLe(v, 0, parent | (uint64_t{1} << 48), 8);
  PutLe(v, 8, mtime, 8);
  PutLe(v, 16, mtime, 8);
  PutLe(v, 24, mtime, 8);
  PutLe(v, 32, mtime, 8);
  PutLe(v, 40, static_cast<uint64_t>(dataSize), 8);
  PutLe(v, 48, static_cast<uint64_t>(dataSize), 8);
  PutLe(v, 56, flags, 4);
  v[64] = static_cast<uint8_t>(name.size());
  v[65] = nameSpace;
  PutName(v, 66, name);
  return Resident(0x30, v);
}

std::vector<uint8_t> NtfsRecordBuilder::ListBytes(const std::vector<ListEntry>& entries) {
  std::vector<uint8_t> v;
  for (const ListEntry& e : entries) {
    const size_t at = v.size();
    v.resize(at + 32, 0);
    PutLe(v, at, e.type, 4);
    // An override changes only the stored length; the entry still takes 32 bytes in the list.
    PutLe(v, at + 4, e.lengthOverride ? e.lengthOverride : 32, 2);
    v[at + 7] = 26;
    PutLe(v, at + 8, static_cast<uint64_t>(e.firstVcn), 8);
    PutLe(v, at + 16, e.record | (uint64_t{1} << 48), 8);
  }
  return v;
}

NtfsRecordBuilder& NtfsRecordBuilder::AttributeList(const std::vector<ListEntry>& entries) {
  return Resident(0x20, ListBytes(entries));
}

NtfsRecordBuilder& NtfsRecordBuilder::Raw(const std::vector<uint8_t>& attribute) {
  attributes_.push_back(attribute);
  return *this;
}

std::vector<uint8_t> NtfsRecordBuilder::Build(bool protect) const {
  std::vector<uint8_t> r(recordSize_, 0);
  // One slot for the sequence number and one per full 512-byte stride: 1024 gives 3, so with the
  // array at 48 the attributes start at Align8(54) = 56. A record under 512 bytes gets 1 and has
  // no stride to protect.
  const uint16_t count = static_cast<uint16_t>(recordSize_ / 512 + 1);
  const size_t first = Align8(sequenceOffset_ + 2u * count);
  r[0] = 'F'; r[1] = 'I'; r[2] = 'L'; r[3] = 'E';
  PutLe(r, 4, sequenceOffset_, 2);
  PutLe(r, 6, count, 2);
  PutLe(r, 8, lsn_, 8);
  PutLe(r, 16, 1, 2);  // record sequence number
  PutLe(r, 18, 1, 2);  // link count
  PutLe(r, 20, first, 2);
  PutLe(r, 22, flags_, 2);
  PutLe(r, 28, recordSize_, 4);
  PutLe(r, 32, base_, 8);
  PutLe(r, 40, attributes_.size(), 2);
  // With the array at 42, this field would overlap the words saved there for the strides.
  if (sequenceOffset_ >= 48) PutLe(r, 44, recordNumber_, 4);
  size_t at = first;
  for (const auto& a : attributes_) {
    // Attributes may outgrow the record: the buffer widens here and is cut back below, while the
    // bytes-in-use field keeps the uncut total.
    if (r.size() < at + a.size()) r.resize(at + a.size(), 0);
    std::copy(a.begin(), a.end(), r.begin() + at);
    at += a.size();
  }
  PutLe(r, at, 0xFFFFFFFF, 4);
  PutLe(r, at + 4, 0, 4);
  PutLe(r, 24, at + 8, 4);
  r.resize(recordSize_);
  if (protect) {
    PutLe(r, sequenceOffset_, sequence_, 2);
    for (size_t i = 0; i + 1 < count; ++i) {
      const size_t end = 512 * (i + 1) - 2;
      // The stride's last two bytes (at 510, then 1022) are saved before the sequence number
      // replaces them; the other order would lose them.
      r[sequenceOffset_ + 2 * (i + 1)] = r[end];
      r[sequenceOffset_ + 2 * (i + 1) + 1] = r[end + 1];
      PutLe(r, end, sequence_, 2);
    }
  }
  return r;
}
