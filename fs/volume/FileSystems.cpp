#include "fs/volume/FileSystems.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/exfat/ExFatCompleteSearch.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatQuickSearch.h"
#include "fs/exfat/ExFatRecordPlaces.h"
#include "fs/exfat/ExFatVolumeLabel.h"
#include "fs/ext2/Ext2CompleteSearch.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2Inode.h"
#include "fs/ext2/Ext2QuickSearch.h"
#include "fs/ext2/Ext2Volume.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
#include "fs/fat/FATRecordPlaces.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATVolumeLabel.h"
#include "fs/fat/FatCompleteSearch.h"
#include "fs/ntfs/EfsStream.h"
#include "fs/ntfs/NTFSQuickSearch.h"
#include "fs/ntfs/NTFSSearchController.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "fs/ntfs/NTFSCompressedCopy.h"
#include "fs/ntfs/NTFSContentReaders.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSModelHooks.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/ClusterFileProperties.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/ByteReader.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileAnalysers.h"
#include "model/FileSystemRegistry.h"
#include "storage/StorageDevice.h"

namespace {

int SectorSizeOf(IStorageDevice* device) {
  int s = device ? device->GetSectorSize() : 0;
  return (s >= 512 && s <= 65536) ? s : 0;
}

bool AnalyzeNtfs(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) {
  const int ss = SectorSizeOf(device);
  if (!ss) return false;
  std::vector<uint8_t> sector(std::max<size_t>(static_cast<size_t>(ss), 4096), 0);
  if (!device->ReadSectors(sector.data(), start, 1)) return false;
  CNTFSDBR dbr;
  if (!dbr.SetData(sector.data(), static_cast<size_t>(ss))) return false;
  out->FileSystemType = FS_NTFS;
  out->TotalSectors = dbr.GetTotalSectors();
  char label[101] = {};
  CNTFSVolumeLabelReader(device).ReadVolumeLabel(start, dbr, label);
  std::memcpy(out->Label, label, sizeof out->Label - 1);
  return true;
}

// Whether the MFT (or its mirror) that a boot sector names for the volume at start begins with
// a FILE record: a boot sector that is not the volume's own (a copy another volume left, one
// read at the wrong place) names none.
bool HasNtfsMftAt(IStorageDevice* device, uint64_t start, const CNTFSDBR& dbr, int ss) {
  std::vector<uint8_t> sector(std::max<size_t>(static_cast<size_t>(ss), 4096), 0);
  const uint64_t total = dbr.GetTotalSectors();
  for (uint64_t cluster : {dbr.GetMftCluster(), dbr.GetMftMirrCluster()}) {
    uint64_t at = 0;
    if (__builtin_mul_overflow(cluster, uint64_t{dbr.GetSectorsPerCluster()}, &at) || at >= total ||
        start > UINT64_MAX - at)
      continue;
    std::fill(sector.begin(), sector.end(), 0);
    if (device->ReadSectors(sector.data(), start + at, 1) && std::memcmp(sector.data(), "FILE", 4) == 0) return true;
  }
  return false;
}

// The backup boot sector mkntfs and Windows keep in the volume's last sector, just past the
// sectors the file system counts.
bool AnalyzeNtfsBackup(IStorageDevice* device, uint64_t start, uint64_t sectors, VolumeAnalysis* out) {
  const int ss = SectorSizeOf(device);
  if (!ss || sectors < 2 || start > UINT64_MAX - sectors) return false;
  std::vector<uint8_t> sector(std::max<size_t>(static_cast<size_t>(ss), 4096), 0);
  if (!device->ReadSectors(sector.data(), start + sectors - 1, 1)) return false;
  CNTFSDBR dbr;
  if (!dbr.SetData(sector.data(), static_cast<size_t>(ss))) return false;
  const uint64_t total = dbr.GetTotalSectors();
  if (total == 0 || total > sectors - 1 || !HasNtfsMftAt(device, start, dbr, ss)) return false;
  out->FileSystemType = FS_NTFS;
  // The window over the volume keeps the backup, where the deleted-file search finds it.
  out->TotalSectors = total + 1;
  char label[101] = {};
  CNTFSVolumeLabelReader(device).ReadVolumeLabel(start, dbr, label);
  std::memcpy(out->Label, label, sizeof out->Label - 1);
  return true;
}

// A FAT12 volume is recognised too, so that it reaches the deleted-file search.
bool AnalyzeFat(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) {
  const int ss = SectorSizeOf(device);
  if (!ss) return false;
  std::vector<uint8_t> sectors(static_cast<size_t>(ss) * 4, 0);
  if (!device->ReadSectors(sectors.data(), start, 4)) {
    // A volume shorter than four sectors: its boot sector alone is enough.
    std::fill(sectors.begin(), sectors.end(), 0);
    if (!device->ReadSectors(sectors.data(), start, 1)) return false;
  }
  CFATDBR dbr(sectors.data(), ss, true);
  if (!dbr.IsValid()) return false;
  out->FileSystemType = dbr.GetFATType();
  out->TotalSectors = dbr.GetTotalSectors();
  CFATVolumeLabelReader(device).ReadVolumeLabel(start, dbr, out->Label);
  return true;
}

// Whether either FAT copy of the volume at start begins as a FAT of the boot sector's kind: a
// boot sector read at the wrong place (a FAT32 copy at sector 6) names none.
bool HasFatMediaAt(IStorageDevice* device, uint64_t start, const CFATDBR& dbr, int ss) {
  std::vector<uint8_t> fat(static_cast<size_t>(ss), 0);
  const EFileSystemType type = dbr.GetFATType();
  for (uint64_t copy = 0; copy < std::min<uint32_t>(dbr.GetNumberOfFATs(), 2); ++copy) {
    const uint64_t at = start + dbr.GetReservedSectors() + copy * dbr.GetSectorsPerFAT();
    std::fill(fat.begin(), fat.end(), 0);
    if (!device->ReadSectors(fat.data(), at, 1)) continue;
    if (HasFatHead(fat.data(), fat.size(), type)) return true;
  }
  return false;
}

// The copy of a FAT32 boot sector at sector 6, which names itself there (byte 50) and whose
// FAT (either copy) begins as a FAT32 one: FAT12 and FAT16 keep no copy.
bool AnalyzeFatBackup(IStorageDevice* device, uint64_t start, uint64_t /*sectors*/, VolumeAnalysis* out) {
  constexpr uint64_t kBackupSector = 6;
  const int ss = SectorSizeOf(device);
  if (!ss || start > UINT64_MAX - kBackupSector) return false;
  std::vector<uint8_t> boot(std::max<size_t>(static_cast<size_t>(ss), kFatBootSectorBytes), 0);
  if (!device->ReadSectors(boot.data(), start + kBackupSector, 1)) return false;
  CFATDBR dbr(boot.data(), ss, true);
  uint16_t named = 0;
  ByteReader::PeekLe(boot.data(), boot.size(), 50, named);
  if (dbr.GetFATType() != FS_FAT32 || named != kBackupSector || !HasFatMediaAt(device, start, dbr, ss)) return false;
  out->FileSystemType = FS_FAT32;
  out->TotalSectors = dbr.GetTotalSectors();
  CFATVolumeLabelReader(device).ReadVolumeLabel(start, dbr, out->Label);
  return true;
}

IQuickFileSystemSearchController* MakeFatQuickSearch() { return CreateFATQuickSearch(); }

bool AnalyzeExFat(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) {
  ExFatVolumeFacts facts;
  if (!AnalyzeExFatVolume(device, start, &facts)) return false;
  out->FileSystemType = FS_EXFAT;
  out->TotalSectors = facts.TotalSectors;
  GetExFatVolumeLabel(facts.Label, out->Label, static_cast<int>(sizeof out->Label));
  return true;
}

// The backup boot region (sectors 12 to 23) of a volume whose main region is zeroed.
bool AnalyzeExFatBackup(IStorageDevice* device, uint64_t start, uint64_t /*sectors*/, VolumeAnalysis* out) {
  ExFatVolumeFacts facts;
  if (!AnalyzeExFatVolume(device, start, &facts, true)) return false;
  out->FileSystemType = FS_EXFAT;
  out->TotalSectors = facts.TotalSectors;
  GetExFatVolumeLabel(facts.Label, out->Label, static_cast<int>(sizeof out->Label));
  return true;
}

IQuickFileSystemSearchController* MakeExFatQuickSearch() { return CreateExFatQuickSearch(); }

bool AnalyzeExt2(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) {
  CExt2Volume volume(device, start);
  if (volume.GetFileSystemType() == FS_UNKNOWN) return false;
  out->FileSystemType = volume.GetFileSystemType();
  out->TotalSectors = volume.GetTotalSectors();
  volume.GetVolumeLabel(out->Label, static_cast<int>(sizeof out->Label));
  return true;
}

bool AnalyzeExt2Backup(IStorageDevice* device, uint64_t start, uint64_t /*sectors*/, VolumeAnalysis* out) {
  CExt2Volume volume(device, start, true, true);
  if (volume.GetFileSystemType() == FS_UNKNOWN) return false;
  out->FileSystemType = volume.GetFileSystemType();
  out->TotalSectors = volume.GetTotalSectors();
  volume.GetVolumeLabel(out->Label, static_cast<int>(sizeof out->Label));
  return true;
}

IQuickFileSystemSearchController* MakeExt2QuickSearch() { return CreateExt2QuickSearch(); }

// The runs of FAT, exFAT and Ext2/Ext3 files, which share their properties' form.
void SetClusterFileRuns(IFileProperties* properties, IDataRunList* list) {
  static_cast<CClusterFileProperties*>(properties)->SetDataRuns(list);
}

int64_t ExFatValidLength(IFileProperties* properties) {
  return static_cast<CExFatFileProperties*>(properties)->GetValidLength();
}

int64_t NtfsValidLength(IFileProperties* properties) {
  return static_cast<CNTFSFileProperties*>(properties)->GetValidLength();
}

// A compressed file is decoded a unit at a time, as its settling in a scan reads it.
int64_t NtfsClaimUnit(IFileProperties* properties) {
  return (properties->GetAttributes() & NTFS_ATTR_COMPRESSED) ? kCompressionUnitClusters : 1;
}

void SetNtfsFileRuns(IFileProperties* properties, IDataRunList* list) {
  static_cast<CNTFSFileProperties*>(properties)->SetDataRuns(list);
  delete list;
}

// The clocks of an NTFS record, read from its first sector (which the update sequence leaves as
// written but for its last two bytes):
//   record header: "FILE" at 0, the $LogFile sequence number of its last change (u64) at 8, the
//                  offset of its first attribute (u16) at 0x14
//   attribute:     type (u32) at 0 (0xFFFFFFFF ends the list), length (u32) at 4, non-resident
//                  flag (u8) at 8, value length (u32) at 0x10, value offset (u16) at 0x14
//   $STANDARD_INFORMATION (0x10) value: the MFT change time (u64) at 16, which the driver sets
//                  itself whenever it changes the record, whatever times programs set
ClaimClock NtfsRecordClocks(const std::vector<uint8_t>& sector) {
  ClaimClock clock;
  const uint8_t* b = sector.data();
  const size_t usable = sector.size() - 2;  // the last two bytes hold the update sequence number
  uint16_t at = 0;
  if (std::memcmp(b, "FILE", 4) != 0 || !ByteReader::PeekLe(b, usable, 8, clock.sequence) ||
      !ByteReader::PeekLe(b, usable, 0x14, at))
    return ClaimClock{};
  for (int n = 0; n < 16; ++n) {
    uint32_t type = 0, length = 0;
    if (!ByteReader::PeekLe(b, usable, at, type) || type == 0xFFFFFFFFu || !ByteReader::PeekLe(b, usable, at + 4u, length) ||
        length < 24 || length > usable - at)
      break;
    if (type == 0x10) {
      uint32_t valueLength = 0;
      uint16_t valueOffset = 0;
      uint64_t change = 0;
      if (b[at + 8] == 0 && ByteReader::PeekLe(b, usable, at + 0x10u, valueLength) &&
          ByteReader::PeekLe(b, usable, at + 0x14u, valueOffset) && valueLength >= 24 &&
          valueOffset + 24u <= length && ByteReader::PeekLe(b, usable, at + valueOffset + 16u, change))
        clock.time = change;
      break;
    }
    at = static_cast<uint16_t>(at + length);
  }
  return clock;
}

// The volume's making: the creation time in $MFT's own record (record 0), which the formatter
// writes; the boot sector at the volume's first sector names the MFT's first cluster (u64 at
// 0x30). NTFS keeps no last-mount time a reader can trust: the life has no end.
VolumeLife NtfsVolumeLife(CFileNode* node, IStorageDevice* device) {
  const int ss = SectorSizeOf(device);
  int64_t base = 0;
  int spc = 0;
  if (!ss || !node || node->GetFileSystemInfo(&base, &spc) != 1 || base < 0 || spc <= 0) return {};
  std::vector<uint8_t> sector(static_cast<size_t>(ss), 0);
  uint64_t mftLcn = 0;
  uint16_t bytesPerSector = 0;
  if (!device->ReadSectors(sector.data(), static_cast<uint64_t>(base), 1) ||
      std::memcmp(sector.data() + 3, "NTFS    ", 8) != 0 || !ByteReader::PeekLe(sector.data(), sector.size(), 0x30, mftLcn) ||
      !ByteReader::PeekLe(sector.data(), sector.size(), 0x0B, bytesPerSector))
    return {};
  // Only the volume the node's tree was read from: a volume formatted over, found below the one
  // there now, shares its first sector but not its clusters, and lived before it was made.
  const uint8_t spcCode = sector[0x0D];
  const uint64_t bootCluster = static_cast<uint64_t>(bytesPerSector) *
                               (spcCode <= 0x80 ? spcCode : (spcCode >= 0xF4 ? (uint64_t{1} << (256 - spcCode)) : 0));
  if (bootCluster == 0 || bootCluster != static_cast<uint64_t>(spc) * static_cast<uint64_t>(ss)) return {};
  const uint64_t total = device->GetTotalSectors();
  if (mftLcn > total / static_cast<uint64_t>(spc)) return {};
  const uint64_t at = static_cast<uint64_t>(base) + mftLcn * static_cast<uint64_t>(spc);
  if (at >= total || !device->ReadSectors(sector.data(), at, 1)) return {};
  const uint8_t* b = sector.data();
  const size_t usable = sector.size() - 2;
  uint16_t attr = 0;
  if (std::memcmp(b, "FILE", 4) != 0 || !ByteReader::PeekLe(b, usable, 0x14, attr)) return {};
  for (int n = 0; n < 16; ++n) {
    uint32_t type = 0, length = 0;
    if (!ByteReader::PeekLe(b, usable, attr, type) || type == 0xFFFFFFFFu || !ByteReader::PeekLe(b, usable, attr + 4u, length) ||
        length < 24 || length > usable - attr)
      return {};
    if (type == 0x10) {
      uint16_t valueOffset = 0;
      uint64_t created = 0;
      if (b[attr + 8] != 0 || !ByteReader::PeekLe(b, usable, attr + 0x14u, valueOffset) || valueOffset + 8u > length ||
          !ByteReader::PeekLe(b, usable, attr + valueOffset, created))
        return {};
      return VolumeLife{created, 0};
    }
    attr = static_cast<uint16_t>(attr + length);
  }
  return {};
}

// What the volume's files hold now (FileSystemEntry::heldNow): the boot sector at the
// volume's first sector, checked to be the volume the tree was read from (its clusters the
// tree's), names $MFT, whose own record gives the runs through which $Bitmap's record is found.
// A $MFT spread over an attribute list is not followed: the volume cannot tell, nothing is
// settled.
HeldNowStretch NtfsHeldNow(CFileSystemNode* root, IStorageDevice* device) {
  const int ss = SectorSizeOf(device);
  int64_t base = 0;
  int spc = 0;
  if (!ss || !root || root->GetFileSystemInfo(&base, &spc) != 1 || base < 0 || spc <= 0) return {};
  std::vector<uint8_t> sector(static_cast<size_t>(ss), 0);
  CNTFSDBR dbr;
  if (!device->ReadSectors(sector.data(), static_cast<uint64_t>(base), 1) || !dbr.SetData(sector.data(), sector.size()) ||
      dbr.GetBytesPerSector() != ss || dbr.GetSectorsPerCluster() != spc)
    return {};
  const int64_t recordSize = dbr.GetFileRecordSize();
  if (!IsUsableRecordSize(recordSize, ss) || recordSize % ss != 0) return {};
  const int64_t sectorsPerRecord = recordSize / ss;
  const int64_t mftCluster = static_cast<int64_t>(std::min<uint64_t>(dbr.GetMftCluster(), INT64_MAX));
  const int64_t at = ClusterToSector(base, mftCluster, spc);
  const uint64_t total = device->GetTotalSectors();
  if (at < 0 || static_cast<uint64_t>(at) >= total || total - static_cast<uint64_t>(at) < static_cast<uint64_t>(sectorsPerRecord))
    return {};
  std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
  if (!device->ReadSectors(record.data(), static_cast<uint64_t>(at), static_cast<uint64_t>(sectorsPerRecord)) ||
      !IsValidFileRecord(record.data(), record.size()) || !IsMftRecord(record.data(), record.size()) ||
      HasAttributeList(record.data(), record.size()))
    return {};
  CMftRecordInfo info;
  if (!info.InitFromRecordBuffer(record.data(), record.size(), at)) return {};
  std::shared_ptr<CNtfsVolumeBitmap> bitmap =
      OpenNtfsVolumeBitmap(device, base, spc, info.GetRuns(), static_cast<int>(sectorsPerRecord));
  if (!bitmap) return {};
  // The records in use say what files hold, the bitmap only seconds them, as in a scan: a bit set
  // that no record names takes nothing from a file (it doubts it), and one cleared under a live
  // file since the save frees nothing. The records are read once, the first time a cluster is
  // asked.
  CNTFSRunList unused;
  int64_t mftBytes = 0;
  ClusterStretch bits = [bitmap](int64_t lcn, int64_t end, bool* held) { return bitmap->Stretch(lcn, end, held); };
  // Records $MFT's size does not tell cannot be counted on: the bitmap says alone.
  if (!CollectDataRunsOfRecord(record.data(), record.size(), unused, false, &mftBytes) || mftBytes < recordSize)
    return HeldByRecords(std::move(bits));
  return HeldByRecordsInUse(std::move(bits), device, base, spc, info.GetRuns(), recordSize, mftBytes / recordSize);
}

// The records are read in the order they lie in, so that many of them cost a pass over the MFT.
void NtfsClaimClocks(IFileProperties* const* files, size_t count, IStorageDevice* device, ClaimClock* out) {
  const int ss = SectorSizeOf(device);
  std::vector<std::pair<int64_t, size_t>> order;
  for (size_t i = 0; i < count; ++i) {
    out[i] = ClaimClock{};
    const int64_t at = files[i] ? static_cast<CNTFSFileProperties*>(files[i])->GetRecordLocation() : -1;
    if (at >= 0) order.emplace_back(at, i);
  }
  if (!ss) return;
  std::sort(order.begin(), order.end());
  std::vector<uint8_t> sector(static_cast<size_t>(ss), 0);
  for (const auto& [at, i] : order)
    if (device->ReadSectors(sector.data(), static_cast<uint64_t>(at), 1)) out[i] = NtfsRecordClocks(sector);
}

// The runs of a FAT file past its first cluster are the undelete rule's guess.
int64_t FatRecordedClusters(IFileProperties*) { return 1; }

// An exFAT file without a FAT chain records its whole extent; one with a chain its first
// cluster: the FAT links of its clusters, free since its deletion, are a guess.
int64_t ExFatRecordedClusters(IFileProperties* properties) {
  return static_cast<CExFatFileProperties*>(properties)->GetFollowFatChain() ? 1 : INT64_MAX;
}

// The creation time a cluster file system's driver sets itself: exFAT's creation (copies keep the
// modification time, not the creation), Ext2/Ext3's inode change time (kept as the creation).
void ClusterFileClocks(IFileProperties* const* files, size_t count, IStorageDevice*, ClaimClock* out) {
  for (size_t i = 0; i < count; ++i)
    out[i] = ClaimClock{0, files[i] ? static_cast<CClusterFileProperties*>(files[i])->CreationTimeValue() : 0};
}

// An NTFS file's record: the MFT record at the sector its properties keep, as long as the record's
// header says it is (bytes 28-31, the bytes given to it), else its first sector.
class NtfsRecordPlaces final : public IRecordPlaces {
 public:
  explicit NtfsRecordPlaces(IStorageDevice* device) : device_(device), ss_(SectorSizeOf(device)) {}
  bool Place(CFileNode* node, uint64_t* byte, uint32_t* length) override {
    IFileProperties* p = node ? node->GetProperties() : nullptr;
    if (!ss_ || !p || p->GetPropertiesType() != PROPERTIES_NTFS) return false;
    const int64_t sector = static_cast<CNTFSFileProperties*>(p)->GetRecordLocation();
    const uint64_t ss = static_cast<uint64_t>(ss_);
    if (sector < 0 || static_cast<uint64_t>(sector) > UINT64_MAX / ss) return false;
    std::vector<uint8_t> first(ss, 0);
    if (!device_->ReadSectors(first.data(), static_cast<uint64_t>(sector), 1)) return false;
    uint32_t allocated = 0;
    const bool sized = std::memcmp(first.data(), "FILE", 4) == 0 && ByteReader::PeekLe(first.data(), first.size(), 28, allocated) &&
                       allocated >= 512 && allocated <= 65536 && allocated % 512 == 0;
    *byte = static_cast<uint64_t>(sector) * ss;
    *length = sized ? allocated : static_cast<uint32_t>(ss);
    return true;
  }

 private:
  IStorageDevice* device_;
  int ss_;
};

std::unique_ptr<IRecordPlaces> MakeNtfsRecordPlaces(CFileSystemNode*, IStorageDevice* device) {
  if (!SectorSizeOf(device)) return nullptr;
  return std::make_unique<NtfsRecordPlaces>(device);
}

// An Ext2/Ext3 file's record: its inode (the node's id), placed by the volume's group
// descriptors, which are read once from the root's volume.
class Ext2RecordPlaces final : public IRecordPlaces {
 public:
  explicit Ext2RecordPlaces(std::unique_ptr<CExt2FileSystem> fs) : fs_(std::move(fs)) {}
  bool Place(CFileNode* node, uint64_t* byte, uint32_t* length) override {
    const int64_t n = node ? node->GetNodeId() : 0;
    if (n <= 0 || n > UINT32_MAX) return false;
    uint64_t block = 0;
    uint32_t offset = 0;
    try {
      if (!fs_->GetInodeLocation(static_cast<uint32_t>(n), &block, &offset)) return false;
    } catch (const std::exception&) {
      return false;
    }
    const uint64_t sector = fs_->BlockToSector(block);
    if (sector > (UINT64_MAX - offset) / 512) return false;
    *byte = sector * 512 + offset;
    *length = fs_->GetSuperBlock().GetInodeSize();
    return true;
  }

 private:
  std::unique_ptr<CExt2FileSystem> fs_;
};

// What a read of an inode's file changes in it: the access time (with its extra part in a large
// inode) and, where metadata checksums are kept, the inode's checksum.
void BlankExt2ReadTimes(uint8_t* inode, size_t length) {
  if (!inode || length < 128) return;
  std::memset(inode + 8, 0, 4);       // i_atime
  inode[0x7C] = inode[0x7D] = 0;      // i_checksum_lo
  if (length < 0x84) return;
  const size_t extra = inode[0x80] | (inode[0x81] << 8);
  if (extra >= 4) inode[0x82] = inode[0x83] = 0;  // i_checksum_hi
  if (extra >= 0x10 && length >= 0x90) std::memset(inode + 0x8C, 0, 4);  // i_atime_extra
}

// The volume's Ext2 reader over the node's volume (primary superblock, else a backup); null when
// neither can be read.
std::unique_ptr<CExt2FileSystem> OpenExt2Of(CFileNode* node, IStorageDevice* device) {
  // The Ext2 reader and its roots count 512-byte sectors.
  IStorageDevice* view = device ? device->Get512SectorDevice() : nullptr;
  int64_t base = 0;
  int blockSectors = 0;
  if (!view || !node || node->GetFileSystemInfo(&base, &blockSectors) != 1 || base < 0) return nullptr;
  const uint64_t primary = static_cast<uint64_t>(base) + 2;
  try {
    return std::make_unique<CExt2FileSystem>(view, primary);
  } catch (const std::exception&) {
    return OpenExt2FromBackup(view, primary, false);
  }
}

// The little-endian u32 at byte `at` of inode n (at below 128), as fs reads it (through its
// journal once applied); false when it cannot be read.
bool ReadInodeWord(const CExt2FileSystem& fs, uint32_t n, uint32_t at, uint32_t* out) {
  uint64_t block = 0;
  uint32_t offset = 0;
  try {
    if (!fs.GetInodeLocation(n, &block, &offset)) return false;
  } catch (const std::exception&) {
    return false;
  }
  uint8_t bytes[2 * 512];
  if (!fs.ReadBlockSectors(bytes, block, offset + at, 4)) return false;
  const uint32_t i = (offset + at) % 512;
  *out = static_cast<uint32_t>(bytes[i]) | (static_cast<uint32_t>(bytes[i + 1]) << 8) |
         (static_cast<uint32_t>(bytes[i + 2]) << 16) | (static_cast<uint32_t>(bytes[i + 3]) << 24);
  return true;
}

uint64_t Ext2ClockTime(uint32_t t) { return t ? InodeTimeToFileTime(static_cast<int32_t>(t)) : uint64_t{0}; }

// The volume's life by its primary superblock: made at s_mkfs_time, last written or mounted at the
// later of s_wtime and s_mtime; 0 where the field is 0 or the superblock cannot be read. A volume
// made by a tool that kept no s_mkfs_time was made when its reserved inodes were (the root, the
// bad-blocks inode, lost+found, all written by the tool that made it): the oldest change time
// among them. Later changes only move a change time on, so the oldest is the making.
VolumeLife Ext2VolumeLife(CFileNode* node, IStorageDevice* device) {
  IStorageDevice* view = device ? device->Get512SectorDevice() : nullptr;
  int64_t base = 0;
  int blockSectors = 0;
  if (!view || !node || node->GetFileSystemInfo(&base, &blockSectors) != 1 || base < 0) return {};
  uint8_t sb[CExt2SuperBlock::kBytes] = {};
  if (!view->ReadSectors(sb, static_cast<uint64_t>(base) + 2, 2)) return {};
  const auto u32 = [&sb](size_t at) {
    return static_cast<uint32_t>(sb[at]) | (static_cast<uint32_t>(sb[at + 1]) << 8) | (static_cast<uint32_t>(sb[at + 2]) << 16) |
           (static_cast<uint32_t>(sb[at + 3]) << 24);
  };
  if ((sb[0x38] | (sb[0x39] << 8)) != CExt2SuperBlock::kMagic) return {};
  VolumeLife life{Ext2ClockTime(u32(0x108)), std::max(Ext2ClockTime(u32(0x30)), Ext2ClockTime(u32(0x2C)))};
  if (life.made != 0) return life;
  const std::unique_ptr<CExt2FileSystem> fs = OpenExt2Of(node, device);
  if (!fs) return life;
  // i_ctime: byte 12 of an inode. The reserved inodes end at lost+found, s_first_ino, bounded
  // by what a superblock can sanely claim.
  const uint32_t last = std::min<uint32_t>(fs->GetSuperBlock().GetFirstInode(), 64);
  uint32_t oldest = 0;
  for (uint32_t n = 1; n <= last; ++n) {
    uint32_t ctime = 0;
    if (ReadInodeWord(*fs, n, 12, &ctime) && ctime != 0 && (oldest == 0 || ctime < oldest)) oldest = ctime;
  }
  life.made = Ext2ClockTime(oldest);
  return life;
}

// Each deleted Ext2 file's i_dtime (byte 20 of its inode), read in inode order from the volume as
// its journal leaves it. An orphan's i_dtime names the next orphan: it keeps no time.
void Ext2DeletionTimes(CFileNode* node, IFileProperties* const* files, size_t count, IStorageDevice* device,
                       uint64_t* out) {
  std::fill(out, out + count, uint64_t{0});
  const std::unique_ptr<CExt2FileSystem> fs = OpenExt2Of(node, device);
  if (!fs) return;
  fs->ApplyJournal();
  std::vector<std::pair<uint32_t, size_t>> order;
  for (size_t i = 0; i < count; ++i)
    if (files[i] && files[i]->GetPropertiesType() == PROPERTIES_EXT2)
      order.emplace_back(static_cast<CExt2FileProperties*>(files[i])->GetInodeNumber(), i);
  std::sort(order.begin(), order.end());
  for (const auto& [n, i] : order) {
    uint32_t dtime = 0;
    if (n != 0 && !fs->IsOrphan(n) && ReadInodeWord(*fs, n, 20, &dtime)) out[i] = Ext2ClockTime(dtime);
  }
}

// What holds blocks now; runs count blocks. The live inodes say, the block bitmaps only second
// them, as in a scan.
HeldNowStretch Ext2HeldNow(CFileSystemNode* root, IStorageDevice* device) {
  std::shared_ptr<CExt2FileSystem> fs = OpenExt2Of(root, device);
  if (!fs) return {};
  // What is held now is what the volume holds once its journal is replayed, as in a scan, and an
  // orphan with no link left holds nothing.
  fs->ApplyJournal();
  auto bitmap = std::make_shared<CExt2BlockBitmap>(fs.get());
  auto live = std::make_shared<CReadOnFirstAsk<std::vector<bool>>>();
  auto orphaned = std::make_shared<CReadOnFirstAsk<std::vector<bool>>>();
  // The live inodes are read once, the first time a block is asked: a bit set that no inode
  // names holds nothing (it doubts), and one cleared under a live file since the save frees
  // nothing. Where some inode cannot be read, the bitmaps say. An orphan with no link left
  // still has its bits set: they are its own, and say nothing of another file.
  return [fs, bitmap, live, orphaned](int64_t b, int64_t, HeldNow* state) -> int64_t {
    const std::vector<bool>& blocks = live->Get([&] { return CExt2QuickSearch::LiveBlocksOf(fs.get()); });
    const bool named = b >= 0 && static_cast<uint64_t>(b) < blocks.size() && blocks[static_cast<size_t>(b)];
    const bool bit = !named && b >= 0 && bitmap->IsInUse(static_cast<uint64_t>(b)) == 1;
    bool own = false;
    if (bit && !blocks.empty()) {
      const std::vector<bool>& o = orphaned->Get([&] { return CExt2QuickSearch::OrphanBlocksOf(fs.get()); });
      own = static_cast<uint64_t>(b) < o.size() && o[static_cast<size_t>(b)];
    }
    *state = named || (bit && blocks.empty()) ? HeldNow::Record : bit && !own ? HeldNow::BitsOnly : HeldNow::Free;
    return b + 1;
  };
}

std::unique_ptr<IRecordPlaces> MakeExt2RecordPlaces(CFileSystemNode* root, IStorageDevice* device) {
  std::unique_ptr<CExt2FileSystem> fs = OpenExt2Of(root, device);
  if (!fs) return nullptr;
  return std::make_unique<Ext2RecordPlaces>(std::move(fs));
}

FileSystemEntry NtfsEntry() {
  FileSystemEntry e;
  e.name = "NTFS";
  e.types = {FS_NTFS};
  e.propertiesKind = PROPERTIES_NTFS;
  e.analyze = &AnalyzeNtfs;
  e.analyzeBackup = &AnalyzeNtfsBackup;
  e.makeQuickSearch = &CreateNTFSQuickSearch;
  e.registerModel = &RegisterNtfsModelHooks;
  e.readResident = &ReadResidentData;
  e.isCompressed = &IsNtfsCompressed;
  e.maxCompressedClusterBytes = kMaxCompressedClusterBytes;
  e.copyCompressed = &CopyCompressedRuns;
  e.isEncrypted = &IsNtfsEncrypted;
  e.makeEncryptedStream = &MakeEfsStreamWriter;
  e.validLength = &NtfsValidLength;
  e.setDataRuns = &SetNtfsFileRuns;
  e.claimUnit = &NtfsClaimUnit;
  e.claimClocks = &NtfsClaimClocks;
  e.volumeLife = &NtfsVolumeLife;
  e.heldNow = &NtfsHeldNow;
  e.makeRecordPlaces = &MakeNtfsRecordPlaces;
  return e;
}

FileSystemEntry FatEntry() {
  FileSystemEntry e;
  e.name = "FAT";
  e.types = {FS_FAT12, FS_FAT16, FS_FAT32};
  e.propertiesKind = PROPERTIES_FAT;
  e.analyze = &AnalyzeFat;
  e.analyzeBackup = &AnalyzeFatBackup;
  e.makeQuickSearch = &MakeFatQuickSearch;
  e.registerModel = &RegisterFatPropertiesKind;
  e.setDataRuns = &SetClusterFileRuns;
  e.recordedClusters = &FatRecordedClusters;
  e.makeRecordPlaces = &MakeFatRecordPlaces;
  e.blankReadTimes = &BlankFatReadTimes;
  e.heldNow = &FatHeldNow;
  return e;
}

FileSystemEntry ExFatEntry() {
  FileSystemEntry e;
  e.name = "exFAT";
  e.types = {FS_EXFAT};
  e.propertiesKind = PROPERTIES_EXFAT;
  e.analyze = &AnalyzeExFat;
  e.analyzeBackup = &AnalyzeExFatBackup;
  e.listedOnlyWhenFound = true;
  e.makeQuickSearch = &MakeExFatQuickSearch;
  e.registerModel = &RegisterExFatPropertiesKind;
  e.setDataRuns = &SetClusterFileRuns;
  e.recordedClusters = &ExFatRecordedClusters;
  e.claimClocks = &ClusterFileClocks;
  e.validLength = &ExFatValidLength;
  e.makeRecordPlaces = &MakeExFatRecordPlaces;
  e.blankReadTimes = &BlankExFatReadTimes;
  e.heldNow = &ExFatHeldNow;
  return e;
}

// Last: the analyser that stands in the list when nothing recognised the volume.
FileSystemEntry Ext2Entry() {
  FileSystemEntry e;
  e.name = "Ext2";
  e.types = {FS_EXT2, FS_EXT3};
  e.propertiesKind = PROPERTIES_EXT2;
  e.analyze = &AnalyzeExt2;
  e.analyzeBackup = &AnalyzeExt2Backup;
  e.makeQuickSearch = &MakeExt2QuickSearch;
  e.registerModel = &RegisterExt2PropertiesKind;
  e.setDataRuns = &SetClusterFileRuns;
  e.claimClocks = &ClusterFileClocks;
  e.volumeLife = &Ext2VolumeLife;
  e.deletionTimes = &Ext2DeletionTimes;
  e.makeRecordPlaces = &MakeExt2RecordPlaces;
  e.blankReadTimes = &BlankExt2ReadTimes;
  e.heldNow = &Ext2HeldNow;
  return e;
}

// Whether a file system's primary first record stands at start and checks out against what it
// points at: an NTFS boot sector with its MFT, a FAT one with its FAT's head, an exFAT
// one, an Ext2 primary superblock (not a group's copy).
bool IsCheckedVolumeStart(IStorageDevice* device, uint64_t start, int ss, const uint8_t* sector) {
  CNTFSDBR ntfs;
  if (ntfs.SetData(sector, static_cast<size_t>(ss))) return HasNtfsMftAt(device, start, ntfs, ss);
  CFATDBR fat(sector, ss, true);
  if (fat.IsValid()) return HasFatMediaAt(device, start, fat, ss);
  ExFatVolumeFacts facts;
  if (AnalyzeExFatVolume(device, start, &facts)) return true;
  IStorageDevice* view = device->Get512SectorDevice();
  if (!view || ss % 512) return false;
  const uint64_t primary = start * static_cast<uint64_t>(ss / 512) + 2;
  try {
    return CExt2FileSystem(view, primary, true).GetSuperBlockSector() == primary;
  } catch (const std::exception&) {
    return false;
  }
}

// The nearest sector within 1 MiB either way of start where a volume begins (a table entry that
// starts a few sectors off its volume: 8 late, 1024 early, one aligned to 1 MiB whose volume
// stood at sector 63). Candidates are the sectors that end with 55 AA or hold an Ext2 magic
// 1024 bytes in; at most kMaxNearbyChecks of them are checked, nearest first.
bool FindNearbyVolume(IStorageDevice* device, uint64_t start, uint64_t* found) {
  constexpr uint64_t kWindowBytes = 1 << 20;
  constexpr int kMaxNearbyChecks = 64;
  const int ss = SectorSizeOf(device);
  const uint64_t total = device ? device->GetTotalSectors() : 0;
  if (!ss || start >= total) return false;
  const uint64_t window = kWindowBytes / static_cast<uint64_t>(ss);
  const uint64_t first = start > window ? start - window : 0;
  const uint64_t last = std::min(start + window, total - 1);
  // Two more sectors' worth of bytes past the last: its Ext2 superblock lies 1024 bytes in.
  const uint64_t tail = std::min<uint64_t>((2048 + ss - 1) / ss, total - 1 - last);
  const uint64_t count = last - first + 1 + tail;
  std::vector<uint8_t> bytes(static_cast<size_t>(count * static_cast<uint64_t>(ss)), 0);
  if (!device->ReadSectors(bytes.data(), first, count)) return false;
  std::vector<uint64_t> candidates;
  for (uint64_t s = first; s <= last; ++s) {
    if (s == start) continue;
    const size_t at = static_cast<size_t>((s - first) * static_cast<uint64_t>(ss));
    const bool bootSignature = bytes[at + 510] == 0x55 && bytes[at + 511] == 0xAA;
    const bool ext2Magic = at + 1082 <= bytes.size() && bytes[at + 1080] == 0x53 && bytes[at + 1081] == 0xEF;
    if (bootSignature || ext2Magic) candidates.push_back(s);
  }
  const auto distance = [start](uint64_t s) { return s > start ? s - start : start - s; };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](uint64_t a, uint64_t b) { return distance(a) < distance(b); });
  int checked = 0;
  for (uint64_t s : candidates) {
    if (++checked > kMaxNearbyChecks) break;
    const uint8_t* sector = bytes.data() + (s - first) * static_cast<uint64_t>(ss);
    if (IsCheckedVolumeStart(device, s, ss, sector)) {
      *found = s;
      return true;
    }
  }
  return false;
}

// What the dynamic-volume step reads from a volume's first sector: FAT12 is not taken here,
// as Windows builds no dynamic FAT12 volume.
int32_t BootSectorType(const uint8_t* sector, size_t sectorSize) {
  CFATDBR fat(sector, static_cast<int>(sectorSize));
  if (fat.IsValid()) return fat.GetFATType();
  if (IsValidNTFSBootSector(sector, sectorSize)) return FS_NTFS;
  return FS_UNKNOWN;
}

uint64_t BootSectorSize(const uint8_t* sector, size_t sectorSize, int32_t type) {
  if (type == FS_FAT12 || type == FS_FAT16 || type == FS_FAT32) {
    CFATDBR fat(sector, static_cast<int>(sectorSize), true);
    return fat.IsValid() ? fat.GetTotalSectors() : 0;
  }
  CNTFSDBR ntfs;
  // The backup boot sector follows the file system's own sectors.
  return ntfs.SetData(sector, sectorSize) ? ntfs.GetTotalSectors() + 1 : 0;
}

bool DynamicVolumeLabel(IStorageDevice* device, int32_t type, char (&label)[100]) {
  const int ss = SectorSizeOf(device);
  if (!ss) return false;
  std::vector<uint8_t> sector(std::max<size_t>(static_cast<size_t>(ss), 4096), 0);
  if (!device->ReadSectors(sector.data(), 0, 1)) return false;
  if (type >= FS_FAT12 && type <= FS_FAT32) {
    CFATDBR dbr(sector.data(), ss);
    if (!dbr.IsValid()) return false;
    return CFATVolumeLabelReader(device).ReadVolumeLabel(0, dbr, label);
  }
  if (type != FS_NTFS || !HasNTFSSignature(sector.data(), static_cast<size_t>(ss))) return false;
  CNTFSDBR dbr;
  if (!dbr.SetData(sector.data(), static_cast<size_t>(ss))) return false;
  char text[101] = {};
  const bool ok = CNTFSVolumeLabelReader(device).ReadVolumeLabel(0, dbr, text);
  std::memcpy(label, text, sizeof label - 1);
  return ok;
}

}  // namespace

void InstallFileSystemAnalyzers() {
  // The entries once: a scan may be reading them while a later caller installs again.
  static std::once_flag registered;
  std::call_once(registered, [] {
    RegisterFileSystem(NtfsEntry());
    RegisterFileSystem(FatEntry());
    RegisterFileSystem(ExFatEntry());
    RegisterFileSystem(Ext2Entry());
  });
  SetVolumeAnalyzerListMaker(
      [](IStorageDevice* device, uint64_t start, uint64_t sectors) -> std::unique_ptr<IVolumeAnalyzerList> {
        return std::make_unique<CVolumeAnalyzerList>(device, start, sectors);
      });
  SetBootSectorHooks(BootSectorHooks{&BootSectorType, &BootSectorSize, &DynamicVolumeLabel});
  SetNearbyVolumeFinder(&FindNearbyVolume);
  InstallRawFileAnalysers();
  InstallNtfsCompleteSearch();
  InstallFatCompleteSearch();
  InstallExt2CompleteSearch();
  InstallExFatCompleteSearch();
  SetCompleteSearchFactory(COMPLETE_SLOT_RAW, [](IProgress*) { return CreateRAWSearchController(); });
}
