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

#include "fs/ntfs/MftRecord.h"

class IStorageDevice;
class CNTFSRunList;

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
