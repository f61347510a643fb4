#pragma once
// Found-file trees: one CFileNode per found file or folder, linked to its parent, first child and
// next sibling, and holding one reference to the file's properties. A found file system is
// rooted in a CFileSystemNode, which also knows where the file system lies on the scanned device.
// The two kinds share no virtual functions: a table pointer would cost every found file 8 bytes.
// A node knows its kind from a bit of its own, its functions answer for the kind it is, and
// `delete` destroys a file-system node as one through any node pointer.
//
// Nodes do not own their children; the trees of the tree builder destroy their nodes (see
// DeleteFileTree). Every walk here is iterative: trees can be millions of levels deep.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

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

  // Releases the properties and clears the links. Not virtual: see operator delete.
  ~CFileNode();
  // A new unlinked node of the same kind. A plain node: the same ids, entry location and
  // properties (one more reference), checked. A file-system node: see CFileSystemNode::Clone.
  CFileNode* Clone();
  int IsFileSystemNode() const { return FileSystemKind; }
  // A file-system node: its own (result 1). Else from the nearest file-system node among the
  // ancestors; none: both 0 and result 0.
  int GetFileSystemInfo(int64_t* baseSector, int* sectorsPerCluster);
  // The type of the first file-system node from this node up; none: 8.
  EFileSystemType GetFileSystemType();
  // A plain node stores nothing of its own (result 0); a file-system node, see its class.
  int Save(IRSData* stream);
  int Load(IRSData* stream);

  // Read atomically: SwapProperties may replace them while other threads read the node.
  IFileProperties* GetProperties() const {
    return std::atomic_ref<IFileProperties*>(const_cast<IFileProperties*&>(Properties)).load(std::memory_order_acquire);
  }
  // Takes over the caller's reference; a reference held before is released.
  void SetProperties(IFileProperties* properties);
  // The same for a node other threads may be reading: the reference held before is handed back,
  // not released, and the caller keeps it alive as long as a reader may still hold it.
  IFileProperties* SwapProperties(IFileProperties* properties);
  CFileNode* GetParent() const { return Parent; }
  CFileNode* GetFirstChild() const { return FirstChild; }
  CFileNode* GetNextSibling() const { return NextSibling; }
  // Puts the child in front of the others; returns it.
  CFileNode* AddChild(CFileNode* child);
  // 0 when the node is not a child of this one.
  int RemoveChild(CFileNode* child);
  // Kept in the table beside the nodes, for the few that have one: a scan sets none, and a field
  // would cost every found file 8 bytes.
  void SetUserObject(void* object);
  void* GetUserObject() const;
  void SetParentId(int64_t id) { SetId(kParentId, id); }
  int64_t GetParentId() const { return ParentBesides ? IdBeside(kParentId) : Unpack(ParentBits); }
  void SetNodeId(int64_t id) { SetId(kNodeId, id); }
  int64_t GetNodeId() const { return NodeBesides ? IdBeside(kNodeId) : Unpack(NodeBits); }
  void SetEntryLocation(int64_t location) { SetId(kEntryLocation, location); }
  int64_t GetEntryLocation() const { return LocationBesides ? IdBeside(kEntryLocation) : Unpack(LocationBits); }
  void SetCheckState(uint8_t state) { CheckState = state; }
  uint8_t GetCheckState() const { return CheckState; }

  // A per-node answer a walk up the ancestors gave (model/RecycleBin.cpp keeps whether the node
  // lies in a recycle-bin folder), good while TreeShapeEpoch() still equals the epoch stored.
  uint8_t GetCachedAncestry(uint32_t epoch) const {
    return (static_cast<uint32_t>(EpochHigh) << 16 | static_cast<uint32_t>(EpochLow)) == epoch ? Ancestry : 0;
  }
  void SetCachedAncestry(uint8_t value, uint32_t epoch) {
    Ancestry = value & 3;
    EpochLow = epoch & 0xFFFF;
    EpochHigh = epoch >> 16;
  }

  static void* operator new(size_t size);
  // `delete` on any node pointer: destroys the node as the kind it is and frees a block of that
  // kind's size (a file-system node's label and pool block included).
  static void operator delete(CFileNode* node, std::destroying_delete_t);
  // Only for a construction that throws (the destroying form cannot serve it).
  static void operator delete(void* block, size_t size);

 protected:
  // For CFileSystemNode, the only class derived from this one.
  struct FileSystemKindTag {};
  explicit CFileNode(FileSystemKindTag) : FileSystemKind(1) {}

  CFileNode* Parent = nullptr;
  CFileNode* FirstChild = nullptr;
  CFileNode* NextSibling = nullptr;
  IFileProperties* Properties = nullptr;

 private:
  // The two ids and the entry location are kept as value + 1 in 48 bits, which holds every
  // record number, cluster, sector and -1 a scan gives; a value outside that range is kept in
  // the table beside the nodes (its *Besides bit set). The bits above them hold the ancestry
  // epoch and the small fields, so that a node takes 56 bytes. The check state keeps a byte of
  // its own: the interface sets it while a scan thread writes the other fields.
  enum IdKind { kParentId, kNodeId, kEntryLocation };
  static constexpr uint64_t kIdLimit = uint64_t{1} << 48;
  static constexpr int64_t Unpack(uint64_t bits) { return static_cast<int64_t>(bits) - 1; }
  static constexpr bool Packs(int64_t value) {
    return value >= -1 && static_cast<uint64_t>(value) + 1 < kIdLimit;
  }
  void SetId(IdKind kind, int64_t value);
  int64_t IdBeside(IdKind kind) const;

  uint64_t ParentBits : 48 = 0;  // -1
  uint64_t EpochLow : 16 = 0;
  uint64_t NodeBits : 48 = 0;  // -1
  uint64_t EpochHigh : 16 = 0;
  uint64_t LocationBits : 48 = 1;  // 0
  uint8_t CheckState = CHECK_CHECKED;
  // Written by the thread that builds the tree (and SetUserObject, which nothing in a scan calls).
  uint8_t Ancestry : 2 = 0;
  uint8_t HasUserObject : 1 = 0;  // the table beside the nodes holds an entry for this one
  uint8_t ParentBesides : 1 = 0;
  uint8_t NodeBesides : 1 = 0;
  uint8_t LocationBesides : 1 = 0;
  uint8_t FileSystemKind : 1 = 0;  // a CFileSystemNode; set by its constructor only
};

// Changes whenever a node that had a parent is moved or unlinked, or a node's properties are
// replaced: answers cached from a walk up the ancestors are stale from then on.
uint32_t TreeShapeEpoch();

// Longest volume label in bytes.
inline constexpr uint32_t kMaxVolumeLabelBytes = 40;

// Final: a node's kind bit names one of exactly two classes.
class CFileSystemNode final : public CFileNode {
 public:
  CFileSystemNode() : CFileNode(FileSystemKindTag{}) {}
  ~CFileSystemNode();
  // Same ids, file-system fields, statistics and label; new folder properties of its type.
  CFileNode* Clone();
  int GetFileSystemInfo(int64_t* baseSector, int* sectorsPerCluster);
  EFileSystemType GetFileSystemType() const { return FileSystemType; }
  int Save(IRSData* stream);
  // A stored label longer than 40 bytes throws CRSException 5 (no writer stores one).
  int Load(IRSData* stream);

  void SetFileSystemInfo(int64_t baseSector, int sectorsPerCluster);
  void SetFileSystemType(EFileSystemType type) { FileSystemType = type; }
  int GetSelectionStats(CSelectionStats* out);
  int RecountSelectionStats();

  // Copy of at most 40 bytes, cut on a character boundary; null or "" removes the label.
  void SetVolumeLabel(const char* label);
  const char* GetVolumeLabel() const { return VolumeLabel; }
  int64_t GetBaseSector() const { return BaseSector; }
  // Where the volume starts on the scanned device (its first sector, not its data's), as the
  // complete scan found it; -1 where that is not known (a quick scan's, a result saved without
  // it). A saved result keeps it in a section of its own, beside the trees.
  int64_t GetVolumeStart() const { return VolumeStart; }
  void SetVolumeStart(int64_t sector) { VolumeStart = sector; }
  int GetSectorsPerCluster() const { return SectorsPerCluster; }
  // Folder properties for its type named "FAT12" ... "EXFAT", "RAW"; null for a type outside 0-7
  // and for a kind that is not registered.
  IFileProperties* CreateFileSystemProperties();

 private:
  CSelectionStats Stats;
  int64_t BaseSector = 0;
  int64_t VolumeStart = -1;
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

// The node after this one in a depth-first walk of top's subtree (top first, children in order),
// or null at its end. Walks through the links alone: a queue of the nodes would cost 8 bytes
// per found file at the moment a scan's memory peaks.
CFileNode* NextInSubtree(CFileNode* node, const CFileNode* top);

// Destroys a node and its whole subtree, without recursion; unlinks it from its parent first.
void DeleteFileTree(CFileNode* root);
