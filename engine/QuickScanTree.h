#pragma once
// The tree of a deleted-file (quick) search of one volume: only deleted entries and the folders
// that lead to them are kept. Live folders wait until a deleted entry needs them (they are
// cloned into the tree); live files are dropped.

#include <cstdint>
#include <vector>

#include "engine/TreeAssembly.h"
#include "model/RecycleBin.h"

class CFileNode;
class IDirectoryTree;
class IStorageDevice;

class CQuickScanTree {
 public:
  CQuickScanTree() = default;
  ~CQuickScanTree();
  CQuickScanTree(const CQuickScanTree&) = delete;
  CQuickScanTree& operator=(const CQuickScanTree&) = delete;

  // 0 without a device, for type 8, or for a root that is not a file-system node.
  int SetRoot(int type, CFileNode* root, IStorageDevice* device, IDirectoryTree* resultTree);
  // Whether the node was attached; attached nodes are appended to list when given.
  int AddNode(CFileNode* node, std::vector<CFileNode*>* list);
  // Drops the unused live folders and gathers what still waits under "LostFiles".
  int Finish(std::vector<CFileNode*>* list);

  CFileNode* GetRoot() const { return Root; }
  int IsRootShown() const { return bRootShown; }
  void SetRootShown() { bRootShown = 1; }
  CFileNode* GetLostFolder() const { return LostFolder; }
  size_t GetLiveFolderCount() const { return LiveFolders.size(); }

  // Pending recycle-bin entries beyond this are not paired any more.
  static constexpr size_t kMaxRecyclePending = 200000;

 private:
  int AttachNode(CFileNode* node, std::vector<CFileNode*>* list);
  void AdoptOrphans(CFileNode* folder, std::vector<CFileNode*>* list);
  int AttachThroughLiveFolders(CFileNode* node, std::vector<CFileNode*>* list);
  bool CollectLiveChain(uint64_t parentId, std::vector<CFileNode*>& chain);
  int KeepLiveFolder(CFileNode* folder, std::vector<CFileNode*>* list);
  void PairRecycled(CFileNode* parent, CFileNode* node);

  int Type = 8;
  CFileNode* Root = nullptr;
  CFileNode* LostFolder = nullptr;
  // Attached files are found through their folders when the tree goes: a scan's peak holds no
  // list of them.
  CTreeAssembly nodes_{CTreeAssembly::FileOwnership::Linked};
  NodeIdMap LiveFolders;
  int bRootShown = 0;
  IStorageDevice* Device = nullptr;
  RecyclePendingList RecyclePending;
  IDirectoryTree* ResultTree = nullptr;
};
