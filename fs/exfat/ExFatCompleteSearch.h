#pragma once
// The exFAT part of a deep scan: every sector of the device is classified (boot sector, FAT
// start, up-case table, directory); directory sectors become folder candidates whose entry sets
// show at once under an "EXFAT" folder of lost files; at the end the lost-folder rebuild names
// the partitions it can explain, and the kept ones get their folder trees with runs and the map
// of used clusters that keeps carved files out of them.
//
// Blocks are analysed in place through the cache's view of the current block. Each analysed
// sector needs two more after it in memory, so the last two sectors of a block are analysed
// with the next one, from a seam buffer of four sectors (those two and the next block's first
// two).

#include <cstdint>
#include <memory>
#include <vector>

#include "fs/exfat/ExFatDirSectorAnalyzer.h"
#include "fs/exfat/ExFatLostFolderBuilder.h"
#include "model/FileSample.h"
#include "model/SearchController.h"

class CFileSystemNode;

class CFileNode;
class CFoundFileIndex;
class IDirecotryTreeBuilder;
class IStorageDevice;

class CExFatCompleteSearch final : public CCompleteSearchBase {
 public:
  CExFatCompleteSearch() = default;
  ~CExFatCompleteSearch() override;
  CExFatCompleteSearch(const CExFatCompleteSearch&) = delete;
  CExFatCompleteSearch& operator=(const CExFatCompleteSearch&) = delete;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { TreeBuilder = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  void SetDevice(IStorageDevice* device) override { Device = device; }
  void SetBlockSectors(int sectors) override { BlockSectors = sectors > 0 ? static_cast<uint64_t>(sectors) : 0; }
  void EndSearch() override;
  // 1, or 0 without device, tree builder or block size, or when the block cannot be had.
  int AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) override;
  void SetFoundFileIndex(CFoundFileIndex* index) override { FoundFileIndex = index; }
  void BuildPartitionTrees(const SearchedPartitionList& partitions) override;
  void AddRawFilesToPartitions(const SearchedPartitionList& partitions) override;
  // One run from the first cluster while the scan runs; nothing once it has ended. Always 1.
  int BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) override;
  EControllerType GetControllerType() override { return CONTROLLER_EXFAT; }

  CExFatLostFolderBuilder& GetBuilder() { return Builder; }
  const std::vector<CExFatPartitionEx*>& GetFoundPartitions() const { return FoundPartitions; }

 private:
  bool Prepare();
  // Classifies one sector; at least two more sectors follow it in memory.
  void ClassifySector(uint64_t sector, const uint8_t* data);
  void AfterSector(uint64_t sector, std::unique_ptr<CExFatFolderCandidate> candidate);
  void AddLostFiles(uint64_t sector, const CExFatFolderCandidate& candidate);
  static void SetLabelFromRoot(CExFatPartitionEx& partition, CFileSystemNode* root);
  // Tells the scan's record of the folders of the partition's tree (its nodes, not hung yet)
  // whose clusters the disk would not give: what they held was never seen as a folder.
  void TellUnreadFolders(CExFatPartitionEx& partition, const std::vector<CFileNode*>& nodes);

  IDirecotryTreeBuilder* TreeBuilder = nullptr;
  IStorageDevice* Device = nullptr;
  uint64_t BlockSectors = 0;
  uint32_t SectorSize = 0;
  uint64_t TotalSectors = 0;
  std::unique_ptr<uint8_t[]> BlockBuffer;  // own reads: (BlockSectors + 4) sectors
  std::unique_ptr<uint8_t[]> Seam;         // 4 sectors: the two carried, the block's first two
  CExFatDirSectorAnalyzer Analyzer;
  CExFatLostFolderBuilder Builder;
  std::vector<CExFatPartitionEx*> FoundPartitions;  // owned
  CFoundFileIndex* FoundFileIndex = nullptr;
  CFileSampleList Samples;
  int ScanEnded = 0;
  CFileNode* LostRoot = nullptr;  // the tree builder's
  uint64_t LostRootSector = 0;
};

ICompleteFileSystemSearchController* CreateExFatCompleteSearch();
// Puts the exFAT search into the deep scan's slot.
void InstallExFatCompleteSearch();
