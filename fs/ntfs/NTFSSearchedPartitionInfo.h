#pragma once
// What the NTFS deep search builds while it reads a device: the partition candidate with its
// evidence flags and its factory, the small infos that remember FILE records, folder records,
// INDX blocks and runs of FILE records, and the tests for INDX blocks and $LogFile pages.
//
// INDX block header (little-endian):
//   0 4 "INDX"   4 2 update-sequence offset   6 2 update-sequence count   8 8 LSN   16 8 VCN
//   24 4 entries offset (from 24)   28 4 index length   32 4 allocated size
// Index entry: 0 8 file reference   8 2 entry length   10 2 key length   12 4 flags (1 sub-node,
//   2 last)   16 key; a $FILE_NAME key has the parent reference at 0, the allocated size at 40,
//   the real size at 48 and the name length at 64.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSRunList.h"
#include "model/SearchController.h"

class CNTFSRecordView;

enum ENtfsCandidateFlag : uint32_t {
  PrimaryBootSector = 1,
  BackupBootSector = 2,
  MftConfirmed = 4,
  MftRecordRun = 8,
  MftMirrRecordRun = 16,
  FolderIndex = 32,
  LogFileFirstRestart = 64,
  LogFileSecondRestart = 128,
};

// A partition the NTFS deep search believes in; keyed by DataStartSector and SectorsPerCluster.
class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
 public:
  explicit CSearchedNTFSPartitionInfo(int sectorSize);
  EPartitionInfoType GetPartitionInfoType() override { return PARTITION_INFO_NTFS; }
  int IsValidFileNode(CFileNode* node) override { return AskOwnerIsValidFileNode(node); }
  int BuildFileDataRuns(CFileNode* node) override { return AskOwnerBuildFileDataRuns(node); }
  // The base fields, then the 88 bytes of the fields below in order.
  int Save(IRSData* stream) override;
  int Load(IRSData* stream) override;

  // Only boot-sector candidates learn a serial; the others keep 0.
  int64_t VolumeSerial = 0;
  uint32_t Reserved = 2;
  uint32_t Flags = 0;
  uint32_t UseMftRuns = 0;
  uint32_t OnlyMftRecords = 0;
  int64_t ClusterCount = -1;
  int64_t LogFileMatchedSectors = -1;
  int64_t AttrDefMatchedSectors = -1;
  int64_t UpCaseMatchedSectors = -1;
  int64_t MftStartSector = -1;
  int64_t LogFileRecordSector = -1;
  int64_t AttrDefRecordSector = -1;
  int64_t UpCaseRecordSector = -1;
  int64_t BitmapSectors = -1;
};

// The order of the search's candidate set: start, then cluster size; equal keys keep their
// insertion order (a multiset inserts at the upper bound).
struct NtfsCandidateLess {
  bool operator()(const CSearchedNTFSPartitionInfo* a, const CSearchedNTFSPartitionInfo* b) const {
    if (a->DataStartSector != b->DataStartSector) return a->DataStartSector < b->DataStartSector;
    return static_cast<uint32_t>(a->SectorsPerCluster) < static_cast<uint32_t>(b->SectorsPerCluster);
  }
};
using NtfsCandidateSet = std::multiset<CSearchedNTFSPartitionInfo*, NtfsCandidateLess>;

// start = sector - lcn x k; none when k is 0, lcn is negative, the product overflows, the start
// is negative or lies less than 4096 bytes (8 sectors of 512 bytes) before the evidence. ClusterCount covers the device
// from the start in whole clusters.
std::unique_ptr<CSearchedNTFSPartitionInfo> MakeNtfsCandidate(int64_t sector, int64_t lcn, int64_t k, uint32_t flags,
                                                              uint64_t deviceSectors, int sectorSize);
// One per cluster size 1, 2, ... 128, in that order, those that can be made.
void MakeNtfsCandidatesForAllClusterSizes(int64_t sector, int64_t lcn, uint32_t flags, uint64_t deviceSectors,
                                          int sectorSize,
                                          std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>>& out);

// A FILE record kept by a collector or the MFT tracker.
struct CFileRecordInfo {
  int64_t Sector = -1;
  CNTFSRunList Runs;  // the unnamed $DATA
  uint64_t Lsn = 0;
  uint8_t SectorsPerCluster = 0;  // 0 when not derived (or not asked for)
  int64_t FirstLcn() const { return Runs.VcnToLcn(0); }
};
// Null when the record has no $DATA runs, or (withClusterSize) when its cluster size cannot be
// derived at all; a derived value above 128 is kept as 0.
std::unique_ptr<CFileRecordInfo> MakeFileRecordInfo(const CNTFSRecordView& view, int64_t sector,
                                                    bool withClusterSize);

struct CIndexRecordInfo {
  int64_t Sector = -1;
  int64_t Vcn = 0;
  uint64_t Lsn = 0;
  int64_t ParentRecordNumber = -1;  // low 32 bits of the first entry's parent reference
};

struct CFolderRecordInfo {
  int64_t Sector = -1;
  CNTFSRunList IndexRuns;
  uint64_t Lsn = 0;
  int64_t OwnRecordNumber = -1;
  uint32_t HeaderRecordNumber = 0;
  uint32_t HasHeaderRecordNumber = 0;
  uint32_t SectorsPerCluster = 0;
  // The LCN of an INDX block's VCN, -1 when no run maps it.
  int64_t VcnToLcn(int64_t vcn) const { return IndexRuns.VcnToLcn(vcn); }
};

// FILE records two sectors apart.
struct CMftRecordRun {
  int64_t FirstSector = -1;
  int64_t RecordCount = 0;
};

// What the tree builder reads records from; refers to the search's lists.
struct CNtfsRecordLists {
  const std::vector<CMftRecordInfo*>* MftInfos = nullptr;
  const std::vector<CMftRecordRun>* RecordRuns = nullptr;
};

struct CMftPair {
  CMftRecordInfo* Mft = nullptr;
  CFileRecordInfo* MftMirr = nullptr;
};

// ---- Block and page tests; none of them changes the bytes it is given ----

// The INDX test with fixups, on a private copy: header, strides and entries, every entry read
// only inside the bytes given.
bool IsValidIndexRecord(const uint8_t* block, size_t length);
// Null when the first entry's parent is the root folder (5) or the entry lies outside the bytes.
std::unique_ptr<CIndexRecordInfo> MakeIndexRecordInfo(int64_t sector, const uint8_t* block, size_t length);
// The one parent the entries of a resident $INDEX_ROOT name; -1 when none or they disagree.
int64_t IndexRootParent(const NtfsAttribute& attribute);
// A folder record with a usable non-resident $INDEX_ALLOCATION, or null.
std::unique_ptr<CFolderRecordInfo> MakeFolderRecordInfo(int64_t sector, const CNTFSRecordView& view);

bool IsRestartPage(const uint8_t* page, size_t length);
bool IsLogPage(const uint8_t* page, size_t length);
