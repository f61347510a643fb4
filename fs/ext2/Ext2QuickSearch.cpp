#include "fs/ext2/Ext2QuickSearch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/ext2/Ext2Error.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2DataRunList.h"
#include "model/ClusterClaims.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/JournalNotes.h"
#include "model/UnreadFolders.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

std::atomic<int> Ext2AddRefusedFlag{0};

namespace {

constexpr uint32_t kRootInode = 2;
// A directory entry's type for a folder (where the volume keeps types in its entries).
constexpr uint8_t kFolderEntryType = 2;
// Progress is reported for every thousandth of the inodes.
constexpr uint64_t kReportSteps = 1000;

// A folder's links to itself and to its parent. An entry named so whose inode is no folder is a
// file that carries that name (a damaged or forged folder): it is kept, in its folder, and made
// safe when written.
bool IsDotEntry(const CExt2Inode& child) {
  const std::string& name = child.GetName();
  return (name == "." || name == "..") && child.IsDirectory();
}

// A run of a file's blocks as the volume holds them once its journal is replayed: a block whose
// newest committed copy lies in the journal is read from there. A copy stored escaped (its first
// bytes were the journal's magic) cannot be read in place; the disk's block stays, as it was.
// A map taken from an earlier copy of the inode (asOf) reads its blocks as the volume held them
// then; `newer` is set when the journal holds a later copy of one of them (it was a record since,
// and what it holds now is not known to be the file's).
void AddJournalledRun(const CExt2FileSystem& fs, const CDataRun& r, uint32_t asOf, CExt2DataRunList* out, bool* newer) {
  int64_t at = r.Start;
  const int64_t end = r.Start + r.Length;
  if (asOf != CExt2Inode::kReplayed) {
    for (int64_t b = r.Start; b < end; ++b) {
      bool later = false;
      const Ext2JournalCopy copy = fs.LocateAsOf(static_cast<uint64_t>(b), asOf, &later);
      *newer = *newer || later;
      if (copy.Order == 0 || copy.Escaped) continue;
      if (b > at) out->AddRunOrHole(CDataRun(at, b - at));
      out->AddRunOrHole(CDataRun(static_cast<int64_t>(copy.Copy), 1));
      at = b + 1;
    }
    if (end > at) out->AddRunOrHole(CDataRun(at, end - at));
    return;
  }
  const std::vector<Ext2JournalBlock>& journal = fs.GetJournalBlocks();
  auto it = std::lower_bound(journal.begin(), journal.end(), static_cast<uint64_t>(r.Start),
                             [](const Ext2JournalBlock& j, uint64_t b) { return j.Block < b; });
  for (; it != journal.end() && static_cast<int64_t>(it->Block) < end; ++it) {
    if (it->Escaped) continue;
    const auto b = static_cast<int64_t>(it->Block);
    if (b > at) out->AddRunOrHole(CDataRun(at, b - at));
    out->AddRunOrHole(CDataRun(static_cast<int64_t>(it->Copy), 1));
    at = b + 1;
  }
  if (end > at) out->AddRunOrHole(CDataRun(at, end - at));
}

}  // namespace

CExt2QuickSearch::~CExt2QuickSearch() { DropPending(); }

void CExt2QuickSearch::DropPending() {
  for (CFileNode* node : PendingNodes) DestroyFileNode(node);  // null allowed
  // Their room too: the claims on clusters are weighed after the walk.
  PendingInodes = {};
  PendingNodes = {};
}

int CExt2QuickSearch::GetSearchedPartitions(SearchedPartitionList& partitions) {
  partitions.push_back(&PartitionRecord);
  return 1;
}

int CExt2QuickSearch::Search(IStorageDevice* device, IProgress* progress) {
  if (!device || !progress) return kBadArguments;
  // The reader counts 512-byte sectors, whatever the device's own.
  Device = device->Get512SectorDevice();
  Progress = progress;
  SuperBlockSector = 2;
  CompleteMode = 0;
  OpenAndBuildTree();
  ProgressRecord.DoneUnits = ProgressRecord.TotalUnits;
  if (!ProgressRecord.TotalUnits) ProgressRecord.TotalUnits = ProgressRecord.DoneUnits = 1;
  Progress->OnProgress(&ProgressRecord);
  return 0;
}

CFileNode* CExt2QuickSearch::OpenAndBuildTree() {
  if (!Device) return nullptr;
  std::unique_ptr<CExt2FileSystem> fs;
  try {
    fs = std::make_unique<CExt2FileSystem>(Device, SuperBlockSector);
  } catch (const std::exception& e) {
    LogExt2Exception(e);
    // An unreadable or blank primary leaves the copy in group 1, as e2fsck -b reads it.
    fs = OpenExt2FromBackup(Device, SuperBlockSector, false);
    if (!fs) return nullptr;
    LogInfo("%s: the primary superblock cannot be used; the copy in group 1 is read", __func__);
  }
  if (!Progress || !Progress->Continued()) return nullptr;
  return BuildTree(fs.get(), Progress, CompleteMode, nullptr);
}

CFileNode* CExt2QuickSearch::BuildTreeForPartition(CExt2FileSystem* fs, IProgress* progress,
                                                   CSearchedPartitionInfo* partition) {
  Progress = progress;
  return BuildTree(fs, progress, 1, partition);
}

bool CExt2QuickSearch::IsStopped() { return Progress && !Progress->Continued(); }

void CExt2QuickSearch::InitScanState(CExt2FileSystem* fs) {
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  ProgressRecord = ScanProgressInfo();
  ProgressRecord.Kind = PROGRESS_START;
  const uint64_t first = sb.GetFirstInode();
  ProgressRecord.TotalUnits = sb.s_inodes_count >= first ? sb.s_inodes_count - first + 1 : 0;
  NextReport = 0;
  IStorageDevice* device = fs->GetDevice();
  PartitionRecord.FileSystemType = fs->GetFileSystemType();
  PartitionRecord.SectorsPerCluster = static_cast<int>(sb.GetSectorsPerBlock());
  PartitionRecord.DataStartSector = static_cast<int64_t>(fs->BlockToSector(0));
  PartitionRecord.StartSector = 0;
  PartitionRecord.SectorSize = device ? device->GetSectorSize() : 512;
  PartitionRecord.SectorCount = device ? static_cast<int64_t>(device->GetTotalSectors()) : 0;
  PartitionRecord.Score = 1.0;
}

CFileNode* CExt2QuickSearch::BuildTree(CExt2FileSystem* fs, IProgress* progress, int complete,
                                       CSearchedPartitionInfo* partition) {
  CompleteMode = complete;
  if (!Progress) Progress = progress;
  OwnerPartition = partition;
  CFileNode* root = nullptr;
  try {
    // A volume cut off after a commit is read as its driver will read it once replayed.
    fs->ApplyJournal();
    TellJournal(fs);
    DropPending();
    PendingEntries.clear();
    FolderParents.clear();
    FolderNames.clear();
    UnreadFolders.clear();
    BlockUseMap.clear();
    // Per build: a later, larger volume must not inherit the first one's bound.
    DeletedEntryNameMap.Reset(fs->GetSuperBlock().s_inodes_count + 256u < fs->GetSuperBlock().s_inodes_count
                                  ? UINT32_MAX
                                  : fs->GetSuperBlock().s_inodes_count + 256u);
    DeletedEntryNameMap.Behind = [this](uint32_t inode, std::string_view name, uint32_t folder) {
      NameFromSlack(inode, name, folder);
    };
    InitScanState(fs);
    BlocksInUse = std::make_unique<CExt2BlockBitmap>(fs);
    MarkVolumeBlocks(fs);
    root = CreateRootNode(fs);
    if (CompleteMode) BlockUseMap.assign(fs->GetSuperBlock().s_blocks_count, false);
    Deferring = true;
    try {
      WalkInodes(fs);
    } catch (const std::exception& e) {
      LiveKnown = false;
      LogExt2Exception(e);
    }
    if (!IsStopped()) ResolvePendingInodes(kRootInode);
    if (IsStopped()) LiveKnown = false;
    TellUnreadFolders(fs);
    Deferring = false;
    SettleDeferred(fs);
  } catch (...) {
    LogInfo("%s: the tree build ended early", __func__);
  }
  Deferring = false;
  for (CFileNode* node : Deferred)
    if (node) DestroyFileNode(node);
  Deferred = {};
  Unbuilt = {};
  EarlierMaps = {};
  LiveBlocks = {};
  // What only the walk needed goes now, before the builder finishes its trees.
  DropPending();
  PendingEntries = {};
  FolderParents = {};
  FolderNames = {};
  UnreadFolders = {};
  DeletedEntryNameMap.Map.clear();
  DeletedEntryNameMap.Behind = nullptr;
  BlocksInUse.reset();
  return root;
}

CFileNode* CExt2QuickSearch::CreateRootNode(CExt2FileSystem* fs) {
  CFileSystemNode* node = CreateFileSystemNode();
  CExt2FileProperties* props = CreateExt2FileProperties();
  const int type = PartitionRecord.FileSystemType;
  // A labelled volume is named by its label, as NTFS volumes are; the label field need not end
  // in a zero.
  const char* field = fs->GetVolumeName();
  const std::string label(field, strnlen(field, CExt2SuperBlock::kVolumeNameBytes));
  char name[32];
  std::snprintf(name, sizeof name, "%s %d", type == 4 ? "Ext2" : type == 5 ? "Ext3" : "Ext?", 1);
  props->SetName(label.empty() ? name : label.c_str());
  if (!label.empty()) node->SetVolumeLabel(label.c_str());
  props->SetAttributes(FILE_ATTRIBUTE_FOLDER);
  props->SetInodeNumber(kRootInode);
  node->SetProperties(props);
  node->SetFileSystemType(static_cast<EFileSystemType>(fs->GetFileSystemType()));
  node->SetFileSystemInfo(static_cast<int64_t>(fs->BlockToSector(0)), static_cast<int>(fs->GetSuperBlock().GetSectorsPerBlock()));
  node->SetNodeId(kRootInode);
  if (TreeBuilder) TreeBuilder->AddFileSystemNode(node);
  try {
    CExt2Inode rootInode(fs, kRootInode);
    if (rootInode.IsUnreadable()) NoteUnreadFolder(kRootInode, 0, std::string());
    if (rootInode.HasValidBlockPointers()) WalkDirectory(rootInode, kRootInode);
  } catch (const std::exception& e) {
    LogExt2Exception(e);
    NoteUnreadFolder(kRootInode, 0, std::string());
  }
  return node;
}

void CExt2QuickSearch::ReportProgress() {
  if (!Progress) return;
  ++ProgressRecord.DoneUnits;
  if (CompleteMode || ProgressRecord.DoneUnits >= ProgressRecord.TotalUnits) return;
  if (ProgressRecord.DoneUnits < NextReport) return;
  NextReport = ProgressRecord.DoneUnits + std::max<uint64_t>(1, ProgressRecord.TotalUnits / kReportSteps);
  Progress->OnProgress(&ProgressRecord);
}

void CExt2QuickSearch::WalkInodes(CExt2FileSystem* fs) {
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  uint32_t lastFailedGroup = UINT32_MAX;
  CExt2InodeIterator end = CExt2InodeIterator::End(fs);
  for (CExt2InodeIterator it = CExt2InodeIterator::Begin(fs); it != end; ++it) {
    if (IsStopped()) return;
    try {
      // A name its folder's slack gave before the walk came here.
      DeletedEntryNames::Name slack;
      const bool named = DeletedEntryNameMap.TakeThrough(it.GetNumber(), &slack);
      CExt2Inode inode = *it;
      if (!inode.IsDeleted()) MarkLiveBlocks(inode);
      // A delete the journal holds cleared the inode's map: an earlier copy may still have it.
      if (inode.IsDeleted() && inode.GetInodeData().HasNoBlockMap()) TakeEarlierMap(fs, inode);
      if (inode.HasValidBlockPointers()) HandleInode(inode, named ? &slack : nullptr);
    } catch (const std::exception& e) {
      // A group whose table cannot be read is reported once and passed over; the walk goes on
      // with the next group. Its inodes may name blocks: the bitmaps speak for them.
      LiveKnown = false;
      const uint32_t group = sb.GetGroupOfInode(it.GetNumber());
      if (group != lastFailedGroup) {
        lastFailedGroup = group;
        LogExt2Exception(e);
      }
      const uint64_t next = static_cast<uint64_t>(group + 1) * sb.s_inodes_per_group + 1;
      if (next > it.GetNumber() + 1ull && next <= end.GetNumber()) {
        for (uint64_t skipped = it.GetNumber() + 1ull; skipped < next; ++skipped) ReportProgress();
        it.SetNumber(static_cast<uint32_t>(next - 1));
      }
    } catch (...) {
      LiveKnown = false;
      LogInfo("%s: inode %u skipped", __func__, it.GetNumber());
    }
    ReportProgress();
  }
}

void CExt2QuickSearch::TakeEarlierMap(CExt2FileSystem* fs, CExt2Inode& inode) {
  CExt2InodeData earlier;
  uint32_t order = 0;
  const uint32_t n = inode.GetInodeNumber();
  if (!FindEarlierInodeCopy(*fs, n, inode.GetInodeData(), &earlier, &order)) return;
  inode.SetImage(fs, n, earlier);
  inode.SetMapAsOf(order);
  EarlierMaps[n] = order;
}

bool CExt2QuickSearch::IsUnwantedLiveFile(const CExt2Inode& inode) const {
  // The deleted-file tree keeps no live file (only the live folders on the way to deleted
  // entries): in a quick search they are neither built nor remembered.
  return !CompleteMode && !OwnerPartition && !inode.IsDeleted() && !inode.IsDirectory();
}

void CExt2QuickSearch::HandleInode(const CExt2Inode& inode, const DeletedEntryNames::Name* slack) {
  if (IsUnwantedLiveFile(inode)) {
    PendingEntries.erase(inode.GetInodeNumber());
    return;
  }
  // A file larger than its map can address is no file. Its volume does not bound it: a sparse
  // file may be far larger than the blocks it has (those the runs keep within the volume).
  if (!OwnerPartition && !inode.IsDirectory() && inode.GetInodeData().GetFileSize() > inode.GetMapReachBytes()) {
    PendingEntries.erase(inode.GetInodeNumber());
    return;
  }
  CFileNode* node = CreateFileNode();
  node->SetProperties(CreateInodeProperties(inode));
  const uint32_t n = inode.GetInodeNumber();
  // At once: a folder walked before its own entry is met gives its children this id.
  node->SetNodeId(n);
  auto pending = PendingEntries.find(n);
  if (pending != PendingEntries.end()) {
    const PendingEntry entry = std::move(pending->second);
    PendingEntries.erase(pending);
    node->SetParentId(entry.folder);
    if (NameNode(node, entry.name, n) != 0) {
      DestroyFileNode(node);
    } else {
      Placed(node, n, entry.folder);
      HandOver(node);
    }
  } else {
    if (slack) KeepSlackName(node, slack->name, slack->folder);
    // The walk is in ascending order: the list stays sorted.
    PendingInodes.push_back(n);
    PendingNodes.push_back(node);
  }
  if (inode.IsDirectory()) WalkDirectory(inode, n);
}

CFileNode** CExt2QuickSearch::FindPending(uint32_t n) {
  auto walked = std::lower_bound(PendingInodes.begin(), PendingInodes.end(), n);
  if (walked == PendingInodes.end() || *walked != n) return nullptr;
  CFileNode*& node = PendingNodes[static_cast<size_t>(walked - PendingInodes.begin())];
  return node ? &node : nullptr;
}

void CExt2QuickSearch::NameFromSlack(uint32_t n, std::string_view name, uint32_t folder) {
  // Only a file still waiting for its entry takes it; one placed already keeps its place.
  if (CFileNode** pending = FindPending(n)) KeepSlackName(*pending, name, folder);
}

void CExt2QuickSearch::KeepSlackName(CFileNode* node, std::string_view name, uint32_t folder) {
  // The node keeps the first name and its folder (as its parent) until a live entry names it or
  // the walk ends: a name nothing else holds.
  IFileProperties* props = node->GetProperties();
  if (!props || props->GetNameLength() > 0) return;
  props->SetName(std::string(name).c_str());
  node->SetParentId(folder);
}

void CExt2QuickSearch::Placed(CFileNode* node, uint32_t n, uint32_t parent) {
  IFileProperties* props = node->GetProperties();
  if (!props || !(props->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) return;
  FolderParents[n] = parent;
  FolderNames[n] = props->GetName() ? props->GetName() : "";
}

void CExt2QuickSearch::NoteUnreadFolder(uint32_t inode, uint32_t folder, std::string name) {
  // Past this the record only counts them; the first ones are what the user is shown.
  if (UnreadFolders.size() >= CUnreadFolders::kMostRemembered) return;
  UnreadFolders.push_back({inode, folder, std::move(name)});
}

void CExt2QuickSearch::NoteUnreadEntry(const Ext2DirEntryView& entry, uint32_t folder) {
  // Only the entry's type tells a folder whose inode is gone; a volume that keeps no types in
  // its entries cannot tell it.
  if (entry.file_type != kFolderEntryType || entry.inode == 0) return;
  const char* name = reinterpret_cast<const char*>(entry.name);
  NoteUnreadFolder(entry.inode, folder, std::string(name, name ? entry.name_len : 0));
}

std::string CExt2QuickSearch::FolderPath(uint32_t inode) const {
  // As deep as any real tree; a deeper chain, or one that loops, is cut at its top.
  constexpr int kMostDepth = 256;
  std::vector<const std::string*> names;
  uint32_t x = inode;
  bool reached = false;
  for (int depth = 0; depth < kMostDepth; ++depth) {
    if (x == kRootInode) {
      reached = true;
      break;
    }
    const auto name = FolderNames.find(x);
    const auto parent = FolderParents.find(x);
    if (name == FolderNames.end() || parent == FolderParents.end()) break;
    names.push_back(&name->second);
    x = parent->second;
  }
  std::string path;
  if (!reached) {
    path = "...";
    // Not placed at all: named as the tree names a folder that lost its entry.
    if (names.empty()) {
      char made[32];
      std::snprintf(made, sizeof made, "/Inode_%" PRIx32, inode);
      return path + made;
    }
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
  return path.empty() ? "/" : path;
}

const void* CExt2QuickSearch::TellingKey(CExt2FileSystem* fs) const {
  return UnreadFolderKey ? UnreadFolderKey : static_cast<const void*>(fs->GetDevice());
}

void CExt2QuickSearch::TellJournal(CExt2FileSystem* fs) {
  const bool applied = fs->GetJournalTransactions() > 0;
  if (!applied && !fs->IsJournalUnreadable()) return;
  const void* key = TellingKey(fs);
  JournalNote note;
  const char* field = fs->GetVolumeName();
  note.label.assign(field, strnlen(field, CExt2SuperBlock::kVolumeNameBytes));
  note.fileSystemType = fs->GetFileSystemType();
  note.transactions = fs->GetJournalTransactions();
  note.applied = applied;
  GetJournalNotes().Add(key, fs->BlockToSector(0), std::move(note));
}

void CExt2QuickSearch::TellUnreadFolders(CExt2FileSystem* fs) {
  const void* key = TellingKey(fs);
  for (const UnreadFolder& f : UnreadFolders) {
    std::string path;
    if (f.folder == 0) {
      path = FolderPath(f.inode);
    } else {
      // Never placed (its inode is gone): its entry's folder and name say where it was.
      path = FolderPath(f.folder);
      path += (path == "/" ? "" : "/") + (f.name.empty() ? std::string("?") : f.name);
    }
    // Told apart by where its inode lies on the device, which every build of the volume shares.
    uint64_t block = 0, where = f.inode;
    uint32_t offset = 0;
    try {
      if (fs->GetInodeLocation(f.inode, &block, &offset)) where = fs->BlockToSector(block) * 512 + offset;
    } catch (const std::exception&) {
    }
    path = BoundFolderPath(std::move(path));
    LogInfo("%s: the folder \"%s\" (inode %" PRIu32 ") cannot be read whole; files below it may be missing",
            __func__, path.c_str(), f.inode);
    GetUnreadFolders().Add(key, where, path);
  }
  UnreadFolders.clear();
}

bool CExt2QuickSearch::IsNodeOrAncestor(uint32_t node, uint32_t start) const {
  uint32_t x = start;
  for (size_t steps = 0; steps <= FolderParents.size(); ++steps) {
    if (x == node) return true;
    auto it = FolderParents.find(x);
    if (it == FolderParents.end()) return false;
    x = it->second;
  }
  return true;  // a loop among the folders already placed: refuse
}

void CExt2QuickSearch::WalkDirectory(const CExt2Inode& directory, uint32_t folderId) {
  CExt2DirEntry cursor(&directory, &DeletedEntryNameMap);
  for (; !cursor.AtEnd(); cursor.Advance()) {
    if (Progress && !Progress->Continued()) return;
    try {
      CExt2Inode child = cursor.ReadInode();
      if (child.IsUnreadable()) NoteUnreadEntry(cursor.Current(), folderId);
      if (!child.HasValidBlockPointers() || IsDotEntry(child)) continue;
      const uint32_t n = child.GetInodeNumber();
      if (CFileNode** walked = FindPending(n)) {
        CFileNode* c = *walked;
        *walked = nullptr;  // taken; the slot stays so that the list stays sorted
        IFileProperties* props = c->GetProperties();
        const bool folder = props && (props->GetAttributes() & FILE_ATTRIBUTE_FOLDER);
        if (folder && IsNodeOrAncestor(n, folderId)) {
          // An entry naming its own ancestor: the folder would hang below itself.
          DestroyFileNode(c);
          continue;
        }
        c->SetNodeId(n);
        c->SetParentId(folderId);
        if (NameNode(c, child.GetName(), n) != 0) {
          DestroyFileNode(c);
        } else {
          Placed(c, n, folderId);
          HandOver(c);
        }
      } else if (!child.GetName().empty() && !IsUnwantedLiveFile(child)) {
        PendingEntries[n] = PendingEntry{folderId, child.GetName()};
      }
    } catch (const std::exception&) {
      // This entry only; the next one may be sound.
      NoteUnreadEntry(cursor.Current(), folderId);
    }
  }
  if (cursor.MetUnreadSectors()) NoteUnreadFolder(folderId, 0, std::string());
}

bool CExt2QuickSearch::HandOver(CFileNode* node) {
  if (Deferring && node) {
    // Every deleted file the walk made waits for its runs (CreateInodeProperties).
    IFileProperties* props = node->GetProperties();
    if (props && (props->GetStatusFlags() & FILE_STATUS_DELETED) && !(props->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) {
      Deferred.push_back(node);
      return true;
    }
  }
  if (!TreeBuilder) {
    DestroyFileNode(node);
    return false;
  }
  if (OwnerPartition) {
    if (TreeBuilder->AddDeletedFile(node, OwnerPartition)) return true;
    // Not taken (the partition has no tree): the node is still ours.
    DestroyFileNode(node);
    return false;
  }
  int error = 0;
  if (!TreeBuilder->AddFoundFile(node, FS_FAMILY_EXT2, &error)) {
    Ext2AddRefusedFlag = 1;
    DestroyFileNode(node);
    return false;
  }
  return true;
}

int CExt2QuickSearch::NameNode(CFileNode* node, const std::string& name, uint32_t n) {
  if (!node) return -1;
  auto* props = static_cast<CExt2FileProperties*>(node->GetProperties());
  if (!props || props->GetInodeNumber() == 0) return -1;
  if (!name.empty()) {
    props->SetName(name.c_str());
    return 0;
  }
  if (props->GetNameLength() > 0) return 0;  // the name its folder's slack gave
  const bool folder = (props->GetAttributes() & FILE_ATTRIBUTE_FOLDER) != 0;
  if (!folder && props->GetFileSize() <= 0) return -3;
  char made[32];
  std::snprintf(made, sizeof made, "Inode_%" PRIx32, n);
  props->SetName(made);
  return 0;
}

void CExt2QuickSearch::ResolvePendingInodes(uint32_t rootId) {
  // Taken from the front, so that the lists give back their room as the files leave them: the
  // waiting deleted files fill Deferred meanwhile.
  while (!PendingNodes.empty()) {
    CFileNode* node = PendingNodes.front();
    if (!node) {
      PendingNodes.pop_front();
      PendingInodes.pop_front();
      continue;
    }
    if (Progress && !Progress->Continued()) return;
    const uint32_t n = PendingInodes.front();
    PendingNodes.pop_front();
    PendingInodes.pop_front();
    node->SetNodeId(n);
    // A name found in a folder's slack puts the file back in that folder (KeepSlackName left
    // the folder as the parent).
    uint32_t parent = rootId;
    if (node->GetProperties() && node->GetProperties()->GetNameLength() > 0) {
      const auto folder = static_cast<uint32_t>(node->GetParentId());
      if (folder && !IsNodeOrAncestor(n, folder)) parent = folder;
    }
    node->SetParentId(parent);
    if (NameNode(node, std::string(), n) != 0) {
      DestroyFileNode(node);
      continue;
    }
    Placed(node, n, parent);
    if (!HandOver(node) && Ext2AddRefusedFlag) return;
  }
  DropPending();  // every slot is null now
}

CExt2FileProperties* CExt2QuickSearch::CreateInodeProperties(const CExt2Inode& inode) {
  CExt2FileProperties* props = CreateExt2FileProperties();
  const CExt2InodeData& d = inode.GetInodeData();
  props->SetCreationTime(InodeTimeToFileTime(static_cast<int32_t>(d.i_ctime)));
  props->SetModificationTime(InodeTimeToFileTime(static_cast<int32_t>(d.i_mtime)));
  props->SetAccessTime(InodeTimeToFileTime(static_cast<int32_t>(d.i_atime)));
  props->SetFileSize(d.GetFileSize());
  props->SetInodeNumber(inode.GetInodeNumber());
  if (inode.IsDeleted()) props->SetStatusFlags(props->GetStatusFlags() | FILE_STATUS_DELETED);
  if (inode.IsDirectory()) {
    props->SetAttributes(FILE_ATTRIBUTE_FOLDER);
  } else if (inode.IsDeleted() && Deferring) {
    // Which of its blocks files hold now is known once every live inode was read: the blocks its
    // inode names are kept on it till then, and settled against them at the end. Only an inode
    // with maps waits whole, since whether its maps may be followed is a question of that too.
    if (d.i_block[12] != 0 || d.i_block[13] != 0 || d.i_block[14] != 0) {
      Unbuilt[inode.GetInodeNumber()] = d;
    } else {
      bool sparse = false, mapTaken = false;
      props->SetDataRuns(ReadInodeMap(inode, {}, &sparse, &mapTaken).release());
      if (sparse || inode.SizeExceedsBlocks()) props->SetAttributes(CExt2FileProperties::kSparse);
    }
  } else {
    SetInodeRuns(props, inode);
  }
  return props;
}

void CExt2QuickSearch::SetInodeRuns(CExt2FileProperties* props, const CExt2Inode& inode) {
  bool overwritten = false, sparse = false, uncertain = false;
  props->SetDataRuns(BuildInodeDataRuns(inode, &overwritten, &sparse, &uncertain));
  if (sparse || inode.SizeExceedsBlocks()) props->SetAttributes(CExt2FileProperties::kSparse);
  props->MarkOverwritten(overwritten);
  props->MarkUncertain(uncertain);
}

void CExt2QuickSearch::SettleDeferred(CExt2FileSystem* fs) {
  // From the front, the list giving back its room as the builder takes the files.
  while (!Deferred.empty()) {
    CFileNode* node = Deferred.front();
    Deferred.pop_front();
    auto* props = static_cast<CExt2FileProperties*>(node->GetProperties());
    const uint32_t n = props->GetInodeNumber();
    const auto earlier = EarlierMaps.find(n);
    const uint32_t asOf = earlier != EarlierMaps.end() ? earlier->second : CExt2Inode::kReplayed;
    try {
      if (auto unbuilt = Unbuilt.find(n); unbuilt != Unbuilt.end()) {
        CExt2Inode inode;
        inode.SetImage(fs, n, unbuilt->second);
        Unbuilt.erase(unbuilt);
        inode.SetMapAsOf(asOf);
        SetInodeRuns(props, inode);
      } else {
        // Its blocks as its inode named them; no map was read, so none can have been taken.
        std::unique_ptr<IDataRunList> named(props->CreateDataRunList());
        if (!named) named = std::make_unique<CExt2DataRunList>();
        bool overwritten = false, uncertain = false;
        props->SetDataRuns(SettleInodeRuns(*fs, *named, true, fs->IsOrphan(n) || !BlocksInUse, asOf, false, false,
                                           &overwritten, &uncertain));
        props->MarkOverwritten(overwritten);
        props->MarkUncertain(uncertain);
      }
    } catch (const std::exception& e) {
      LogExt2Exception(e);
      DestroyFileNode(node);
      continue;
    }
    if (!HandOver(node) && Ext2AddRefusedFlag) return;  // the rest are freed by the caller
  }
}

std::vector<bool> CExt2QuickSearch::LiveBlocksOf(CExt2FileSystem* fs) {
  if (!fs) return {};
  CExt2QuickSearch walk;
  try {
    walk.MarkVolumeBlocks(fs);
    const CExt2InodeIterator end = CExt2InodeIterator::End(fs);
    for (CExt2InodeIterator it = CExt2InodeIterator::Begin(fs); it != end && walk.LiveKnown; ++it) {
      const CExt2Inode inode = *it;
      if (!inode.IsDeleted()) walk.MarkLiveBlocks(inode);
    }
  } catch (...) {
    return {};
  }
  if (!walk.LiveKnown) return {};
  return std::move(walk.LiveBlocks);
}

std::vector<bool> CExt2QuickSearch::OrphanBlocksOf(CExt2FileSystem* fs) {
  if (!fs) return {};
  CExt2QuickSearch walk;
  walk.LiveBlocks.assign(fs->GetSuperBlock().s_blocks_count, false);
  for (uint32_t n : fs->GetOrphans()) {
    try {
      const CExt2Inode inode(fs, n);
      if (inode.IsDeleted()) walk.MarkLiveBlocks(inode);
    } catch (...) {
    }
  }
  return std::move(walk.LiveBlocks);
}

void CExt2QuickSearch::MarkLive(uint64_t block) {
  if (block < LiveBlocks.size()) LiveBlocks[static_cast<size_t>(block)] = true;
}

bool CExt2QuickSearch::IsHeldNow(uint64_t block) {
  if (block < LiveBlocks.size() && LiveBlocks[static_cast<size_t>(block)]) return true;
  return !LiveKnown && BlocksInUse && BlocksInUse->IsInUse(block) == 1;
}

void CExt2QuickSearch::MarkVolumeBlocks(CExt2FileSystem* fs) {
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  LiveKnown = true;
  LiveBlocks.assign(sb.s_blocks_count, false);
  // The volume's own records: each group's superblock copy and descriptor blocks before its
  // bitmaps, the bitmaps and the inode table, where the descriptors keep them in the group.
  const std::vector<uint8_t>& table = fs->GetGroupDescriptors();
  const uint64_t per = sb.s_blocks_per_group;
  const uint64_t tableBlocks = sb.GetInodeTableBlocks();
  for (uint32_t g = 0; per != 0 && g < sb.GetGroupCount(); ++g) {
    const Ext2GroupDescriptor d = GetGroupDescriptor(table.data(), table.size(), g);
    const uint64_t start = sb.s_first_data_block + g * per, end = start + per;
    const auto inGroup = [&](uint64_t b, uint64_t n) { return b >= start && b <= end && n <= end - b; };
    if (!inGroup(d.BlockBitmap, 1) || !inGroup(d.InodeBitmap, 1) || !inGroup(d.InodeTable, tableBlocks)) continue;
    const uint64_t first = std::min<uint64_t>({d.BlockBitmap, d.InodeBitmap, d.InodeTable});
    for (uint64_t b = start; b < first; ++b) MarkLive(b);
    MarkLive(d.BlockBitmap);
    MarkLive(d.InodeBitmap);
    for (uint64_t b = 0; b < tableBlocks; ++b) MarkLive(d.InodeTable + b);
  }
  // The reserved inodes (the root, the journal, the resize inode, bad blocks) come before the
  // walk's first inode.
  for (uint32_t n = 1; n < sb.GetFirstInode() && n <= sb.s_inodes_count; ++n) {
    try {
      CExt2Inode inode(fs, n);
      if (!inode.IsDeleted()) MarkLiveBlocks(inode);
    } catch (const std::exception&) {
      LiveKnown = false;
    }
  }
}

void CExt2QuickSearch::MarkLiveBlocks(const CExt2Inode& inode) {
  const CExt2InodeData& d = inode.GetInodeData();
  CExt2FileSystem* fs = inode.GetFileSystem();
  if (!fs || !d.HasMode()) return;
  const uint32_t type = d.i_mode & 0xF000u;
  const uint64_t blockBytes = fs->GetSuperBlock().GetBlockSize();
  // Blocks the inode counts (its data, maps and attribute block): its maps are among them, so
  // no more map blocks are read than it counts, whatever its pointers say.
  uint64_t reads = std::min<uint64_t>(d.i_blocks / (blockBytes / 512), fs->GetSuperBlock().s_blocks_count);
  if (d.i_file_acl != 0 && fs->IsValidBlockNumber(d.i_file_acl)) MarkLive(d.i_file_acl);
  // Only files, folders and symbolic links with blocks keep block pointers: a short link keeps
  // its text there, a device its numbers.
  const bool pointers = type == 0x8000u || type == 0x4000u || (type == 0xA000u && reads > (d.i_file_acl != 0 ? 1u : 0u));
  if (!pointers) return;
  for (int i = 0; i < 12; ++i)
    if (d.i_block[i] != 0 && fs->IsValidBlockNumber(d.i_block[i])) MarkLive(d.i_block[i]);
  for (int depth = 1; depth <= 3; ++depth) MarkMap(fs, d.i_block[11 + depth], depth, &reads);
}

void CExt2QuickSearch::MarkMap(CExt2FileSystem* fs, uint32_t block, int depth, uint64_t* reads) {
  if (block == 0 || !fs->IsValidBlockNumber(block)) return;
  // Each block is marked once a walk: a map block marked already was read when first met (or is
  // one of the volume's own records), and a second file naming it is a cross-link, not more to
  // read. Inodes sharing one forged triple-indirect tree cost one read of it, not one each.
  if (block < LiveBlocks.size() && LiveBlocks[block]) return;
  MarkLive(block);
  if (*reads == 0) return;
  --*reads;
  const uint32_t blockBytes = fs->GetSuperBlock().GetBlockSize();
  std::vector<uint8_t> map(blockBytes);
  try {
    fs->ReadBlocks(map.data(), block, 1);
  } catch (const std::exception&) {
    return;  // what it mapped is not known; the bitmaps are all that speaks for it
  }
  for (uint32_t at = 0; at + 4 <= blockBytes; at += 4) {
    const uint32_t b = static_cast<uint32_t>(map[at]) | static_cast<uint32_t>(map[at + 1]) << 8 |
                       static_cast<uint32_t>(map[at + 2]) << 16 | static_cast<uint32_t>(map[at + 3]) << 24;
    if (b == 0 || !fs->IsValidBlockNumber(b)) continue;
    if (depth == 1) {
      MarkLive(b);
    } else {
      MarkMap(fs, b, depth - 1, reads);
    }
  }
}

// A file's runs, with what a walk of its map tells of the inode.
//
// Holes: a pointer of 0 within the file's size is a hole the driver reads as zeros, in a live
// file. Deleting a file under a kernel driver clears its size first and then its pointers,
// counting i_blocks down as it frees them (debugfs rm keeps all three): a deleted inode's zero
// pointers are holes only when it kept its own size and its i_blocks count exactly the blocks
// its map still names, data and maps (and the attribute block). Otherwise the zeros may be
// cleared pointers of data that is gone, and the runs end at the first, as they always did.
IDataRunList* CExt2QuickSearch::BuildInodeDataRuns(const CExt2Inode& inode, bool* overwritten, bool* sparse,
                                                  bool* uncertain) {
  *overwritten = false;
  *uncertain = false;
  *sparse = false;
  const CExt2FileSystem* fs = inode.GetFileSystem();
  if (!fs) return new CExt2DataRunList();
  // Deletion frees a file's blocks: a map block a live inode names now was given to a file
  // since, and what it mapped is not known (holes). One only the bitmaps give to a file is
  // followed, doubted. An orphan has not been freed yet: its own bits are set, and say nothing.
  const bool deleted = inode.IsDeleted();
  const bool bitsSayNothing = inode.IsOrphan() || !BlocksInUse;
  bool bitOnly = false;
  std::function<bool(uint64_t)> taken;
  if (deleted)
    taken = [this, &bitOnly, bitsSayNothing](uint64_t b) {
      if (IsHeldNow(b)) return true;
      if (!bitsSayNothing && BlocksInUse->IsInUse(b) == 1) bitOnly = true;
      return false;
    };
  bool mapTaken = false;
  const std::unique_ptr<CExt2DataRunList> list = ReadInodeMap(inode, taken, sparse, &mapTaken);
  return SettleInodeRuns(*fs, *list, deleted, bitsSayNothing, inode.GetMapAsOf(), mapTaken, bitOnly, overwritten,
                         uncertain);
}

std::unique_ptr<CExt2DataRunList> CExt2QuickSearch::ReadInodeMap(const CExt2Inode& inode,
                                                                 const std::function<bool(uint64_t)>& taken,
                                                                 bool* sparse, bool* mapTaken) {
  *sparse = false;
  *mapTaken = false;
  const CExt2InodeData& d = inode.GetInodeData();
  const CExt2FileSystem* fs = inode.GetFileSystem();
  const uint64_t blockBytes = fs->GetSuperBlock().GetBlockSize();
  const uint64_t ownSize = d.GetFileSize();
  // A size taken from i_blocks (the inode lost its own) reaches as far as the walk always went.
  const uint64_t limit = ownSize ? ownSize / blockBytes + (ownSize % blockBytes != 0) : inode.GetBlockCount();
  // A deleted inode that counts no block at all is what a kernel leaves: no hole can be told.
  const bool holesPossible = ownSize > 0 && (!inode.IsDeleted() || d.i_blocks != 0);
  // Blocks the inode has, in the volume's units: nothing of a sound map lies beyond them, so the
  // walk ends there, whatever its pointers say.
  const uint64_t allocated = std::min<uint64_t>(d.i_blocks / (blockBytes / 512), fs->GetSuperBlock().s_blocks_count);
  std::vector<CDataRun> runs;
  const auto add = [&runs](int64_t start, uint64_t length) {
    if (!runs.empty()) {
      CDataRun& last = runs.back();
      if (start == -1 ? last.Start == -1 : last.Start != -1 && last.Start + last.Length == start) {
        last.Length += static_cast<int64_t>(length);
        return;
      }
    }
    runs.emplace_back(start, static_cast<int64_t>(length));
  };
  uint64_t dataBlocks = 0, firstHole = UINT64_MAX;
  CExt2BlockIterator it(&inode, 0);
  it.SkipMapsInUse(taken);
  uint64_t i = 0;
  while (i < limit) {
    it.Seek(i);
    const uint32_t b = it.GetBlockNumber();
    if (b != 0) {
      if (dataBlocks + it.GetMapBlocksRead() >= allocated) break;
      ++dataBlocks;
      add(static_cast<int64_t>(b), 1);
      ++i;
      continue;
    }
    const uint64_t span = std::min(it.GetZeroSpan(), limit - i);
    if (span == 0) break;
    if (it.IsBehindTakenMap()) {
      *mapTaken = true;
    } else if (firstHole == UINT64_MAX) {
      if (!holesPossible) break;
      firstHole = i;
    }
    add(-1, span);
    i += span;
  }
  if (firstHole != UINT64_MAX) {
    const uint64_t counted = dataBlocks + it.GetMapBlocksRead() + (d.i_file_acl != 0 ? 1 : 0);
    // A map in use now hides what it mapped: the file is partial whatever its holes are.
    *sparse = !inode.IsDeleted() || *mapTaken || counted == d.i_blocks / (blockBytes / 512);
    if (!*sparse) {
      // The blocks before the first hole, as a walk that stops there reads them.
      uint64_t at = 0;
      size_t n = 0;
      for (; n < runs.size() && at < firstHole; ++n) {
        runs[n].Length = std::min<int64_t>(runs[n].Length, static_cast<int64_t>(firstHole - at));
        at += static_cast<uint64_t>(runs[n].Length);
      }
      runs.resize(n);
    }
  }
  auto list = std::make_unique<CExt2DataRunList>();
  for (const CDataRun& r : runs) list->AddRunOrHole(r);
  return list;
}

IDataRunList* CExt2QuickSearch::SettleInodeRuns(const CExt2FileSystem& fs, const IDataRunList& list, bool deleted,
                                                bool bitsSayNothing, uint32_t mapAsOf, bool mapTaken, bool bitOnly,
                                                bool* overwritten, bool* uncertain) {
  // Map blocks given to a file since: what they mapped is gone.
  ClaimReading how;
  how.recordsHeld = mapTaken;
  // What live inodes name now is theirs: the rule for who owns a cluster says what the file
  // keeps. A block the bitmaps alone give to a file (a crash between the inode and the bitmap
  // writes, a delete cut short) is not taken from it: its bytes are kept, doubted.
  HeldOutcome held;
  if (deleted) {
    held = SettleHeldClusters(list, how, [this](int64_t b, int64_t, bool* h) {
      *h = IsHeldNow(static_cast<uint64_t>(b));
      return b + 1;
    });
  }
  *overwritten = held.overwritten;
  const IDataRunList* kept = held.changed ? held.runs.get() : &list;
  if (deleted && kept && !bitOnly && !bitsSayNothing)
    for (const CDataRun& r : kept->Runs()) {
      for (int64_t b = r.Start; r.Start >= 0 && b < r.Start + r.Length && !bitOnly; ++b)
        bitOnly = BlocksInUse->IsInUse(static_cast<uint64_t>(b)) == 1;
      if (bitOnly) break;
    }
  *uncertain = held.uncertain || bitOnly;
  auto out = std::make_unique<CExt2DataRunList>();
  bool own = false;
  if (kept) {
    for (const CDataRun& r : kept->Runs()) {
      if (r.Start < 0) {
        out->AddRunOrHole(r);
        continue;
      }
      bool newer = false;
      AddJournalledRun(fs, r, mapAsOf, out.get(), &newer);
      *uncertain = *uncertain || newer;
      own = true;
      for (int64_t b = r.Start; b < r.Start + r.Length && static_cast<uint64_t>(b) < BlockUseMap.size(); ++b)
        BlockUseMap[static_cast<size_t>(b)] = true;
    }
  }
  // Nothing of its own: it keeps no runs, and fails rather than read another file's bytes.
  if (!own && *overwritten) return nullptr;
  return out.release();
}

CExt2QuickSearch* CreateExt2QuickSearch() {
  RegisterExt2PropertiesKind();
  return new CExt2QuickSearch();
}
