#include "fs/ntfs/AttributeList.h"

#include <cstring>
#include <unordered_set>

#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/NTFSRunList.h"
#include "platform/ByteReader.h"
#include "storage/StorageDevice.h"

void ParseAttributeListEntries(const uint8_t* bytes, size_t length, ExtensionRecordList& out) {
  if (!bytes) return;
  std::unordered_set<int64_t> seen;
  for (const ExtensionRecordRef& r : out) seen.insert(r.recordNumber);
  size_t pos = 0;
  while (pos < length) {
    uint32_t type;
    uint16_t entryLength;
    uint64_t reference;
    if (!ByteReader::PeekLe(bytes, length, pos, type) || !ByteReader::PeekLe(bytes, length, pos + 4, entryLength) ||
        !ByteReader::PeekLe(bytes, length, pos + 16, reference))
      return;
    if (type == 0 || entryLength == 0) return;
    const int64_t number = static_cast<int64_t>(reference & kRecordNumberMask);
    if (seen.insert(number).second) out.push_back({-1, number});
    pos += entryLength;
  }
}

int GetNTFSFileRecordSize(IStorageDevice* device) {
  if (device) {
    const int size = device->GetSectorSize();
    if (size > 0 && size != 512) return size;
  }
  return 1024;
}

bool ReadNonResidentAttribute(const uint8_t* pairs, size_t count, uint8_t* buffer, size_t bufferSize,
                              int64_t baseSector, int sectorsPerCluster, IStorageDevice* device) {
  if (!buffer || !device || sectorsPerCluster <= 0) return true;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0) return true;
  const uint64_t capacity = bufferSize / static_cast<uint64_t>(sectorSize);  // whole sectors
  CNTFSRunList runs;
  ParseMappingPairs(pairs, count, runs);
  uint64_t done = 0;  // sectors
  for (const CNTFSRun& run : runs) {
    const int64_t sectors = CheckedMul(run.Length, sectorsPerCluster);
    if (sectors < 0 || static_cast<uint64_t>(sectors) > capacity - done) break;
    if (sectors == 0) continue;
    uint8_t* at = buffer + done * sectorSize;
    const size_t bytes = static_cast<size_t>(sectors) * sectorSize;
    const int64_t first = run.Lcn < 0 ? -1 : ClusterToSector(baseSector, run.Lcn, sectorsPerCluster);
    if (first < 0 || !device->ReadSectors(at, static_cast<uint64_t>(first), static_cast<uint64_t>(sectors)))
      std::memset(at, 0, bytes);
    done += static_cast<uint64_t>(sectors);
  }
  return true;
}

std::unique_ptr<ExtensionRecordList> ReadAttributeListEntries(uint8_t* record, size_t length, int64_t baseSector,
                                                              int sectorsPerCluster, IStorageDevice* device) {
  if (!record || !IsValidFileRecord(record, length)) return nullptr;
  const bool fixed = ApplyFixups(record, length);
  auto list = std::make_unique<ExtensionRecordList>();
  const NtfsAttribute a = FindAttribute(record, length, ATTR_ATTRIBUTE_LIST, 0);
  if (a && !AttrIsNonResident(a)) {
    const NtfsAttribute value = AttrResidentValue(a);
    if (value) ParseAttributeListEntries(value.data, value.size, *list);
  } else if (a && HasNonResidentHeader(a) && device) {
    const uint32_t initialized = static_cast<uint32_t>(AttrInitializedSize(a));
    const uint32_t allocated = static_cast<uint32_t>(AttrAllocatedSize(a));
    if (initialized != 0 && initialized <= allocated && allocated <= kMaxAttributeListBytes) {
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[allocated]());
      const NtfsAttribute pairs = AttrMappingPairs(a);
      ReadNonResidentAttribute(pairs.data, pairs.size, buffer.get(), allocated, baseSector, sectorsPerCluster, device);
      ParseAttributeListEntries(buffer.get(), initialized, *list);
    }
  }
  if (fixed) UndoFixups(record, length);
  if (list->empty()) return nullptr;
  return list;
}

int64_t RecordNumberToSector(int64_t recordNumber, int sectorsPerCluster, int64_t baseSector,
                             const CNTFSRunList& mftRuns, int sectorsPerRecord) {
  if (sectorsPerRecord < 1 || sectorsPerCluster < 1) return -1;
  const int64_t offset = CheckedMul(recordNumber, sectorsPerRecord);
  if (offset < 0) return -1;
  const int64_t lcn = mftRuns.VcnToLcn(offset / sectorsPerCluster);
  if (lcn < 0) return -1;
  return ClusterToSector(baseSector, lcn, sectorsPerCluster, offset % sectorsPerCluster);
}

std::unique_ptr<ExtensionRecordList> BuildExtensionRecordList(uint8_t* record, size_t length, int64_t recordSector,
                                                              int sectorsPerCluster, int64_t baseSector,
                                                              IStorageDevice* device, const CNTFSRunList& mftRuns,
                                                              int sectorsPerRecord) {
  std::unique_ptr<ExtensionRecordList> list =
      ReadAttributeListEntries(record, length, baseSector, sectorsPerCluster, device);
  if (!list) return nullptr;
  ExtensionRecordList located;
  for (ExtensionRecordRef& r : *list) {
    r.sector = RecordNumberToSector(r.recordNumber, sectorsPerCluster, baseSector, mftRuns, sectorsPerRecord);
    if (r.sector != -1 && r.sector != recordSector) located.push_back(r);
  }
  list->swap(located);
  return list;
}

// ---------------------------------------------------------------------------------------------

uint8_t* CNTFSExtensionRecord::GetRecord() {
  if (buffer_) return buffer_.get();
  if (sector_ < 0 || !device_) return nullptr;
  const int sectorSize = device_->GetSectorSize();
  if (sectorSize <= 0) return nullptr;
  const int size = GetNTFSFileRecordSize(device_);
  length_ = static_cast<size_t>(size);
  buffer_.reset(new uint8_t[length_]());
  if (!device_->ReadSectors(buffer_.get(), static_cast<uint64_t>(sector_), static_cast<uint64_t>(size / sectorSize)))
    std::memset(buffer_.get(), 0, length_);
  if (IsValidFileRecord(buffer_.get(), length_)) ApplyFixupsToCopy(buffer_.get(), length_);
  return buffer_.get();
}

CNTFSFileRecord::CNTFSFileRecord(const uint8_t* record, size_t length, int64_t sector, IStorageDevice* device,
                                 const ExtensionRecordList* extensions)
    : sector_(sector), device_(device) {
  if (!record || length < kInterpretedRecordBytes || !IsValidFileRecordHeader(record, length)) return;
  // The test runs on the copy, so the caller's buffer is never touched.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
  std::memcpy(copy.get(), record, length);
  if (!IsValidFileRecord(copy.get(), length)) return;
  ApplyFixupsToCopy(copy.get(), length);
  copy_ = std::move(copy);
  length_ = length;
  if (extensions && device) {
    extensions_.reserve(extensions->size());
    for (const ExtensionRecordRef& r : *extensions) extensions_.emplace_back(device, r.sector, r.recordNumber);
  }
}

bool CNTFSFileRecord::IsInUse() const { return copy_ && ::IsInUse(copy_.get(), length_); }

NtfsAttribute CNTFSFileRecord::FindAttributeInFile(uint32_t type, int index, int64_t* sector) {
  if (!copy_ || index < 0) return {};
  NtfsAttribute a = FindAttribute(copy_.get(), length_, type, index, WholeRecordWalkLimit(copy_.get(), length_));
  if (a) {
    if (sector) *sector = sector_;
    return a;
  }
  int seen = CountAttributes(copy_.get(), length_, type, WholeRecordWalkLimit(copy_.get(), length_));
  for (CNTFSExtensionRecord& ext : extensions_) {
    uint8_t* r = ext.GetRecord();
    if (!r || !IsValidFileRecord(r, ext.GetLength())) continue;
    const size_t limit = WholeRecordWalkLimit(r, ext.GetLength());
    const int n = CountAttributes(r, ext.GetLength(), type, limit);
    if (index < seen + n) {
      a = FindAttribute(r, ext.GetLength(), type, index - seen, limit);
      if (a && sector) *sector = ext.GetSector();
      return a;
    }
    seen += n;
  }
  return {};
}
