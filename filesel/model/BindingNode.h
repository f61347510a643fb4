#pragma once
// The display nodes that stand between the engine's found-file trees and the browser's three
// trees: the reference-counted base CBindingNode and the path tree's folder, partition and root
// nodes. Every display node belongs to one CFileVirtualNodeManager; all of them are read and
// changed only while that manager's NodeManagerLock is held (the reference count and the
// announced flag excepted).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesel/model/FolderIndex.h"

class CFileNode;

namespace FileSelCtrl {

class CFileVirtualNodeManager;
struct IconRecord;

// 1 unchecked, 2 partly checked, 3 checked; the engine's byte is always this minus one.
enum FileCheckState : int {
  FILE_CHECK_UNCHECKED = 1,
  FILE_CHECK_PARTLY = 2,
  FILE_CHECK_CHECKED = 3,
};

enum FileTreeKind : int {
  TREE_KIND_TYPE = 0,
  TREE_KIND_DATE = 1,
  TREE_KIND_PATH = 2,
};

// Where the tree puts a node among its siblings.
enum NodeInsertPosition : int {
  INSERT_SORTED = 0,
  INSERT_FIRST = 1,
  INSERT_LAST = 2,
};

class XUnknown {
 public:
  XUnknown() = default;
  XUnknown(const XUnknown&) = delete;
  XUnknown& operator=(const XUnknown&) = delete;
  virtual ~XUnknown() = default;
  int32_t AddRef() { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() {
    const int32_t left = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  int32_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refCount_{1};
};

// True for a node whose properties carry the folder bit.
bool IsFolderNode(CFileNode* node);
// The node itself when it is a file-system node, else its nearest such ancestor, else null.
CFileNode* FindFileSystemRoot(CFileNode* node);

class CBindingNode : public XUnknown {
 public:
  CBindingNode(CFileVirtualNodeManager* manager, CBindingNode* parent, FileTreeKind kind)
      : Parent(parent), Manager(manager), TreeKind(static_cast<uint8_t>(kind)) {}

  virtual std::string GetText() { return {}; }
  virtual CBindingNode* GetParent() { return Parent; }
  virtual int GetNodeKind() { return INSERT_LAST; }
  // Among sorted siblings: a lower rank comes first, equal ranks by their text (0: by text).
  virtual int GetSortRank() { return 0; }
  virtual int GetIconIndex() { return 0; }
  virtual bool HasVariableText() { return false; }
  virtual void ClearChildren() {}
  virtual bool IsFolder() { return false; }
  virtual IconRecord* GetIconRecord() { return nullptr; }
  virtual const std::vector<CBindingNode*>* GetChildren() { return nullptr; }
  // Appends the node's own files; true when it had none.
  virtual bool CollectFileNodes(std::vector<CFileNode*>&) { return true; }
  virtual const std::vector<CFileNode*>* GetRootList() { return nullptr; }
  virtual CFileNode* GetFileNode() { return nullptr; }
  virtual bool IsEmpty() { return false; }
  virtual void SetCheck(int state, bool derive, bool up);
  virtual void UpdateCheckFromChildren();
  virtual void OnCheckChanged(int state, bool down, bool up);
  virtual int GetCheckState() = 0;
  virtual CBindingNode* AddChild(CFileNode*, CBindingNode** outParent) {
    (void)outParent;
    return nullptr;
  }
  virtual bool HasChild(CFileNode*) { return false; }
  virtual bool ContainsNode(CBindingNode*) { return false; }
  virtual int ComputeCheckState() { return FILE_CHECK_UNCHECKED; }
  virtual void StoreCheckState(int) {}

  FileTreeKind GetTreeKind() const { return static_cast<FileTreeKind>(TreeKind); }
  int32_t GetEntryCount() const { return EntryCount; }
  CFileVirtualNodeManager* GetManager() const { return Manager; }

  // The tree item of the GUI mirror; GUI thread only.
  void* GetTreeItem() const { return TreeItem; }
  void SetTreeItem(void* item) { TreeItem = item; }
  // Set when an insert or update of the node was queued for its tree: from then on the node
  // counts as shown ("has a tree item") for the model's own decisions.
  bool IsAnnounced() const { return Announced.load(std::memory_order_acquire); }
  void SetAnnounced(bool announced) { Announced.store(announced, std::memory_order_release); }

 protected:
  // The base part of OnCheckChanged: the parent follows, the shown list follows.
  void FinishCheckChange(int state, bool up);

  // A scan may file a display folder for every found folder: the fields are ordered so that
  // the count sits beside the reference count and the small ones share one word.
  int32_t EntryCount = 0;
  CBindingNode* Parent;
  CFileVirtualNodeManager* Manager;
  void* TreeItem = nullptr;
  uint8_t TreeKind;
  std::atomic<bool> Announced{false};
};

// One found folder of the path tree.
class CDirectoryNode : public CBindingNode {
 public:
  CDirectoryNode(CFileVirtualNodeManager* manager, CBindingNode* parent, CFileNode* bound)
      : CBindingNode(manager, parent, TREE_KIND_PATH), Bound(bound) {}
  ~CDirectoryNode() override;

  std::string GetText() override;
  int GetNodeKind() override;
  int GetIconIndex() override;
  IconRecord* GetIconRecord() override;
  bool IsFolder() override { return true; }
  const std::vector<CBindingNode*>* GetChildren() override { return &Children; }
  CFileNode* GetFileNode() override { return Bound; }
  void ClearChildren() override;
  bool HasChild(CFileNode* node) override { return FindChild(node) != nullptr; }
  bool ContainsNode(CBindingNode* other) override;
  CBindingNode* AddChild(CFileNode* node, CBindingNode** outParent) override;
  void SetCheck(int state, bool derive, bool up) override;
  void OnCheckChanged(int state, bool down, bool up) override;
  int GetCheckState() override;
  int ComputeCheckState() override;
  void StoreCheckState(int state) override;

  // The first child folder bound to the node (a walk over the children).
  virtual CBindingNode* FindChild(CFileNode* node);
  virtual void SyncCheckState();
  // The same answer as FindChild; the path root answers it from its folder index.
  virtual CBindingNode* FindMappedChild(CFileNode* node) { return FindChild(node); }

  // Plain folders come from one pool of equal blocks (no allocator header each); the path
  // root and partition folders, larger, from the heap.
  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  // Unbound rule over the accepted children: 0 when no child was taken.
  int ChildrenState(bool* taken);
  void AppendChild(CDirectoryNode* child);

  // No map from engine node to child here: only the path root looks children up by their
  // engine node often, and its folder index answers that for the whole tree.
  std::vector<CBindingNode*> Children;
  CFileNode* Bound;
};

// The folder of one walked partition: the target's own volume by its label ("DATA (FAT32)"),
// any other "Lost partition-1 (NTFS)".
class CSystemDirectory : public CDirectoryNode {
 public:
  CSystemDirectory(CFileVirtualNodeManager* manager, CBindingNode* parent, CFileNode* root, int number)
      : CDirectoryNode(manager, parent, root), PartitionNumber(number) {}
  std::string GetText() override;
  // The name in a language: kDiskNamesLanguage gives the folder a recovery makes for it.
  std::string TextIn(int languageId);
  // The volume the scan's target is (named by its label), not a lost one.
  bool IsListedVolume();
  // Below the ones before it: the partitions read 1, 2, 3 as numbered, as in the list.
  int GetNodeKind() override { return INSERT_LAST; }
  bool HasVariableText() override { return true; }
  int GetIconIndex() override;
  IconRecord* GetIconRecord() override;
  int GetPartitionNumber() const { return PartitionNumber; }

 private:
  int PartitionNumber;
};

class CSystemRootNode : public CDirectoryNode {
 public:
  CSystemRootNode(CFileVirtualNodeManager* manager, const std::string& text);

  // The target's name, a lost partition's in the language chosen now.
  std::string GetText() override;
  void SetText(const std::string& text) {
    Text = text;
    Named = true;
  }
  // The target's name as the scan or the load gave it; empty before either did.
  std::string TargetName() const { return Named ? Text : std::string(); }
  int GetIconIndex() override;
  const std::vector<CFileNode*>* GetRootList() override { return &RegisteredRoots; }
  void ClearChildren() override;
  bool HasChild(CFileNode* node) override;
  CBindingNode* AddChild(CFileNode* node, CBindingNode** outParent) override;
  void SetCheck(int state, bool derive, bool up) override;
  void UpdateCheckFromChildren() override;
  void OnCheckChanged(int state, bool down, bool up) override;
  int GetCheckState() override;
  int ComputeCheckState() override;
  void StoreCheckState(int state) override;
  void SyncCheckState() override;
  CBindingNode* FindMappedChild(CFileNode* node) override;

  void RegisterRoot(CFileNode* root);
  CDirectoryNode* AddPartitionFolder(CFileNode* root, CBindingNode** outParent);
  virtual void RemovePartition(CFileNode* root);
  virtual void CollectPartitionNodes(CFileNode* root, std::vector<CBindingNode*>& out);
  virtual CBindingNode* FindDisplayNode(CFileNode* node);
  virtual CBindingNode* AddChildInPartition(CFileNode* node, CBindingNode** outParent);
  void DeriveRootCheckStates();
  bool IsRegistered(CFileNode* root) const;

 private:
  // The registered roots' accepted direct children folded into a state already begun.
  int FoldRootChildren(int state, bool taken);
  // Files the node under the display node of its engine parent and indexes a new folder.
  CBindingNode* FileUnder(CDirectoryNode* at, CFileNode* node, CBindingNode** outParent);
  // Forgets the index entries of a display subtree that leaves the tree.
  void Unindex(CBindingNode* node);

  std::vector<CFileNode*> RegisteredRoots;
  // Engine folder (or walked root) -> its display folder, for every folder filed below the
  // root: filing a node is one look-up of its parent instead of a descent from the top.
  FolderIndexMap FolderIndex;
  std::string Text;
  bool Named = false;
  int PartitionCounter = 0;
};

// The partition folders' label: "Losted Partition" unless the preview skin changes it.
std::string GetLostPartitionText();
// At most 50 bytes are kept, cut on a character boundary.
void SetLostPartitionText(const std::string& text);
extern const char* const FileSystemTypeNames[9];

// A check about to travel down a path-tree node: the files of every folder below it take the
// state at once, and while the scope lives, setting one of those folders' files to that state
// again on this thread is skipped. Nothing else changes: the travel itself still stores each
// display folder's state and announces it. Other trees' nodes and nested scopes do nothing.
class CheckedFilesScope {
 public:
  CheckedFilesScope(CBindingNode* node, int state);
  ~CheckedFilesScope();
  CheckedFilesScope(const CheckedFilesScope&) = delete;
  CheckedFilesScope& operator=(const CheckedFilesScope&) = delete;
  // True when the scope set the folder's files to the state byte (the engine's, 0-2).
  bool Covers(CFileNode* folder, uint8_t byte);
  uint8_t GetByte() const { return Byte; }

 private:
  std::vector<CFileNode*> Folders;  // in the order the travel down sets their files
  size_t Next = 0;                  // the next one the travel should ask for
  std::vector<CFileNode*> Sorted;   // made on the first question out of that order
  uint8_t Byte = 0;
};

// Sets an engine node's byte from its direct children: their common byte, 1 when two differ,
// 0 without children.
void DeriveNodeCheckState(CFileNode* node);

}  // namespace FileSelCtrl
