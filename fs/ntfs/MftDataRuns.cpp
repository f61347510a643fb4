/*
 * Gathers the cluster runs of a record's unnamed $DATA and works out the cluster size from sizes
 * and cluster counts. CollectDataRuns walks the extents of a view and hands each to
 * CollectExtentRuns, which checks it before its pairs reach the run list. The Derive functions
 * divide a byte size by the clusters counted; their short forms take the sector size from
 * NtfsSearchSectorSize.
 */
#include "fs/ntfs/MftDataRuns.h"

#include <cmath>

#include "fs/ntfs/CheckedMath.h"
#include "model/MappingPairs.h"
#include "fs/ntfs/NTFSRunList.h"

bool CollectExtentRuns(const NtfsAttribute& a, CNTFSRunList& runs, int64_t* dataSize, int64_t* firstVcn) {
  if (AttrNameLength(a) != 0) return true;
  if (!HasNonResidentHeader(a) || !IsValidAttribute(a.data, static_cast<int64_t>(a.size))) return false;
  const int64_t first = AttrFirstVcn(a);
  // Must come before the outputs are written and the runs appended, since a refused extent leaves
  // both as they were.
  if (VcnRangeClusters(first, AttrLastVcn(a)) < 0) return false;
  if (firstVcn) *firstVcn = first;
  const NtfsAttribute pairs = AttrMappingPairs(a);
  if (pairs && pairs.size >= 1) {
    runs.AppendExtent(pairs.data, pairs.size, first);
    if (dataSize) *dataSize = AttrDataSize(a);
  } else if (dataSize) {
    *dataSize = 0;
  }
  return true;
}

bool CollectDataRuns(const CNTFSRecordView& view, CNTFSRunList& runs, bool checkRunTotals, int64_t* dataSize) {
  if (!view.IsValid()) return false;
  for (int index = 0;; ++index) {
    const NtfsAttribute a = view.FindAttribute(ATTR_DATA, index);
    if (!a) return true;
    // The signed cast also refuses lengths of 2 GiB and more.
    if (static_cast<int32_t>(AttrLength(a)) <= 0) return false;
    if (AttrNameLength(a) != 0) continue;
    if (!AttrIsNonResident(a)) return false;
    if (checkRunTotals && !(AttrFlags(a) & ATTR_FLAG_COMPRESSED)) {
      // Pairs that were cut short can still validate; comparing their sum with the VCN range finds
      // them. A failed count is -1, which differs from every valid range.
      const int64_t clusters = GetAttributeClusterCount(a);
      const int64_t range = VcnRangeClusters(AttrFirstVcn(a), AttrLastVcn(a));
      if (range < 0 || clusters != range) return false;
    }
    int64_t extentSize = 0;
    int64_t first = -1;
    CollectExtentRuns(a, runs, &extentSize, &first);
    // Only the extent at VCN 0 tells the size of the whole attribute. A refused extent leaves
    // first at -1 and so does not touch dataSize.
    if (first == 0 && dataSize) *dataSize = extentSize;
  }
}

bool CollectDataRunsOfRecord(uint8_t* record, size_t length, CNTFSRunList& runs, bool checkRunTotals,
                             int64_t* dataSize) {
  CNTFSRecordView view(record, length, false);
  return CollectDataRuns(view, runs, checkRunTotals, dataSize);
}

int64_t ExtentClusterBytes(const NtfsAttribute& a) {
  if (!HasNonResidentHeader(a) || AttrNameLength(a) != 0 || AttrFirstVcn(a) != 0) return -1;
  // A last VCN of 15 makes 16 clusters; with 65536 bytes allocated, each has 4096.
  const int64_t clusters = VcnRangeClusters(0, AttrLastVcn(a));
  const int64_t allocated = AttrAllocatedSize(a);
  if (clusters <= 0 || allocated <= 0 || allocated % clusters != 0) return -1;
  const int64_t bytes = allocated / clusters;
  return bytes >= 512 && bytes <= (int64_t{2} << 20) && (bytes & (bytes - 1)) == 0 ? bytes : -1;
}

bool DecodeAttributeRuns(const NtfsAttribute& a, CNTFSRunList& runs) {
  const NtfsAttribute pairs = AttrMappingPairs(a);
  if (!pairs) {
    runs.Clear();
    return false;
  }
  return runs.DecodeValidated(pairs.data, pairs.size);
}

int64_t GetAttributeClusterCount(const NtfsAttribute& a) {
  const NtfsAttribute pairs = AttrMappingPairs(a);
  if (!pairs || !ValidateMappingPairs(pairs.data, pairs.size)) return -1;
  // Validated fields are at most 4 bytes: the sum of at most a record's pairs fits 64 bits.
  MappingPairsReader reader(pairs.data, pairs.size);
  int64_t start, length, total = 0;
  while (reader.Next(start, length)) total += length;
  return total;
}

int DeriveSectorsPerCluster(int64_t size, int64_t clusters, int sectorSize) {
  if (clusters <= 0 || size <= 0) return 0;
  const int s = (sectorSize <= 0 || sectorSize % 512 != 0) ? 512 : sectorSize;
  // The size may end inside the last cluster, so the quotient is rounded up: 1000000 bytes in 245
  // clusters are 7.97 sectors of 512 each, which gives 8.
  const double q = std::ceil(static_cast<double>(size) / static_cast<double>(clusters) / s);
  if (q <= 0 || q > 128) return 0;
  int value = 1;
  while (value < q) value *= 2;
  return value;
}

int DeriveSectorsPerCluster(int64_t size, int64_t clusters) {
  return DeriveSectorsPerCluster(size, clusters, NtfsSearchSectorSize.load());
}

int DeriveAttributeSectorsPerCluster(const NtfsAttribute& a, int sectorSize) {
  const int64_t initialized = AttrInitializedSize(a);
  if (initialized <= 0) return 0;
  const int64_t clusters = GetAttributeClusterCount(a);
  if (clusters <= 0) return 0;
  return DeriveSectorsPerCluster(initialized, clusters, sectorSize);
}

int DeriveAttributeSectorsPerCluster(const NtfsAttribute& a) {
  return DeriveAttributeSectorsPerCluster(a, NtfsSearchSectorSize.load());
}

bool DeriveRecordSectorsPerCluster(const CNTFSRecordView& view, int* value, int sectorSize) {
  CNTFSRunList runs;
  int64_t dataSize = 0;
  // Run totals are checked here, because a wrong cluster count would give a wrong cluster size.
  if (!CollectDataRuns(view, runs, true, &dataSize)) {
    if (value) *value = 0;
    return false;
  }
  if (value) *value = DeriveSectorsPerCluster(dataSize, runs.GetTotalClusters(), sectorSize);
  return true;
}

bool DeriveRecordSectorsPerCluster(const CNTFSRecordView& view, int* value) {
  return DeriveRecordSectorsPerCluster(view, value, NtfsSearchSectorSize.load());
}

bool DeriveRecordSectorsPerCluster(uint8_t* record, size_t length, int* value) {
  if (length < kInterpretedRecordBytes) {
    if (value) *value = 0;
    return false;
  }
  // The view works in the caller's buffer: it applies the fixups there and puts the old bytes back
  // when it ends.
  CNTFSRecordView view(record, kInterpretedRecordBytes, false);
  return DeriveRecordSectorsPerCluster(view, value);
}
