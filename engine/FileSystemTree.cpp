/*
 * Files the nodes reported by searches under their parent folders: a node whose parent id is known
 * is attached and then adopts those waiting for it, while the others are parked, later input for
 * the lost folder. A root has to be set first, or no parent id is known and nodes are parked.
 * Carved nodes go into a nested tree of the same class, which is hung under this root at the end.
 * The free functions at the end judge by sector arithmetic whether a node fits a partition.
 */
#include "engine/FileSystemTree.h"

#include <cmath>
#include <deque>
#include <iterator>
#include <memory>

#include "engine/LostFilesBuilder.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/IRecoveryFilter.h"
#include "model/SearchController.h"

using namespace treeassembly;

CFileSystemTree::~CFileSystemTree() {
  if (LostFolder) DestroyFileNode(LostFolder);
  delete RawSubTree;
}

int CFileSystemTree::SetRoot(int type, CFileNode* root) {
  if (type == FS_UNKNOWN || !root || !root->IsFileSystemNode()) return 0;
  Type = type;
  Root = root;
  nodes_.Folders.emplace(static_cast<uint64_t>(root->GetNodeId()), root);
  return 1;
}

int CFileSystemTree::AttachNode(CFileNode* node, std::vector<CFileNode*>* list) {
  const uint64_t parentId = static_cast<uint64_t>(node->GetParentId());
  if (!nodes_.HasFolder(parentId)) return 0;
  if (node->GetParent()) return 1;  // already linked by its search; owned through that tree
  CFileNode* parent = ChooseParent(nodes_.Folders, parentId, node);
  // What lies below a deleted folder is marked deleted too, whatever its own record said.
  if (IsDeleted(parent) && node->GetProperties()) node->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED);
  nodes_.FileAttached(node, list);
  return 1;
}

int CFileSystemTree::AddNode(CFileNode* node, std::vector<CFileNode*>* list) {
  if (!node) return 0;
  // GetNodeAt's remembered index counts from the start of a part, and filing or adopting a node
  // can shift that count, so the next lookup has to start afresh.
  CursorPart = -1;
  if (AttachNode(node, list)) {
    AdoptOrphans(node, list);
    return 1;
  }
  nodes_.ParkOrphan(node);
  return 0;
}

void CFileSystemTree::AdoptOrphans(CFileNode* folder, std::vector<CFileNode*>* list) {
  nodes_.AdoptOrphans(folder, [this, list](CFileNode* f) { return AttachNode(f, list) != 0; });
}

int CFileSystemTree::SetPartitionRoot(CFileNode* root, IRecoveryFilter* filter) {
  if (!root) return 0;
  Root = root;
  // Folders filed earlier are destroyed, but the new root may be one of them and must survive.
  for (auto& entry : nodes_.Folders)
    if (entry.second != root) DestroyFileNode(entry.second);
  nodes_.Folders.clear();
  CursorPart = -1;
  // An exFAT root is filed as a folder so that nodes naming its id as parent can still attach
  // through AddNode. Its descendants are not walked here and the filter is not asked.
  if (root->IsFileSystemNode() && static_cast<CFileSystemNode*>(root)->GetFileSystemType() == FS_EXFAT) {
    nodes_.Folders.emplace(static_cast<uint64_t>(root->GetNodeId()), root);
    return 1;
  }
  // Breadth first. The root is always kept; a rejected node goes with its whole subtree, so no
  // queued node can outlive its parent.
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* node = queue.front();
    queue.pop_front();
    if (node != root && filter && !filter->IsFileWanted(node)) {
      DeleteFileTree(node);
      continue;
    }
    // Folders land in this list as well as files. Children are queued only once their parent has
    // been kept.
    nodes_.Files.push_back(node);
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
  }
  return 1;
}

int CFileSystemTree::AddRawNode(CFileNode* node) {
  if (!node || !node->GetProperties() || node->GetProperties()->GetPropertiesType() != PROPERTIES_RAW) return -1;
  if (!RawSubTree) RawSubTree = new CFileSystemTree();
  if (node->IsFileSystemNode()) return RawSubTree->SetRoot(FS_RAW, node);
  return RawSubTree->AddNode(node, nullptr);
}

int CFileSystemTree::BuildLostFolder(std::vector<CFileNode*>* list) {
  if (Type == FS_RAW) return 1;
  CLostFilesBuilder builder(Type, nodes_.OrphanFolders, nodes_.OrphanFiles);
  if (CFileNode* lost = builder.Build(list)) {
    if (LostFolder) {  // a second build: the earlier folder's children moved to the new one
      // Unlinked before it is destroyed, so the parent's child list keeps no pointer to it.
      if (CFileNode* parent = LostFolder->GetParent()) parent->RemoveChild(LostFolder);
      DestroyFileNode(LostFolder);
    }
    LostFolder = lost;
    if (Root) Root->AddChild(lost);
  }
  return 1;
}

int CFileSystemTree::AttachRawSubTree() {
  if (!RawSubTree || !RawSubTree->Root || !Root) return 0;
  RawSubTree->PruneEmptyTypeFolders();
  // Nothing carved here: an empty "More Lost Files" would only be a folder to tick and recover.
  if (!RawSubTree->Root->GetFirstChild()) return 0;
  // The check keeps a repeated call from linking the same root twice.
  if (!RawSubTree->Root->GetParent()) Root->AddChild(RawSubTree->Root);
  return 1;
}

void CFileSystemTree::PruneEmptyTypeFolders() {
  if (Type != FS_RAW || !Root) return;
  for (CFileNode* c = Root->GetFirstChild(); c;) {
    // Read before the removal, which may change the node's sibling link.
    CFileNode* next = c->GetNextSibling();
    if (!c->GetFirstChild()) Root->RemoveChild(c);  // stays filed; destroyed with the tree
    c = next;
  }
}

uint64_t CFileSystemTree::GetNodeCount() const {
  return static_cast<uint64_t>(nodes_.Folders.size()) + nodes_.OrphanFolders.size() + nodes_.Files.size() +
         nodes_.OrphanFiles.size();
}

CFileNode* CFileSystemTree::GetNodeAt(uint64_t i) {
  // The index runs through the four parts in turn, reduced by the size of each part passed. With 3
  // folders, 2 waiting folders and 5 files, i = 6 becomes 3, then 1, and answers Files[1]. The
  // null entry stands for Files, which is indexed directly.
  NodeIdMap* maps[4] = {&nodes_.Folders, &nodes_.OrphanFolders, nullptr, &nodes_.OrphanFiles};
  const uint64_t sizes[4] = {nodes_.Folders.size(), nodes_.OrphanFolders.size(), nodes_.Files.size(),
                             nodes_.OrphanFiles.size()};
  int part = 0;
  while (part < 4 && i >= sizes[part]) i -= sizes[part++];
  if (part == 4) return nullptr;
  if (part == 2) return nodes_.Files[i];
  NodeIdMap& map = *maps[part];
  // Going on to the next index costs one iterator step; a jump is counted again from begin(), so
  // walking in order avoids quadratic time.
  if (CursorPart == part && i == CursorIndex + 1) {
    ++CursorIt;
  } else if (CursorPart == part && i == CursorIndex) {
    // same node again
  } else {
    CursorIt = std::next(map.begin(), static_cast<std::ptrdiff_t>(i));
  }
  CursorPart = part;
  CursorIndex = i;
  return CursorIt->second;
}

int CFileSystemTree::GetPropertiesFileSystemType(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  if (!p) return FS_UNKNOWN;
  switch (p->GetPropertiesType()) {
    case PROPERTIES_NTFS:
      return FS_NTFS;
    case PROPERTIES_FAT:
      return FS_FAT32;
    case PROPERTIES_EXT2:
      return FS_EXT2;
    case PROPERTIES_RAW:
      return FS_RAW;
    default:
      return FS_UNKNOWN;
  }
}

// For n = 5 the loop stops at 8, since 4 < 5 <= 8. An n of 1 or less gives 0, because the smallest
// candidate, 2, needs n above 1.
int64_t PowerOfTwoAtLeast(int64_t n) {
  for (int64_t p = 2; p <= (int64_t{1} << 24); p <<= 1)
    if (p / 2 < n && n <= p) return p;
  return 0;
}

bool IsClusterSizeConsistent(int sectorsPerCluster, CFileNode* node) {
  if (sectorsPerCluster % 2 != 0 || !node || !node->GetProperties()) return false;
  std::unique_ptr<IDataRunList> runs(node->GetProperties()->CreateDataRunList());
  if (!runs) return true;
  // Summed as doubles: disk lengths may be anything, and only the ratio matters.
  double clusters = 0;
  for (const CDataRun& r : runs->Runs()) clusters += static_cast<double>(r.Length);
  if (clusters > 1) {
    const double size = static_cast<double>(node->GetProperties()->GetFileSize());
    // The file's size spread over its clusters gives the sectors each must hold: 20000 bytes in 5
    // clusters make 7.8, rounded up to 8, so only 8 sectors per cluster fits. One cluster or none
    // says too little and is accepted.
    const double e = std::ceil(size / clusters / 512.0);
    if (!(e < 9.0e18)) return false;
    return sectorsPerCluster == PowerOfTwoAtLeast(static_cast<int64_t>(e));
  }
  return true;
}

bool IsNodeInPartition(CSearchedPartitionInfo* partition, CFileNode* node) {
  if (!partition || !node) return false;
  if (static_cast<int>(node->GetFileSystemType()) != partition->FileSystemType) return false;
  // In 128 bits the sum of start and count cannot wrap, even when damaged 64-bit values are near
  // their limit.
  const __int128 start = partition->StartSector;
  const __int128 count = partition->GetSectorCount();
  const __int128 location = node->GetEntryLocation();
  if (!(location > start && location < start + count)) return false;
  IFileProperties* p = node->GetProperties();
  if (!p) return false;
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  if (!runs) return false;
  const int s = partition->SectorsPerCluster;
  for (const CDataRun& r : runs->Runs()) {
    int64_t first = 0, length = 0, last = 0;
    // A product beyond 64 bits is damage: such a run lies outside.
    if (__builtin_mul_overflow(r.Start, static_cast<int64_t>(s), &first) ||
        __builtin_mul_overflow(r.Length, static_cast<int64_t>(s), &length) ||
        __builtin_add_overflow(first, length, &last) || __builtin_sub_overflow(last, int64_t{1}, &last))
      return false;
    // Runs count clusters from the partition's start, so they are compared with its sector count
    // alone, unlike the entry location above. With 8 sectors per cluster, a run at 100 of length
    // 10 covers sectors 800 to 879 and needs a count of at least 880.
    if (!(first < partition->GetSectorCount() && last < partition->GetSectorCount())) return false;
  }
  return IsClusterSizeConsistent(s, node);
}
