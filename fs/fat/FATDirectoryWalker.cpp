#include "fs/fat/FATDirectoryWalker.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "fs/fat/FATDataRunList.h"
#include "model/ClusterClaims.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawFileAnalyser.h"
#include "model/RawFileInfo.h"
#include "model/ScanInterfaces.h"
#include "model/UnreadFolders.h"
#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATVolumeLabel.h"
#include "platform/ByteReader.h"
#include "platform/DosTime.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

namespace {
constexpr uint32_t kGroupSectors = 128;
constexpr uint32_t kBufferSectors = 130;
constexpr size_t kMaxCarry = 1023;
constexpr unsigned kMaxFolderEntries = 65536;
constexpr uint64_t kMaxFolderBytes = uint64_t{kMaxFolderEntries} * 32;
// The quick walk reads at most this much free space for directory clusters no chain reaches:
// enough for the stretch a grown folder's later clusters usually lie in, and a few seconds of
// reading at most, however large the volume.
constexpr uint64_t kOrphanDirScanBytes = uint64_t{256} << 20;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return b ? (a + b - 1) / b : 0; }
}  // namespace

CFatDirectoryWalker::CFatDirectoryWalker(IFatWalkOwner* owner, IStorageDevice* device, EFileSystemType fatType,
                                         uint64_t startSector, uint32_t sectorsPerCluster, uint64_t rootDirSector,
                                         uint32_t rootDirSectors, uint32_t rootCluster, int rootKnown,
                                         uint64_t dataStart, uint64_t totalSectors, CDoubleFATTable* fatTable,
                                         const FatWalkOptions& options)
    : owner_(owner),
      device_(device),
      fatType_(fatType),
      checks_(options.Checks),
      startSector_(startSector),
      sectorsPerCluster_(sectorsPerCluster ? sectorsPerCluster : 1),
      rootDirSector_(rootDirSector),
      rootDirSectors_(rootDirSectors),
      rootCluster_(rootCluster),
      rootKnown_(rootKnown),
      dataStart_(dataStart),
      totalSectors_(totalSectors),
      fatTable_(fatTable) {
  if (device_) {
    int s = device_->GetSectorSize();
    sectorSize_ = (s >= 512 && s <= 65536) ? static_cast<uint32_t>(s) : 512;
  }
  // One bit per cluster, but never more clusters than the file system and the device can hold:
  // a total below the data start, or one far beyond the device, must not size the bitmap.
  uint64_t end = startSector_ + totalSectors_;
  if (device_) {
    uint64_t deviceEnd = device_->GetTotalSectors();
    if (end > deviceEnd) end = deviceEnd;
  }
  uint64_t clusters = end > dataStart_ ? (end - dataStart_) / sectorsPerCluster_ : 0;
  bitmapBits_ = clusters + 3;
  clusterBitmap_.assign((bitmapBits_ + 63) / 64, 0);
  if (fatType_ == FS_FAT32) {
    bRevise_ = options.bRevise;
    if (bRevise_) analysers_ = GetRawFileAnalyserList()->GetList();
  }
}

CFatDirectoryWalker::~CFatDirectoryWalker() {
  for (CFileNode* n : reviseCopies_) DestroyFileNode(n);
  for (CFileNode* n : deferredFiles_) DestroyFileNode(n);
}

bool CFatDirectoryWalker::IsQuickWalk() const { return owner_ && owner_->GetQuickPartition() != nullptr; }

// ---------------- small operations ----------------

bool CFatDirectoryWalker::IsPEImage(const uint8_t* bytes, uint64_t length) {
  if (!bytes || length < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  // The DOS header's e_lfanew at 60 points at the "PE" signature.
  uint32_t at = 0;
  if (!ByteReader::PeekLe(bytes, static_cast<size_t>(length), 60, at)) return false;
  if (length < static_cast<uint64_t>(at) + 3) return false;
  return bytes[at] == 'P' && bytes[at + 1] == 'E';
}

bool CFatDirectoryWalker::IsClusterStartSector(uint64_t sector) const {
  return ((sector - dataStart_) % sectorsPerCluster_) == 0;
}

uint32_t CFatDirectoryWalker::SectorToCluster(uint64_t sector) const {
  return static_cast<uint32_t>((sector - dataStart_) / sectorsPerCluster_ + 2);
}

uint64_t CFatDirectoryWalker::ClusterToSector(uint64_t cluster) const {
  return dataStart_ + (cluster - 2) * sectorsPerCluster_;
}

bool CFatDirectoryWalker::IsClusterInVolume(uint64_t cluster) const {
  if (cluster < 2) return false;
  return (cluster - 2) * sectorsPerCluster_ + dataStart_ < startSector_ + totalSectors_;
}

void CFatDirectoryWalker::HandOverNode(CFileNode* node, bool bFileSystemRoot) {
  IDirecotryTreeBuilder* builder = owner_ ? owner_->GetTreeBuilder() : nullptr;
  if (!node) return;
  if (!builder) {
    DestroyFileNode(node);
    return;
  }
  int error = 0;
  int taken = bFileSystemRoot ? builder->AddFileSystemNode(node) : builder->AddFoundFile(node, FS_FAMILY_FAT, &error);
  if (!taken) DestroyFileNode(node);  // the node stayed ours: nobody else will free it
}

bool CFatDirectoryWalker::IsScanContinuing() {
  IProgress* progress = owner_ ? owner_->GetProgress() : nullptr;
  return progress ? progress->Continued() != 0 : true;
}

void CFatDirectoryWalker::ReportWalkProgress(uint64_t done, uint64_t total) {
  IProgress* progress = owner_ ? owner_->GetProgress() : nullptr;
  if (!progress) return;
  ScanProgressInfo info{};
  info.Kind = PROGRESS_STEP;
  info.TotalUnits = total;
  info.DoneUnits = done;
  progress->OnProgress(&info);
}

void CFatDirectoryWalker::ReadTolerant(uint8_t* buffer, uint64_t first, uint64_t count, CFileNode* dir) {
  if (!device_ || count == 0) return;
  if (device_->ReadSectors(buffer, first, count)) return;
  bool told = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* p = buffer + i * sectorSize_;
    if (device_->ReadSectors(p, first + i, 1)) continue;
    std::memset(p, 0, sectorSize_);
    IFileProperties* properties = dir ? dir->GetProperties() : nullptr;
    const char* name = properties && properties->GetName() ? properties->GetName() : "";
    LogInfo("%s: sector %" PRIu64 " of the folder \"%s\" cannot be read; the entries it held are lost", __func__,
            first + i, name);
    if (told) continue;
    // The user is told of the folder once the scan ends: files below it may be missing.
    told = true;
    const CFATFileProperties* fat = FatProps(dir);
    // Only the root has no entry of its own: it is told apart by where it begins.
    const uint64_t where = fat && fat->GetFirstCluster() >= 2            ? ClusterToSector(fat->GetFirstCluster())
                           : fatType_ == FS_FAT32 && rootCluster_ >= 2 ? ClusterToSector(rootCluster_)
                                                                         : rootDirSector_;
    GetUnreadFolders().Add(device_, where, dir ? FoundFolderPath(dir) : "/");
  }
}

bool CFatDirectoryWalker::IsClusterMarked(uint64_t cluster) const {
  if (cluster < 2 || cluster - 2 >= bitmapBits_) return false;
  uint64_t bit = cluster - 2;
  return (clusterBitmap_[bit / 64] >> (bit % 64)) & 1;
}

void CFatDirectoryWalker::MarkRuns(const CFATDataRunList& list) {
  for (const CDataRun& r : list.Runs()) {
    if (r.Start < 0) continue;
    for (int64_t i = 0; i < r.Length; ++i) {
      uint64_t bit = static_cast<uint64_t>(r.Start + i);
      if (bit >= bitmapBits_) break;
      clusterBitmap_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
}

// ---------------- run lists ----------------

uint64_t CFatDirectoryWalker::EndOfUsedRun(uint64_t c) {
  // Each run of used clusters is scanned once per walk: on a nearly full volume every deleted
  // file would otherwise walk the same long runs again.
  auto it = usedRuns_.upper_bound(c);
  if (it != usedRuns_.begin()) {
    auto prev = std::prev(it);
    if (c < prev->second) return prev->second;
  }
  uint64_t end = c;
  for (;;) {
    if (it != usedRuns_.end() && end == it->first) {
      end = it->second;
      it = usedRuns_.erase(it);
      continue;
    }
    if (end < 2 || end > 0xFFFFFFFFull || static_cast<uint64_t>(sectorsPerCluster_) * (end - 2) >= totalSectors_) break;
    const uint32_t entry = fatTable_->GetNext(static_cast<uint32_t>(end));
    if (entry == 0 || entry == kFatBadCluster || (fatType_ == FS_FAT12 && entry == kFat12BadCluster)) break;
    ++end;
  }
  if (end > c) usedRuns_[c] = end;
  return end > c ? end : c + 1;
}

bool CFatDirectoryWalker::IsClusterLive(uint64_t cluster) {
  if (!fatTable_ || !fatTable_->HasCopy() || !IsClusterInVolume(cluster) || cluster > 0xFFFFFFFFull) return false;
  const uint32_t entry = fatTable_->GetNext(static_cast<uint32_t>(cluster));
  return entry != 0 && entry != kFatBadCluster && !(fatType_ == FS_FAT12 && entry == kFat12BadCluster);
}

bool CFatDirectoryWalker::IsFolderClusterLive(uint64_t cluster) {
  return IsClusterLive(cluster) ||
         (fatTable_ && cluster <= 0xFFFFFFFFull && fatTable_->OtherHoldsFree(static_cast<uint32_t>(cluster), cluster + 1));
}

CFATDataRunList* CFatDirectoryWalker::BuildRunList(uint32_t firstCluster, uint64_t size, bool bDeleted,
                                                   bool* overwritten, bool* uncertain, bool* damaged) {
  if (overwritten) *overwritten = false;
  if (uncertain) *uncertain = false;
  if (damaged) *damaged = false;
  const uint64_t cb = ClusterBytes();
  auto* list = new CFATDataRunList();
  if (bDeleted && fatTable_) {
    // A deleted file's chain is gone: it is read by the undelete rule, from its first cluster
    // over the free ones, passing over those marked bad and, with a FAT to trust, those files
    // hold now (the file was written around them). Run lists count from cluster 2.
    const bool fatKnown = fatTable_->HasCopy();
    // The reading ends with the last whole cluster of the data area: a file whose first piece
    // runs to the volume's end goes on elsewhere (the allocator wrapped), not past the volume.
    const uint64_t volumeEnd = startSector_ + totalSectors_;
    const uint64_t dataClusters = volumeEnd > dataStart_ ? (volumeEnd - dataStart_) / sectorsPerCluster_ : 0;
    const int64_t end = static_cast<int64_t>(std::min<uint64_t>(dataClusters, 0xFFFFFFF5ull));
    std::unique_ptr<IDataRunList> reading = ReadOverFreeClusters(
        static_cast<int64_t>(firstCluster) - 2, static_cast<int64_t>(CeilDiv(size, cb)), end,
        [&](int64_t r, int64_t stop, ClusterState* state) {
          const uint64_t c = static_cast<uint64_t>(r) + 2;
          const uint32_t entry = fatTable_->GetNext(static_cast<uint32_t>(c));
          *state = ClusterState::Free;
          if (entry == kFatBadCluster || (fatType_ == FS_FAT12 && entry == kFat12BadCluster)) {
            *state = ClusterState::Unusable;
          } else if (fatKnown && entry != 0) {
            *state = ClusterState::Held;
            const uint64_t used = EndOfUsedRun(c);
            if (c == firstCluster) {
              // The first cluster held now is read in place only as far as the chain that holds
              // it runs on cluster by cluster: the file that took it took what the deleted one
              // had there, while a neighbour's clusters after that chain were passed over when
              // the deleted one was written, as now. Reading them in place too would end the
              // guess short of the deleted file's last clusters, and the older files beneath
              // them would never meet it.
              uint64_t e = c + 1;
              for (uint32_t next = entry; next == e && e < used; ++e)
                next = fatTable_->GetNext(static_cast<uint32_t>(e));
              return std::min(stop, static_cast<int64_t>(e) - 2);
            }
            return std::min(stop, static_cast<int64_t>(used) - 2);
          }
          return r + 1;
        });
    // What the FAT gives to files now is theirs: the rule for who owns a cluster says what the
    // reading keeps of it. Only the first cluster is the entry's own record.
    ClaimReading how;
    how.recorded = 1;
    how.overFree = true;
    HeldOutcome held;
    if (fatKnown) {
      held = SettleHeldClusters(*reading, how, [this](int64_t r, int64_t stop, bool* h) {
        const uint64_t c = static_cast<uint64_t>(r) + 2;
        *h = IsClusterLive(c);
        return *h ? std::min(stop, static_cast<int64_t>(EndOfUsedRun(c)) - 2) : r + 1;
      });
    }
    if (overwritten) *overwritten = held.overwritten;
    if (uncertain) *uncertain = held.uncertain;
    const IDataRunList* kept = held.changed ? held.runs.get() : reading.get();
    // Where the FAT copies disagree about a cluster it read (free in the one read, held in the
    // other), the disk cannot tell a deletion cut off between the copies from a stretch the copy
    // read lost: the bytes are kept, never counted whole.
    if (uncertain && kept && !*uncertain)
      for (const CDataRun& r : kept->Runs())
        if (r.Start >= 0 && fatTable_->OtherHoldsFree(static_cast<uint32_t>(std::min<int64_t>(r.Start + 2, UINT32_MAX)),
                                                       static_cast<uint64_t>(r.Start) + 2 + static_cast<uint64_t>(r.Length))) {
          *uncertain = true;
          break;
        }
    if (kept)
      for (const CDataRun& r : kept->Runs()) list->AddRunOrHole(r);
  } else {
    CDataRun run(firstCluster < 3 ? 0 : static_cast<int64_t>(firstCluster) - 2, 1);
    uint64_t covered = 0;
    uint64_t c = firstCluster;
    uint64_t steps = 0;
    const uint64_t maxSteps = bitmapBits_ + 2;
    // With a FAT to follow, a chain that breaks off (a free or damaged entry, a link out of the
    // volume) or ends before the size is covered ends the file there: what lay beyond is not
    // known. Without one, the file is read on from its first cluster as it was written.
    const bool chained = !bDeleted && fatTable_ && fatTable_->HasCopy();
    const uint32_t bits = fatType_ == FS_FAT12 ? 12 : fatType_ == FS_FAT16 ? 16 : 32;
    // A first cluster the FAT reads free lies in a stretch it lost: the chain is followed from
    // there in both copies, each where the other reads free, while they agree elsewhere (where
    // both hold something different, the chain ran into a cluster taken since: it breaks off).
    bool onOther = false;
    for (;;) {
      uint32_t next = chained ? fatTable_->GetNext(static_cast<uint32_t>(c)) : 0;
      if (chained && (onOther || (c == firstCluster && next == 0))) {
        uint32_t theirs = next;
        if (fatTable_->OtherEntry(static_cast<uint32_t>(c), &theirs) && next != 0 && theirs != 0) {
          next = FatBrokenMark(bits);
        } else if (next == 0) {
          next = theirs;
        }
        onOther = true;
      }
      const bool link = next >= 2 && next < kFatBadCluster && !IsFatBrokenMark(next, bits) && IsClusterInVolume(next);
      bool end = !link || ++steps > maxSteps;
      if (end) {
        const uint64_t needed = CeilDiv(size > covered ? size - covered : 0, cb);
        if (chained && needed > static_cast<uint64_t>(run.Length)) {
          if (damaged) *damaged = true;
        } else {
          run.Length = static_cast<int64_t>(needed);
        }
        if (static_cast<uint64_t>(run.Start + run.Length) * sectorsPerCluster_ > totalSectors_) {
          ReleaseTrace("File overflows partition!");
          delete list;
          return nullptr;
        }
        list->AddRunMerged(run);
        break;
      }
      if (next == c + 1) {
        ++run.Length;
      } else {
        if (static_cast<uint64_t>(run.Start + run.Length) * sectorsPerCluster_ > totalSectors_) {
          ReleaseTrace("File overflows partition!");
          delete list;
          return nullptr;
        }
        list->AddRunMerged(run);
        covered += static_cast<uint64_t>(run.Length) * cb;
        if (covered >= size) break;
        run = CDataRun(static_cast<int64_t>(next) - 2, 1);
      }
      c = next;
    }
  }
  // A hole alone holds nothing of the file.
  if (list->GetRunCount() == 0 || (list->GetRunCount() == 1 && list->Runs().front().Start < 0)) {
    delete list;
    return nullptr;
  }
  MarkRuns(*list);
  return list;
}

// ---------------- nodes ----------------

CFATFileProperties* CFatDirectoryWalker::EntryProperties(const uint8_t* data, size_t lfn, size_t pos,
                                                         CFileNode* dir) {
  size_t from = lfn == SIZE_MAX ? pos : lfn;
  CFATFileProperties* p = CreateFATFilePropertiesFromEntries(data + from, pos + kDirEntryBytes - from);
  if (!p) return nullptr;
  CFATFileProperties* dirProps = FatProps(dir);
  p->SetParentCluster(dirProps ? dirProps->GetFirstCluster() : 0xFFFFFFFF);
  p->SetFirstCluster(CFatDirEntry(data + pos).GetFirstCluster());
  return p;
}

CFileNode* CFatDirectoryWalker::NewEntryNode(CFATFileProperties* properties, CFileNode* dir, uint32_t firstCluster) {
  CFileNode* node = NewFileNode();
  node->SetProperties(properties);
  node->SetParentId(dir ? dir->GetNodeId() : 0);
  node->SetNodeId(static_cast<int64_t>(firstCluster));
  return node;
}

void CFatDirectoryWalker::RemoveFromList(CFileNode* node, FatNodeList& list) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == node) {
      list.erase(it);
      return;
    }
  }
}

int CompareFileTimes(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareSameClusterDirectories(IFileProperties* existing, IFileProperties* fresh) {
  int e = existing->GetStatusFlags(), n = fresh->GetStatusFlags();
  if (e & FILE_STATUS_LOST_FOLDER) return (n & FILE_STATUS_LOST_FOLDER) ? 0 : -1;
  if (e & FILE_STATUS_DELETED) {
    if (n & FILE_STATUS_LOST_FOLDER) return 1;
    if (n & FILE_STATUS_DELETED) {
      uint64_t a = 0, b = 0;
      existing->GetModificationTime(&a);
      fresh->GetModificationTime(&b);
      // The later modification wins; equal times keep the existing node.
      return CompareFileTimes(a, b) < 0 ? -1 : 1;
    }
    return -1;
  }
  if (n & (FILE_STATUS_DELETED | FILE_STATUS_LOST_FOLDER)) return 1;
  ReleaseTrace("Some thing must be wrong! \t\t\t\t\t\t\tWe found two undeleted directory got the same first cluster number!");
  return 0;
}

void CFatDirectoryWalker::HandOverOrDefer(CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  if (p && (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) && (p->GetStatusFlags() & FILE_STATUS_DELETED)) {
    deferredDirs_.push_back(node);
    return;
  }
  // A deleted file whose first cluster the FAT still gives to a chain: whose chain that is is
  // known once every live entry was met.
  CFATFileProperties* fp = FatProps(node);
  if (fp && (fp->GetStatusFlags() & FILE_STATUS_DELETED) && IsClusterLive(fp->GetFirstCluster())) {
    deferredFiles_.push_back(node->Clone());
    return;
  }
  HandOverNode(node->Clone(), false);
}

CFATDataRunList* CFatDirectoryWalker::LeftChainOf(uint32_t first, uint64_t size) {
  // A delete cut short marks the entry and leaves the chain: a chain from its first cluster
  // that no live entry starts, that no other link leads into, and that ends where its size
  // ends, is the file's own record, read as it stands.
  if (size == 0 || IsLiveFirst(first) || !IsClusterLive(first)) return nullptr;
  const uint64_t clusters = CeilDiv(size, ClusterBytes());
  if (clusters > bitmapBits_ + 2) return nullptr;
  if (linkedTo_.empty()) {
    // Which clusters a link leads into, and which more than one does: once per walk.
    const uint64_t count = std::min<uint64_t>(bitmapBits_ + 2, 0xFFFFFFF7ull);
    linkedTo_.assign(count, false);
    linkedTwice_.assign(count, false);
    for (uint64_t c = 2; c < count; ++c) {
      const uint32_t next = fatTable_->GetNext(static_cast<uint32_t>(c));
      if (next < 2 || next >= count) continue;
      if (linkedTo_[next]) linkedTwice_[next] = true;
      linkedTo_[next] = true;
    }
  }
  if (first >= linkedTo_.size() || linkedTo_[first]) return nullptr;
  auto list = std::make_unique<CFATDataRunList>();
  uint64_t c = first;
  for (uint64_t i = 0; i < clusters; ++i) {
    if (c < 2 || c >= linkedTo_.size() || !IsClusterInVolume(c) || (i > 0 && (linkedTwice_[c] || IsLiveFirst(static_cast<uint32_t>(c)))))
      return nullptr;
    list->AddRunMerged(CDataRun(static_cast<int64_t>(c) - 2, 1));
    const uint32_t next = fatTable_->GetNext(static_cast<uint32_t>(c));
    if (i + 1 == clusters) return next >= kFatChainEnd ? list.release() : nullptr;
    c = next;
  }
  return nullptr;
}

void CFatDirectoryWalker::ReadLeftChain(CFileNode* node) {
  CFATFileProperties* p = FatProps(node);
  if (!p || !(p->GetStatusFlags() & FILE_STATUS_DELETED) || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) ||
      p->GetFileSize() <= 0)
    return;
  CFATDataRunList* runs = LeftChainOf(p->GetFirstCluster(), static_cast<uint64_t>(p->GetFileSize()));
  if (!runs) return;
  p->SetDataRuns(runs);
  p->MarkOverwritten(false);
  p->MarkUncertain(false);
}

// ---------------- parsing ----------------

int CFatDirectoryWalker::ParseDirectoryBuffer(const uint8_t* data, size_t length, CFileNode* dir,
                                              FatNodeList& pendingDirs, FatNodeList& siblingDirs,
                                              FatNodeList& siblingFiles, int bStopAtInvalid, int bAllFiles) {
  return ParseEntries(data, length, dir, pendingDirs, siblingDirs, siblingFiles, bStopAtInvalid, bAllFiles, false);
}

int CFatDirectoryWalker::ParseEntries(const uint8_t* data, size_t length, CFileNode* dir, FatNodeList& pendingDirs,
                                      FatNodeList& siblingDirs, FatNodeList& siblingFiles, int bStopAtInvalid,
                                      int bAllFiles, bool liveCluster) {
  const bool quick = IsQuickWalk();
  CFATFileProperties* dirProps = FatProps(dir);
  const int dirFlags = dirProps ? dirProps->GetStatusFlags() : 0;
  const bool dirDeleted = (dirFlags & FILE_STATUS_DELETED) != 0 && !liveCluster;
  const uint32_t dirCluster = dirProps ? dirProps->GetFirstCluster() : 0;
  const bool inRecycleBin = dir && IsInRecycleBin(dir);
  RecyclePendingList recyclePending;
  size_t lfn = SIZE_MAX;
  int dots = 0;
  size_t pos = 0;
  for (; pos + kDirEntryBytes <= length; pos += kDirEntryBytes) {
    const uint8_t* e = data + pos;
    CFatDirEntry entry(e);
    // Entries read from the folder's own live clusters are what the file system lists, whatever
    // their names hold; elsewhere the name's characters help tell entries from other data.
    if (!entry.IsValid(false, checks_) && !(liveCluster && entry.IsListed(checks_))) {
      lfn = SIZE_MAX;
      if (bStopAtInvalid) return static_cast<int>(length);
      continue;
    }
    if (entry.IsLongName()) {
      if (lfn == SIZE_MAX) lfn = pos;
      continue;
    }
    if (entry.IsVolumeLabel()) {
      if (!bStopAtInvalid && root_) root_->SetVolumeLabel(entry.FormatShortName(true).c_str());
      lfn = SIZE_MAX;
      continue;
    }
    // The folder's own "." and ".." (folders both) are no entries of it; a regular file named
    // "." or ".." is one, and is listed like any other (its name is made safe where written).
    if (IsDotEntry(entry) || IsDotDotEntry(entry)) {
      lfn = SIZE_MAX;
      if (dots < 2) {
        ++dots;
        continue;
      }
      // A third: the chain ran on into another folder's first cluster.
      return -1;
    }
    const uint32_t fc = entry.GetFirstCluster();
    const bool isDir = entry.IsDirectory();
    if (!dirDeleted && !entry.IsDeleted() && fc >= 2) NoteLiveFirst(fc);
    if (!bAllFiles && !dirDeleted && !isDir && !entry.IsDeleted()) {
      // A live file of a live folder is not listed; the FAT32 repair still wants to see it.
      if (bRevise_ && quick) {
        if (CFATFileProperties* p = EntryProperties(data, lfn, pos, dir)) {
          CFileNode* copy = NewEntryNode(p, dir, fc);
          reviseCopies_.push_back(copy);
          siblingFiles.push_back(copy);
        }
      }
      lfn = SIZE_MAX;
      continue;
    }
    if (isDir && !entry.IsDeleted() && bRevise_ && quick) {
      if (CFATFileProperties* p = EntryProperties(data, lfn, pos, dir)) {
        CFileNode* copy = NewEntryNode(p, dir, fc);
        reviseCopies_.push_back(copy);
        siblingDirs.push_back(copy);
      }
    }
    // An entry naming a cluster past the file system is garbage.
    if (fc > 2 && static_cast<uint64_t>(sectorsPerCluster_) * (fc - 2) > totalSectors_) {
      lfn = SIZE_MAX;
      if (bStopAtInvalid) return static_cast<int>(length);
      continue;
    }
    if (fc == dirCluster) {
      lfn = SIZE_MAX;
      continue;
    }
    CFATFileProperties* props = EntryProperties(data, lfn, pos, dir);
    lfn = SIZE_MAX;
    if (!props) continue;
    if (dirDeleted) props->SetStatusFlags(FILE_STATUS_DELETED);
    CFileNode* node = NewEntryNode(props, dir, fc);

    if (isDir) {
      DebugTrace("Find directory: %s at cluster :%x, parent :%x", props->GetName(), fc, props->GetParentCluster());
      auto found = nodeMap_.find(fc);
      if (found == nodeMap_.end()) {
        nodeMap_[fc] = node;
      } else {
        CFileNode* existing = found->second;
        CFATFileProperties* exProps = FatProps(existing);
        // An entry naming the folder being read or one of its ancestors would close a loop.
        bool ancestor = false;
        for (CFileNode* a = dir; a && !ancestor; a = a->GetParent()) ancestor = a == existing;
        if (!exProps || CompareSameClusterDirectories(exProps, props) >= 0 || ancestor) {
          DebugTrace("Discard a directory named %s, cur:%x, parent:%x", props->GetName(), fc, props->GetParentCluster());
          DestroyFileNode(node);
          continue;
        }
        if (bStopAtInvalid) {
          props->SetParentCluster(exProps->GetParentCluster());
          DebugTrace("Discard a directory named %s, cur: %x, parent:%x", exProps->GetName(), exProps->GetFirstCluster(),
                     exProps->GetParentCluster());
          props->AddRef();
          existing->SetProperties(props);  // releases the existing properties
          DestroyFileNode(node);
          continue;
        }
        if (CFileNode* parent = existing->GetParent()) parent->RemoveChild(existing);
        while (CFileNode* child = existing->GetFirstChild()) {
          existing->RemoveChild(child);
          node->AddChild(child);
        }
        found->second = node;
        if (droppedFiles_.erase(existing)) droppedFiles_.insert(node);
        RemoveFromList(existing, pendingDirs);
        RemoveFromList(existing, siblingDirs);
        recyclePending.remove(existing);
        RemoveFromList(existing, deferredDirs_);
        DebugTrace("Discard a directory named %s, cur: %x, parent:%x", exProps->GetName(), exProps->GetFirstCluster(),
                   exProps->GetParentCluster());
        DestroyFileNode(existing);
      }
      pendingDirs.push_back(node);
      if (!quick || IsDeletedStatus(props->GetStatusFlags())) siblingDirs.push_back(node);
    } else {
      DebugTrace("Found a File %s!", props->GetName());
      bool overwritten = false, uncertain = false, damaged = false;
      const bool deleted = (props->GetStatusFlags() & FILE_STATUS_DELETED) != 0;
      CFATDataRunList* runs =
          BuildRunList(fc, static_cast<uint64_t>(props->GetFileSize()), deleted, &overwritten, &uncertain, &damaged);
      // An overwritten file stays listed without runs when nothing of it is left: it fails.
      if (!runs && !overwritten) {
        DebugTrace("Failed build Datarun list!");
        DestroyFileNode(node);
        continue;
      }
      props->MarkOverwritten(overwritten);
      props->MarkUncertain(uncertain);
      if (damaged) props->SetStatusFlags(props->GetStatusFlags() | FILE_STATUS_DAMAGED);
      if (runs) props->SetDataRuns(runs);
      if (!quick || IsDeletedStatus(props->GetStatusFlags())) siblingFiles.push_back(node);
    }

    if (dir) dir->AddChild(node);
    if (inRecycleBin) {
      if (CFileNode* partner = MatchRecyclePair(recyclePending, node)) {
        CFileNode* index = IsRecycleInfoFile(partner) ? partner : node;
        CFileNode* dataNode = index == partner ? node : partner;
        RestoreRecycledName(device_, dataNode, index);
      }
    }
    if (quick) HandOverOrDefer(node);
  }
  if (lfn == SIZE_MAX) return static_cast<int>(pos);
  ReleaseTrace("Unporcessed long file name directory entry at %d", static_cast<int>(lfn));
  return static_cast<int>(lfn);
}

int CFatDirectoryWalker::ParseDirectoryChain(CFileNode* dir, uint32_t firstCluster, FatNodeList& pendingDirs,
                                             int bIsRoot, int bAllFiles) {
  const size_t bufferBytes = static_cast<size_t>(kBufferSectors) * sectorSize_;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bufferBytes]);
  if (!buffer) return 0;
  FatNodeList siblingDirs, siblingFiles;
  size_t carry = 0;
  uint64_t c = firstCluster;
  bool first = true;
  uint64_t parsed = 0;  // bytes of entries handed to the parser
  bool tailUsed = false;
  uint64_t lastRead = 0;
  while (c != 0 && c < kFatChainEnd) {
    if (parsed >= kMaxFolderBytes) {
      // FAT addresses at most 65,536 entries in one folder: a longer chain is damage.
      LogInfo("%s: folder at cluster %" PRIu32 " holds more than %u entries; the rest of its chain is skipped", __func__,
              firstCluster, kMaxFolderEntries);
      break;
    }
    if (!IsClusterInVolume(c)) {
      if (first) return 0;  // nothing of this directory lies inside the volume
      break;
    }
    // A group of consecutive clusters, read at once.
    uint32_t count = 0;
    uint64_t g = c;
    do {
      ++count;
      uint32_t next = fatTable_ ? fatTable_->GetNext(static_cast<uint32_t>(g)) : 0;
      if (next != g + 1 || !IsClusterInVolume(next)) {
        g = next;
        break;
      }
      g = next;
    } while (static_cast<uint64_t>(count) * sectorsPerCluster_ < kGroupSectors);
    if (IsQuickWalk() && !IsScanContinuing()) {
      state_ = kStateStopped;
      return 0;
    }
    if (IsVisited(static_cast<uint32_t>(c))) return 0;  // the chain loops
    for (uint32_t i = 0; i < count; ++i) MarkVisited(static_cast<uint32_t>(c + i));
    const uint64_t sectors = static_cast<uint64_t>(count) * sectorsPerCluster_;
    ReadTolerant(buffer.get() + carry, ClusterToSector(c), sectors, dir);
    lastRead = c + count - 1;
    if (first) {
      const CFatDirEntry dotEntry(buffer.get());
      bool dot = IsDotEntry(dotEntry);
      bool dotdot = IsDotDotEntry(CFatDirEntry(buffer.get() + kDirEntryBytes));
      if (bIsRoot ? (dot || dotdot) : !(dot && dotdot)) return 0;
      // A folder's "." names its own first cluster: a folder read where the geometry puts
      // another one is not this folder, and its entries would be placed wrongly.
      if (!bIsRoot && dotEntry.GetFirstCluster() != c) {
        ReleaseTrace("Directory at cluster %u names cluster %u as its own", static_cast<unsigned>(c),
                     static_cast<unsigned>(dotEntry.GetFirstCluster()));
        return 0;
      }
      first = false;
    }
    size_t n = static_cast<size_t>(sectors * sectorSize_) + carry;
    if (n - carry > kMaxFolderBytes - parsed) n = carry + static_cast<size_t>(kMaxFolderBytes - parsed);
    parsed += n - carry;
    // A folder fills its slots in order: a used last slot says its entries may go on.
    tailUsed = buffer[static_cast<size_t>(sectors * sectorSize_) + carry - kDirEntryBytes] != 0;
    int r = ParseEntries(buffer.get(), n, dir, pendingDirs, siblingDirs, siblingFiles, 0, bAllFiles, IsFolderClusterLive(c));
    if (r < 0) break;
    size_t left = n - static_cast<size_t>(r);
    if (left == 0 || left > kMaxCarry) {
      carry = 0;
    } else {
      ReleaseTrace("Found unproessed buffer, lengh:%d bytes", static_cast<int>(left));
      std::memmove(buffer.get(), buffer.get() + r, left);
      carry = left;
    }
    c = g;
  }
  // A chain that ends on a free entry (a deleted folder's) may end inside a set of entries.
  if (c == 0 && carry && lastRead) KeepLongNameTail(static_cast<uint32_t>(lastRead), buffer.get(), carry);
  // A deleted folder's chain is gone: what the walk read of it ends after its first clusters. Where
  // those are full, it grew elsewhere, into clusters no chain reaches now.
  if (IsQuickWalk() && !bIsRoot && tailUsed && c == 0 && IsDeletedStatus(FatProps(dir) ? FatProps(dir)->GetStatusFlags() : 0))
    openDeletedFolders_.push_back(firstCluster);
  if (bRevise_) {
    siblingFiles.splice(siblingFiles.end(), siblingDirs);
    RepairChildren(dir, siblingFiles);
  }
  for (CFileNode* n : reviseCopies_) DestroyFileNode(n);
  reviseCopies_.clear();
  if (IsQuickWalk() && state_ != kStateStopped) DropHandedFiles(dir);
  return 1;
}

void CFatDirectoryWalker::KeepLongNameTail(uint32_t lastCluster, const uint8_t* entries, size_t bytes) {
  // A long name has at most 20 entries before its 8.3 entry.
  if (!entries || bytes == 0 || bytes > kMaxLongNameEntries * kDirEntryBytes || bytes % kDirEntryBytes) return;
  for (size_t at = 0; at < bytes; at += kDirEntryBytes)
    if (!CFatDirEntry(entries + at).IsLongName()) return;
  longNameTails_[lastCluster].assign(entries, entries + bytes);
}

std::vector<uint8_t> CFatDirectoryWalker::TakeLongNameTail(uint32_t cluster) {
  auto it = longNameTails_.lower_bound(cluster);
  if (it == longNameTails_.begin()) return {};
  --it;
  std::vector<uint8_t> tail = std::move(it->second);
  longNameTails_.erase(it);
  return tail;
}

int CFatDirectoryWalker::ParseLooseCluster(const uint8_t* data, size_t length, uint32_t cluster, CFileNode* dir,
                                           FatNodeList& pendingDirs, int bAllFiles, bool liveCluster) {
  std::vector<uint8_t> joined = TakeLongNameTail(cluster);
  const size_t tail = joined.size();
  joined.insert(joined.end(), data, data + length);
  FatNodeList dirs, files;
  const int r = ParseEntries(joined.data(), joined.size(), dir, pendingDirs, dirs, files, 1, bAllFiles, liveCluster);
  // The entries it ends on lie in it (a short parse stopped at an entry that is none).
  if (r >= static_cast<int>(tail) && static_cast<size_t>(r) < joined.size())
    KeepLongNameTail(cluster, joined.data() + r, joined.size() - static_cast<size_t>(r));
  return r;
}

bool CFatDirectoryWalker::IsVisited(uint32_t cluster) const { return visited_.Has(cluster); }

void CFatDirectoryWalker::MarkVisited(uint32_t cluster) { visited_.Add(cluster); }

bool CFatDirectoryWalker::IsLiveFirst(uint32_t cluster) const { return liveFirsts_.Has(cluster); }

void CFatDirectoryWalker::NoteLiveFirst(uint32_t cluster) { liveFirsts_.Add(cluster); }

bool CFatDirectoryWalker::WasRead(CFileNode* folder) const {
  return folder->GetFirstChild() || droppedFiles_.count(folder) != 0;
}

void CFatDirectoryWalker::DropHandedFiles(CFileNode* dir) {
  if (!dir) return;
  bool dropped = false;
  for (CFileNode* child = dir->GetFirstChild(); child;) {
    CFileNode* next = child->GetNextSibling();
    // The folders stay: the walk reads them later, and the map and the loop checks point at them.
    const auto found = nodeMap_.find(static_cast<uint32_t>(child->GetNodeId()));
    IFileProperties* p = child->GetProperties();
    const bool folder = (found != nodeMap_.end() && found->second == child) || child->GetFirstChild() ||
                        (p && (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER));
    if (!folder) {
      dir->RemoveChild(child);
      DestroyFileNode(child);
      dropped = true;
    }
    child = next;
  }
  if (dropped) droppedFiles_.insert(dir);
}

int CFatDirectoryWalker::ParseRootDirectory(CFileNode* root, FatNodeList& pendingDirs, int bAllFiles) {
  if (!rootKnown_) return 0;
  if (fatType_ == FS_FAT32) return ParseDirectoryChain(root, rootCluster_, pendingDirs, 1, bAllFiles);
  if (rootDirSectors_ == 0 || !device_) return 0;
  // The root's length comes from the boot sector: read no more than the device holds.
  const uint64_t deviceSectors = device_->GetTotalSectors();
  if (rootDirSector_ >= deviceSectors) return 0;
  const uint64_t sectors = std::min<uint64_t>(rootDirSectors_, deviceSectors - rootDirSector_);
  const size_t bytes = static_cast<size_t>(sectors) * sectorSize_;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) return 0;
  ReadTolerant(buffer.get(), rootDirSector_, sectors, root);
  FatNodeList dirs, files;
  // The boot sector places the root there: its entries are the volume's own listing.
  int r = ParseEntries(buffer.get(), bytes, root, pendingDirs, dirs, files, 0, bAllFiles, true);
  for (CFileNode* n : reviseCopies_) DestroyFileNode(n);
  reviseCopies_.clear();
  return r;
}

std::string CFatDirectoryWalker::ReadRootLabel() {
  if (!rootKnown_ || !device_) return {};
  // The label entry sits among the root's first entries: one cluster (or the fixed root's first
  // sectors) is read, never more.
  uint64_t first = rootDirSector_;
  uint64_t sectors = std::min<uint64_t>(rootDirSectors_, sectorsPerCluster_);
  if (fatType_ == FS_FAT32) {
    if (rootCluster_ < 2 || !IsClusterInVolume(rootCluster_)) return {};
    first = ClusterToSector(rootCluster_);
    sectors = sectorsPerCluster_;
  }
  const uint64_t deviceSectors = device_->GetTotalSectors();
  if (sectors == 0 || first >= deviceSectors) return {};
  sectors = std::min<uint64_t>(sectors, deviceSectors - first);
  char label[kVolumeLabelFieldBytes] = {};
  return CFATVolumeLabelReader(device_, checks_).ScanBlock(first, static_cast<uint32_t>(sectors), label) > 0
             ? std::string(label)
             : std::string();
}

CFileSystemNode* CFatDirectoryWalker::CreateRootNode() {
  CFileSystemNode* root = NewFileSystemNode();
  CFATFileProperties* p = CreateFATFileProperties();
  const bool known = fatType_ == FS_FAT12 || fatType_ == FS_FAT16 || fatType_ == FS_FAT32;
  // A labelled volume's folder bears its label, as the volume is called everywhere else; the name
  // is set before the root is handed to the browser, which reads it from then on.
  const std::string label = known ? ReadRootLabel() : std::string();
  p->SetName(!label.empty() ? label.c_str() : known ? GetFileSystemName(fatType_) : "UNKNOWN");
  p->SetAttributes(static_cast<uint16_t>(p->GetAttributes() | FILE_ATTRIBUTE_FOLDER));
  p->SetFirstCluster(0);
  p->SetParentCluster(0xFFFFFFFF);
  root->SetProperties(p);
  root->SetFileSystemInfo(static_cast<int64_t>(dataStart_), static_cast<int>(sectorsPerCluster_));
  root->SetFileSystemType(fatType_);
  root->SetNodeId(0);
  if (!label.empty()) root->SetVolumeLabel(label.c_str());
  if (IsQuickWalk()) {
    // A clone gets its file system's plain folder properties: give it the root's name.
    CFileNode* handed = root->Clone();
    if (handed->GetProperties()) handed->GetProperties()->SetName(p->GetName());
    HandOverNode(handed, true);
    CFATSearchedPartitionInfo* record = owner_->GetQuickPartition();
    record->DataStartSector = static_cast<int64_t>(dataStart_);
    record->SectorsPerCluster = static_cast<int>(sectorsPerCluster_);
  }
  return root;
}

void CFatDirectoryWalker::FreeWalkTree(CFileSystemNode* root) {
  // Directories replaced or never attached still sit in the map: free each detached subtree once.
  // A folder is in the tree when its parents lead to the root: no set of every node is made (the
  // walk's nodes are all alive here, at the scan's peak).
  std::set<CFileNode*> tops;
  for (auto& [cluster, node] : nodeMap_) {
    CFileNode* top = node;
    while (top->GetParent()) top = top->GetParent();
    if (top != root) tops.insert(top);
  }
  nodeMap_.clear();
  droppedFiles_.clear();
  for (CFileNode* t : tops) DeleteFileTree(t);
  if (root) DeleteFileTree(root);
}

void CFatDirectoryWalker::WalkVolume(int bAllFiles) {
  ReportWalkProgress(0, 100);
  if (!IsScanContinuing()) {
    state_ = kStateStopped;
    return;
  }
  deferredDirs_.clear();
  openDeletedFolders_.clear();
  longNameTails_.clear();
  root_ = CreateRootNode();
  FatNodeList pending;
  if (ParseRootDirectory(root_, pending, bAllFiles)) {
    uint64_t processed = 1, lastPercent = 1;
    WalkPending(pending, bAllFiles, processed, lastPercent);
    if (state_ != kStateStopped && !openDeletedFolders_.empty() && ReadOrphanDirectoryClusters(pending, bAllFiles))
      WalkPending(pending, bAllFiles, processed, lastPercent);
  }
  for (CFileNode* n : deferredDirs_) HandOverNode(n->Clone(), false);
  deferredDirs_.clear();
  for (CFileNode* n : deferredFiles_) {
    if (state_ != kStateStopped) ReadLeftChain(n);
    HandOverNode(n, false);
  }
  deferredFiles_.clear();
  FreeWalkTree(root_);
  root_ = nullptr;
}

void CFatDirectoryWalker::WalkPending(FatNodeList& pending, int bAllFiles, uint64_t& processed, uint64_t& lastPercent) {
  while (!pending.empty()) {
    ++processed;
    uint64_t percent = processed * 100 / (processed + pending.size());
    if (percent > lastPercent) {
      lastPercent = percent;
      ReportWalkProgress(percent, 100);
    }
    if (!IsScanContinuing()) {
      state_ = kStateStopped;
      break;
    }
    CFileNode* node = pending.front();
    pending.pop_front();
    if (WasRead(node)) continue;
    CFATFileProperties* p = FatProps(node);
    const uint32_t first = p ? p->GetFirstCluster() : 0;
    if (!IsDeletedFolderAtLiveCluster(node, first) && ParseDirectoryChain(node, first, pending, 0, bAllFiles)) continue;
    if (state_ == kStateStopped) break;
    if (!RetryDeletedDirectory(node, pending, bAllFiles)) break;
  }
}

bool CFatDirectoryWalker::ReadOrphanDirectoryClusters(FatNodeList& pending, int bAllFiles) {
  if (!device_ || !fatTable_ || !fatTable_->HasCopy()) return false;
  const uint64_t cb = ClusterBytes();
  if (sectorsPerCluster_ > kGroupSectors) return false;
  const uint32_t perGroup = kGroupSectors / sectorsPerCluster_;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(perGroup * cb)]);
  if (!buffer) return false;
  CFatDirSectorInfo info;
  info.SetLength(static_cast<uint32_t>(cb));
  info.SetChecks(checks_);
  // The folder's later clusters were taken after its first one: the search begins there.
  uint64_t c = *std::min_element(openDeletedFolders_.begin(), openDeletedFolders_.end()) + 1;
  uint64_t budget = kOrphanDirScanBytes / cb;
  bool found = false;
  uint64_t steps = 0;
  while (budget > 0 && IsClusterInVolume(c) && c < kFatChainEnd) {
    // (Asked at every read below, and now and then while used or read clusters are passed over.)
    if ((++steps & 1023) == 0 && !IsScanContinuing()) {
      state_ = kStateStopped;
      return false;
    }
    if (IsClusterLive(c)) {
      c = std::max(c + 1, EndOfUsedRun(c));
      continue;
    }
    // A run of free clusters no walk read, whole inside the device.
    auto isCandidate = [this](uint64_t x) {
      return IsClusterInVolume(x) && x < kFatChainEnd && fatTable_->GetNext(static_cast<uint32_t>(x)) == 0 &&
             !IsVisited(static_cast<uint32_t>(x)) &&
             ClusterToSector(x) + sectorsPerCluster_ <= device_->GetTotalSectors();
    };
    if (!isCandidate(c)) {
      ++c;
      continue;
    }
    uint32_t count = 1;
    while (count < perGroup && count < budget && isCandidate(c + count)) ++count;
    if (!IsScanContinuing()) {
      state_ = kStateStopped;
      return false;
    }
    budget -= count;
    const uint64_t first = c;
    c += count;
    if (!device_->ReadSectors(buffer.get(), ClusterToSector(first), static_cast<uint64_t>(count) * sectorsPerCluster_))
      continue;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* data = buffer.get() + static_cast<size_t>(i * cb);
      if (!info.IsFATDirectorySector(data, nullptr, nullptr)) continue;
      const uint32_t own = static_cast<uint32_t>(first + i);
      // A folder's first cluster names itself in its "." entry; one naming another is not a
      // folder's cluster of this volume.
      if (info.GetResult() == 2 && info.GetOwnCluster() != own) continue;
      if (nodeMap_.count(own)) continue;
      MarkVisited(own);
      // Its folder is unknown: a lost folder of the cluster's number, filed with the lost files.
      CFileNode* node = CreateLostDirectoryNode(0xFFFFFFFF, 0xFFFFFFFF);
      node->SetNodeId(own);
      nodeMap_[own] = node;
      ParseLooseCluster(data, static_cast<size_t>(cb), own, node, pending, bAllFiles, false);
      for (CFileNode* n : reviseCopies_) DestroyFileNode(n);
      reviseCopies_.clear();
      if (!node->GetFirstChild()) continue;
      ReleaseTrace("Lost directory cluster %u holds entries no folder reaches", static_cast<unsigned>(own));
      HandOverOrDefer(node);
      DropHandedFiles(node);
      found = true;
    }
  }
  return found || !pending.empty();
}

bool CFatDirectoryWalker::IsKnownFileStart(uint64_t cluster) {
  if (cluster > kFatHighWordStep) return true;
  // The analysers read the first 512 bytes of the sector; the PE test reads one spare byte.
  const size_t bytes = std::max<size_t>(sectorSize_, 512) + 1;
  if (!fileStartBuffer_) fileStartBuffer_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!fileStartBuffer_) return false;
  std::memset(fileStartBuffer_.get(), 0, bytes);
  if (device_ && IsClusterInVolume(cluster)) device_->ReadSectors(fileStartBuffer_.get(), ClusterToSector(cluster), 1);
  for (IRawFileAnalyser* analyser : analysers_) {
    CRawFileInfo probe;
    if (analyser && analyser->MatchFileHeader(fileStartBuffer_.get(), &probe)) return true;
  }
  return IsPEImage(fileStartBuffer_.get(), sectorSize_ + 1);
}

void CFatDirectoryWalker::RepairChildren(CFileNode* dir, const FatNodeList& siblings) {
  // The walker's own type: asking the node walks up to its file-system root, once per folder of
  // a tree that may be tens of thousands of levels deep.
  if (!dir || fatType_ != FS_FAT32) return;
  CFATFileProperties* dirProps = FatProps(dir);
  if (!dirProps || dirProps->GetFirstCluster() >= kFatHighWordStep) return;
  const FatRepairIndex index(siblings, ClusterBytes());
  size_t visited = 0;
  for (CFileNode* child = dir->GetFirstChild(); child; child = child->GetNextSibling()) {
    if ((++visited & 4095) == 0 && IsQuickWalk() && !IsScanContinuing()) {
      state_ = kStateStopped;
      return;
    }
    CFATFileProperties* p = FatProps(child);
    if (!p || !IsDeletedStatus(p->GetStatusFlags())) continue;
    const uint32_t c = p->GetFirstCluster();
    if (IsKnownFileStart(c)) continue;
    uint64_t ct = 0;
    const uint64_t size = static_cast<uint64_t>(p->GetFileSize());
    const uint64_t r = index.Repair(size, c, *p->GetCreationTime(&ct));
    if (r == c || r > 0xFFFFFFFFull) continue;
    // Keep the runs the entry names when no list can be built at the guess: on volumes whose
    // deletions keep the high word the named cluster may well hold the file. Whether a live
    // file took the start over is a question of the cluster the runs now begin at.
    bool overwritten = false, uncertain = false;
    CFATDataRunList* runs = BuildRunList(static_cast<uint32_t>(r), size, true, &overwritten, &uncertain);
    if (!runs) continue;
    p->SetDataRuns(runs);
    p->MarkOverwritten(overwritten);
    p->MarkUncertain(uncertain);
  }
}

bool CFatDirectoryWalker::IsDeletedFolderAtLiveCluster(CFileNode* node, uint64_t cluster) {
  CFATFileProperties* p = FatProps(node);
  return p && (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) && (p->GetStatusFlags() & FILE_STATUS_DELETED) &&
         IsClusterLive(cluster);
}

bool CFatDirectoryWalker::RetryDeletedDirectory(CFileNode* node, FatNodeList& pendingDirs, int bAllFiles) {
  CFATFileProperties* p = FatProps(node);
  if (!p || !(p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || fatType_ != FS_FAT32 ||
      !IsDeletedStatus(p->GetStatusFlags()))
    return true;
  const uint64_t c = p->GetFirstCluster();
  for (uint64_t i = 0; i < c / kFatHighWordStep + 50; ++i) {
    const uint64_t tryCluster = i * kFatHighWordStep + c;
    if (tryCluster >= kFatChainEnd) break;
    if (!IsClusterInVolume(tryCluster)) break;  // every later try lies further out
    if (IsDeletedFolderAtLiveCluster(node, tryCluster)) continue;
    p->ClearDataRuns();
    p->SetDataRuns(BuildRunList(static_cast<uint32_t>(tryCluster), static_cast<uint64_t>(p->GetFileSize()), true));
    if (ParseDirectoryChain(node, static_cast<uint32_t>(tryCluster), pendingDirs, 0, bAllFiles)) return true;
    if (state_ == kStateStopped) return false;
  }
  return true;
}
