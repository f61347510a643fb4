#pragma once
// Fake complete searches and partition records for tests of the tree builder: a search that
// answers IsValidFileNode from a set (or for every node) and, as the Ext2/Ext3 search does, which
// partition a found tree belongs to; a partition record whose owner is such a search.

#include <cstdint>
#include <map>
#include <set>

#include "model/IDirecotryTreeBuilder.h"
#include "model/SearchController.h"

namespace testsupport {

class FakeCompleteSearch : public ICompleteFileSystemSearchController {
 public:
  explicit FakeCompleteSearch(EControllerType type = CONTROLLER_NTFS) : type_(type) {}

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { builder_ = builder; }
  int GetSearchedPartitions(SearchedPartitionList&) override { return 0; }
  void SetDevice(IStorageDevice*) override {}
  void SetBlockSectors(int) override {}
  void BeginSearch() override {}
  int AnalyzeSectors(uint64_t, uint64_t) override { return 1; }
  void SetFoundFileIndex(CFoundFileIndex*) override {}
  void BuildPartitionTrees(const SearchedPartitionList&) override {}
  void AddRawFilesToPartitions(const SearchedPartitionList&) override {}
  // Every node counts when validAll is set; otherwise the nodes marked valid.
  int IsValidFileNode(CFileNode* node, CSearchedPartitionInfo*) override {
    ++validCalls;
    return validAll || valid.count(node) ? 1 : 0;
  }
  int BuildFileDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  void SaveSearchState(IRSData*) override {}
  void LoadSearchState(IRSData*) override {}
  EControllerType GetControllerType() override { return type_; }

  IDirecotryTreeBuilder* builder_ = nullptr;
  bool validAll = true;
  std::set<CFileNode*> valid;
  uint64_t validCalls = 0;

 private:
  EControllerType type_;
};

// The Ext2/Ext3 search's answer to "which partition is this tree's".
class FakeExt2Search : public FakeCompleteSearch, public IPartitionOfTree {
 public:
  FakeExt2Search() : FakeCompleteSearch(CONTROLLER_EXT2) {}
  CSearchedPartitionInfo* GetPartitionOfTree(CFileNode* root) override {
    auto it = treeOf.find(root);
    return it == treeOf.end() ? nullptr : it->second;
  }
  std::map<CFileNode*, CSearchedPartitionInfo*> treeOf;
};

// A partition record whose answers come from its owner.
class FakePartition : public CSearchedPartitionInfo {
 public:
  FakePartition(int fileSystemType, int64_t start, int64_t count, ICompleteFileSystemSearchController* owner = nullptr,
                int64_t evidence = 1)
      : CSearchedPartitionInfo(512) {
    FileSystemType = fileSystemType;
    StartSector = start;
    DataStartSector = start;
    SectorCount = count;
    SectorsPerCluster = 8;
    Evidence = evidence;
    SetOwner(owner);
  }
  int IsValidFileNode(CFileNode* node) override { return AskOwnerIsValidFileNode(node); }
};

}  // namespace testsupport
