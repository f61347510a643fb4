#include "fs/volume/FileSystems.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "fs/exfat/ExFatCompleteSearch.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatQuickSearch.h"
#include "fs/exfat/ExFatVolumeLabel.h"
#include "fs/ext2/Ext2CompleteSearch.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2QuickSearch.h"
#include "fs/ext2/Ext2Volume.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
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

IQuickFileSystemSearchController* MakeFatQuickSearch() { return CreateFATQuickSearch(); }

bool AnalyzeExFat(IStorageDevice* device, uint64_t start, VolumeAnalysis* out) {
  ExFatVolumeFacts facts;
  if (!AnalyzeExFatVolume(device, start, &facts)) return false;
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

FileSystemEntry NtfsEntry() {
  FileSystemEntry e;
  e.name = "NTFS";
  e.types = {FS_NTFS};
  e.propertiesKind = PROPERTIES_NTFS;
  e.analyze = &AnalyzeNtfs;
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
  e.claimClocks = &NtfsClaimClocks;
  return e;
}

FileSystemEntry FatEntry() {
  FileSystemEntry e;
  e.name = "FAT";
  e.types = {FS_FAT12, FS_FAT16, FS_FAT32};
  e.propertiesKind = PROPERTIES_FAT;
  e.analyze = &AnalyzeFat;
  e.makeQuickSearch = &MakeFatQuickSearch;
  e.registerModel = &RegisterFatPropertiesKind;
  e.setDataRuns = &SetClusterFileRuns;
  e.recordedClusters = &FatRecordedClusters;
  return e;
}

FileSystemEntry ExFatEntry() {
  FileSystemEntry e;
  e.name = "exFAT";
  e.types = {FS_EXFAT};
  e.propertiesKind = PROPERTIES_EXFAT;
  e.analyze = &AnalyzeExFat;
  e.listedOnlyWhenFound = true;
  e.makeQuickSearch = &MakeExFatQuickSearch;
  e.registerModel = &RegisterExFatPropertiesKind;
  e.setDataRuns = &SetClusterFileRuns;
  e.recordedClusters = &ExFatRecordedClusters;
  e.claimClocks = &ClusterFileClocks;
  e.validLength = &ExFatValidLength;
  return e;
}

// Last: the analyser that stands in the list when nothing recognised the volume.
FileSystemEntry Ext2Entry() {
  FileSystemEntry e;
  e.name = "Ext2";
  e.types = {FS_EXT2, FS_EXT3};
  e.propertiesKind = PROPERTIES_EXT2;
  e.analyze = &AnalyzeExt2;
  e.makeQuickSearch = &MakeExt2QuickSearch;
  e.registerModel = &RegisterExt2PropertiesKind;
  e.setDataRuns = &SetClusterFileRuns;
  e.claimClocks = &ClusterFileClocks;
  return e;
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
  SetVolumeAnalyzerListMaker([](IStorageDevice* device, uint64_t start) -> std::unique_ptr<IVolumeAnalyzerList> {
    return std::make_unique<CVolumeAnalyzerList>(device, start);
  });
  SetBootSectorHooks(BootSectorHooks{&BootSectorType, &BootSectorSize, &DynamicVolumeLabel});
  InstallRawFileAnalysers();
  InstallNtfsCompleteSearch();
  InstallFatCompleteSearch();
  InstallExt2CompleteSearch();
  InstallExFatCompleteSearch();
  SetCompleteSearchFactory(COMPLETE_SLOT_RAW, [](IProgress*) { return CreateRAWSearchController(); });
}
