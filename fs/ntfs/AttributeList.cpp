/*
 * Turns the attribute list of a base FILE record into the sectors of its extension records.
 * BuildExtensionRecordList drives the work: ReadAttributeListEntries takes the list bytes from the
 * record itself or, through ReadNonResidentAttribute, from clusters, and ParseAttributeListEntries
 * reduces them to distinct record numbers. RecordNumberToSector then maps each number through the
 * $MFT runs. Nothing is kept between calls, but the record buffer is changed while its list is
 * read, so it must be writable and not shared meanwhile.
 */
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
  // Seeded from out, so numbers a caller already holds are not appended again.
  for (const ExtensionRecordRef& r : out) seen.insert(r.recordNumber);
  size_t pos = 0;
  while (pos < length) {
    uint32_t type;
    uint16_t entryLength;
    uint64_t reference;
    if (!ByteReader::PeekLe(bytes, length, pos, type) || !ByteReader::PeekLe(bytes, length, pos + 4, entryLength) ||
        !ByteReader::PeekLe(bytes, length, pos + 16, reference))
      return;
    // A zero length would leave pos where it is and the loop would never end.
    if (type == 0 || entryLength == 0) return;
    const int64_t number = static_cast<int64_t>(reference & kRecordNumberMask);
    if (seen.insert(number).second) out.push_back({-1, number});
    pos += entryLength;
  }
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
    // done never exceeds capacity, so the subtraction cannot wrap. A run whose sector count
    // overflows comes back as -1 and ends the read too.
    if (sectors < 0 || static_cast<uint64_t>(sectors) > capacity - done) break;
    if (sectors == 0) continue;
    uint8_t* at = buffer + done * sectorSize;
    const size_t bytes = static_cast<size_t>(sectors) * sectorSize;
    // A sparse run is zeroed rather than skipped, so that later runs keep their offsets in the
    // buffer.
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
    // The parser walks initialized bytes of a buffer of allocated bytes, so a larger initialized
    // size would read past its end.
    if (initialized != 0 && initialized <= allocated && allocated <= kMaxAttributeListBytes) {
      // Zeroed, because the runs may fill less than the buffer; the walk then stops at type 0.
      std::unique_ptr<uint8_t[]> buffer(new uint8_t[allocated]());
      const NtfsAttribute pairs = AttrMappingPairs(a);
      ReadNonResidentAttribute(pairs.data, pairs.size, buffer.get(), allocated, baseSector, sectorsPerCluster, device);
      ParseAttributeListEntries(buffer.get(), initialized, *list);
    }
  }
  // The list holds copied numbers, not pointers into the record, so it stays valid once the fixups
  // are reversed.
  if (fixed) UndoFixups(record, length);
  if (list->empty()) return nullptr;
  return list;
}

int64_t RecordNumberToSector(int64_t recordNumber, int sectorsPerCluster, int64_t baseSector,
                             const CNTFSRunList& mftRuns, int sectorsPerRecord) {
  if (sectorsPerRecord < 1 || sectorsPerCluster < 1) return -1;
  const int64_t offset = CheckedMul(recordNumber, sectorsPerRecord);
  if (offset < 0) return -1;
  // With 2 sectors per record and 8 per cluster, record 13 begins at sector 26 of $MFT: VCN 3,
  // then 2 sectors into that cluster.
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
  // The list can end up empty but not null when every number was dropped.
  list->swap(located);
  return list;
}
