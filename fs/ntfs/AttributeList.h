#pragma once
// Attribute lists and extension records: a file whose attributes do not fit into one FILE record
// keeps an $ATTRIBUTE_LIST in its base record and the attributes in further records. This finds
// those records, turns their numbers into sectors through the runs of $MFT, and looks up the n-th
// attribute of a type across the base record and its extension records, in list order.
//
// Attribute-list entry (offsets from the entry):
//   0   4  attribute type       (0 ends the list)
//   4   2  entry length         (0 ends the list)
//   16  8  record reference     48-bit record number; the sequence number above it is dropped

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fs/ntfs/MftRecord.h"

class IStorageDevice;
class CNTFSRunList;

// One extension record of a file: its sector (-1 while not located) and its record number.
struct ExtensionRecordRef {
  int64_t sector = -1;
  int64_t recordNumber = 0;
  bool operator==(const ExtensionRecordRef&) const = default;
};
using ExtensionRecordList = std::vector<ExtensionRecordRef>;

// A non-resident attribute list larger than this is taken as no list; none is that big.
inline constexpr uint32_t kMaxAttributeListBytes = 256 * 1024;

// The walk over list bytes: record numbers in list order, each once, appended to out with sector
// -1. An entry with type 0 or length 0 ends the walk, and so does an entry whose fields do not
// lie inside the bytes.
void ParseAttributeListEntries(const uint8_t* bytes, size_t length, ExtensionRecordList& out);

// The record numbers the record's attribute list names; null for an invalid record, a record
// without a list, an unusable or oversized non-resident list, or an empty result. The record is
// left exactly as it was found.
std::unique_ptr<ExtensionRecordList> ReadAttributeListEntries(uint8_t* record, size_t length, int64_t baseSector,
                                                              int sectorsPerCluster, IStorageDevice* device);

// Sector of a record through the runs of $MFT; -1 when no run holds it, when the record is
// smaller than a sector (sectorsPerRecord below 1) or when the address overflows.
int64_t RecordNumberToSector(int64_t recordNumber, int sectorsPerCluster, int64_t baseSector,
                             const CNTFSRunList& mftRuns, int sectorsPerRecord);

// Reads the clusters of the mapping pairs into buffer in run order, stopping before the first
// run that would not fit. Sparse runs and runs whose address overflows read as zeros. Read
// failures are not examined: the bytes of a failed read are zero. Always true.
bool ReadNonResidentAttribute(const uint8_t* pairs, size_t count, uint8_t* buffer, size_t bufferSize,
                              int64_t baseSector, int sectorsPerCluster, IStorageDevice* device);

// The extension records of a base record, each located; records that cannot be located and the
// base record itself are left out. Null when the record names none.
std::unique_ptr<ExtensionRecordList> BuildExtensionRecordList(uint8_t* record, size_t length, int64_t recordSector,
                                                              int sectorsPerCluster, int64_t baseSector,
                                                              IStorageDevice* device, const CNTFSRunList& mftRuns,
                                                              int sectorsPerRecord);

// Record size where no boot sector is at hand: the device's sector size when it is not 512,
// else 1024.
int GetNTFSFileRecordSize(IStorageDevice* device);

// One extension record of an open file, read on first use.
class CNTFSExtensionRecord {
 public:
  CNTFSExtensionRecord(IStorageDevice* device, int64_t sector, int64_t recordNumber)
      : device_(device), sector_(sector), recordNumber_(recordNumber) {}
  // The record (fixed in every stride when it is valid), or null when it cannot be located.
  uint8_t* GetRecord();
  size_t GetLength() const { return length_; }
  int64_t GetSector() const { return sector_; }
  int64_t GetRecordNumber() const { return recordNumber_; }

 private:
  IStorageDevice* device_;
  int64_t sector_;
  int64_t recordNumber_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t length_ = 0;
};

// One open base record with its extension records.
class CNTFSFileRecord {
 public:
  // Keeps a private copy of a valid record, fixed in every stride; an invalid one gives a
  // record whose HasRecord is false. Extension records come from the list when a device is given.
  CNTFSFileRecord(const uint8_t* record, size_t length, int64_t sector, IStorageDevice* device,
                  const ExtensionRecordList* extensions);
  CNTFSFileRecord(const CNTFSFileRecord&) = delete;
  CNTFSFileRecord& operator=(const CNTFSFileRecord&) = delete;

  bool HasRecord() const { return copy_ != nullptr; }
  bool IsInUse() const;
  const uint8_t* Record() const { return copy_.get(); }
  size_t Length() const { return length_; }
  int64_t Sector() const { return sector_; }
  IStorageDevice* Device() const { return device_; }
  // The index counts attributes of the type across the base record first, then the extension
  // records in list order. The copies are fixed in every stride, so their whole records are
  // walked (a 4096-byte record can hold $DATA past byte 1016). The attribute's offset is its NtfsAttribute::offset inside its
  // record; sector receives that record's sector.
  NtfsAttribute FindAttributeInFile(uint32_t type, int index, int64_t* sector = nullptr);
  // Visits the attributes of the type in the order FindAttributeInFile numbers them, in one
  // pass over the records; f(attribute, sector of its record) returns false to stop.
  template <typename F>
  void ForEachAttributeInFile(uint32_t type, F&& f);
  size_t ExtensionRecordCount() const { return extensions_.size(); }

 private:
  std::unique_ptr<uint8_t[]> copy_;
  size_t length_ = 0;
  int64_t sector_;
  IStorageDevice* device_;
  std::vector<CNTFSExtensionRecord> extensions_;
};

template <typename F>
void CNTFSFileRecord::ForEachAttributeInFile(uint32_t type, F&& f) {
  if (!copy_) return;
  const size_t baseLimit = WholeRecordWalkLimit(copy_.get(), length_);
  const int base = CountAttributes(copy_.get(), length_, type, baseLimit);
  for (int i = 0; i < base; ++i)
    if (!f(FindAttribute(copy_.get(), length_, type, i, baseLimit), sector_)) return;
  for (CNTFSExtensionRecord& ext : extensions_) {
    uint8_t* r = ext.GetRecord();
    if (!r || !IsValidFileRecord(r, ext.GetLength())) continue;
    const size_t limit = WholeRecordWalkLimit(r, ext.GetLength());
    const int n = CountAttributes(r, ext.GetLength(), type, limit);
    for (int i = 0; i < n; ++i)
      if (!f(FindAttribute(r, ext.GetLength(), type, i, limit), ext.GetSector())) return;
  }
}
