#include "fs/ntfs/NTFSQuickSearch.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>
#include <vector>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/ScanInterfaces.h"
#include "model/UnreadFolders.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "platform/Log.h"
#include "storage/CarefulRead.h"
#include "storage/StorageDevice.h"

namespace {

// Bytes of the buffer $MFT record 0 is read into, at least.
constexpr size_t kRecord0BufferBytes = 64 * 1024;
// Bytes of the buffers an extension record of $MFT and the $Volume record are read into.
constexpr size_t kSmallRecordBufferBytes = 4096;
// Longest label stored as the root's volume label, in bytes.
constexpr size_t kMaxStoredLabelBytes = 64;

bool IsUsableSectorSize(int s) { return s >= 512 && s <= 65536 && (s & (s - 1)) == 0; }

}  // namespace

IQuickFileSystemSearchController* CreateNTFSQuickSearch() { return new CNTFSQuickSearch(); }

CNTFSQuickSearch::CNTFSQuickSearch() = default;
CNTFSQuickSearch::~CNTFSQuickSearch() = default;

int CNTFSQuickSearch::GetSearchedPartitions(SearchedPartitionList& partitions) {
  partitions.push_back(&partition_);
  return 1;
}

bool CNTFSQuickSearch::ReadZeroed(uint8_t* buffer, int64_t first, int64_t count) {
  const int64_t bytes = CheckedMul(count, sectorSize_);
  if (bytes <= 0) return false;
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  if (first < 0) return false;
  // A failed read is read again, finer: one bad sector costs the records in it, not the chunk,
  // and what was not read is zeros, never what a device left behind.
  return ReadSectorsFiner(device_, buffer, static_cast<uint64_t>(first), static_cast<uint64_t>(count)) <
         static_cast<uint64_t>(count);
}

bool CNTFSQuickSearch::ReadMftPiece(uint8_t* buffer, int64_t first, int64_t count, int64_t position) {
  const int64_t bytes = CheckedMul(count, sectorSize_);
  if (bytes <= 0) return false;
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  if (first < 0) return false;
  const auto unread = [&](uint64_t at, uint64_t n) {
    for (uint64_t s = at; s < at + n && unreadRecords_.size() < kMostNoted; ++s)
      unreadRecords_.insert((position + static_cast<int64_t>(s - static_cast<uint64_t>(first))) / sectorsPerRecord_);
  };
  return ReadSectorsCarefully(device_, buffer, static_cast<uint64_t>(first), static_cast<uint64_t>(count), unread, {}) <
         static_cast<uint64_t>(count);
}

void CNTFSQuickSearch::NoteFolderOf(const CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  // Live files are not listed by this search: none of them goes to the lost files.
  if (!p || !(p->GetStatusFlags() & FILE_STATUS_DELETED)) return;
  const int64_t folder = node->GetParentId();
  // The root and the volume's own records: the root is always there to hold files.
  if (folder <= kRootFolderRecord || folder == node->GetNodeId()) return;
  if (unreadRecords_.count(folder)) {
    TellFolderRecordLost(folder);
  } else if (folder > node->GetNodeId() && laterFolders_.size() < kMostNoted) {
    laterFolders_.insert(folder);
  }
}

void CNTFSQuickSearch::TellFolderRecordLost(int64_t record) {
  // Told once: its other files find it no more.
  unreadRecords_.erase(record);
  LogInfo("%s: MFT record %" PRId64 " of a folder cannot be read; its deleted files are put under the lost files",
          __func__, record);
  GetUnreadFolders().AddRecordLost(device_, static_cast<uint64_t>(record));
}

bool CNTFSQuickSearch::Continued() { return progress_->Continued() != 0; }

void CNTFSQuickSearch::SendProgress(uint64_t total, uint64_t done, int result) {
  // The second walk goes over what the first reported done: the bar stays where it is.
  if (secondPass_) return;
  ScanProgressInfo info;
  info.Kind = PROGRESS_STEP;
  info.TotalUnits = total;
  info.DoneUnits = done;
  info.ResultCode = static_cast<uint32_t>(result);
  progress_->OnProgress(&info);
}

int CNTFSQuickSearch::Search(IStorageDevice* device, IProgress* progress) {
  if (!device || !progress) return NTFS_QUICK_BAD_ARGUMENTS;

  partition_.FileSystemType = FS_NTFS;
  const uint64_t total = device->GetTotalSectors();
  partition_.SectorCount = total == 0 ? -1 : static_cast<int64_t>(std::min<uint64_t>(total, INT64_MAX) - 1);
  partition_.DataStartSector = 0;
  partition_.SectorsPerCluster = 1;
  partition_.SectorSize = device->GetSectorSize();
  device_ = device;
  progress_ = progress;
  baseSector_ = 0;
  record0Sector_ = -1;
  mftRuns_.Clear();
  mftBytes_ = -1;
  bitmap_.reset();
  label_.clear();

  // Boot sector: sector 0, else the backup in the volume's last sector (where mkntfs and Windows
  // keep it, just past the sectors the file system counts).
  sectorSize_ = device->GetSectorSize();
  if (!IsUsableSectorSize(sectorSize_)) return NTFS_QUICK_NO_BOOT_SECTOR;
  std::vector<uint8_t> boot(std::max<size_t>(kSmallRecordBufferBytes, sectorSize_));
  ReadZeroed(boot.data(), 0, 1);
  CNTFSDBR dbr;
  if (!dbr.SetData(boot.data(), static_cast<size_t>(sectorSize_))) {
    if (total < 2) return NTFS_QUICK_NO_BOOT_SECTOR;
    std::fill(boot.begin(), boot.end(), 0);
    ReadZeroed(boot.data(), static_cast<int64_t>(std::min<uint64_t>(total - 1, INT64_MAX)), 1);
    if (!dbr.SetData(boot.data(), static_cast<size_t>(sectorSize_)) || dbr.GetTotalSectors() > total - 1)
      return NTFS_QUICK_NO_BOOT_SECTOR;
    LogInfo("%s: the boot sector is unreadable or blank; its backup in the last sector is read", __func__);
  }

  sectorsPerCluster_ = dbr.GetSectorsPerCluster();
  partition_.SectorsPerCluster = sectorsPerCluster_;
  recordSize_ = dbr.GetFileRecordSize();
  // A record must hold whole device sectors: with fewer the walk would never advance, and with a
  // remainder every later record would be misplaced.
  if (!IsUsableRecordSize(recordSize_, sectorSize_) || recordSize_ % sectorSize_ != 0) return NTFS_QUICK_NO_MFT;
  sectorsPerRecord_ = recordSize_ / sectorSize_;

  const int64_t mftCluster = static_cast<int64_t>(std::min<uint64_t>(dbr.GetMftCluster(), INT64_MAX));
  const int64_t mirrCluster = static_cast<int64_t>(std::min<uint64_t>(dbr.GetMftMirrCluster(), INT64_MAX));
  bool found = ReadMftRecord0(ClusterToSector(baseSector_, mftCluster, sectorsPerCluster_), sectorsPerRecord_);
  // The mirror is read in 512-byte units of the record size, whatever the device's sectors are.
  if (!found) found = ReadMftRecord0(ClusterToSector(baseSector_, mirrCluster, sectorsPerCluster_), recordSize_ / 512);
  if (!found) return NTFS_QUICK_NO_MFT;

  std::string label;
  if (record0Sector_ >= 0 && ReadVolumeLabelQuick(label) && !label.empty()) label_ = label;
  bitmap_ = OpenNtfsVolumeBitmap(device_, baseSector_, sectorsPerCluster_, mftRuns_, static_cast<int>(sectorsPerRecord_));
  if (!bitmap_) LogInfo("%s: no $Bitmap: deleted files cannot be told from overwritten ones", __func__);

  if (!builder_) return NTFS_QUICK_ROOT_REFUSED;
  CFileSystemNode* root = NewFileSystemNode();
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  SetNtfsFolderProperties(properties, label_.empty() ? "NTFS" : label_.c_str());
  root->SetProperties(properties);
  root->SetFileSystemInfo(baseSector_, sectorsPerCluster_);
  root->SetFileSystemType(FS_NTFS);
  if (!label_.empty() && label_.size() <= kMaxStoredLabelBytes) root->SetVolumeLabel(label_.c_str());
  root->SetNodeId(kRootFolderRecord);
  if (!builder_->AddFileSystemNode(root)) {
    // Refused: the node is still ours.
    DeleteFileNode(root);
    return NTFS_QUICK_ROOT_REFUSED;
  }
  unconfirmed_ = 0;
  listFiles_ = CDeletedListFiles();
  named_ = CClusterRanges();
  listedEarly_ = CClusterRanges();
  namesKnown_ = true;
  namedStretch_ = nullptr;
  waiting_.clear();
  gathering_ = bitmap_ != nullptr;
  unreadRecords_.clear();
  laterFolders_.clear();
  volumeClusters_ = static_cast<int64_t>(std::min<uint64_t>(total / static_cast<uint64_t>(sectorsPerCluster_), INT64_MAX));
  int walked = WalkMft();
  gathering_ = false;
  if (!Continued()) namesKnown_ = false;
  const int settled = SettleWaitingFiles();
  if (settled != 0) walked = settled;
  if (listFiles_.HasWaiting() && Continued()) {
    const int completed = CompleteDeletedListFiles();
    if (completed != 0) walked = completed;
  }
  // Folders named by files met before them: the walk has read them now.
  std::vector<int64_t> later(laterFolders_.begin(), laterFolders_.end());
  std::sort(later.begin(), later.end());
  for (int64_t folder : later)
    if (unreadRecords_.count(folder)) TellFolderRecordLost(folder);
  unreadRecords_ = {};
  laterFolders_ = {};
  if (unconfirmed_ > 0)
    LogInfo("%s: %" PRId64 " record(s) were written with other clusters than the volume's: their data is not "
            "read (their copies fail)",
            __func__, unconfirmed_);
  return walked;
}

bool CNTFSQuickSearch::ReadMftRecord0(int64_t sector, int64_t sectorsToRead) {
  if (sector < 0 || sectorsToRead <= 0) return false;
  const size_t length = static_cast<size_t>(sectorsToRead) * static_cast<size_t>(sectorSize_);
  std::vector<uint8_t> buffer(std::max(kRecord0BufferBytes, length));
  if (!ReadZeroed(buffer.data(), sector, sectorsToRead)) return false;
  if (!IsValidFileRecord(buffer.data(), length) || !IsMftRecord(buffer.data(), length)) return false;

  if (HasAttributeList(buffer.data(), length)) {
    LogInfo("MFT file record has 0x20 attribute, MFT start sector is %" PRId64 "\n", sector);
    ReadMftRunsWithAttributeList(buffer.data(), length);
    return true;
  }
  CMftRecordInfo info;
  if (!info.InitFromRecordBuffer(buffer.data(), length, sector)) return false;
  mftRuns_.Clear();
  info.CopyRunsTo(mftRuns_);
  record0Sector_ = sector;
  CNTFSRunList unused;
  if (!CollectDataRunsOfRecord(buffer.data(), length, unused, false, &mftBytes_)) mftBytes_ = -1;
  return true;
}

void CNTFSQuickSearch::ReadMftRunsWithAttributeList(uint8_t* record, size_t length) {
  mftRuns_.Clear();
  if (!CollectDataRunsOfRecord(record, length, mftRuns_, false, &mftBytes_)) mftBytes_ = -1;
  std::unique_ptr<ExtensionRecordList> pending =
      ReadAttributeListEntries(record, length, baseSector_, sectorsPerCluster_, device_);
  if (pending) {
    pending->erase(std::remove_if(pending->begin(), pending->end(),
                                  [](const ExtensionRecordRef& r) { return r.recordNumber == 0; }),
                   pending->end());
    // An extension record may only become reachable through runs another one holds, so passes
    // repeat while one of them made progress. Every pass removes an element or ends the loop.
    const int64_t sectorsToRead = std::max<int64_t>(1, static_cast<int64_t>(kSmallRecordBufferBytes) / sectorSize_);
    std::vector<uint8_t> buffer(static_cast<size_t>(sectorsToRead) * static_cast<size_t>(sectorSize_));
    const size_t collectLength = std::min<size_t>(static_cast<size_t>(recordSize_), kSmallRecordBufferBytes);
    bool progressed = true;
    while (progressed && !pending->empty()) {
      progressed = false;
      for (auto it = pending->begin(); it != pending->end();) {
        const int64_t sector = RecordNumberToSector(it->recordNumber, sectorsPerCluster_, baseSector_, mftRuns_,
                                                    static_cast<int>(sectorsPerRecord_));
        if (sector < 0) {
          ++it;
          continue;
        }
        if (ReadZeroed(buffer.data(), sector, sectorsToRead) &&
            IsValidFileRecord(buffer.data(), kSmallRecordBufferBytes)) {
          CollectDataRunsOfRecord(buffer.data(), collectLength, mftRuns_, false, nullptr);
        }
        it = pending->erase(it);
        progressed = true;
      }
    }
  }
  mftRuns_.SortByVcn();
}

bool CNTFSQuickSearch::ReadVolumeLabelQuick(std::string& label) {
  if (record0Sector_ < 0 || recordSize_ < kMinFileRecordSize || recordSize_ > kMaxFileRecordSize) return false;
  const int64_t sector = CheckedAdd(record0Sector_, CheckedMul(3, sectorsPerRecord_));
  if (sector < 0) return false;
  const int64_t sectorsToRead = std::max<int64_t>(1, static_cast<int64_t>(kSmallRecordBufferBytes) / sectorSize_);
  std::vector<uint8_t> buffer(static_cast<size_t>(sectorsToRead) * static_cast<size_t>(sectorSize_));
  if (!ReadZeroed(buffer.data(), sector, sectorsToRead)) return false;
  char text[100] = {};
  const size_t n = ReadVolumeName(buffer.data(), text, static_cast<size_t>(recordSize_));
  label.assign(text, std::min(n, sizeof(text) - 1));
  return true;
}

int CNTFSQuickSearch::WalkMft() {
  const int64_t spc = sectorsPerCluster_;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(static_cast<size_t>(kBatchSectors) * static_cast<size_t>(sectorSize_));
  } catch (const std::bad_alloc&) {
    return NTFS_QUICK_NO_BUFFER;
  }
  int64_t slotSectors[kBatchSectors] = {};

  // The MFT cannot be larger than the device: the walk never covers more sectors than it has,
  // whatever a damaged run list claims.
  const CNTFSRunList runs = [&] {
    CNTFSRunList copy;
    mftRuns_.CopyTo(copy);
    return copy;
  }();
  const int64_t deviceSectors = static_cast<int64_t>(std::min<uint64_t>(device_->GetTotalSectors(), INT64_MAX));
  int64_t total = 0;
  for (const CNTFSRun& run : runs) {
    const int64_t sectors = CheckedMul(run.Length, spc);
    total = sectors < 0 ? deviceSectors : CheckedAdd(total, sectors);
    if (total < 0 || total > deviceSectors) total = deviceSectors;
  }
  // Only the records $MFT holds: its data size ends them.
  if (mftBytes_ > 0) {
    const int64_t held = CheckedMul(mftBytes_ / recordSize_, sectorsPerRecord_);
    if (held >= 0 && held < total) total = held;
  }
  SendProgress(static_cast<uint64_t>(total), 0, 0);

  int64_t walked = 0;  // sectors of the batches processed, and of sparse runs passed
  int64_t filled = 0;  // slots of the present batch
  int result = 0;
  bool stopped = false;
  auto flush = [&](int64_t count) {
    result = ProcessBatch(buffer.data(), slotSectors, count, walked);
    walked += count;
    filled = 0;
  };

  for (const CNTFSRun& run : runs) {
    if (walked + filled >= total) break;
    if (!Continued()) {
      stopped = true;
      break;
    }
    int64_t count = CheckedMul(run.Length, spc);
    if (count < 0) count = total;
    count = std::min(count, total - walked - filled);
    if (run.Lcn < 0) {
      // A sparse run has no sectors on disk: the records it covers are skipped without a read,
      // and the records after it keep their numbers.
      if (filled > 0) flush(filled);
      walked += count;
      SendProgress(static_cast<uint64_t>(total), static_cast<uint64_t>(walked), result);
      continue;
    }
    int64_t first = ClusterToSector(baseSector_, run.Lcn, spc);
    while (count > 0) {
      if (!Continued()) {
        stopped = true;
        break;
      }
      const int64_t part = std::min<int64_t>(count, kBatchSectors - filled);
      uint8_t* slot = buffer.data() + filled * sectorSize_;
      // Zeroed first: a failed read leaves zeros, which fail the FILE test, never the records
      // of the previous batch under new numbers.
      // A record that cannot be read may name clusters: what files hold is then not known.
      if (!ReadMftPiece(slot, first, part, walked + filled) && !secondPass_) namesKnown_ = false;
      for (int64_t i = 0; i < part; ++i) slotSectors[filled + i] = first < 0 ? -1 : first + i;
      filled += part;
      count -= part;
      if (first >= 0) first = CheckedAdd(first, part);
      if (filled == kBatchSectors) {
        flush(kBatchSectors);
        SendProgress(static_cast<uint64_t>(total), static_cast<uint64_t>(walked), result);
      }
    }
    if (stopped) break;
  }
  if (!stopped && filled > 0 && Continued()) flush(filled);
  SendProgress(static_cast<uint64_t>(total), static_cast<uint64_t>(total), result);
  return result;
}

int CNTFSQuickSearch::ProcessBatch(uint8_t* buffer, const int64_t* slotSectors, int64_t sectors,
                                   int64_t walkedBefore) {
  const int64_t P = sectorsPerRecord_;
  int result = 0;
  for (int64_t e = 0; e < sectors; e += P) {
    uint8_t* record = buffer + e * sectorSize_;
    const size_t length = static_cast<size_t>(std::min(P, sectors - e) * sectorSize_);
    const int64_t recordNumber = (walkedBefore + e) / P;
    const int64_t sector = slotSectors[e];
    if (sector < 0) continue;
    if (secondPass_) {
      if (!IsValidFileRecord(record, length)) continue;
      if (IsExtensionRecord(record, length)) {
        listFiles_.ReadExtension(record, length, sector, recordNumber);
      } else if (IsDirectoryRecord(record, length)) {
        std::vector<uint8_t> copy(record, record + length);
        ApplyFixupsToCopy(copy.data(), copy.size());
        listFiles_.ReadFolder(copy.data(), copy.size(), recordNumber);
        listFiles_.ReadFolderIndex(copy.data(), copy.size(), recordNumber, device_, baseSector_, sectorsPerCluster_,
                                   sectorSize_);
      }
      continue;
    }
    if (!ProcessRecord(record, length, recordNumber, sector, result)) break;
  }
  return result;
}

int CNTFSQuickSearch::SettleWaitingFiles() {
  if (namesKnown_ && bitmap_) {
    namedStretch_ = [this](int64_t l, int64_t e, bool* h) { return named_.Stretch(l, e, h); };
    // The files listed as the walk met them, before every record was read: where records in use
    // name clusters they read, the builder settles them again once the tree is whole.
    auto later = std::make_shared<CClusterRanges>(listedEarly_.Common(named_));
    if (!later->Empty())
      builder_->SetHeldAtEnd([later](int64_t l, int64_t e, bool* h) { return later->Stretch(l, e, h); });
  }
  listedEarly_ = CClusterRanges();
  std::vector<CFileNode*> waiting = std::move(waiting_);
  waiting_.clear();
  const int64_t clusterBytes = static_cast<int64_t>(sectorsPerCluster_) * sectorSize_;
  int result = 0;
  size_t i = 0;
  for (; i < waiting.size(); ++i) {
    SettleNtfsDeletedRuns(static_cast<CNTFSFileProperties*>(waiting[i]->GetProperties()), clusterBytes, bitmap_.get(),
                          namedStretch_ ? &namedStretch_ : nullptr);
    if (!HandOver(waiting[i], result)) break;
  }
  // Refused: the rest are nobody's.
  for (++i; i < waiting.size(); ++i) DestroyFileNode(waiting[i]);
  return result;
}

bool CNTFSQuickSearch::HandOver(CFileNode* node, int& result) {
  NoteFolderOf(node);
  int error = 0;
  const int taken = builder_->AddFoundFile(node, FS_FAMILY_NTFS, &error);
  result = error;
  if (!taken) {
    // Refused: the node is still ours.
    DestroyFileNode(node);
    return false;
  }
  return true;
}

bool CNTFSQuickSearch::ProcessRecord(uint8_t* record, size_t length, int64_t recordNumber, int64_t sector,
                                     int& result, const CDeletedListFiles::Found* found) {
  const int64_t P = sectorsPerRecord_;
  const int64_t clusterBytes = static_cast<int64_t>(sectorsPerCluster_) * sectorSize_;
  // One copy of the record, checked and fixed, serves both what it names and the file it is:
  // every record counts for the clusters in use, system files and extension records too.
  CNTFSFileRecord fileRecord(record, length, sector, device_, nullptr);
  if (gathering_ && !AddNamedClusters(fileRecord, record, length, volumeClusters_, named_)) namesKnown_ = false;
  if (IsSystemFile(record, length)) return true;
  if (!fileRecord.HasRecord() || IsExtensionRecord(record, length)) return true;

  CCommonFileRecordInfo info;
  if (!info.FillFromRecord(record, length, sector)) return true;
  info.SetRecordNumber(recordNumber);
  std::unique_ptr<ExtensionRecordList> extensions = BuildExtensionRecordList(
      record, length, sector, sectorsPerCluster_, baseSector_, device_, mftRuns_, static_cast<int>(P));
  if (found) AddExtensionRecords(extensions, found->extensions, sector);
  fileRecord.SetExtensions(extensions.get());
  int64_t parent = -1;
  NtfsDataPlacement placement;
  // While the first walk gathers what records in use name, deleted files are read unsettled.
  placement.inUse = gathering_ ? nullptr : bitmap_.get();
  placement.unplacedWhenClustersDiffer = true;
  placement.inOwnMft = true;
  placement.indexName = found ? found->name : nullptr;
  // Read again with all the disk holds: one that nothing names still comes, by its number.
  placement.madeUpFor = found && !found->name ? recordNumber : -1;
  placement.named = namedStretch_ ? &namedStretch_ : nullptr;
  CNTFSFileProperties* properties = BuildNtfsFileProperties(sector, fileRecord, clusterBytes, &parent, &placement);
  if (info.GetParent() == -1) info.SetParent(parent);
  if (!found) {
    const std::optional<DeletedListFileNote> note = NoteIfWaiting(fileRecord, placement, recordNumber, sector);
    if (note && listFiles_.Wait(*note)) {
      if (properties) properties->Release();
      return true;
    }
  }
  if (!properties) return true;
  if (placement.unconfirmed) ++unconfirmed_;
  FixSizeFromRuns(properties, sectorsPerCluster_);
  const __int128 deviceBytes = static_cast<__int128>(device_->GetTotalSectors()) * sectorSize_;
  if (!NtfsSizeWithinReach(properties, clusterBytes, deviceBytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(deviceBytes))) {
    properties->Release();
    return true;
  }
  properties->SetExtensionRecords(extensions.release());

  CFileNode* node = NewFileNode();
  node->SetProperties(properties);
  node->SetNodeId(recordNumber);
  node->SetParentId(info.GetParent());
  if (gathering_ && (properties->GetStatusFlags() & FILE_STATUS_DELETED) &&
      !(properties->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) {
    if (NtfsDeletedRunsMeetBitmap(properties, clusterBytes, bitmap_.get())) {
      // $Bitmap gives some of its clusters to a file: whether a record in use names them, or
      // the bits were left with no owner, is known once every record was read.
      waiting_.push_back(node);
      return true;
    }
    // Every cluster free: listed as it is found, so that a paused or long walk shows it. A
    // record in use later in the table may still name its clusters (their bits cleared): the
    // clusters it reads are kept, and the builder settles it again at the tree's end.
    SettleNtfsDeletedRuns(properties, clusterBytes, bitmap_.get(), nullptr);
    std::unique_ptr<IDataRunList> runs(properties->CreateDataRunList());
    if (runs && !runs->IsResident())
      for (const CDataRun& r : runs->Runs())
        if (r.Start >= 0) listedEarly_.Add(r.Start, r.Length);
  }
  // Refused: the rest of the batch is passed over.
  return HandOver(node, result);
}

int CNTFSQuickSearch::CompleteDeletedListFiles() {
  secondPass_ = true;
  WalkMft();
  secondPass_ = false;
  int result = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(recordSize_));
  for (const CDeletedListFiles::Found& f : listFiles_.Result()) {
    if (!Continued()) break;
    if (!ReadZeroed(buffer.data(), f.sector, sectorsPerRecord_)) continue;
    if (!ProcessRecord(buffer.data(), buffer.size(), f.recordNumber, f.sector, result, &f)) break;
  }
  return result;
}
