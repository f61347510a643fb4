#pragma once
// What the quick-search benches hand a search in place of the tree builder: every node it is
// given is counted and destroyed at once, so a run measures the search, not the tree. And a
// progress sink that never pauses.

#include <cstdint>
#include <string>

#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/ScanInterfaces.h"

namespace bench {

class NullBuilder : public IDirecotryTreeBuilder {
 public:
  int Init(const std::string&, IDirectoryTree*, IRecoveryFilter*, int, IStorageDevice*, int) override { return 1; }
  int AddPartitionNode(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int AddFileSystemNode(CFileNode* n) override { return Drop(n); }
  int AddDeletedFile(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int AddFoundFile(CFileNode* n, int, int*) override { return Drop(n); }
  int AddFileToPartition(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int AddCandidatePartition(CSearchedPartitionInfo*) override { return 1; }
  void GetSelectedPartitions(SearchedPartitionList&) override {}
  void FinishSearch() override {}
  void FinishPartition(CSearchedPartitionInfo*) override {}
  void FinishBuild() override {}
  uint64_t GetFoundFileCount() override { return count; }
  CFileNode* GetFileSystemRoot(CSearchedPartitionInfo*) override { return nullptr; }
  int IsStopped() override { return 0; }
  void SetStopped(int) override {}
  void Release() override {}
  void SetProgress(IProgress*) override {}
  IRecoveryFilter* GetFilter() override { return nullptr; }
  uint64_t count = 0;

 private:
  int Drop(CFileNode* n) {
    ++count;
    DestroyFileNode(n);
    return 1;
  }
};

class GoProgress : public IProgress {
 public:
  int OnProgress(ScanProgressInfo*) override { return 1; }
  int Continued() override { return 1; }
  int GetState() override { return 1; }
};

}  // namespace bench
