#pragma once
// The one object every search hands its findings to. The searches never talk to the browser:
// they give found roots, files and folders to the builder, which sorts them into one tree per
// file system, lets the evaluation choose the partitions of a complete scan, and hands the trees
// to the result receiver (IDirectoryTree).
//
// Every node handed to the builder becomes the builder's (kept in a tree, or destroyed), except
// where an operation answers 0 and says the node stays with the caller.
//
// All operations run on the scan thread; only SetStopped/IsStopped may be called from another.

#include <cstdint>
#include <string>
#include <vector>

#include "model/ClusterClaims.h"
#include "model/SearchController.h"

class CFileNode;
class IDirectoryTree;
class IProgress;
class IRecoveryFilter;
class IStorageDevice;

// AddFoundFile's error when no tree of the node's family exists.
inline constexpr int kNoTreeOfFamilyError = 0xDC0014;

// Family numbers the searches pass to AddFoundFile.
enum EFileSystemFamily : int {
  FS_FAMILY_FAT = 0,
  FS_FAMILY_NTFS = 1,
  FS_FAMILY_EXT2 = 2,
  FS_FAMILY_RAW = 3,
  FS_FAMILY_EXFAT = 4,
  FS_FAMILY_OTHER = 5,
};

class IDirecotryTreeBuilder {
 public:
  virtual ~IDirecotryTreeBuilder() = default;
  // 1 on success; 0 (nothing changed) when tree, filter or device is null. bComplete selects
  // complete mode; a nonzero nLossKind lets up to four partitions be kept.
  virtual int Init(const std::string& name, IDirectoryTree* tree, IRecoveryFilter* filter, int bComplete,
                   IStorageDevice* device, int nLossKind) = 0;
  // The partition's tree takes root as its new root; 0 when the partition has no tree.
  virtual int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo* partition) = 0;
  // A found file-system root; 0 for null or a node that is not a file-system node.
  virtual int AddFileSystemNode(CFileNode* root) = 0;
  // A node of a kept partition's tree; 0 (node stays the caller's) when the partition has none.
  virtual int AddDeletedFile(CFileNode* node, CSearchedPartitionInfo* partition) = 0;
  // A found file or folder of the given family; 0 with *error = kNoTreeOfFamilyError (node stays
  // the caller's) when no tree of that family exists.
  virtual int AddFoundFile(CFileNode* node, int family, int* error) = 0;
  // A carved file (or the carved files' root) for a kept partition, or for the RAW-only tree
  // when partition is null; 0 when the partition has no tree.
  virtual int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo* partition) = 0;
  // A candidate for the evaluation (borrowed; the search keeps it); always 1.
  virtual int AddCandidatePartition(CSearchedPartitionInfo* partition) = 0;
  // Appends the partitions the evaluation keeps (borrowed).
  virtual void GetSelectedPartitions(SearchedPartitionList& partitions) = 0;
  virtual void FinishSearch() = 0;
  virtual void FinishPartition(CSearchedPartitionInfo* partition) = 0;
  virtual void FinishBuild() = 0;
  virtual uint64_t GetFoundFileCount() = 0;
  // The root of the partition's tree; null when the partition has none.
  virtual CFileNode* GetFileSystemRoot(CSearchedPartitionInfo* partition) = 0;
  virtual int IsStopped() = 0;
  virtual void SetStopped(int stopped) = 0;
  // Deletes the builder and every tree and node it holds.
  virtual void Release() = 0;
  virtual void SetProgress(IProgress* progress) = 0;
  virtual IRecoveryFilter* GetFilter() = 0;
  // Clusters files hold now that a quick search learnt only after it had handed over deleted
  // files that read them (it lists a file as it meets it, and a record met later may name its
  // clusters). At FinishBuild the deleted files of the quick tree are settled again against them,
  // before the tree's claims are weighed (step 1, then 2, of model/ClusterClaims.h): a held
  // cluster one reads becomes a hole, as when it was read. Only what is held is said: a cluster
  // called free frees nothing. A later call replaces an earlier one; a builder that cannot settle
  // a tree again ignores it.
  virtual void SetHeldAtEnd(ClusterStretch held) { (void)held; }
};

// What the builder asks the owner of an Ext2/Ext3 partition: which partition a found tree (by
// its root) belongs to. The Ext2/Ext3 complete search implements it; an owner without it pairs
// its partitions with no tree.
class IPartitionOfTree {
 public:
  virtual CSearchedPartitionInfo* GetPartitionOfTree(CFileNode* root) = 0;

 protected:
  ~IPartitionOfTree() = default;
};
