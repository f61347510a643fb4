#pragma once
// The FAT16/FAT32 part of the deep scan. Every sector of the device is looked at once for boot
// sectors (main and FAT32 backup), first sectors of FAT copies and directory sectors. Boot
// sectors and first sectors of sub-directories make candidate partitions; FAT starts and further
// sub-directories confirm them. Directory sectors are recorded (sector, "." and ".." clusters) so
// that, once the evaluation has chosen, each kept partition's tree is rebuilt from them, folders
// no parent names any more included. While the scan runs, the entries read are also handed to
// the tree builder as found files until it says it has enough.
//
// Threads: everything runs on the complete controller's scan thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATDirectoryWalker.h"
#include "fs/fat/FATFileProperties.h"
#include "model/FileSample.h"
#include "model/SearchController.h"

class CFileNode;
class CDoubleFATTable;
class CFileSystemNode;
class CFoundFileIndex;
class IDirecotryTreeBuilder;
class IStorageDevice;

struct CFatSectorKey {
  uint64_t Sector;
  CFATSearchedPartitionInfo* Candidate;
};

// Candidates in data-start order.
struct CompareFatCandidates {
  bool operator()(const CFATSearchedPartitionInfo* a, const CFATSearchedPartitionInfo* b) const {
    return a->DataStartSector < b->DataStartSector;
  }
};

class CFatCompleteSearch final : public CCompleteSearchBase,
                                 public CFatFolderAnalyzeCB,
                                 private IFatWalkOwner {
 public:
  CFatCompleteSearch();
  // Deletes every candidate it made, those handed out by GetSearchedPartitions included: the
  // evaluation only borrows them, and nothing else frees them.
  ~CFatCompleteSearch() override;
  CFatCompleteSearch(const CFatCompleteSearch&) = delete;
  CFatCompleteSearch& operator=(const CFatCompleteSearch&) = delete;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { builder_ = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  void SetDevice(IStorageDevice* device) override;
  void SetBlockSectors(int sectors) override { blockSectors_ = sectors; }
  void BeginSearch() override;
  void EndSearch() override { bScanEnded_ = 1; }
  int AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) override;
  void SetFoundFileIndex(CFoundFileIndex* index) override { index_ = index; }
  void BuildPartitionTrees(const SearchedPartitionList& partitions) override;
  void AddRawFilesToPartitions(const SearchedPartitionList& partitions) override;
  int BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) override;
  void SaveSearchState(IRSData* stream) override;
  // A stream that ends early throws CRSException(RS_ERROR_SHORT_READ); the records read before
  // stay.
  void LoadSearchState(IRSData* stream) override;
  EControllerType GetControllerType() override { return CONTROLLER_FAT; }
  bool IsSupportedType(int type) const { return type >= 0 && type <= 2; }
  CFileNode* GetTreeRoot(CSearchedPartitionInfo* partition);
  void TakeClusterBitmap(const std::vector<uint64_t>& bits) { clusterBitmap_ = bits; }

  void OnDirEntry(CFatDirSectorInfo* info, const CFatDirEntry& entry, int longNameIndex, int entryIndex,
                  int bSubDirectory, void* context) override;

  // ---- for tests and benchmarks ----
  const std::vector<FatDirSectorRecord>& GetDirRecords() const { return dirRecords_; }
  size_t GetCandidateCount() const { return candidates_.size(); }
  bool IsSampling() const { return bSampling_ != 0; }
  int GetCurrentParentCluster() const { return nCurrentParentCluster_; }
  const std::vector<uint64_t>& GetClusterBitmap() const { return clusterBitmap_; }
  // The candidates still held, in data-start order.
  std::vector<const CFATSearchedPartitionInfo*> GetCandidates() const {
    return std::vector<const CFATSearchedPartitionInfo*>(candidates_.begin(), candidates_.end());
  }
  // Found-file nodes made from directory entries so far.
  uint64_t GetNodesMade() const { return nodesMade_; }

 private:
  IDirecotryTreeBuilder* GetTreeBuilder() override { return builder_; }
  IProgress* GetProgress() override { return nullptr; }
  CFATSearchedPartitionInfo* GetQuickPartition() override { return nullptr; }

  void AnalyzeSector(const uint8_t* data, uint64_t sector, CFatDirSectorInfo& info);
  // Kept out of AnalyzeSector so that the rejection of an ordinary sector does not pay for
  // the node list and record this needs.
  [[gnu::noinline]] void AddDirectorySector(const uint8_t* data, uint64_t sector, CFatDirSectorInfo& info);
  // The sector size a boot sector states where the search reads it in the volume's own units
  // (a multiple of the disk's, up to kMaxOwnSectorBytes), else the disk's.
  int OwnSectorBytes(const uint8_t* buffer) const;
  static constexpr int kMaxOwnSectorBytes = 4096;
  bool AddBootSectorCandidates(uint64_t sector, const uint8_t* buffer);
  CFATSearchedPartitionInfo* CreateCandidateFromBootSector(uint64_t sector, const uint8_t* buffer, bool bBackup);
  bool AddDirectoryCandidates(uint64_t sector, uint32_t ownCluster);
  CFATSearchedPartitionInfo* CreateCandidateFromDirectory(uint64_t sector, uint32_t ownCluster, uint32_t k);
  bool TryFatType(int64_t dataStart, uint32_t k, int type, uint64_t* clusters, uint64_t* sectorsPerFat) const;
  int GuessFatType(int64_t dataStart, uint32_t k, uint64_t* clusters, uint64_t* sectorsPerFat) const;
  CFATSearchedPartitionInfo* FindCandidate(int64_t dataStart, int sectorsPerCluster) const;
  void InsertCandidate(CFATSearchedPartitionInfo* candidate, bool withFatKeys);
  void DropCandidate(CFATSearchedPartitionInfo* candidate);
  // The FAT copy a candidate's boot sector put at sector begins there, as a FAT of its kind.
  void MarkFatCopyFound(uint64_t sector, const uint8_t* data);
  void AddRecord(const FatDirSectorRecord& record);
  void SampleNames(const uint8_t* data, uint64_t sector);
  bool HandOverNode(CFileNode* node, bool bFileSystemRoot);
  // Tells the scan's end when the kept partition's volume says its driver did not close it.
  void TellIfUnclean(const CFATSearchedPartitionInfo& p, const CDoubleFATTable* table, const char* label);
  bool AddSampleNode(CFileNode* node) { return HandOverNode(node, false); }
  uint64_t DeviceSectors() const;

  int blockSectors_ = -1;
  IDirecotryTreeBuilder* builder_ = nullptr;
  IStorageDevice* device_ = nullptr;
  CFoundFileIndex* index_ = nullptr;
  CSearchedPartitionInfo* selectedPartition_ = nullptr;
  std::vector<uint64_t> clusterBitmap_;
  uint8_t bSampling_ = 1;
  uint8_t bScanEnded_ = 0;
  std::multiset<CFATSearchedPartitionInfo*, CompareFatCandidates> candidates_;
  // Every candidate ever made and not yet deleted: those in candidates_ and those handed out.
  std::set<CFATSearchedPartitionInfo*> owned_;
  int nCurrentParentCluster_ = -1;
  std::multimap<uint64_t, CFATSearchedPartitionInfo*> fatKeys_;
  // Sector order, one record per sector; the scan meets the sectors in order, so this is an
  // append in practice.
  std::vector<FatDirSectorRecord> dirRecords_;
  CFileNode* root_ = nullptr;
  CFileSampleList samples_;
  int sectorSize_ = 512;
  FatEntryChecks checks_;
  // Sectors of a block when the device holds no view of it; sized from the sector size.
  std::unique_ptr<uint8_t[]> readBuffer_;
  size_t readBufferSectors_ = 0;
  uint64_t nodesMade_ = 0;
};

// A new search in its starting state; null when it cannot be made. The complete controller owns it.
CFatCompleteSearch* CreateFatCompleteSearch();
// Puts CreateFatCompleteSearch in the deep scan's FAT slot.
void InstallFatCompleteSearch();
