#pragma once
// One file system of a complete scan, assembled from the nodes its searches report (see
// TreeAssembly.h); it owns every node filed in it.

#include <cstdint>
#include <vector>

#include "engine/TreeAssembly.h"

class CFileNode;
class CSearchedPartitionInfo;
class IRecoveryFilter;

class CFileSystemTree {
 public:
  CFileSystemTree() = default;
  ~CFileSystemTree();
  CFileSystemTree(const CFileSystemTree&) = delete;
  CFileSystemTree& operator=(const CFileSystemTree&) = delete;

  // 0 for type 8, a null root or one that is not a file-system node.
  int SetRoot(int type, CFileNode* root);
  // Attaches the node (and adopts its waiting children) or parks it; whether it was attached.
  // Attached nodes are appended to list when given.
  int AddNode(CFileNode* node, std::vector<CFileNode*>* list);
  // The partition's search hands its finished root: the tree takes it and its wanted
  // descendants; unwanted subtrees are destroyed.
  int SetPartitionRoot(CFileNode* root, IRecoveryFilter* filter);
  // Carved files, kept in a sub-tree attached at the end: whether the node was attached, -1
  // (node not taken) for properties of another kind.
  int AddRawNode(CFileNode* node);
  int BuildLostFolder(std::vector<CFileNode*>* list);
  // Hangs the carved files' tree under the root, its empty type folders left out; 0 (nothing
  // attached) when no carved file is left in it.
  int AttachRawSubTree();
  void PruneEmptyTypeFolders();
  uint64_t GetNodeCount() const;
  // The i-th node in the order folders, waiting folders, files, waiting files; callers walk
  // i = 0, 1, 2, ...
  CFileNode* GetNodeAt(uint64_t i);
  // 3 NTFS, 2 FAT, 4 Ext2, 6 RAW by the node's properties kind; 8 otherwise.
  static int GetPropertiesFileSystemType(CFileNode* node);

  int GetType() const { return Type; }
  CFileNode* GetRoot() const { return Root; }
  int IsRootShown() const { return bRootShown; }
  void SetRootShown() { bRootShown = 1; }
  CSearchedPartitionInfo* GetPartition() const { return Partition; }
  void SetPartition(CSearchedPartitionInfo* partition) { Partition = partition; }
  CFileNode* GetLostFolder() const { return LostFolder; }
  CFileSystemTree* GetRawSubTree() const { return RawSubTree; }
  // Attached files, and folders plus waiting nodes (for the memory figures; the bytes that hold
  // the attached files of every tree are TreeFileContainerBytes()).
  uint64_t GetAttachedFileCount() const { return nodes_.Files.size(); }
  uint64_t GetMapEntryCount() const {
    return nodes_.Folders.size() + nodes_.OrphanFolders.size() + nodes_.OrphanFiles.size();
  }

 private:
  int AttachNode(CFileNode* node, std::vector<CFileNode*>* list);
  void AdoptOrphans(CFileNode* folder, std::vector<CFileNode*>* list);

  int Type = 8;
  CFileNode* Root = nullptr;
  CFileNode* LostFolder = nullptr;
  CTreeAssembly nodes_;
  int bRootShown = 0;
  CSearchedPartitionInfo* Partition = nullptr;
  // GetNodeAt's place in the part it walks.
  int CursorPart = -1;
  uint64_t CursorIndex = 0;
  NodeIdMap::iterator CursorIt;
  CFileSystemTree* RawSubTree = nullptr;
};

// The power of two P among 2, 4, ..., 2^24 with P/2 < n <= P; 0 when there is none.
int64_t PowerOfTwoAtLeast(int64_t n);
bool IsClusterSizeConsistent(int sectorsPerCluster, CFileNode* node);
// Whether the node belongs to the partition: same file-system type, its entry strictly inside,
// every run inside, and a cluster size that fits the file's size.
bool IsNodeInPartition(CSearchedPartitionInfo* partition, CFileNode* node);
