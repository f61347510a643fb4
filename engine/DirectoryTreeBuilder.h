#pragma once
// The directory-tree builder of one scan. Quick mode (deleted files of one known volume) keeps
// one CQuickScanTree; complete mode keeps one CFileSystemTree per found file-system root during
// the sector scan and, after FinishSearch, one per partition the evaluation kept.
//
// The result receiver may wait for the GUI thread, so the builder calls it holding no lock.
// Once RemoveFileSystemNode returns, the receiver holds no pointer into that tree: the builder
// deletes the tree at once.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Evaluation.h"
#include "model/IDirecotryTreeBuilder.h"

class CFileSystemTree;
class IFileProperties;
class CQuickScanTree;

class CDirectoryTreeBuilder : public IDirecotryTreeBuilder {
 public:
  CDirectoryTreeBuilder();
  ~CDirectoryTreeBuilder() override;
  CDirectoryTreeBuilder(const CDirectoryTreeBuilder&) = delete;
  CDirectoryTreeBuilder& operator=(const CDirectoryTreeBuilder&) = delete;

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
  int IsStopped() override;
  void SetStopped(int stopped) override;
  void Release() override;
  void SetProgress(IProgress* progress) override;
  IRecoveryFilter* GetFilter() override;
  void SetHeldAtEnd(ClusterStretch held) override;

  // Most nodes kept per complete scan; later ones are still reported through OnFileFound.
  static constexpr uint32_t kMaxKeptNodes = 3000000;
  // Node total beyond which kept partitions get no tree.
  static constexpr int64_t kMaxPartitionNodes = 7000000;

  // For tests: the trees of complete mode, in order.
  const std::vector<CFileSystemTree*>& GetTrees() const { return Trees; }
  CQuickScanTree* GetQuickTree() const { return QuickTree; }

 private:
  CFileSystemTree* FindTreeOfFamily(int family) const;
  CFileSystemTree* FindTreeOfPartition(CSearchedPartitionInfo* partition) const;
  void PublishToTree(CFileNode* node, CFileSystemTree* tree, bool publish);
  void PublishToQuickTree(CFileNode* node);
  void RefreshExt2Tree();
  int CreateNewFileSystemTree(CFileSystemTree* old, const SearchedPartitionList& partitions,
                              std::vector<CFileSystemTree*>& created);
  void GetSelPartitonAndSystemTree(SearchedPartitionList& selected);
  void RemoveShownRoot(CFileSystemTree* tree);
  // The rule for deleted files that claim the same clusters, over one tree; then the files its
  // runs leave short of their size marked so.
  void ResolveClaims(CFileNode* root);
  int64_t DeviceBytes() const;

  std::string RootName;
  IDirectoryTree* ResultTree = nullptr;
  IRecoveryFilter* Filter = nullptr;
  CEvaluation Evaluation;
  std::vector<CFileSystemTree*> Trees;
  SearchedPartitionList SelectedPartitions;
  uint32_t NodeCount = 0;
  int32_t FileCount = 0;
  int bFinished = 0;
  std::atomic<int> bStopped{0};
  int bComplete = 0;
  IStorageDevice* Device = nullptr;
  CQuickScanTree* QuickTree = nullptr;
  IProgress* Progress = nullptr;
  CFileSystemTree* Ext2Tree = nullptr;
  // Roots handed after FinishSearch: no tree takes them, but they are the builder's.
  std::vector<CFileNode*> IgnoredRoots;
  std::vector<CFileNode*> PublishList;
  // Properties the rule replaced while the tree was shown: kept as long as the trees.
  std::vector<IFileProperties*> RetiredProperties;
  // What the quick search learnt files hold after it handed deleted files over (SetHeldAtEnd).
  ClusterStretch HeldAtEnd;
};

// A new builder; null when it cannot be made.
IDirecotryTreeBuilder* CreateDirectoryTreeBuilder();

// Family of a file-system type: FAT 0, NTFS 1, Ext2/Ext3 2, RAW 3, exFAT 4, anything else 5.
int GetFamilyOfType(int fileSystemType);
// Tree type of a found partition's file-system type: 0-2 → FAT32, 3-7 themselves, else 8.
int GetPartitionTreeType(int fileSystemType);
