#pragma once
// Tree assembly. The searches report files and folders one at a time, each with its own id and
// its parent folder's id, often before the parent itself. A node whose parent has not arrived
// waits in an orphan map under the parent id and is adopted as soon as a folder with that id
// arrives; what still waits at the end goes into a lost-files folder.
//
// CTreeAssembly keeps the nodes of one tree while it is built and is shared by the two trees:
// CFileSystemTree (one file system of a complete scan) and CQuickScanTree (the one volume of a
// deleted-file search). Each decides for itself where a node may attach; the filing, the
// waiting and the adoption are the same.

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/TreeMemory.h"

class CFileNode;

namespace treeassembly {
bool IsFolder(CFileNode* node);
bool IsDeleted(CFileNode* node);
// Puts node under the folder with parentId that it belongs to (several folders may share an
// id: the first whose creation time is not later than the node's, else the first); null when
// no folder has that id.
CFileNode* ChooseParent(NodeIdMap& folders, uint64_t parentId, CFileNode* node);
void DestroyAll(NodeIdMap& map);
}  // namespace treeassembly

class CTreeAssembly {
 public:
  // How the attached files are owned: in the list Files, or found again through the children
  // of the folders filed here when the assembly goes, for a tree that needs no list of them.
  enum class FileOwnership { Listed, Linked };

  explicit CTreeAssembly(FileOwnership files = FileOwnership::Listed) : FilesOwned(files) {}
  // Destroys every node filed here, attached or waiting. With linked files nothing may unlink
  // an attached file from its folder, nor leave a destroyed node among a filed folder's children.
  ~CTreeAssembly();
  CTreeAssembly(const CTreeAssembly&) = delete;
  CTreeAssembly& operator=(const CTreeAssembly&) = delete;

  bool HasFolder(uint64_t id) const { return Folders.find(id) != Folders.end(); }
  // Files a node just attached: a folder under its own id (its children may follow), a file in
  // arrival order when files are listed. The node is appended to list when given.
  void FileAttached(CFileNode* node, std::vector<CFileNode*>* list);
  // Files a node whose parent has not arrived under that parent's id.
  void ParkOrphan(CFileNode* node);
  // For a folder just attached: attaches the nodes waiting for it, and breadth first those
  // waiting for every folder attached on the way, through the tree's own attach. A node whose
  // attachment fails waits again instead of being dropped.
  void AdoptOrphans(CFileNode* folder, const std::function<bool(CFileNode*)>& attach);

  NodeIdMap Folders;
  // Attached files, when listed, are only owned here, never looked up: a deque costs a pointer a
  // file where a map node costs 48 bytes (a scan may find millions).
  NodeDeque Files;
  NodeIdMap OrphanFolders;
  NodeIdMap OrphanFiles;

 private:
  void DestroyLinkedFiles();

  FileOwnership FilesOwned;
};
