/*
 * Builds the tree of one volume from nodes that arrive in any order. A deleted node is attached to
 * its parent if that is in the tree, else through clones of the waiting live folders above it,
 * else parked as an orphan; each attached node then takes in the orphans that waited for it.
 * SetRoot must come first, since AddNode destroys what it gets without a root, and Finish comes
 * last because it drops the live folders.
 */
#include "engine/QuickScanTree.h"

#include <deque>
#include <unordered_set>

#include "engine/LostFilesBuilder.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/ScanInterfaces.h"

using namespace treeassembly;

CQuickScanTree::~CQuickScanTree() {
  DestroyAll(LiveFolders);
  if (LostFolder) {
    // Unlinked first: the assembly destroys the root's other children after this.
    if (CFileNode* parent = LostFolder->GetParent()) parent->RemoveChild(LostFolder);
    DestroyFileNode(LostFolder);
  }
}

int CQuickScanTree::SetRoot(int type, CFileNode* root, IStorageDevice* device, IDirectoryTree* resultTree) {
  if (!device || type == FS_UNKNOWN || !root || !root->IsFileSystemNode()) return 0;
  Type = type;
  Root = root;
  Device = device;
  ResultTree = resultTree;
  // The root is filed like any folder, so nodes that name its id as parent attach directly.
  nodes_.Folders.emplace(static_cast<uint64_t>(root->GetNodeId()), root);
  return 1;
}

int CQuickScanTree::AttachNode(CFileNode* node, std::vector<CFileNode*>* list) {
  CFileNode* parent = ChooseParent(nodes_.Folders, static_cast<uint64_t>(node->GetParentId()), node);
  if (!parent) return 0;
  nodes_.FileAttached(node, list);
  PairRecycled(parent, node);
  return 1;
}

// The first half of a recycle-bin pair waits in RecyclePending; when its partner arrives, the data
// entry gets its old name back. Either half may come first, hence the swap below.
void CQuickScanTree::PairRecycled(CFileNode* parent, CFileNode* node) {
  if (RecyclePending.size() > kMaxRecyclePending || !IsInRecycleBin(parent)) return;
  CFileNode* partner = MatchRecyclePair(RecyclePending, node);
  if (!partner) return;
  CFileNode* data = node;
  CFileNode* index = partner;
  if (!IsRecycleInfoFile(partner)) std::swap(data, index);
  RestoreRecycledName(Device, data, index);
  if (IsFolder(data) && ResultTree) ResultTree->RefreshFileNode(data);
}

void CQuickScanTree::AdoptOrphans(CFileNode* start, std::vector<CFileNode*>* list) {
  nodes_.AdoptOrphans(start, [this, list](CFileNode* f) { return AttachNode(f, list) != 0; });
}

// The live folders from the root down to parentId, top first. Damaged directories can name each
// other as parents: an id met twice ends the walk as a failure.
bool CQuickScanTree::CollectLiveChain(uint64_t parentId, std::vector<CFileNode*>& chain) {
  const uint64_t rootId = static_cast<uint64_t>(Root->GetNodeId());
  std::unordered_set<uint64_t> seen;
  std::deque<CFileNode*> reversed;
  uint64_t id = parentId;
  for (;;) {
    // A parent chain that reaches the root succeeds; a node directly below the root gives an empty
    // chain.
    if (id == rootId) break;
    if (!seen.insert(id).second) return false;
    auto it = LiveFolders.find(id);
    if (it == LiveFolders.end()) return false;
    reversed.push_front(it->second);
    id = static_cast<uint64_t>(it->second->GetParentId());
  }
  chain.assign(reversed.begin(), reversed.end());
  return true;
}

int CQuickScanTree::AttachThroughLiveFolders(CFileNode* node, std::vector<CFileNode*>* list) {
  std::vector<CFileNode*> chain;
  if (!Root || !CollectLiveChain(static_cast<uint64_t>(node->GetParentId()), chain)) return 0;
  for (CFileNode* live : chain) {
    if (nodes_.HasFolder(static_cast<uint64_t>(live->GetNodeId()))) continue;
    // The tree gets a clone while the original stays in LiveFolders, where later chains can still
    // walk through it.
    CFileNode* clone = live->Clone();
    if (!clone) return 0;
    if (!AttachNode(clone, list)) {
      DestroyFileNode(clone);
      return 0;
    }
    AdoptOrphans(clone, list);
  }
  if (!AttachNode(node, list)) return 0;
  AdoptOrphans(node, list);
  return 1;
}

int CQuickScanTree::KeepLiveFolder(CFileNode* folder, std::vector<CFileNode*>* list) {
  const uint64_t id = static_cast<uint64_t>(folder->GetNodeId());
  // A live folder enters the tree itself, without a clone, only when orphans already wait for its
  // id and its own chain reaches the root.
  if (nodes_.OrphanFolders.count(id) || nodes_.OrphanFiles.count(id))
    if (AttachThroughLiveFolders(folder, list)) return 1;
  LiveFolders.emplace(id, folder);
  return 0;
}

int CQuickScanTree::AddNode(CFileNode* node, std::vector<CFileNode*>* list) {
  if (!node) return 0;
  if (!Root) {  // no volume to file it under
    DestroyFileNode(node);
    return 0;
  }
  if (IsDeleted(node)) {
    if (AttachNode(node, list)) {
      AdoptOrphans(node, list);
      return 1;
    }
    if (AttachThroughLiveFolders(node, list)) return 1;
    nodes_.ParkOrphan(node);
    return 0;
  }
  if (IsFolder(node)) return KeepLiveFolder(node, list);
  // Live files are not wanted here and the tree owns what it is given, so the node ends here.
  DestroyFileNode(node);
  return 0;
}

int CQuickScanTree::Finish(std::vector<CFileNode*>* list) {
  DestroyAll(LiveFolders);
  // Once a lost folder exists, a second call builds no other. The folder hangs under the root but
  // is destroyed by this class.
  if (Root && !LostFolder && (!nodes_.OrphanFolders.empty() || !nodes_.OrphanFiles.empty())) {
    CLostFilesBuilder builder(Type, nodes_.OrphanFolders, nodes_.OrphanFiles);
    if (CFileNode* lost = builder.Build(list)) {
      LostFolder = lost;
      Root->AddChild(lost);
    }
  }
  return 1;
}
