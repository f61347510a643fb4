/*
 * Collects the file nodes a scan finds into trees and hands them to the result receiver. Init
 * comes first and picks the mode: the quick one publishes into a single tree, the complete one
 * opens a tree for each file-system root and sorts found files by family. In complete mode
 * FinishSearch then trades those trees for one per matching partition, and the calls that take a
 * partition find a tree only after that. FinishBuild settles which files own which clusters and
 * shows what was not shown yet. NodeCount, the stop flag and the finished flag steer these steps,
 * and replaced properties are held until the destructor.
 */
#include "engine/DirectoryTreeBuilder.h"

#include <algorithm>
#include <string>

#include "engine/FileSystemTree.h"
#include "engine/QuickScanTree.h"
#include "engine/TreeClaims.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/IRecoveryFilter.h"
#include "model/ScanInterfaces.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

namespace {

// Feeds the log lines only. The 32-bit value wraps after about 49.7 days, so two readings mean
// something only when taken close together.
uint32_t TickCount() { return static_cast<uint32_t>(SteadyMillis()); }

std::string Where(const char* function) { return std::string("CDirectoryTreeBuilder::") + function; }

bool IsExtType(int type) { return type == FS_EXT2 || type == FS_EXT3; }

// The type value itself is the index, so the table must keep the order of the FS_ constants: 3
// gives NTFS. A type outside the table gives null, and SetRootPropertiesName then leaves the name
// alone.
const char* RootNameOfType(int type) {
  static const char* const kNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "EXFAT"};
  return type >= 0 && type <= FS_EXFAT ? kNames[type] : nullptr;
}

void SetRootPropertiesName(CFileNode* root, int type) {
  const char* name = RootNameOfType(type);
  if (name && root->GetProperties()) root->GetProperties()->SetName(name);
}

// An unchecked cast: the node must be known to be a file-system node, by IsFileSystemNode or
// because it is a tree's root.
CFileSystemNode* AsRoot(CFileNode* node) { return static_cast<CFileSystemNode*>(node); }

// For all but Ext2/Ext3 the tree type alone decides, so one FAT32 tree matches every FAT12, FAT16
// and FAT32 partition. An Ext partition matches only if its owner names this very partition for
// the tree's root, which keeps two Ext volumes of one type apart.
bool IsTreeOfPartition(CFileSystemTree* tree, CSearchedPartitionInfo* partition) {
  if (GetPartitionTreeType(partition->FileSystemType) != tree->GetType()) return false;
  if (!IsExtType(partition->FileSystemType)) return true;
  auto* owner = dynamic_cast<IPartitionOfTree*>(partition->GetOwner());
  return owner && owner->GetPartitionOfTree(tree->GetRoot()) == partition;
}

// Asks the partition about each node of the tree, so the cost grows with nodes times partitions;
// the caller stops asking once its total reaches the limit.
int64_t CountPartitionNodes(CFileSystemTree* tree, CSearchedPartitionInfo* partition) {
  int64_t count = 0;
  const uint64_t total = tree->GetNodeCount();
  for (uint64_t i = 0; i < total; ++i)
    if (partition->IsValidFileNode(tree->GetNodeAt(i))) ++count;
  return count;
}

}  // namespace

// Found files arrive with a family, not a type, so FindTreeOfFamily passes each tree's type
// through here to compare the two.
int GetFamilyOfType(int type) {
  switch (type) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
      return FS_FAMILY_FAT;
    case FS_NTFS:
      return FS_FAMILY_NTFS;
    case FS_EXT2:
    case FS_EXT3:
      return FS_FAMILY_EXT2;
    case FS_RAW:
      return FS_FAMILY_RAW;
    case FS_EXFAT:
      return FS_FAMILY_EXFAT;
    default:
      return FS_FAMILY_OTHER;
  }
}

int GetPartitionTreeType(int type) {
  if (type >= FS_FAT12 && type <= FS_FAT32) return FS_FAT32;
  if (type >= FS_NTFS && type <= FS_EXFAT) return type;
  return FS_UNKNOWN;
}

IDirecotryTreeBuilder* CreateDirectoryTreeBuilder() { return new CDirectoryTreeBuilder(); }

// The properties kinds of the file systems were registered with their registry entries.
CDirectoryTreeBuilder::CDirectoryTreeBuilder() = default;

// The trees go before the retired properties are released, because those were in use while the
// trees were shown.
CDirectoryTreeBuilder::~CDirectoryTreeBuilder() {
  for (CFileSystemTree* tree : Trees) delete tree;
  Trees.clear();
  delete QuickTree;
  for (CFileNode* root : IgnoredRoots) DeleteFileTree(root);
  for (IFileProperties* p : RetiredProperties) p->Release();
}

int CDirectoryTreeBuilder::Init(const std::string& name, IDirectoryTree* tree, IRecoveryFilter* filter, int complete,
                                IStorageDevice* device, int lossKind) {
  // Checked before anything is stored, so a refused call leaves the builder as it was.
  if (!tree || !filter || !device) return 0;
  RootName = name;
  ResultTree = tree;
  Filter = filter;
  bComplete = complete;
  Device = device;
  // Made once and kept if Init is called again. Complete mode needs no tree yet, since each root
  // brings its own.
  if (!bComplete && !QuickTree) QuickTree = new CQuickScanTree();
  Evaluation.Init(device->GetTotalSectors(), lossKind);
  ResultTree->SetRootName(RootName);
  return 1;
}

int64_t CDirectoryTreeBuilder::DeviceBytes() const {
  if (!Device) return 0;
  // Multiplied in 128 bits and then capped, because sectors times sector size can pass 64 bits:
  // 2^60 sectors of 512 bytes make 2^69, which comes back as INT64_MAX.
  const __int128 bytes = static_cast<__int128>(Device->GetTotalSectors()) * Device->GetSectorSize();
  return bytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(bytes);
}

CFileSystemTree* CDirectoryTreeBuilder::FindTreeOfFamily(int family) const {
  // Ext files go to the Ext tree added last, as a new root replaces the previous one in Ext2Tree.
  // The other families take the first match in Trees.
  if (family == FS_FAMILY_EXT2) return Ext2Tree;
  for (CFileSystemTree* tree : Trees)
    if (GetFamilyOfType(tree->GetType()) == family) return tree;
  return nullptr;
}

CFileSystemTree* CDirectoryTreeBuilder::FindTreeOfPartition(CSearchedPartitionInfo* partition) const {
  // Trees made during the sector scan have no partition, and neither has the one for loose carved
  // files, so without this test a null argument would match one of them.
  if (!partition) return nullptr;
  for (CFileSystemTree* tree : Trees)
    if (tree->GetPartition() == partition) return tree;
  return nullptr;
}

// The last Ext2/Ext3 tree still held; trees are replaced at FinishSearch.
void CDirectoryTreeBuilder::RefreshExt2Tree() {
  // Cleared first, so that no pointer to a deleted tree survives when no Ext tree is left.
  Ext2Tree = nullptr;
  for (CFileSystemTree* tree : Trees)
    if (IsExtType(tree->GetType())) Ext2Tree = tree;
}

// Returns 1 once the builder has taken the root. In complete mode 0 leaves the node with the
// caller, because a tree that refuses a root does not hold it.
int CDirectoryTreeBuilder::AddFileSystemNode(CFileNode* root) {
  if (!root || !root->IsFileSystemNode()) return 0;
  const int type = AsRoot(root)->GetFileSystemType();
  if (!bComplete) return QuickTree ? QuickTree->SetRoot(type, root, Device, ResultTree) : 0;
  if (bFinished) {
    // Too late for a tree, but the node is ours now: kept until the builder goes.
    IgnoredRoots.push_back(root);
    return 1;
  }
  auto* tree = new CFileSystemTree();
  if (!tree->SetRoot(type, root)) {
    delete tree;
    return 0;
  }
  Trees.push_back(tree);
  if (IsExtType(type)) Ext2Tree = tree;
  return 1;
}

// Adds the node and tells the receiver what became visible. The first node that brings the root
// into view announces the whole tree, later ones go out through PublishList. After FinishSearch
// publish is false: a root may still be announced, but no nodes are sent.
void CDirectoryTreeBuilder::PublishToTree(CFileNode* node, CFileSystemTree* tree, bool publish) {
  // The list is a member reused from call to call; entries left from the last node would be sent
  // twice.
  PublishList.clear();
  if (tree->AddNode(node, &PublishList) && !tree->IsRootShown()) {
    tree->SetRootShown();
    if (publish) {
      // While the sector scan runs, each file system's tree is shown as a folder of its own
      // (walked now, with what it holds), so that folders of the same name on several volumes
      // are not mixed under one root; the walk has shown this call's nodes.
      ResultTree->AddFileSystemNode(AsRoot(tree->GetRoot()), 1);
      return;
    }
    ResultTree->AddFileSystemNode(AsRoot(tree->GetRoot()), 0);
  }
  if (!PublishList.empty() && publish) ResultTree->AddNodes(PublishList, 0);
}

// The root is announced before its nodes, so the receiver has something to hang them on. Unlike
// PublishToTree, the first call sends its nodes as well, since the root is passed with 0 here.
void CDirectoryTreeBuilder::PublishToQuickTree(CFileNode* node) {
  PublishList.clear();
  if (QuickTree->AddNode(node, &PublishList) && !QuickTree->IsRootShown()) {
    ResultTree->AddFileSystemNode(AsRoot(QuickTree->GetRoot()), 0);
    QuickTree->SetRootShown();
  }
  if (!PublishList.empty()) ResultTree->AddNodes(PublishList, 0);
}

// Returns 1 when the node has been dealt with, be it kept or destroyed, and the caller must not
// touch it then. It returns 0 only when complete mode has no tree of that family; error then holds
// kNoTreeOfFamilyError and the node is not destroyed here.
int CDirectoryTreeBuilder::AddFoundFile(CFileNode* node, int family, int* error) {
  if (error) *error = 0;
  if (Progress) Progress->Continued();
  if (!node) return 1;
  IFileProperties* props = node->GetProperties();
  // A size beyond the device is a broken entry where a file's chain of clusters must cover it.
  // An Ext2 file's map and an NTFS file's runs may leave holes: a sparse file can be larger than
  // its volume, and their searches bound it by what the map or the runs can address.
  const bool sizeBoundByDevice = family != FS_FAMILY_EXT2 && family != FS_FAMILY_NTFS;
  // The size limit is exclusive. On a device of 1,000 sectors of 512 bytes DeviceBytes is 512,000,
  // so a FAT file of 512,000 bytes is dropped and one of 511,999 passes.
  if (!Filter || !Filter->IsFileWanted(node) || !props || (sizeBoundByDevice && props->GetFileSize() >= DeviceBytes())) {
    DestroyFileNode(node);
    return 1;
  }
  if (!bComplete) {
    if (!QuickTree) {
      DestroyFileNode(node);
      return 1;
    }
    // Quick mode reports deleted files only, yet the other nodes still enter the tree.
    if (props->GetStatusFlags() & FILE_STATUS_DELETED) ResultTree->OnFileFound(node);
    PublishToQuickTree(node);
    return 1;
  }
  // Reported and counted before the limit is tested, so files past it still show in
  // GetFoundFileCount. The report must also come before the node can be destroyed.
  ResultTree->OnFileFound(node);
  ++NodeCount;
  if (!(props->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) ++FileCount;
  // NodeCount already includes this node: number 3,000,000 is kept, number 3,000,001 is destroyed.
  if (NodeCount > kMaxKeptNodes) {
    DestroyFileNode(node);
    return 1;
  }
  CFileSystemTree* tree = FindTreeOfFamily(family);
  if (!tree) {
    if (error) *error = kNoTreeOfFamilyError;
    return 0;
  }
  PublishToTree(node, tree, !bFinished);
  return 1;
}

// Takes effect only after FinishSearch has tied trees to partitions; before that it returns 0 and
// leaves the node alone. Nothing is published here, as FinishBuild shows the whole tree.
int CDirectoryTreeBuilder::AddDeletedFile(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (!Filter || !Filter->IsFileWanted(node)) {
    FreeFileNodeIfAny(node);
    return 1;
  }
  CFileSystemTree* tree = FindTreeOfPartition(partition);
  if (!tree) return 0;
  ++NodeCount;
  tree->AddNode(node, nullptr);
  return 1;
}

int CDirectoryTreeBuilder::AddPartitionNode(CFileNode* root, CSearchedPartitionInfo* partition) {
  // A null partition finds no tree, so partition is known to be valid below this point.
  CFileSystemTree* tree = FindTreeOfPartition(partition);
  if (!tree) return 0;
  // The walked root replaces the one made at the search's end: it keeps where its volume starts,
  // by which the browser tells the target's own volume from a lost one.
  if (root && root->IsFileSystemNode()) AsRoot(root)->SetVolumeStart(partition->GetStartSector());
  tree->SetPartitionRoot(root, Filter);
  return 1;
}

// Files must pass the filter, file-system nodes need not. With a partition the node joins that
// partition's tree, without one it joins the tree kept for loose carved files, which is made on
// first need.
int CDirectoryTreeBuilder::AddFileToPartition(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (!node) return 1;
  if (!node->IsFileSystemNode() && (!Filter || !Filter->IsFileWanted(node))) {
    DestroyFileNode(node);
    return 1;
  }
  if (partition) {
    CFileSystemTree* tree = FindTreeOfPartition(partition);
    if (!tree) return 0;
    // The node will hang below the partition's own root, so it takes that root's id as its parent.
    if (node->IsFileSystemNode() && tree->GetRoot()) node->SetParentId(tree->GetRoot()->GetNodeId());
    // Only carved files belong here; anything else is not kept.
    if (tree->AddRawNode(node) < 0) DestroyFileNode(node);
  } else {
    // The carved files of no partition have a tree of their own, never a partition's.
    CFileSystemTree* tree = nullptr;
    // A tree without a root qualifies too: a carved file may come before its root, and the tree
    // made for it must be found again when the root arrives.
    for (CFileSystemTree* t : Trees)
      if (!t->GetPartition() && (t->GetType() == FS_RAW || !t->GetRoot())) tree = t;
    if (!tree) {
      tree = new CFileSystemTree();
      Trees.push_back(tree);
    }
    if (node->IsFileSystemNode()) {
      if (!tree->SetRoot(FS_RAW, node)) DestroyFileNode(node);
    } else {
      tree->AddNode(node, nullptr);
    }
  }
  ++NodeCount;
  return 1;
}

int CDirectoryTreeBuilder::AddCandidatePartition(CSearchedPartitionInfo* partition) {
  return Evaluation.AddCandidate(partition);
}

void CDirectoryTreeBuilder::GetSelectedPartitions(SearchedPartitionList& partitions) {
  Evaluation.GetSelected(partitions);
}

// Must run before the tree is deleted. A root that was never announced is unknown to the receiver
// and is skipped.
void CDirectoryTreeBuilder::RemoveShownRoot(CFileSystemTree* tree) {
  if (tree->IsRootShown() && tree->GetRoot()) ResultTree->RemoveFileSystemNode(AsRoot(tree->GetRoot()));
}

// Pairs the partitions the evaluation kept with the trees they match, appends the paired
// partitions to selected and deletes every tree left without a partner. On return Trees holds only
// paired trees and Ext2Tree is up to date.
void CDirectoryTreeBuilder::GetSelPartitonAndSystemTree(SearchedPartitionList& selected) {
  const std::string where = Where(__func__);
  SearchedPartitionList kept;
  Evaluation.GetSelected(kept);
  // Without a kept partition no tree can be placed, so all are withdrawn and deleted; FinishSearch
  // sees the empty list and ends there.
  if (kept.empty()) {
    LogError("%s hasn't searchPartition", where.c_str());
    for (CFileSystemTree* tree : Trees) {
      RemoveShownRoot(tree);
      delete tree;
    }
    Trees.clear();
    RefreshExt2Tree();
    return;
  }

  std::vector<std::pair<CSearchedPartitionInfo*, CFileSystemTree*>> pairs;
  int64_t total = 0;
  LogError("%s start computer file count : %d", where.c_str(), TickCount());
  for (CSearchedPartitionInfo* partition : kept) {
    for (CFileSystemTree* tree : Trees) {
      // Once the limit is reached no further tree is counted or paired, for this partition or the
      // later ones.
      if (total >= kMaxPartitionNodes) break;
      if (!IsTreeOfPartition(tree, partition)) continue;
      total += CountPartitionNodes(tree, partition);
      // The pair that reaches the limit is left out as well. With 6,900,000 nodes so far, a tree
      // of 200,000 brings the total to 7,100,000: it gets no pair, and neither does anything after
      // it.
      if (total < kMaxPartitionNodes) {
        pairs.emplace_back(partition, tree);
        // A partition can match several trees but must be listed once.
        if (std::find(selected.begin(), selected.end(), partition) == selected.end()) selected.push_back(partition);
      }
    }
  }
  LogError("%s end computer file count : %d", where.c_str(), TickCount());
  // Nothing paired, perhaps because the very first tree was too large. The first kept partition is
  // then selected anyway, with the first tree of its type. If there is none, the null partner
  // matches no tree below and all of them go.
  if (pairs.empty()) {
    CSearchedPartitionInfo* first = kept.front();
    CFileSystemTree* match = nullptr;
    for (CFileSystemTree* tree : Trees)
      if (tree->GetType() == GetPartitionTreeType(first->FileSystemType)) {
        match = tree;
        break;
      }
    pairs.emplace_back(first, match);
    selected.push_back(first);
  }

  LogError("%s prepart to remove file sytem node: %d", where.c_str(), TickCount());
  std::vector<CFileSystemTree*> remaining;
  for (CFileSystemTree* tree : Trees) {
    const bool paired = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.second == tree; });
    if (paired) {
      remaining.push_back(tree);
      continue;
    }
    LogError("%s begin remove file sytem node: %d", where.c_str(), TickCount());
    RemoveShownRoot(tree);
    delete tree;
    LogError("%s finish remove file sytem node: %d", where.c_str(), TickCount());
  }
  // Only now do the pointers to deleted trees leave Trees.
  Trees.swap(remaining);
  RefreshExt2Tree();
  LogError("%s finish to remove file sytem node: %d", where.c_str(), TickCount());
}

// Gives each partition a tree of its own, whose root is a clone of the old root, and then
// withdraws the old root from view. On 0 the old root has not been withdrawn, and trees already
// appended to created stay there for the caller. The caller deletes old in either case.
int CDirectoryTreeBuilder::CreateNewFileSystemTree(CFileSystemTree* old, const SearchedPartitionList& partitions,
                                                   std::vector<CFileSystemTree*>& created) {
  const std::string where = Where(__func__);
  LogError("%s prepare to create new file system tree root:%d", where.c_str(), TickCount());
  for (CSearchedPartitionInfo* partition : partitions) {
    auto* tree = new CFileSystemTree();
    CFileNode* clone = old->GetRoot() ? old->GetRoot()->Clone() : nullptr;
    if (!clone || !clone->IsFileSystemNode()) {
      FreeFileNodeIfAny(clone);
      delete tree;
      return 0;
    }
    CFileSystemNode* root = AsRoot(clone);
    // One FAT or NTFS tree may serve several partitions, so each clone takes its start, cluster
    // size, type and name from its own partition. An Ext root was matched to a single partition
    // and keeps what it has.
    if (!IsExtType(root->GetFileSystemType())) {
      root->SetFileSystemInfo(partition->DataStartSector, partition->SectorsPerCluster);
      root->SetFileSystemType(static_cast<EFileSystemType>(partition->FileSystemType));
      SetRootPropertiesName(root, partition->FileSystemType);
    }
    if (!tree->SetRoot(partition->FileSystemType, root)) {
      // The tree did not take the root, so it must be freed separately.
      DestroyFileNode(root);
      delete tree;
      return 0;
    }
    tree->SetPartition(partition);
    // The browser names the volume found where its target starts as that volume, not a lost one.
    root->SetVolumeStart(partition->GetStartSector());
    created.push_back(tree);
  }
  LogError("%s finish to create new file system tree root:%d", where.c_str(), TickCount());
  LogError("%s prepare to notify UI to remove system node:%d", where.c_str(), TickCount());
  RemoveShownRoot(old);
  LogError("%s finish to notify UI to remove system node:%d", where.c_str(), TickCount());
  return 1;
}

// Ends the sector scan and rebuilds Trees around the selected partitions.
void CDirectoryTreeBuilder::FinishSearch() {
  // Set even for a stopped or quick scan: from here on late roots are only parked and found files
  // are no longer published.
  bFinished = 1;
  if (IsStopped() || !bComplete) return;
  const std::string where = Where(__func__);
  // The nodes counted so far belong to trees about to be deleted, so the limit starts afresh.
  // FileCount goes on, as it reports what was found.
  NodeCount = 0;
  SelectedPartitions.clear();
  GetSelPartitonAndSystemTree(SelectedPartitions);
  if (Trees.empty()) {
    LogError("%s isn't find match file system tree", where.c_str());
    return;
  }
  std::vector<CFileSystemTree*> created;
  for (size_t i = 0; i < Trees.size(); ++i) {
    CFileSystemTree* tree = Trees[i];
    SearchedPartitionList mine;
    for (CSearchedPartitionInfo* partition : SelectedPartitions)
      if (IsTreeOfPartition(tree, partition)) mine.push_back(partition);
    LogError("%s prepare to create %d new file system tree", where.c_str(), tree->GetType());
    if (!CreateNewFileSystemTree(tree, mine, created)) {
      LogError("%s call CreateNewFileSystemTree failed", where.c_str());
      // The receiver may still show this tree and the later ones: take them away before they go.
      for (size_t j = i; j < Trees.size(); ++j) {
        RemoveShownRoot(Trees[j]);
        delete Trees[j];
      }
      break;
    }
    LogError("%s finish to create new file system tree", where.c_str());
    // Its root was withdrawn by CreateNewFileSystemTree, so the receiver no longer points into it.
    delete tree;
  }
  // Also reached after a failure: the trees made before it are kept, and the deleted pointers
  // leave with the local vector.
  Trees.swap(created);
  RefreshExt2Tree();
}

void CDirectoryTreeBuilder::FinishPartition(CSearchedPartitionInfo* partition) {
  if (!bComplete) return;
  if (CFileSystemTree* tree = FindTreeOfPartition(partition)) tree->BuildLostFolder(nullptr);
}

void CDirectoryTreeBuilder::FinishBuild() {
  if (IsStopped()) return;
  const std::string where = Where(__func__);
  if (bComplete) {
    for (CFileSystemTree* tree : Trees) {
      if (!tree->GetRoot()) continue;
      // Runs before the carved files are attached, so they take no part in this pass.
      ResolveClaims(tree->GetRoot());
      LogError("%s begin build raw file node:%d", where.c_str(), TickCount());
      tree->AttachRawSubTree();
      // Comes after the attach, when it is settled which type folders received files.
      tree->PruneEmptyTypeFolders();
      LogError("%s finish build raw file node:%d", where.c_str(), TickCount());
      // Carving that kept no file shows no empty folder of its own.
      if (tree->GetType() == FS_RAW && !tree->GetRoot()->GetFirstChild()) continue;
      LogError("%s begin show file system node:%d", where.c_str(), TickCount());
      ResultTree->AddFileSystemNode(AsRoot(tree->GetRoot()), 1);
      tree->SetRootShown();
      LogError("%s finish show file system node:%d", where.c_str(), TickCount());
    }
    return;
  }
  // No root was ever set, so there is nothing to show.
  if (!QuickTree || !QuickTree->GetRoot()) return;
  std::vector<CFileNode*> list;
  QuickTree->Finish(&list);
  if (HeldAtEnd) {
    // Must come before ResolveClaims, so that claims are weighed with what the later records
    // showed already applied.
    const size_t settled = SettleTreeAgainstHeld(QuickTree->GetRoot(), Device, HeldAtEnd, RetiredProperties);
    if (settled) LogInfo("%s: %zu deleted file(s) listed early lie where records read later name", __func__, settled);
    // Dropped after use, so a second call would not apply it again.
    HeldAtEnd = nullptr;
  }
  ResolveClaims(QuickTree->GetRoot());
  // Still hidden if no node was published during the scan; the receiver needs the root before the
  // last nodes.
  if (!QuickTree->IsRootShown()) {
    ResultTree->AddFileSystemNode(AsRoot(QuickTree->GetRoot()), 0);
    QuickTree->SetRootShown();
  }
  ResultTree->AddNodes(list, 1);
}

void CDirectoryTreeBuilder::ResolveClaims(CFileNode* root) {
  const size_t changed = ResolveTreeClaims(root, Device, RetiredProperties);
  if (changed) LogInfo("%s: %zu deleted file(s) share clusters with newer or same-aged ones", __func__, changed);
  // The runs are final: a file they do not cover is said to be short before anything is recovered.
  const size_t cut = MarkFilesShortOfTheirSize(root, Device, RetiredProperties);
  if (cut) LogInfo("%s: %zu file(s) found only in part", __func__, cut);
}

// Counts files, not folders, and only in complete mode; a quick scan leaves it at 0.
uint64_t CDirectoryTreeBuilder::GetFoundFileCount() { return static_cast<uint32_t>(FileCount); }

// The tree keeps the root, and AddPartitionNode may replace it, so the pointer should not be held
// across that call.
CFileNode* CDirectoryTreeBuilder::GetFileSystemRoot(CSearchedPartitionInfo* partition) {
  CFileSystemTree* tree = FindTreeOfPartition(partition);
  return tree ? tree->GetRoot() : nullptr;
}

// Atomic, so a stop may come from another thread. Only FinishSearch and FinishBuild look at it;
// the Add calls go on working.
int CDirectoryTreeBuilder::IsStopped() { return bStopped.load(); }
void CDirectoryTreeBuilder::SetStopped(int stopped) { bStopped.store(stopped); }
// The object must come from new, as CreateDirectoryTreeBuilder makes it, and is gone after this
// call.
void CDirectoryTreeBuilder::Release() { delete this; }
void CDirectoryTreeBuilder::SetProgress(IProgress* progress) { Progress = progress; }
void CDirectoryTreeBuilder::SetHeldAtEnd(ClusterStretch held) { HeldAtEnd = std::move(held); }
IRecoveryFilter* CDirectoryTreeBuilder::GetFilter() { return Filter; }
