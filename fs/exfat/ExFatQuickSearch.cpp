#include "fs/exfat/ExFatQuickSearch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatVolumeLabel.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/ScanInterfaces.h"
#include "model/UnreadFolders.h"
#include "platform/Log.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"

CExFatQuickSearch::CExFatQuickSearch() = default;

int CExFatQuickSearch::GetSearchedPartitions(SearchedPartitionList& partitions) {
  Info.SectorSize = static_cast<int>(Partition.SectorSize);
  Info.DataStartSector = static_cast<int64_t>(Partition.HeapStartSector);
  Info.StartSector = static_cast<int64_t>(Partition.FirstSector);
  Info.SectorCount = static_cast<int64_t>(Partition.SectorTotal);
  Info.FileSystemType = FS_EXFAT;
  Info.SectorsPerCluster = static_cast<int>(Partition.SectorsPerCluster);
  partitions.push_back(&Info);
  return 1;
}

bool CExFatQuickSearch::ReadGeometry(bool* isBackup) {
  const int sectorSize = Device->GetSectorSize();
  if (sectorSize <= 0 || sectorSize > 65536) {
    LogInfo("exFAT quick search: the device reports sector size %d", sectorSize);
    return false;
  }
  std::vector<uint8_t> sector(std::max<size_t>(4096, static_cast<size_t>(sectorSize)), 0);
  if (!Device->ReadSectors(sector.data(), 0, 1)) {
    LogInfo("exFAT quick search: sector 0 cannot be read");
    return false;
  }
  bool& backup = *isBackup;
  backup = false;
  if (!CExFatBootSector(sector.data(), static_cast<size_t>(sectorSize)).IsValid(static_cast<uint32_t>(sectorSize))) {
    // The main boot region zeroed or overwritten: the backup region holds the same boot sector.
    std::fill(sector.begin(), sector.end(), 0);
    backup = Device->ReadSectors(sector.data(), kExFatBackupBootSector, 1) &&
             CExFatBootSector(sector.data(), static_cast<size_t>(sectorSize)).IsValid(static_cast<uint32_t>(sectorSize));
    if (!backup) {
      LogInfo("exFAT quick search: neither sector 0 nor its backup is an exFAT boot sector for %d-byte sectors",
              sectorSize);
      return false;
    }
    LogInfo("exFAT quick search: sector 0 is no exFAT boot sector; the backup boot region is read");
  }
  CExFatBootSector boot(sector.data(), static_cast<size_t>(sectorSize));
  const uint64_t clusterBytes = static_cast<uint64_t>(boot.GetSectorsPerCluster()) * static_cast<uint32_t>(sectorSize);
  const uint64_t total = Device->GetTotalSectors();
  // A cluster larger than the device cannot hold a directory of it.
  if (boot.GetClusterHeapOffset() + boot.GetSectorsPerCluster() > total) {
    LogInfo("exFAT quick search: the cluster heap lies past the device's %llu sectors",
            static_cast<unsigned long long>(total));
    return false;
  }
  Parser.SetBounds(Log2(static_cast<uint32_t>(sectorSize)), Log2(static_cast<uint32_t>(clusterBytes)), total);
  Partition.SectorSize = static_cast<uint32_t>(sectorSize);
  Partition.HeapStartSector = boot.GetClusterHeapOffset();
  Partition.SectorsPerCluster = boot.GetSectorsPerCluster();
  Partition.RootCluster = boot.GetRootCluster();
  Partition.HeapClusters = boot.GetClusterCount();
  const uint64_t fatEntries = static_cast<uint64_t>(boot.GetFatLength()) * static_cast<uint32_t>(sectorSize) / 4;
  Partition.ClusterBound = std::min<uint64_t>(std::max<uint64_t>(boot.GetClusterCount(), fatEntries), 0xFFFFFFF6);
  Partition.FatCache.Open(Device, boot.GetFatOffset(), boot.GetFatLength());
  Partition.ClusterBytes = static_cast<uint32_t>(clusterBytes);
  Partition.SyncBaseFields();
  HeapEnd = std::min<uint64_t>(static_cast<uint64_t>(boot.GetClusterCount()) + 2, 0xFFFFFFF6);
  Parser.SetClusterEnd(HeapEnd);
  ClusterBuffer = std::make_unique<uint8_t[]>(clusterBytes);
  return true;
}

bool CExFatQuickSearch::Start() {
  bool backup = false;
  if (!ReadGeometry(&backup)) return false;
  CFileSystemNode* root = CreateFileSystemNode();
  if (!root) return false;
  CExFatFileProperties* props = CreateExFatFileProperties();
  // A labelled volume's folder bears its label, as the volume is called everywhere else; the
  // label reader finds it in the root directory as the volume's analyser does.
  ExFatVolumeFacts facts;
  char label[64] = {};
  if (AnalyzeExFatVolume(Device, 0, &facts, backup)) GetExFatVolumeLabel(facts.Label, label, static_cast<int>(sizeof label));
  props->SetName(label[0] ? label : "exFAT");
  props->SetAttributes(FILE_ATTRIBUTE_FOLDER);
  root->SetProperties(props);
  if (label[0]) root->SetVolumeLabel(label);
  root->SetFileSystemInfo(static_cast<int64_t>(Partition.HeapStartSector), static_cast<int>(Partition.SectorsPerCluster));
  root->SetFileSystemType(FS_EXFAT);
  root->SetNodeId(static_cast<int64_t>(Partition.ClusterToSector(Partition.RootCluster)));
  if (!TreeBuilder->AddFileSystemNode(root)) {
    LogInfo("exFAT quick search: the tree builder refused the volume's root");
    return false;
  }
  return true;
}

int CExFatQuickSearch::Search(IStorageDevice* volume, IProgress* progress) {
  Device = volume;
  if (!Device || !TreeBuilder) {
    LogInfo("exFAT quick search: no %s", Device ? "tree builder" : "device");
    return 0;
  }
  if (!Start()) return 0;
  if (progress) Walk(progress);
  return 0;
}

namespace {

// Goes on to the end: the live walk for what files hold now has no one to ask.
class CUnstoppable final : public IProgress {
 public:
  int OnProgress(ScanProgressInfo*) override { return 1; }
  int Continued() override { return 1; }
  int GetState() override { return 1; }
};

}  // namespace

void CExFatQuickSearch::WalkLive(IStorageDevice* volume) {
  Device = volume;
  TreeBuilder = nullptr;
  bool backup = false;
  if (!Device || !ReadGeometry(&backup)) return;
  CUnstoppable progress;
  Walk(&progress);
}

void CExFatQuickSearch::Walk(IProgress* progress) {
  Queue.clear();
  Places.assign(1, Place{0, ""});
  // Which clusters files hold now is known once every live folder was read: the deleted files
  // wait for it.
  Partition.DeferDeleted = true;
  LiveShort = false;
  ReadDirectory({Partition.RootCluster, Partition.ClusterBytes * Partition.ClusterBound, true, false, 0});
  // The root's system entries: the bitmap and the up-case table are files the volume holds.
  Partition.MarkLiveChain(Parser.BitmapCluster(), Parser.BitmapBytes());
  Partition.MarkLiveChain(Parser.UpcaseCluster(), Parser.UpcaseBytes());
  uint64_t done = 0;
  uint64_t lastPercent = 0;
  while (!Queue.empty() && progress->Continued()) {
    const Folder folder = Queue.front();
    Queue.pop_front();
    ReadDirectory(folder);
    ++done;
    const uint64_t total = done + Queue.size();
    const uint64_t percent = done * 100 / total;
    if (percent > lastPercent) {
      lastPercent = percent;
      ScanProgressInfo info;
      info.Kind = PROGRESS_STEP;
      info.TotalUnits = total;
      info.DoneUnits = done;
      progress->OnProgress(&info);
    }
  }
  Partition.DeferDeleted = false;
  Partition.SealLive(Queue.empty() && !LiveShort);
  HandOverDeferred();
  ScanProgressInfo last;
  last.Kind = PROGRESS_STEP;
  last.TotalUnits = 1;
  last.DoneUnits = 1;
  progress->OnProgress(&last);
}

void CExFatQuickSearch::HandOverDeferred() {
  std::vector<CFileNode*> nodes = std::move(Deferred);
  Deferred.clear();
  Partition.DeferredNodes.clear();
  size_t i = 0;
  for (; i < nodes.size() && TreeBuilder; ++i) {
    Partition.SettleDeleted(nodes[i]);
    int error = 0;
    if (!TreeBuilder->AddFoundFile(nodes[i], FS_FAMILY_EXFAT, &error)) DestroyFileNode(nodes[i]);
  }
  for (; i < nodes.size(); ++i) DestroyFileNode(nodes[i]);
}

bool CExFatQuickSearch::ReadCluster(uint32_t cluster) {
  uint8_t* buffer = ClusterBuffer.get();
  const uint64_t first = Partition.ClusterToSector(cluster);
  if (Device->ReadSectors(buffer, first, Partition.SectorsPerCluster)) return true;
  const size_t sectorBytes = Partition.SectorSize;
  uint32_t i = 0;
  for (; i < Partition.SectorsPerCluster; ++i)
    if (!Device->ReadSectors(buffer + i * sectorBytes, first + i, 1)) break;
  if (i < Partition.SectorsPerCluster) {
    LogInfo("exFAT quick search: sector %llu of a directory cannot be read; the directory ends there",
            static_cast<unsigned long long>(first + i));
    std::memset(buffer + i * sectorBytes, 0, (Partition.SectorsPerCluster - i) * sectorBytes);
    return false;
  }
  return true;
}

std::string CExFatQuickSearch::PathOf(uint32_t place) const {
  // As deep as any real tree; the top of a deeper one is left out.
  constexpr int kMostDepth = 256;
  std::vector<const std::string*> names;
  for (int depth = 0; place != 0 && place < Places.size() && depth < kMostDepth; ++depth) {
    names.push_back(&Places[place].name);
    place = Places[place].parent;
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
  return path.empty() ? "/" : path;
}

bool CExFatQuickSearch::ReadDirectory(const Folder& folder) {
  if (!Device) return false;
  Parser.Reset();
  // Without a FAT chain the folder's clusters follow one another, as far as its size says.
  const uint64_t contiguousEnd =
      folder.followFat ? 0
                       : std::min<uint64_t>(HeapEnd, static_cast<uint64_t>(folder.firstCluster) +
                                                         std::max<uint64_t>(1, (std::min(folder.size, kMaxDirectoryBytes) +
                                                                                Partition.ClusterBytes - 1) /
                                                                                   Partition.ClusterBytes));
  int64_t left = static_cast<int64_t>(std::min<uint64_t>(folder.size, INT64_MAX));
  uint64_t c = folder.firstCluster;
  bool told = false;
  while (IsExFatChainCluster(c) && VisitedClusters.insert(static_cast<uint32_t>(c)).second) {
    if (!folder.deleted) Partition.MarkLive(c, 1);
    if (!ReadCluster(static_cast<uint32_t>(c))) {
      // A live folder that cannot be read whole may name more clusters than were marked.
      if (!folder.deleted) LiveShort = true;
      // The user is told of the folder once the scan ends: files below it may be missing. The
      // live walk of a loaded result tells nobody.
      if (!told && TreeBuilder) {
        told = true;
        GetUnreadFolders().Add(Device, Partition.ClusterToSector(folder.firstCluster), PathOf(folder.place));
      }
    }
    if (!Parser.ParseEntries(ClusterBuffer.get(), Partition.ClusterBytes, Partition.ClusterToSector(static_cast<uint32_t>(c))))
      break;
    left -= Partition.ClusterBytes;
    if (left <= 0) break;
    if (folder.followFat) {
      c = Partition.GetNextCluster(static_cast<uint32_t>(c), true);
    } else if (++c >= contiguousEnd) {
      break;
    }
  }
  // The root holds the bitmap's entry: it is open before the root's own files get their runs.
  if (!Partition.Bitmap.IsOpen() && Parser.BitmapCluster())
    Partition.OpenBitmap(Device, Parser.BitmapCluster(), Parser.BitmapBytes());
  const int64_t parentId = static_cast<int64_t>(Partition.ClusterToSector(folder.firstCluster));
  Partition.FolderFirstClusters.clear();
  for (const ExFatFoundEntry& record : Parser.Found())
    if (record.InUse && IsExFatChainCluster(record.FirstCluster)) Partition.FolderFirstClusters.push_back(record.FirstCluster);
  std::sort(Partition.FolderFirstClusters.begin(), Partition.FolderFirstClusters.end());
  for (ExFatFoundEntry& record : Parser.Found()) {
    // The runs follow the set's own state: a set still in use in a deleted folder owns its
    // clusters, allocated as they are. The file is shown deleted with its folder.
    CFileNode* node = Partition.BuildFileNode(record);
    if (!node) continue;
    auto* props = static_cast<CExFatFileProperties*>(node->GetProperties());
    if (!props) {
      DestroyFileNode(node);
      continue;
    }
    if (folder.deleted) props->SetStatusFlags(props->GetStatusFlags() | FILE_STATUS_DELETED);
    Folder child{record.FirstCluster, record.DataLength, props->GetFollowFatChain() != 0, props->IsDeleted()};
    if (record.IsDirectory() && Places.size() < UINT32_MAX) {
      child.place = static_cast<uint32_t>(Places.size());
      Places.push_back({folder.place, props->GetName() ? props->GetName() : ""});
    }
    node->SetNodeId(static_cast<int64_t>(Partition.ClusterToSector(record.FirstCluster)));
    node->SetParentId(parentId);
    if (!Partition.DeferredNodes.empty() && Partition.DeferredNodes.back() == node) {
      Partition.DeferredNodes.pop_back();
      Deferred.push_back(node);
      continue;
    }
    if (record.InUse && !folder.deleted) Partition.MarkLiveFile(node);
    if (!TreeBuilder) {
      // The live walk: only what the entries name is wanted.
      DestroyFileNode(node);
      if (record.IsDirectory()) Queue.push_back(child);
      continue;
    }
    int error = 0;
    if (!TreeBuilder->AddFoundFile(node, FS_FAMILY_EXFAT, &error)) {
      DestroyFileNode(node);
      continue;
    }
    if (record.IsDirectory()) Queue.push_back(child);
  }
  Parser.Found().clear();
  Partition.FolderFirstClusters.clear();
  return true;
}

CExFatQuickSearch* CreateExFatQuickSearch() {
  RegisterExFatPropertiesKind();
  return new CExFatQuickSearch();
}
