#pragma once
// Found-file trees: one CFileNode per found file or folder, linked to its parent, first child and
// next sibling, and holding one reference to the file's properties. A found file system is
// rooted in a CFileSystemNode, which also knows where the file system lies on the scanned device.
//
// Nodes do not own their children; the trees of the tree builder destroy their nodes (see
// DeleteFileTree). Every walk here is iterative: trees can be millions of levels deep.

#include <cstdint>

#include "storage/ScanSettings.h"

class IFileProperties;
class IRSData;

enum ECheckState : uint8_t {
  CHECK_UNCHECKED = 0,
  CHECK_PARTLY = 1,
  CHECK_CHECKED = 2,
};

// Counts of a file-system subtree; saved as these 40 bytes.
struct CSelectionStats {
  uint32_t FileCount = 0;
  uint32_t CheckedFileCount = 0;
  uint64_t TotalSize = 0;
  uint64_t CheckedSize = 0;
  uint32_t CompressedCount = 0;
  uint32_t CheckedCompressedCount = 0;
  uint32_t EncryptedCount = 0;
  uint32_t CheckedEncryptedCount = 0;
  bool operator==(const CSelectionStats&) const = default;
};
static_assert(sizeof(CSelectionStats) == 40);

class CFileNode {
 public:
  CFileNode() = default;
  CFileNode(const CFileNode&) = delete;
  CFileNode& operator=(const CFileNode&) = delete;

  // Releases the properties and clears the links.
  virtual ~CFileNode();
  // A new unlinked node with the same ids, entry location and properties (one more reference),
  // checked.
  virtual CFileNode* Clone();
  virtual int IsFileSystemNode() { return 0; }
  // From the nearest file-system node among the ancestors; none: both 0 and result 0.
  virtual int GetFileSystemInfo(int64_t* baseSector, int* sectorsPerCluster);
  // The type of the first file-system node from this node up; none: 8.
  virtual EFileSystemType GetFileSystemType();
  virtual int Save(IRSData*) { return 0; }
  virtual int Load(IRSData*) { return 0; }

  IFileProperties* GetProperties() const { return Properties; }
  // Takes over the caller's reference; a reference held before is released.
  void SetProperties(IFileProperties* properties);
  CFileNode* GetParent() const { return Parent; }
  CFileNode* GetFirstChild() const { return FirstChild; }
  CFileNode* GetNextSibling() const { return NextSibling; }
  // Puts the child in front of the others; returns it.
  CFileNode* AddChild(CFileNode* child);
  // 0 when the node is not a child of this one.
  int RemoveChild(CFileNode* child);
  // Kept in a table beside the nodes, for the few that have one: a scan sets none, and a field
  // would cost every found file 8 bytes.
  void SetUserObject(void* object);
  void* GetUserObject() const;
  void SetParentId(int64_t id) { ParentId = id; }
  int64_t GetParentId() const { return ParentId; }
  void SetNodeId(int64_t id) { NodeId = id; }
  int64_t GetNodeId() const { return NodeId; }
  void SetEntryLocation(int64_t location) { EntryLocation = location; }
  int64_t GetEntryLocation() const { return EntryLocation; }
  void SetCheckState(uint8_t state) { CheckState = state; }
  uint8_t GetCheckState() const { return CheckState; }

  // A per-node answer a walk up the ancestors gave (model/RecycleBin.cpp keeps whether the node
  // lies in a recycle-bin folder), good while TreeShapeEpoch() still equals the epoch stored.
  uint8_t GetCachedAncestry(uint32_t epoch) const { return AncestryEpoch == epoch ? Ancestry : 0; }
  void SetCachedAncestry(uint8_t value, uint32_t epoch) {
    Ancestry = value;
    AncestryEpoch = epoch;
  }

  static void* operator new(size_t size);
  static void operator delete(void* block, size_t size);

 protected:
  CFileNode* Parent = nullptr;
  CFileNode* FirstChild = nullptr;
  CFileNode* NextSibling = nullptr;
  IFileProperties* Properties = nullptr;
  int64_t ParentId = -1;
  int64_t NodeId = -1;
  int64_t EntryLocation = 0;
  uint8_t CheckState = CHECK_CHECKED;
  uint8_t Ancestry = 0;       // in what would be padding: no node grows
  uint8_t HasUserObject = 0;  // the table beside the nodes holds an entry for this one
  uint32_t AncestryEpoch = 0;
};

// Changes whenever a node that had a parent is moved or unlinked, or a node's properties are
// replaced: answers cached from a walk up the ancestors are stale from then on.
uint32_t TreeShapeEpoch();

// Longest volume label in bytes.
inline constexpr uint32_t kMaxVolumeLabelBytes = 40;

class CFileSystemNode : public CFileNode {
 public:
  ~CFileSystemNode() override;
  // Same ids, file-system fields, statistics and label; new folder properties of its type.
  CFileNode* Clone() override;
  int IsFileSystemNode() override { return 1; }
  int GetFileSystemInfo(int64_t* baseSector, int* sectorsPerCluster) override;
  EFileSystemType GetFileSystemType() override { return FileSystemType; }
  int Save(IRSData* stream) override;
  // A stored label longer than 40 bytes throws CRSException 5 (no writer stores one).
  int Load(IRSData* stream) override;

  virtual void SetFileSystemInfo(int64_t baseSector, int sectorsPerCluster);
  virtual void SetFileSystemType(EFileSystemType type) { FileSystemType = type; }
  virtual int GetSelectionStats(CSelectionStats* out);
  virtual int RecountSelectionStats();

  // Copy of at most 40 bytes, cut on a character boundary; null or "" removes the label.
  void SetVolumeLabel(const char* label);
  const char* GetVolumeLabel() const { return VolumeLabel; }
  int64_t GetBaseSector() const { return BaseSector; }
  int GetSectorsPerCluster() const { return SectorsPerCluster; }
  // Folder properties for its type named "FAT12" ... "EXFAT", "RAW"; null for a type outside 0-7
  // and for a kind that is not registered.
  IFileProperties* CreateFileSystemProperties();

 private:
  CSelectionStats Stats;
  int64_t BaseSector = 0;
  int SectorsPerCluster = 0;
  EFileSystemType FileSystemType = FS_UNKNOWN;
  char* VolumeLabel = nullptr;
};

CFileNode* CreateFileNode();
CFileNode* NewFileNode();
CFileSystemNode* CreateFileSystemNode();
CFileSystemNode* NewFileSystemNode();
void DeleteFileNode(CFileNode* node);
CFileNode* DestroyFileNode(CFileNode* node);
void FreeFileNodeIfAny(CFileNode* node);

// Calls visit(child) for each child of a node, in order. The children are taken in
// batches whose properties are fetched ahead: a walk over a million found files is bound by
// the memory they lie in, not by the work per file. visit must not unlink children.
template <class Visit>
void ForEachChildFetched(CFileNode* parent, Visit&& visit) {
  constexpr size_t kBatch = 32;
  CFileNode* batch[kBatch];
  CFileNode* c = parent->GetFirstChild();
  while (c) {
    size_t count = 0;
    for (; c && count < kBatch; c = c->GetNextSibling()) {
      batch[count++] = c;
      __builtin_prefetch(c->GetProperties());
    }
    for (size_t i = 0; i < count; ++i) visit(batch[i]);
  }
}

// Destroys a node and its whole subtree, without recursion; unlinks it from its parent first.
void DeleteFileTree(CFileNode* root);
