#pragma once
// The three interfaces through which the recovery controllers drive every file-system search,
// and found partitions (CSearchedPartitionInfo).
//
// A complete search is set up (SetDevice, SetBlockSectors, SetTreeBuilder, BeginSearch,
// SetFoundFileIndex), fed every block of the device (AnalyzeSectors), ended (EndSearch), asked
// for its partition records, and then builds the trees of the partitions the evaluation kept.

#include <cstdint>
#include <vector>

#include "storage/ScanSettings.h"

class CFileNode;
class CFoundFileIndex;
class IDirecotryTreeBuilder;
class IProgress;
class IRSData;
class IStorageDevice;
class CSearchedPartitionInfo;
class ICompleteFileSystemSearchController;

enum EControllerType : int {
  CONTROLLER_NTFS = 0,
  CONTROLLER_FAT = 1,
  CONTROLLER_RAW = 2,
  CONTROLLER_EXT2 = 3,
  CONTROLLER_EXFAT = 4,
};

enum EPartitionInfoType : int {
  PARTITION_INFO_NTFS = 0,
  PARTITION_INFO_FAT = 1,
  PARTITION_INFO_EXT2 = 2,
  PARTITION_INFO_RAW = 3,
  PARTITION_INFO_EXFAT = 4,
  PARTITION_INFO_BASE = 5,  // no file system, no search
};

// The search that owns partitions of a type; -1 for a type that has none.
int ControllerTypeOfPartition(int partitionInfoType);

using SearchedPartitionList = std::vector<CSearchedPartitionInfo*>;

class IFileSystemSearchController {
 public:
  virtual void SetTreeBuilder(IDirecotryTreeBuilder* builder) = 0;
  // Appends this search's partition records (borrowed) to the caller's list.
  virtual int GetSearchedPartitions(SearchedPartitionList& partitions) = 0;

 protected:
  ~IFileSystemSearchController() = default;
};

class IQuickFileSystemSearchController : public IFileSystemSearchController {
 public:
  virtual ~IQuickFileSystemSearchController() = default;
  // 0 on success, else a code of the implementing search (high 16 bits the place, low 16 the
  // error).
  virtual int Search(IStorageDevice* volume, IProgress* progress) = 0;
};

class ICompleteFileSystemSearchController : public IFileSystemSearchController {
 public:
  virtual ~ICompleteFileSystemSearchController() = default;
  virtual void SetDevice(IStorageDevice* device) = 0;
  virtual void SetBlockSectors(int sectors) = 0;
  virtual void BeginSearch() = 0;
  virtual void EndSearch() {}
  // The blocks end here: the last one was read, or the scan was stopped or failed. What a search
  // held back for blocks still to come is done now with what it has, so that a stopped scan
  // keeps everything found before the stop. Called once, before EndSearch when the scan goes on,
  // once the read-ahead's spare blocks are given back: work left for here costs less memory.
  virtual void EndStream() {}
  // The deep scan gives each block to all its searches at once, each on a thread of its own;
  // one search's calls come one at a time and in block order. The tree builder they share takes
  // their calls one at a time; the found-file index is carving's alone until the blocks are read.
  virtual int AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) = 0;
  // 1 when the search reads a block given in consecutive parts as it reads it whole. The deep
  // scan then gives it each block in parts of 128 KiB, so each part is still in the processor's
  // cache for the search's later checks; the others get the whole block.
  virtual int TakesBlockParts() { return 0; }
  // How many parts a search can split a first pass over each block into (0: it has none). That
  // pass tests each sector by itself, touching only the search's own state and the block, and
  // keeps what it finds for the block's AnalyzeSectors (a part may also take on work of the
  // search's own that needs no other part's, as carving's sizing of earlier records). The deep scan may call
  // PrescanSectors(first, count, part) for every part from 0 to PrescanParts() - 1, on several
  // threads at once and beside the other searches, before AnalyzeSectors(first, count); a block
  // without them is analysed whole by AnalyzeSectors.
  virtual int PrescanParts() { return 0; }
  virtual void PrescanSectors(uint64_t /*firstSector*/, uint64_t /*sectorCount*/, int /*part*/) {}
  // 1 when the block's AnalyzeSectors may begin as soon as every part of its first pass is handed
  // to a thread, before the parts end: the search then waits for each part it needs by itself,
  // and its analysis of a block overlaps the first pass's end instead of following it.
  virtual int AnalysisOverlapsParts() { return 0; }
  // Called before any part or analysis of a block (first, count) begins, with the number of
  // parts its first pass comes in (0: none), once every part and the analysis of the block
  // before have ended.
  virtual void BeginBlock(uint64_t /*firstSector*/, uint64_t /*sectorCount*/, int /*parts*/) {}
  virtual void SetFoundFileIndex(CFoundFileIndex* index) = 0;
  virtual void BuildPartitionTrees(const SearchedPartitionList& partitions) = 0;
  virtual void AddRawFilesToPartitions(const SearchedPartitionList& partitions) = 0;
  virtual int IsValidFileNode(CFileNode* node, CSearchedPartitionInfo* partition) = 0;
  virtual int BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) = 0;
  virtual void SaveSearchState(IRSData* stream) = 0;
  virtual void LoadSearchState(IRSData* stream) = 0;
  virtual EControllerType GetControllerType() = 0;
};

// The answers the file-system complete searches share, so that each search declares only what
// it does itself: it reads a block given in parts as it reads it whole, has nothing to do before
// the first block, holds no state worth saving, and has no test of its own for a file's node.
class CCompleteSearchBase : public ICompleteFileSystemSearchController {
 public:
  void BeginSearch() override {}
  int TakesBlockParts() override { return 1; }
  int IsValidFileNode(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  void SaveSearchState(IRSData*) override {}
  void LoadSearchState(IRSData*) override {}
};

// The complete searches a deep scan runs, in the order it sets them up and feeds them each block.
// Each file system fills its slot when it is installed; an empty slot is skipped. The factory
// gets the scan's progress receiver (not every search reports through it).
enum ECompleteSearchSlot : int {
  COMPLETE_SLOT_NTFS = 0,
  COMPLETE_SLOT_FAT = 1,
  COMPLETE_SLOT_EXT2 = 2,
  COMPLETE_SLOT_EXFAT = 3,
  COMPLETE_SLOT_RAW = 4,  // used only while carving is switched on
  COMPLETE_SLOT_COUNT = 5,
};
using CompleteSearchFactory = ICompleteFileSystemSearchController* (*)(IProgress* progress);
// Puts the factory in the slot (null empties it); answers the one in place before, or null for
// a slot outside 0-4.
CompleteSearchFactory SetCompleteSearchFactory(int slot, CompleteSearchFactory factory);
// The same table; tests put their fakes in place and give back what they replaced.
inline CompleteSearchFactory SetCompleteSearchFactoryForTesting(int slot, CompleteSearchFactory factory) {
  return SetCompleteSearchFactory(slot, factory);
}
CompleteSearchFactory GetCompleteSearchFactory(int slot);

// Sectors per block for SetBlockSectors: 4 MiB of the device's sectors (512 when it reports 0),
// 8192 when that comes to 0.
int BlockSectorsForSectorSize(uint32_t sectorSize);

// A partition a complete search believes it found (or the volume of a quick search). Each file
// system derives its own record; the owning search answers questions about its files.
class CSearchedPartitionInfo {
 public:
  // A sector size of 0 (or below) or one that is not a multiple of 512 becomes 512.
  explicit CSearchedPartitionInfo(int sectorSize);
  virtual ~CSearchedPartitionInfo() = default;
  virtual EPartitionInfoType GetPartitionInfoType() { return PARTITION_INFO_BASE; }
  virtual int IsValidFileNode(CFileNode*) { return 0; }
  virtual int BuildFileDataRuns(CFileNode*) { return 0; }
  virtual int Save(IRSData* stream) { return SaveBaseFields(stream); }
  virtual int Load(IRSData* stream) { return LoadBaseFields(stream); }
  // A stretch [First, End) of the device, in StartSector's units.
  struct SectorStretch {
    int64_t First = 0;
    int64_t End = 0;
  };
  // The stretches inside [from, to) where records of this volume stand as the volume wrote them
  // and as a later write over them would not have left them (a FAT's two copies alike, exFAT FAT
  // entries that all name clusters, an Ext2 superblock copy and its group table): whatever a file
  // of another volume held there once, those bytes are this volume's now. Appended to out in
  // order; none unless the volume stands intact. Reads the device.
  virtual void GetStandingRecords(IStorageDevice* device, int64_t from, int64_t to,
                                  std::vector<SectorStretch>& out);

  void SetOwner(ICompleteFileSystemSearchController* owner) { Owner = owner; }
  ICompleteFileSystemSearchController* GetOwner() const { return Owner; }
  void SetSectorCount(int64_t count) { SectorCount = count; }
  int64_t GetSectorCount() const { return SectorCount; }
  void SetStartSector(int64_t sector) { StartSector = sector; }
  int64_t GetStartSector() const { return StartSector; }
  // The 76-byte stored form of the base fields; the result is that of the last stream call.
  int SaveBaseFields(IRSData* stream);
  int LoadBaseFields(IRSData* stream);

  // Read and written directly by the owning search and the evaluation.
  int FileSystemType = FS_UNKNOWN;
  int SectorsPerCluster = 0;
  int64_t DataStartSector = 0;
  int64_t StartSector = 0;
  int64_t MatchedFiles = 0;
  int64_t RepeatCount = 0;
  int SectorSize = 512;
  uint32_t PartitionKey = 0;
  int64_t SectorCount = 0;
  int64_t Evidence = 1;
  double Score = 0.0;
  int SizeMatchesTarget = 0;  // not saved
  int IsSelected = 0;
  // Set by the owning search when the volume's own boot record (or its backup) and the metadata
  // it points at were found intact where they belong (an NTFS's MFT, a FAT's or exFAT's FAT, an
  // Ext2 group-descriptor table): such a volume is kept even where a newer one overlaps it. Not
  // saved.
  int StandsIntact = 0;

 protected:
  // What a file system's record answers: its owner's answer for (node, this record); 0 without
  // an owner.
  int AskOwnerIsValidFileNode(CFileNode* node);
  int AskOwnerBuildFileDataRuns(CFileNode* node);

  ICompleteFileSystemSearchController* Owner = nullptr;  // not owned, not saved
};
