#pragma once
// Builds NTFS FILE records for tests: the cases no tool makes (oversized lengths, sparse runs in
// an attribute list, records smaller than a sector, encrypted $DATA with $LOGGED_UTILITY_STREAM)
// and small valid records for the parser tables.
//
// Build() lays the header, the attributes in the order added, the end marker and the bytes-in-use
// field out, then protects every 512-byte stride with the update sequence, as a disk holds it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NtfsRecordBuilder {
 public:
  explicit NtfsRecordBuilder(size_t recordSize = 1024, uint16_t sequenceOffset = 48);

  NtfsRecordBuilder& Flags(uint16_t flags);  // 1 in use, 2 directory; default 1
  NtfsRecordBuilder& RecordNumber(uint32_t number);
  NtfsRecordBuilder& BaseRecord(uint64_t reference);
  NtfsRecordBuilder& SequenceNumber(uint16_t sequence);  // the update-sequence number, default 1
  NtfsRecordBuilder& LogSequenceNumber(uint64_t lsn);

  NtfsRecordBuilder& StandardInformation(uint64_t mtime, uint32_t flags = 0x20, uint64_t ctime = 0,
                                         uint64_t atime = 0);
  NtfsRecordBuilder& FileName(uint64_t parent, const std::u16string& name, uint8_t nameSpace = 1,
                              int64_t dataSize = 0, uint32_t flags = 0x20, uint64_t mtime = 0);
  NtfsRecordBuilder& Resident(uint32_t type, const std::vector<uint8_t>& value,
                              const std::u16string& name = u"", uint16_t flags = 0);
  NtfsRecordBuilder& NonResident(uint32_t type, const std::vector<uint8_t>& pairs, int64_t firstVcn,
                                 int64_t lastVcn, int64_t allocated, int64_t dataSize, int64_t initialized,
                                 uint16_t flags = 0, const std::u16string& name = u"");
  // Attribute list entries {type, record number, first VCN}, resident.
  struct ListEntry {
    uint32_t type;
    uint64_t record;
    int64_t firstVcn = 0;
    uint16_t lengthOverride = 0;  // 0: the real entry length (32)
  };
  NtfsRecordBuilder& AttributeList(const std::vector<ListEntry>& entries);
  // Arbitrary bytes as the next attribute (its own header included).
  NtfsRecordBuilder& Raw(const std::vector<uint8_t>& attribute);

  // The on-disk record (fixups protected). Without protection the strides hold their data.
  std::vector<uint8_t> Build(bool protect = true) const;

  static std::vector<uint8_t> ListBytes(const std::vector<ListEntry>& entries);

 private:
  size_t recordSize_;
  uint16_t sequenceOffset_;
  uint16_t flags_ = 1;
  uint32_t recordNumber_ = 0;
  uint64_t base_ = 0;
  uint16_t sequence_ = 1;
  uint64_t lsn_ = 0;
  std::vector<std::vector<uint8_t>> attributes_;
};

// Little-endian stores for test byte arrays.
void PutLe(std::vector<uint8_t>& b, size_t offset, uint64_t value, int bytes);
