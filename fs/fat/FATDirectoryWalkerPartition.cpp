// CFatDirectoryWalker, continued: the tree of a partition found by the deep scan, rebuilt from
// the directory sectors the scan recorded rather than walked from the root alone.
#include "fs/fat/FATDirectoryWalker.h"

#include <algorithm>
#include <cinttypes>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATFileProperties.h"
#include "model/FileNode.h"
#include "model/MadeUpFolders.h"
#include "model/UnreadFolders.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

namespace {
// The most recorded sectors below the data area parsed as one run: a root directory of 512
// entries on 512-byte sectors.
constexpr uint32_t kLooseRunSectors = 32;

// The topmost ancestor of a node, with the answers remembered: linking thousands of rebuilt
// folders must not walk the same long chains again and again.
class TopFinder {
 public:
  CFileNode* Top(CFileNode* n) {
    path_.clear();
    for (;;) {
      auto it = up_.find(n);
      CFileNode* next = it != up_.end() ? it->second : n->GetParent();
      if (!next || next == n) break;
      path_.push_back(n);
      n = next;
    }
    for (CFileNode* p : path_) up_[p] = n;
    return n;
  }

 private:
  std::unordered_map<CFileNode*, CFileNode*> up_;
  std::vector<CFileNode*> path_;
};
}  // namespace

void CFatDirectoryWalker::ParseLooseSector(uint64_t sector) { ParseLooseSectors(sector, 1); }

void CFatDirectoryWalker::ParseLooseSectors(uint64_t first, uint32_t count) {
  if (!device_ || !root_ || count == 0) return;
  const size_t bytes = static_cast<size_t>(count) * sectorSize_;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) return;
  if (!device_->ReadSectors(buffer.get(), first, count)) {
    for (uint32_t i = 0; i < count; ++i) ParseLooseSectors(first + i, 1);
    return;
  }
  FatNodeList pending, dirs, files;
  ParseDirectoryBuffer(buffer.get(), bytes, root_, pending, dirs, files, 1, 1);
  // These sectors stand for the root directory, whose label entry names the volume; the entry
  // parse above stops at the first invalid entry, so the label is looked for on its own.
  if (!root_->GetVolumeLabel()) {
    for (size_t pos = 0; pos + kDirEntryBytes <= bytes; pos += kDirEntryBytes) {
      CFatDirEntry entry(buffer.get() + pos);
      if (entry.IsValid(false, checks_) && entry.IsVolumeLabel() && !entry.IsDeleted()) {
        root_->SetVolumeLabel(entry.FormatShortName(true).c_str());
        break;
      }
    }
  }
}

CFileNode* CFatDirectoryWalker::LinkOrphanFolders(CFileNode* lostFolders) {
  TopFinder tops;
  for (auto& [cluster, node] : nodeMap_) {
    if (node == root_ || node->GetParent()) continue;
    CFATFileProperties* p = FatProps(node);
    uint32_t parentCluster = p ? p->GetParentCluster() : 0xFFFFFFFF;
    // A ".." naming the FAT32 root by its cluster means the root too.
    if (fatType_ == FS_FAT32 && rootCluster_ >= 2 && parentCluster == rootCluster_) parentCluster = 0;
    CFileNode* parent = nullptr;
    if (parentCluster != 0xFFFFFFFF) {
      auto it = nodeMap_.find(parentCluster);
      if (it != nodeMap_.end()) parent = it->second;
    }
    // A ".." that names the folder itself or a folder below it would close a loop that never
    // reaches the root: the folder and its files would vanish from the tree.
    if (parent && tops.Top(parent) == node) {
      ReleaseTrace("Directory at cluster %u names itself or a descendant as parent", cluster);
      parent = nullptr;
    }
    if (!parent) {
      if (!lostFolders) {
        lostFolders = CreateLostFoldersNode();
        root_->AddChild(lostFolders);
      }
      parent = lostFolders;
    }
    parent->AddChild(node);
  }
  return lostFolders;
}

void CFatDirectoryWalker::FreeDetachedFolders(CFileNode* root) {
  TopFinder tops;
  std::set<CFileNode*> detached;
  for (auto& [cluster, node] : nodeMap_) {
    CFileNode* top = tops.Top(node);
    if (top != root) detached.insert(top);
  }
  nodeMap_.clear();
  for (CFileNode* t : detached) DeleteFileTree(t);
}

CFileSystemNode* CFatDirectoryWalker::BuildPartitionTree(const std::vector<FatDirSectorRecord>& records) {
  root_ = CreateRootNode();
  CFileSystemNode* root = root_;
  CFileNode* lostFolders = nullptr;
  FatNodeList pending;
  if (rootKnown_) ParseRootDirectory(root, pending, 1);
  pending.clear();
  nodeMap_[0] = root;

  // FAT12/16 without a boot sector: the root directory lay somewhere in the 128 KiB before the
  // data area, and its recorded sectors are parsed into the root.
  uint64_t from = dataStart_;
  if ((fatType_ == FS_FAT12 || fatType_ == FS_FAT16) && !rootKnown_) {
    const uint64_t back = 0x20000 / sectorSize_;
    from = dataStart_ > back ? dataStart_ - back : 0;
  }
  const uint64_t end = startSector_ + totalSectors_;
  auto first = std::lower_bound(records.begin(), records.end(), from,
                                [](const FatDirSectorRecord& r, uint64_t s) { return r.Sector < s; });
  auto last = std::lower_bound(first, records.end(), end,
                               [](const FatDirSectorRecord& r, uint64_t s) { return r.Sector < s; });
  if (first == last) {
    root_ = nullptr;
    nodeMap_.erase(0);
    FreeDetachedFolders(root);
    // A volume whose files all lie in its fixed root has cross-links there too.
    MarkCrossLinkedLiveFiles(root);
    return root;
  }

  for (auto it = first; it != last; ++it) {
    const FatDirSectorRecord& r = *it;
    if (r.Sector < dataStart_) {
      // Consecutive recorded sectors are parsed together, so that a long name running over a
      // sector boundary keeps its long part.
      uint32_t count = 1;
      while (count < kLooseRunSectors && std::next(it) != last && std::next(it)->Sector == r.Sector + count &&
             std::next(it)->Sector < dataStart_) {
        ++it;
        ++count;
      }
      ParseLooseSectors(r.Sector, count);
      continue;
    }
    if (r.OwnCluster == 0xFFFFFFFF) continue;
    const uint32_t c = SectorToCluster(r.Sector);
    if (c != r.OwnCluster || !IsClusterStartSector(r.Sector)) continue;
    if (IsVisited(c)) continue;  // read already, as part of another chain
    ReleaseTrace("Build Cluster %d Sector %" PRId64, static_cast<int>(c), static_cast<int64_t>(r.Sector));
    CFileNode* node = nullptr;
    auto found = nodeMap_.find(c);
    if (found != nodeMap_.end()) {
      node = found->second;
    } else {
      node = CreateLostDirectoryNode(r.OwnCluster, r.ParentCluster);
      nodeMap_[c] = node;
    }
    if (!ParseDirectoryChain(node, c, pending, 0, 1)) RetryDeletedDirectory(node, pending, 1);
    // Sub-directories are not followed from here: each has its own record.
    pending.clear();
  }

  lostFolders = LinkOrphanFolders(lostFolders);
  if (!lostFolders) {
    lostFolders = CreateLostFoldersNode();
    root->AddChild(lostFolders);
  }
  AddLostClusterDirectories(lostFolders, records);

  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* dir = queue.front();
    queue.pop_front();
    ReplaceTempDirectories(dir);
    for (CFileNode* c = dir->GetFirstChild(); c; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      if (!p || !(p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) continue;
      queue.push_back(c);
      TellIfNeverRead(c);
    }
  }

  root_ = nullptr;
  nodeMap_.erase(0);
  FreeDetachedFolders(root);
  // "Lost Folders" is made before anything is known to be lost: without a file below it, it
  // (or a lost directory in it) would only be an empty folder to tick and recover.
  PruneEmptyMadeUpFolders(root);
  MarkCrossLinkedLiveFiles(root);
  return root;
}

void CFatDirectoryWalker::TellIfNeverRead(CFileNode* folder) {
  // A folder whose first cluster the disk would not give was never seen as a folder by the
  // sector analysis: its entry in its parent is all that is left of it, and what it held is
  // missing unless it has records of its own elsewhere.
  CFATFileProperties* p = FatProps(folder);
  const uint32_t first = p ? p->GetFirstCluster() : 0;
  if (!device_ || first < 2 || !IsClusterInVolume(first) || IsVisited(first)) return;
  if (device_->CountUnreadSectors(ClusterToSector(first), sectorsPerCluster_) == 0) return;
  const std::string path = FoundFolderPath(folder);
  LogInfo("%s: the first cluster (%" PRIu32 ") of the folder \"%s\" cannot be read; the entries it held are lost",
          __func__, first, path.c_str());
  GetUnreadFolders().Add(device_, ClusterToSector(first), path);
}

void CFatDirectoryWalker::MarkCrossLinkedLiveFiles(CFileNode* root) {
  // Two live entries naming the same first cluster (a cross-link chkdsk and fsck.fat report),
  // in one folder or in two: the chain from there is one file's bytes, and nothing on the disk
  // orders them. Each keeps what it reads, unsure.
  std::unordered_map<uint32_t, CFileNode*> byFirst;
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* dir = queue.front();
    queue.pop_front();
    for (CFileNode* c = dir->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->GetFirstChild()) queue.push_back(c);
      CFATFileProperties* p = FatProps(c);
      if (p && (p->GetStatusFlags() & FILE_STATUS_DELETED) && IsClusterLive(p->GetFirstCluster())) ReadLeftChain(c);
      if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || (p->GetStatusFlags() & FILE_STATUS_DELETED) ||
          p->GetFirstCluster() < 2 || p->GetFileSize() <= 0)
        continue;
      const auto [at, first] = byFirst.emplace(p->GetFirstCluster(), c);
      if (first) continue;
      if (at->second) {
        FatProps(at->second)->MarkUncertain(true);
        at->second = nullptr;  // marked once
      }
      p->MarkUncertain(true);
    }
  }
}

int CFatDirectoryWalker::AddLostClusterDirectories(CFileNode* lostFolders, const std::vector<FatDirSectorRecord>& records) {
  std::vector<const FatDirSectorRecord*> inside;
  for (const auto& r : records)
    if (r.Sector >= dataStart_ && r.Sector < startSector_ + totalSectors_) inside.push_back(&r);
  if (inside.empty() || !lostFolders) return 0;
  const size_t bytes = static_cast<size_t>(128) * sectorSize_;
  if (ClusterBytes() > bytes) return 0;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) return 0;
  for (const FatDirSectorRecord* r : inside) {
    if (r->OwnCluster != 0xFFFFFFFF || !IsClusterStartSector(r->Sector)) continue;
    const uint32_t c = SectorToCluster(r->Sector);
    if (IsVisited(c)) continue;
    if (!device_ || !device_->ReadSectors(buffer.get(), r->Sector, sectorsPerCluster_)) continue;
    ReleaseTrace("Build Lost Cluster %d Sector %" PRId64, static_cast<int>(c), static_cast<int64_t>(r->Sector));
    CFileNode* node = CreateLostDirectoryNode(0xFFFFFFFF, 0xFFFFFFFF);
    lostFolders->AddChild(node);
    FatNodeList pending, dirs, files;
    ParseEntries(buffer.get(), static_cast<size_t>(ClusterBytes()), node, pending, dirs, files, 1, 1,
                 IsFolderClusterLive(c));
  }
  return 1;
}
