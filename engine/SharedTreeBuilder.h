#pragma once
// The builder as the searches of a deep scan see it when they analyse a block side by side, on
// threads of their own: every call goes to the real builder under one lock, so calls from several
// threads come one at a time.
//
// A found file is a pause point: the builder asks the progress receiver whether to go on, and a
// paused scan parks there. The real builder gets no receiver; this one asks it before it takes
// the lock, as the builder would have first thing, so a thread parked at a pause holds nothing
// another thread may wait for.
//
// Release does nothing: the scan that made the builder releases it.

#include <mutex>

#include "model/IDirecotryTreeBuilder.h"

class CSharedTreeBuilder : public IDirecotryTreeBuilder {
 public:
  explicit CSharedTreeBuilder(IDirecotryTreeBuilder* inner) : inner_(inner) {}

  int Init(const std::string& name, IDirectoryTree* tree, IRecoveryFilter* filter, int bComplete,
           IStorageDevice* device, int nLossKind) override;
  int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo* partition) override;
  int AddFileSystemNode(CFileNode* root) override;
  int AddDeletedFile(CFileNode* node, CSearchedPartitionInfo* partition) override;
  int AddFoundFile(CFileNode* node, int family, int* error) override;
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo* partition) override;
  int AddCandidatePartition(CSearchedPartitionInfo* partition) override;
  void GetSelectedPartitions(SearchedPartitionList& partitions) override;
  void FinishSearch() override;
  void FinishPartition(CSearchedPartitionInfo* partition) override;
  void FinishBuild() override;
  uint64_t GetFoundFileCount() override;
  CFileNode* GetFileSystemRoot(CSearchedPartitionInfo* partition) override;
  int IsStopped() override { return inner_->IsStopped(); }
  void SetStopped(int stopped) override { inner_->SetStopped(stopped); }
  void Release() override {}
  // Keeps the receiver here; the real builder is left with none.
  void SetProgress(IProgress* progress) override;
  IRecoveryFilter* GetFilter() override;
  void SetHeldAtEnd(ClusterStretch held) override;

 private:
  IDirecotryTreeBuilder* inner_;
  IProgress* progress_ = nullptr;
  // Recursive: a search may be called back from inside the builder and call it again.
  std::recursive_mutex mutex_;
};
