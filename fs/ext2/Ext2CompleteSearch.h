#pragma once
// The Ext2/Ext3 member of the deep scan. Fed the device block by block, it looks at every
// 512-byte sector as the start of a superblock copy (primary or backup), collects the
// group-descriptor table that follows a copy, builds the tree of every new file system, merges
// repeated finds of one file system, and scores each record (20-100) when the scan ends. For each
// partition the evaluation keeps, the tree is built again with its files attached to the
// partition, and the carved files that lie in blocks no found file uses are added.
//
// Both builds read the volume's inode tables. The drive is read once: the tables' sectors are
// kept as the blocks stream by (CExt2InodeTableCache), and a new file system's first tree waits
// until the stream has passed its last inode table, when that lies at most kMaxTreeDelaySectors
// ahead (a larger volume is built at once, so that its files show early, and its tables are kept
// as that build reads them). The build at the end reads the kept tables from memory.
//
// All positions count 512-byte sectors of a 512-byte view of the scanned device.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "fs/ext2/Ext2InodeTableCache.h"
#include "fs/ext2/Ext2QuickSearch.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/SearchController.h"

class CExt2FileSystem;
class CExt2SearchedPartitionInfo;
class CFoundFileIndex;
class IProgress;
class IStorageDevice;

// The quick search's tree build, run over a file system the complete search found.
class CExt2CompleteSearch : public CExt2QuickSearch {};

class CEXT2SearchController : public CCompleteSearchBase, public IPartitionOfTree {
 public:
  CEXT2SearchController();
  ~CEXT2SearchController() override;
  CEXT2SearchController(const CEXT2SearchController&) = delete;
  CEXT2SearchController& operator=(const CEXT2SearchController&) = delete;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { TreeBuilder = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  void SetDevice(IStorageDevice* device) override;
  void SetBlockSectors(int sectors) override { BlockSectors = static_cast<uint32_t>(sectors); }
  void BeginSearch() override;
  void EndSearch() override;
  // A volume whose first tree waits for its inode tables to stream past gets it now, from the
  // device where the stream did not reach them.
  void EndStream() override;
  // Sectors of the scanned device; always 1. A sector that cannot be read counts as zeros.
  int AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) override;
  void SetFoundFileIndex(CFoundFileIndex* index) override { FoundFileIndex = index; }
  void BuildPartitionTrees(const SearchedPartitionList& partitions) override;
  void AddRawFilesToPartitions(const SearchedPartitionList& partitions) override;
  int IsValidFileNode(CFileNode* node, CSearchedPartitionInfo* partition) override;
  // Ext2/Ext3 nodes carry their runs from the tree build.
  int BuildFileDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  EControllerType GetControllerType() override { return CONTROLLER_EXT2; }
  bool IsSupportedType(int type) const { return type == FS_EXT2 || type == FS_EXT3; }

  // The record a tree was built for, by the tree's root; null for a root whose record was
  // merged into an earlier one (and so deleted), and for roots this search did not build.
  CSearchedPartitionInfo* GetPartitionOfTree(CFileNode* root) override;
  void SetProgress(IProgress* progress) { Progress = progress; }
  // 1 GiB: about 7 s of a disk read at 150 MB/s.
  static constexpr uint64_t kMaxTreeDelaySectors = 2ull << 20;
  void SetTableCacheBudgetForTesting(uint64_t bytes) { TableCache = CExt2InodeTableCache(bytes); }
  void SetTreeDelayForTesting(uint64_t sectors) { TreeDelaySectors = sectors; }

  // -1 without a record, -2 when a record without descriptors cannot be reloaded, else 0
  // (also when the file system could not be read: no tree then). attach 0: the files go to the
  // builder as found files; otherwise as files of the record.
  int BuildPartitionTree(CExt2SearchedPartitionInfo* partition, int attach);
  // 0 when the block map does not cover the file system; else the raw tree builder's answer.
  static int AddRawFilesToPartition(CExt2FileSystem* fs, IDirecotryTreeBuilder* builder, CFoundFileIndex* index,
                                    const std::vector<bool>& blockUseMap, CSearchedPartitionInfo* partition);

  // The record's evidence (20-100) from its copies and whether its stored superblock passes.
  static void ScorePartition(CExt2SearchedPartitionInfo& partition);

  int GetSectorRatio() const { return SectorRatio; }
  const CExt2SearchedPartitionInfo* GetCandidate() const { return Candidate.get(); }
  // Called with each window start and its first 1024 bytes, before the window is analysed.
  void SetWindowHookForTesting(std::function<void(uint64_t, const uint8_t*)> hook) { WindowHook = std::move(hook); }

 private:
  // The sectors [first, first + count) of the view, from the cache's block in place where it
  // holds them, else read into Buffer (sector by sector after a failed read, zeros for those
  // that fail).
  const uint8_t* SectorsOf(uint64_t deviceFirst, uint64_t deviceCount, uint64_t first, uint64_t count);
  void Feed(const uint8_t* data, uint64_t first, uint64_t count);
  void AnalyzeWindow(uint64_t s, const uint8_t* window);
  bool ConflictsWithFound(const CExt2SearchedPartitionInfo& candidate) const;
  void AddCandidate(std::unique_ptr<CExt2SearchedPartitionInfo> candidate);
  CExt2SearchedPartitionInfo* FindOwn(CSearchedPartitionInfo* partition) const;
  int RecordSectorSize();
  // The sector past the record's last inode table on the device (0 without one), after marking
  // its tables' sectors wanted by the cache.
  uint64_t WantInodeTables(const CExt2SearchedPartitionInfo& p);
  // Builds the first tree of each waiting record whose tables have passed `streamEnd` (of all of
  // them with UINT64_MAX), in the order they were found.
  void BuildWaitingTrees(uint64_t streamEnd);

  IStorageDevice* Device = nullptr;  // the cache device, not owned
  std::unique_ptr<IStorageDevice> View;
  uint32_t BlockSectors = 0;
  std::vector<std::unique_ptr<CExt2SearchedPartitionInfo>> Partitions;
  std::map<CFileNode*, CExt2SearchedPartitionInfo*> TreeOfPartition;
  IDirecotryTreeBuilder* TreeBuilder = nullptr;
  IProgress* Progress = nullptr;
  std::unique_ptr<CExt2SearchedPartitionInfo> Candidate;
  uint32_t CandidateGroups = 0;  // the candidate's group count, normalised
  int SectorRatio = 0;
  CFoundFileIndex* FoundFileIndex = nullptr;

  // The last sectors of the stream that have not been window starts yet (at most 7), and the
  // sector that must come next for them to stay valid.
  std::vector<uint8_t> Carry;
  uint64_t CarryFirst = 0;
  std::vector<uint8_t> Seam;
  std::vector<uint8_t> Buffer;
  std::function<void(uint64_t, const uint8_t*)> WindowHook;

  CExt2InodeTableCache TableCache;
  struct WaitingTree {
    CExt2SearchedPartitionInfo* record;
    uint64_t ready;  // the sector past its last inode table
  };
  std::vector<WaitingTree> Waiting;
  uint64_t TreeDelaySectors = kMaxTreeDelaySectors;
  bool LastReadWhole = false;  // the last SectorsOf got every sector in good reads
};

// The evidence of a file system found `copies` times: more for more copies, for a stored
// superblock that passes (valid), and for a primary copy; a record never found keeps `current`.
// flag: the stored superblock passed when it was met.
int64_t Ext2Evidence(uint32_t copies, bool valid, bool primary, bool flag, int64_t current);

CEXT2SearchController* CreateExt2SearchController();
// Puts the Ext2/Ext3 complete search in the deep scan's slot.
void InstallExt2CompleteSearch();
