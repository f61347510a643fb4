/*
 * Implements the nodes of a found-file tree, from allocation and linking to copying, counting and
 * storing. Nodes come from a block pool, and a kind bit in each one stands in for virtual
 * functions: the base functions test it and cast to the file-system class. Rare data that does not
 * fit a node lives in one mutex-guarded table keyed by node address, with flag bits in the node
 * saying whether to look there. Changes to links or properties advance a shared epoch that
 * outdates cached ancestor answers. Nodes do not own their children, so whole trees go through
 * DeleteFileTree.
 */
#include "model/FileNode.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/BlockPool.h"
#include "model/FileProperties.h"
#include "model/RSData.h"
#include "model/StreamIO.h"
#include "platform/Text.h"

namespace {

constinit BlockPool gNodePool(sizeof(CFileNode));

}  // namespace

void* CFileNode::operator new(size_t size) { return gNodePool.AllocateSized(size); }
void CFileNode::operator delete(void* block, size_t size) { gNodePool.FreeSized(block, size); }

// The destroying form is entered while the object is still alive, so the kind bit can be read
// here. In exchange it must run the destructor itself and give the pool the size of the real kind.
void CFileNode::operator delete(CFileNode* node, std::destroying_delete_t) {
  // The language leaves open whether deleting a null pointer reaches this function.
  if (!node) return;
  if (node->FileSystemKind) {
    auto* root = static_cast<CFileSystemNode*>(node);
    root->~CFileSystemNode();
    gNodePool.FreeSized(root, sizeof(CFileSystemNode));
  } else {
    node->~CFileNode();
    gNodePool.FreeSized(node, sizeof(CFileNode));
  }
}

namespace {
// What a few nodes keep beside them: a user object, an id or entry location outside 48 bits.
struct Beside {
  void* UserObject = nullptr;
  // Indexed by IdKind. A slot counts only while the node's matching Besides bit is set, so an old
  // value may stay behind in it.
  int64_t Ids[3] = {};
};
std::mutex gBesideMutex;
// Never destroyed: nodes may outlive the statics of this file.
std::unordered_map<const CFileNode*, Beside>& BesideTable() {
  static auto* table = new std::unordered_map<const CFileNode*, Beside>;
  return *table;
}
}  // namespace

// Packed values are shifted by one so that -1 fits: -1 is stored as 0, 0 as 1, and 2^48 - 2 as the
// largest 48-bit number. Both -2 and 2^48 - 1 fall outside and go to the table.
void CFileNode::SetId(IdKind kind, int64_t value) {
  const bool packs = Packs(value);
  const uint64_t bits = packs ? static_cast<uint64_t>(value) + 1 : 0;
  const uint8_t besides = packs ? 0 : 1;
  bool wasBeside = false;
  switch (kind) {
    case kParentId:
      ParentBits = bits;
      wasBeside = ParentBesides;
      ParentBesides = besides;
      break;
    case kNodeId:
      NodeBits = bits;
      wasBeside = NodeBesides;
      NodeBesides = besides;
      break;
    case kEntryLocation:
      LocationBits = bits;
      wasBeside = LocationBesides;
      LocationBesides = besides;
      break;
  }
  // The usual case ends here without the lock: the value was not in the table and does not go
  // there now.
  if (packs && !wasBeside) return;
  std::lock_guard<std::mutex> lock(gBesideMutex);
  // The flags already show the new state, so the entry is erased only when neither an id nor a
  // user object needs it any more.
  if (!packs)
    BesideTable()[this].Ids[kind] = value;
  else if (!HasUserObject && !ParentBesides && !NodeBesides && !LocationBesides)
    BesideTable().erase(this);
}

int64_t CFileNode::IdBeside(IdKind kind) const {
  std::lock_guard<std::mutex> lock(gBesideMutex);
  const auto it = BesideTable().find(this);
  return it == BesideTable().end() ? -1 : it->second.Ids[kind];
}

void CFileNode::SetUserObject(void* object) {
  std::lock_guard<std::mutex> lock(gBesideMutex);
  if (object) {
    BesideTable()[this].UserObject = object;
    HasUserObject = 1;
  } else if (HasUserObject) {
    HasUserObject = 0;
    // The entry is shared with the ids, so while one of them is kept there only the pointer is
    // cleared.
    if (ParentBesides || NodeBesides || LocationBesides)
      BesideTable()[this].UserObject = nullptr;
    else
      BesideTable().erase(this);
  }
}

void* CFileNode::GetUserObject() const {
  if (!HasUserObject) return nullptr;
  std::lock_guard<std::mutex> lock(gBesideMutex);
  const auto it = BesideTable().find(this);
  return it == BesideTable().end() ? nullptr : it->second.UserObject;
}

CFileNode::~CFileNode() {
  // The table is keyed by address and the pool may hand this block out again, so the entry must go
  // with the node. The flags spare other nodes the lock.
  if (HasUserObject || ParentBesides || NodeBesides || LocationBesides) {
    std::lock_guard<std::mutex> lock(gBesideMutex);
    BesideTable().erase(this);
  }
  if (Properties) Properties->Release();
  Properties = nullptr;
  // Only this node's own links are cleared. A parent, sibling or child may still point here, so
  // the caller unlinks the node or destroys its neighbours too.
  Parent = FirstChild = NextSibling = nullptr;
}

namespace {
// Starts at 1, so the epoch 0 in a new node does not pass for a current one.
std::atomic<uint32_t> gTreeShapeEpoch{1};
void TreeShapeChanged() { gTreeShapeEpoch.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

uint32_t TreeShapeEpoch() { return gTreeShapeEpoch.load(std::memory_order_relaxed); }

void CFileNode::SetProperties(IFileProperties* properties) {
  if (properties == Properties) return;
  // A node's first properties leave the epoch alone; only replacing or removing existing ones
  // outdates cached answers.
  if (Properties) {
    Properties->Release();
    TreeShapeChanged();  // a name may have changed
  }
  Properties = properties;
}

IFileProperties* CFileNode::SwapProperties(IFileProperties* properties) {
  // The release half publishes the new object's contents to threads that load the pointer with
  // acquire in GetProperties.
  IFileProperties* old = std::atomic_ref<IFileProperties*>(Properties).exchange(properties, std::memory_order_acq_rel);
  if (old != properties) TreeShapeChanged();  // a name may have changed
  return old;
}

CFileNode* CFileNode::Clone() {
  // The cast is needed to reach the derived function: nothing here is virtual, so without it the
  // call would come back to this one endlessly.
  if (FileSystemKind) return static_cast<CFileSystemNode*>(this)->Clone();
  CFileNode* copy = CreateFileNode();
  // Going through the setters gives the copy its own table entry for a value outside 48 bits. The
  // user object is not copied.
  copy->SetEntryLocation(GetEntryLocation());
  copy->SetNodeId(GetNodeId());
  copy->SetParentId(GetParentId());
  if (Properties) {
    Properties->AddRef();
    copy->Properties = Properties;
  }
  return copy;
}

int CFileNode::GetFileSystemInfo(int64_t* baseSector, int* sectorsPerCluster) {
  // The walk starts at the node itself, so the nearest file system wins when one lies inside
  // another.
  for (CFileNode* p = this; p; p = p->Parent)
    if (p->FileSystemKind) return static_cast<CFileSystemNode*>(p)->GetFileSystemInfo(baseSector, sectorsPerCluster);
  if (baseSector) *baseSector = 0;
  if (sectorsPerCluster) *sectorsPerCluster = 0;
  return 0;
}

EFileSystemType CFileNode::GetFileSystemType() {
  for (CFileNode* p = this; p; p = p->Parent)
    if (p->FileSystemKind) return static_cast<CFileSystemNode*>(p)->GetFileSystemType();
  return FS_UNKNOWN;
}

int CFileNode::Save(IRSData* stream) {
  return FileSystemKind ? static_cast<CFileSystemNode*>(this)->Save(stream) : 0;
}

int CFileNode::Load(IRSData* stream) {
  return FileSystemKind ? static_cast<CFileSystemNode*>(this)->Load(stream) : 0;
}

CFileNode* CFileNode::AddChild(CFileNode* child) {
  if (!child) return nullptr;
  if (child->Parent) TreeShapeChanged();
  child->Parent = this;
  // The old first child must be linked behind the new one before FirstChild changes. Adding A, B,
  // C gives the order C, B, A.
  child->NextSibling = FirstChild;
  FirstChild = child;
  return child;
}

// Finding the child takes time in proportion to the siblings before it. The removed child keeps
// its own subtree, and a failed search changes nothing.
int CFileNode::RemoveChild(CFileNode* child) {
  if (!child) return 0;
  if (FirstChild == child) {
    FirstChild = child->NextSibling;
  } else {
    CFileNode* prev = FirstChild;
    while (prev && prev->NextSibling != child) prev = prev->NextSibling;
    if (!prev) return 0;
    prev->NextSibling = child->NextSibling;
  }
  child->Parent = nullptr;
  child->NextSibling = nullptr;
  TreeShapeChanged();
  return 1;
}

// Goes down first, then climbs until a node has a next sibling. With top holding A and B, and A
// holding a1, the order is top, A, a1, B: from a1 it climbs to A and takes B. The climb stops at
// top, so top's own siblings are not entered.
CFileNode* NextInSubtree(CFileNode* node, const CFileNode* top) {
  if (CFileNode* child = node->GetFirstChild()) return child;
  for (; node && node != top; node = node->GetParent())
    if (CFileNode* next = node->GetNextSibling()) return next;
  return nullptr;
}

// ---- CFileSystemNode ----

CFileSystemNode::~CFileSystemNode() {
  // The label belongs to this node; the base destructor runs afterwards and releases the
  // properties.
  delete[] VolumeLabel;
  VolumeLabel = nullptr;
  BaseSector = 0;
  SectorsPerCluster = 0;
  Stats = CSelectionStats{};
}

int CFileSystemNode::GetFileSystemInfo(int64_t* baseSector, int* sectorsPerCluster) {
  if (baseSector) *baseSector = BaseSector;
  if (sectorsPerCluster) *sectorsPerCluster = SectorsPerCluster;
  return 1;
}

void CFileSystemNode::SetFileSystemInfo(int64_t baseSector, int sectorsPerCluster) {
  BaseSector = baseSector;
  SectorsPerCluster = sectorsPerCluster;
}

int CFileSystemNode::GetSelectionStats(CSelectionStats* out) {
  if (out) *out = Stats;
  return 1;
}

// A checked file of 100 bytes and an unchecked compressed one of 50 give 2 files and 150 bytes, 1
// checked file with 100 bytes, 1 compressed and 0 checked compressed.
int CFileSystemNode::RecountSelectionStats() {
  CSelectionStats s;
  for (CFileNode* node = this; node; node = NextInSubtree(node, this)) {
    // A node without properties is neither a file nor a folder: it is not counted.
    IFileProperties* props = node->GetProperties();
    if (!props) continue;
    const uint16_t attributes = props->GetAttributes();
    // Skips only the folder itself; the walk still goes on to its children.
    if (attributes & FILE_ATTRIBUTE_FOLDER) continue;
    // A partly checked node counts as unchecked.
    const bool checked = node->GetCheckState() == CHECK_CHECKED;
    const uint64_t size = static_cast<uint64_t>(props->GetFileSize());
    ++s.FileCount;
    s.TotalSize += size;
    if (checked) {
      ++s.CheckedFileCount;
      s.CheckedSize += size;
    }
    if (attributes & FILE_ATTRIBUTE_COMPRESSED_BIT) {
      ++s.CompressedCount;
      if (checked) ++s.CheckedCompressedCount;
    }
    // A file with both bits set is counted once.
    if (attributes & (FILE_ATTRIBUTE_ENCRYPTED_BIT | FILE_ATTRIBUTE_NTFS_ENCRYPTED_BIT)) {
      ++s.EncryptedCount;
      if (checked) ++s.CheckedEncryptedCount;
    }
  }
  Stats = s;
  return 1;
}

void CFileSystemNode::SetVolumeLabel(const char* label) {
  // The old label is freed before the new one is read, so the argument must not point into this
  // node's own label.
  delete[] VolumeLabel;
  VolumeLabel = nullptr;
  if (!label || !*label) return;
  // With 39 ASCII bytes followed by a two-byte character, the cut falls at 39 bytes, not 40.
  const std::string_view cut = TruncateUtf8(label, kMaxVolumeLabelBytes);
  if (cut.empty()) return;
  VolumeLabel = new char[cut.size() + 1];
  std::memcpy(VolumeLabel, cut.data(), cut.size());
  VolumeLabel[cut.size()] = '\0';
}

IFileProperties* CFileSystemNode::CreateFileSystemProperties() {
  struct Row {
    EPropertiesType kind;
    const char* name;
  };
  // The file-system type is the index, so the row order must follow the type values: type 4 gives
  // the EXT2 kind named "EXT2". Types sharing a kind differ only in name.
  static constexpr Row kRows[] = {
      {PROPERTIES_FAT, "FAT12"}, {PROPERTIES_FAT, "FAT16"},  {PROPERTIES_FAT, "FAT32"}, {PROPERTIES_NTFS, "NTFS"},
      {PROPERTIES_EXT2, "EXT2"}, {PROPERTIES_EXT2, "EXT3"},  {PROPERTIES_RAW, "RAW"},   {PROPERTIES_EXFAT, "EXFAT"},
  };
  if (FileSystemType < 0 || FileSystemType >= static_cast<int>(std::size(kRows))) return nullptr;
  const Row& row = kRows[FileSystemType];
  return CreateFolderPropertiesOfKind(row.kind, row.name);
}

CFileNode* CFileSystemNode::Clone() {
  CFileSystemNode* copy = CreateFileSystemNode();
  copy->SetEntryLocation(GetEntryLocation());
  copy->SetNodeId(GetNodeId());
  copy->SetParentId(GetParentId());
  copy->Stats = Stats;
  copy->BaseSector = BaseSector;
  copy->VolumeStart = VolumeStart;
  copy->SectorsPerCluster = SectorsPerCluster;
  copy->FileSystemType = FileSystemType;
  copy->SetVolumeLabel(VolumeLabel);
  // Must come after the type is copied, since the type picks the row. The copy has no properties
  // yet and takes over the first reference.
  copy->Properties = copy->CreateFileSystemProperties();
  return copy;
}

// Stored form, little-endian:
//   statistics (40; the checked counts written as 0) | base sector (8) | sectors per cluster (4) |
//   file-system type (4) | label length n (4; 0 = none) | label bytes (n, no terminator)
int CFileSystemNode::Save(IRSData* stream) {
  // Load reads the fields in this same order. The fixed part is 60 bytes, so a label of 4 bytes
  // makes 64. The volume start is not among them.
  WriteU32(stream, Stats.FileCount);
  WriteU32(stream, 0);
  WriteU64(stream, Stats.TotalSize);
  WriteU64(stream, 0);
  WriteU32(stream, Stats.CompressedCount);
  WriteU32(stream, 0);
  WriteU32(stream, Stats.EncryptedCount);
  WriteU32(stream, 0);
  WriteI64(stream, BaseSector);
  WriteI32(stream, SectorsPerCluster);
  WriteI32(stream, FileSystemType);
  const uint32_t n = VolumeLabel ? static_cast<uint32_t>(std::strlen(VolumeLabel)) : 0;
  WriteU32(stream, n);
  if (n) stream->Write(VolumeLabel, n);
  return 1;
}

// Fields are filled as they are read, so a stream that ends early leaves the node partly changed.
int CFileSystemNode::Load(IRSData* stream) {
  Stats.FileCount = ReadU32(stream);
  Stats.CheckedFileCount = ReadU32(stream);
  Stats.TotalSize = ReadU64(stream);
  Stats.CheckedSize = ReadU64(stream);
  Stats.CompressedCount = ReadU32(stream);
  Stats.CheckedCompressedCount = ReadU32(stream);
  Stats.EncryptedCount = ReadU32(stream);
  Stats.CheckedEncryptedCount = ReadU32(stream);
  BaseSector = ReadI64(stream);
  SectorsPerCluster = ReadI32(stream);
  // A number outside the known types is kept as read; CreateFileSystemProperties answers null for
  // it.
  FileSystemType = static_cast<EFileSystemType>(ReadI32(stream));
  const uint32_t n = ReadU32(stream);
  // Cleared before the length check and the read, as both can throw and the destructor frees
  // whatever pointer is left.
  delete[] VolumeLabel;
  VolumeLabel = nullptr;
  if (n > kMaxVolumeLabelBytes) throw CRSException(RS_ERROR_SHORT_READ);
  if (n) {
    // The bytes go to the stack first, so a read that throws leaves no heap block behind.
    char buffer[kMaxVolumeLabelBytes + 1] = {};
    ReadExact(stream, buffer, n);
    VolumeLabel = new char[n + 1];
    std::memcpy(VolumeLabel, buffer, n);
    VolumeLabel[n] = '\0';
  }
  return 1;
}

// ---- Free functions ----

CFileNode* CreateFileNode() { return new CFileNode; }
CFileNode* NewFileNode() { return CreateFileNode(); }
CFileSystemNode* CreateFileSystemNode() { return new CFileSystemNode; }
CFileSystemNode* NewFileSystemNode() { return CreateFileSystemNode(); }

void DeleteFileNode(CFileNode* node) { delete node; }

// Returns null so that a caller can destroy a node and clear its pointer in one statement.
// Children are left alone.
CFileNode* DestroyFileNode(CFileNode* node) {
  delete node;
  return nullptr;
}

void FreeFileNodeIfAny(CFileNode* node) {
  if (node) DestroyFileNode(node);
}

void DeleteFileTree(CFileNode* root) {
  if (!root) return;
  // Without this the parent's child list would keep pointing at a destroyed node.
  if (CFileNode* parent = root->GetParent()) parent->RemoveChild(root);
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    // The children are collected before the delete, while the links can still be read. All
    // siblings are stacked together, so none is destroyed before its NextSibling has been
    // followed.
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    delete node;
  }
}

// A scan keeps one node per found file: 56 bytes on 64-bit builds, with no table pointer.
static_assert(sizeof(void*) != 8 || sizeof(CFileNode) == 56);
