/*
 * Each method here holds mutex_ for the whole inner call, so a long call from one search holds up
 * the others. AddFoundFile also asks the progress receiver first, and SetProgress keeps that
 * receiver away from the inner builder. The lock spans single calls only: a sequence of calls from
 * one search may interleave with another's.
 */
#include "engine/SharedTreeBuilder.h"

#include "model/ScanInterfaces.h"

using Lock = std::lock_guard<std::recursive_mutex>;

int CSharedTreeBuilder::Init(const std::string& name, IDirectoryTree* tree, IRecoveryFilter* filter, int bComplete,
                             IStorageDevice* device, int nLossKind) {
  Lock lock(mutex_);
  return inner_->Init(name, tree, filter, bComplete, device, nLossKind);
}

int CSharedTreeBuilder::AddPartitionNode(CFileNode* root, CSearchedPartitionInfo* partition) {
  Lock lock(mutex_);
  return inner_->AddPartitionNode(root, partition);
}

int CSharedTreeBuilder::AddFileSystemNode(CFileNode* root) {
  Lock lock(mutex_);
  return inner_->AddFileSystemNode(root);
}

int CSharedTreeBuilder::AddDeletedFile(CFileNode* node, CSearchedPartitionInfo* partition) {
  Lock lock(mutex_);
  return inner_->AddDeletedFile(node, partition);
}

int CSharedTreeBuilder::AddFoundFile(CFileNode* node, int family, int* error) {
  // The answer is dropped: the call matters for its wait, and the file is passed on even after a
  // 0. progress_ is read without the lock here, so set the receiver before the searches' threads
  // start.
  if (progress_) progress_->Continued();
  Lock lock(mutex_);
  return inner_->AddFoundFile(node, family, error);
}

int CSharedTreeBuilder::AddFileToPartition(CFileNode* node, CSearchedPartitionInfo* partition) {
  Lock lock(mutex_);
  return inner_->AddFileToPartition(node, partition);
}

int CSharedTreeBuilder::AddCandidatePartition(CSearchedPartitionInfo* partition) {
  Lock lock(mutex_);
  return inner_->AddCandidatePartition(partition);
}

void CSharedTreeBuilder::GetSelectedPartitions(SearchedPartitionList& partitions) {
  Lock lock(mutex_);
  inner_->GetSelectedPartitions(partitions);
}

void CSharedTreeBuilder::FinishSearch() {
  Lock lock(mutex_);
  inner_->FinishSearch();
}

void CSharedTreeBuilder::FinishPartition(CSearchedPartitionInfo* partition) {
  Lock lock(mutex_);
  inner_->FinishPartition(partition);
}

void CSharedTreeBuilder::FinishBuild() {
  Lock lock(mutex_);
  inner_->FinishBuild();
}

uint64_t CSharedTreeBuilder::GetFoundFileCount() {
  Lock lock(mutex_);
  return inner_->GetFoundFileCount();
}

// The lock covers the lookup only; the caller uses the returned node after it is released.
CFileNode* CSharedTreeBuilder::GetFileSystemRoot(CSearchedPartitionInfo* partition) {
  Lock lock(mutex_);
  return inner_->GetFileSystemRoot(partition);
}

void CSharedTreeBuilder::SetProgress(IProgress* progress) {
  Lock lock(mutex_);
  progress_ = progress;
  // Given the receiver, the inner builder would park at a pause with mutex_ held, blocking every
  // other search.
  inner_->SetProgress(nullptr);
}

IRecoveryFilter* CSharedTreeBuilder::GetFilter() {
  Lock lock(mutex_);
  return inner_->GetFilter();
}

void CSharedTreeBuilder::SetHeldAtEnd(ClusterStretch held) {
  Lock lock(mutex_);
  inner_->SetHeldAtEnd(std::move(held));
}
