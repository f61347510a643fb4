/*
 * Searches a volume that starts at sector 0 for one FAT file system and walks its directory tree.
 * Search takes the boot sector, or the copy at sector 6, and accepts it only when
 * CheckFatBootSector finds a matching FAT head on the disk. From its fields it works out where the
 * root directory and the data area lie, opens the FAT and hands all of this to a
 * CFatDirectoryWalker. Afterwards it reads the label and notes an unclean unmount. The result is
 * held in partition_, which GetSearchedPartitions hands out by pointer.
 */
#include "fs/fat/FATQuickSearch.h"

#include <cinttypes>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "model/ScanInterfaces.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATVolumeLabel.h"
#include "model/JournalNotes.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "storage/StorageDevice.h"

// 512 is only a starting value; Search stores the volume's real sector size.
CFATQuickSearch::CFATQuickSearch() : partition_(512) {}

// Null when memory runs out, so the caller has to check.
CFATQuickSearch* CreateFATQuickSearch() {
  return new (std::nothrow) CFATQuickSearch();
}

// The pointer leads to a member: it is valid only as long as this search object, and the receiver
// must not delete it. It is added whether or not a search has succeeded.
int CFATQuickSearch::GetSearchedPartitions(SearchedPartitionList& partitions) {
  partitions.push_back(&partition_);
  return 1;
}

// Reads the settings anew on each call; bRevise is 1 when the file has no value for it.
FatWalkOptions ReadFatWalkOptions() {
  FatWalkOptions options;
  options.Checks = FatEntryChecksFrom(GetScanSettings());
  options.bRevise = IniFile::ReadInt(GetSettingsDir() + "Config.dat", "register", "bRevise", 1);
  return options;
}

// Either sign is enough, the FAT's own bits or the boot sector's flag. Table and label may be
// null. The note is filed under the device and start sector, so both must be those of the volume
// reported.
void TellIfFatVolumeUnclean(const void* device, uint64_t where, EFileSystemType type, bool bootDirty,
                            const CDoubleFATTable* table, const char* label) {
  const bool fatSays = table && table->SaysUnclean();
  if (!fatSays && !bootDirty) return;
  LogInfo("%s: the %s volume \"%s\" at sector %" PRIu64 " was not cleanly unmounted (%s%s%s); it is read as it stands",
          __func__, GetFileSystemName(type), label ? label : "", where,
          fatSays ? "its FAT's clean-shutdown or hard-error bit is cleared" : "", fatSays && bootDirty ? "; " : "",
          bootDirty ? "its boot sector's dirty flag is set" : "");
  JournalNote note;
  note.label = label ? label : "";
  note.fileSystemType = type;
  note.notCleanlyUnmounted = true;
  GetJournalNotes().Add(device, where, std::move(note));
}

// Needs device_ to be set. fatKind stays FS_UNKNOWN unless a FAT head on the disk confirms the
// type the boot sector claims.
bool CFATQuickSearch::CheckFatBootSector(const uint8_t* sector, uint64_t start, EFileSystemType* fatKind) {
  if (fatKind) *fatKind = FS_UNKNOWN;
  const int sectorSize = device_->GetSectorSize();
  CFATDBR dbr(sector, sectorSize, true);
  if (!dbr.IsValid()) return false;
  const uint64_t total = dbr.GetTotalSectors();
  // Widened to 64 bits before multiplying, so a damaged FAT size cannot wrap round and pass the
  // comparison below.
  const uint64_t fats = static_cast<uint64_t>(dbr.GetSectorsPerFAT()) * dbr.GetNumberOfFATs();
  if (fats > total) return false;
  // The data area must begin inside the file system, or every cluster count below goes wrong.
  if (dbr.GetDataStartOffset() >= total) return false;
  const uint64_t copy1 = start + dbr.GetReservedSectors();
  const uint64_t copy2 = copy1 + dbr.GetSectorsPerFAT();
  std::vector<uint8_t> buf(static_cast<size_t>(sectorSize), 0);
  bool good = false;
  // One readable, matching copy is enough, so damage to the start of the other does not reject the
  // volume.
  for (uint64_t at : {copy1, copy2}) {
    if (!device_->ReadSectors(buf.data(), at, 1)) continue;
    // Confirm the copy by the head of the boot sector's own kind: a FAT16 copy whose first
    // clusters end their chains also begins like a FAT32 one.
    const EFileSystemType type = dbr.GetFATType();
    if (HasFatHead(buf.data(), buf.size(), type)) {
      good = true;
      if (fatKind) *fatKind = type;
    }
  }
  return good;
}

int CFATQuickSearch::Search(IStorageDevice* volume, IProgress* progress) {
  if (!volume || !progress) return kFatSearchBadArguments;
  const int sectorSize = volume->GetSectorSize();
  // These defaults describe the whole volume and are set before any check, so partition_ holds
  // them even when the search fails early.
  partition_.SetStartSector(0);
  partition_.FileSystemType = FS_FAT32;
  partition_.SetSectorCount(static_cast<int64_t>(volume->GetTotalSectors()) - 1);
  partition_.DataStartSector = 0;
  partition_.SectorsPerCluster = 1;
  partition_.SectorSize = sectorSize;
  device_ = volume;
  progress_ = progress;
  if (sectorSize < 512 || sectorSize > 65536) {
    ReleaseTrace("Failed to read DBR information!");
    return kFatSearchNoBootSector;
  }

  // Boot-sector views read 512 bytes: keep the buffer at least that large.
  std::vector<uint8_t> boot(static_cast<size_t>(sectorSize) < kFatBootSectorBytes ? kFatBootSectorBytes : sectorSize, 0);
  const uint64_t start = 0;
  EFileSystemType kind = FS_UNKNOWN;
  bool found = volume->ReadSectors(boot.data(), 0, 1) && CheckFatBootSector(boot.data(), start, &kind);
  if (!found) {
    std::fill(boot.begin(), boot.end(), 0);
    // Sector 6 is the usual place of the FAT32 backup boot sector. The start passed on remains 0,
    // because its offsets count from the volume's beginning and not from the copy.
    found = volume->ReadSectors(boot.data(), 6, 1) && CheckFatBootSector(boot.data(), start, &kind);
  }
  if (!found) {
    ReleaseTrace("Failed to read DBR information!");
    return kFatSearchNoBootSector;
  }
  // Only FAT32 is told apart here; FAT12 and FAT16 volumes both get the two older boot bits.
  const uint32_t flags = (kind == FS_FAT32 ? (FAT_EVIDENCE_FAT32_BOOT | FAT_EVIDENCE_FAT32_BACKUP)
                                    : (FAT_EVIDENCE_FAT12_BOOT | FAT_EVIDENCE_FAT16_BOOT)) |
                         FAT_EVIDENCE_FIRST_FAT | FAT_EVIDENCE_USE_FIRST_FAT;
  partition_.AddFlags(flags);

  CFATDBR dbr(boot.data(), sectorSize, true);
  const EFileSystemType fatType = dbr.GetFATType();
  std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(volume, start + dbr.GetReservedSectors(), fatType,
                                                              dbr.GetSectorsPerFAT(), flags & FAT_EVIDENCE_USE_FIRST_FAT,
                                                              // The other copy mends damaged entries.
                                                              dbr.GetNumberOfFATs() >= 2,
                                                              ActiveFatCopy(boot.data(), boot.size(), fatType)));
  const uint64_t fatArea = static_cast<uint64_t>(dbr.GetNumberOfFATs()) * dbr.GetSectorsPerFAT();
  uint64_t rootDirSector, dataStart;
  uint32_t rootDirSectors;
  if (fatType == FS_FAT32) {
    dataStart = start + dbr.GetReservedSectors() + fatArea;
    // Cluster numbers begin at 2: with 8 sectors per cluster, root cluster 5 lies 24 sectors into
    // the data area.
    rootDirSector = dataStart + (static_cast<uint64_t>(dbr.GetRootCluster()) - 2) * dbr.GetSectorsPerCluster();
    rootDirSectors = dbr.GetRootEntryCount() * 32u / static_cast<uint32_t>(sectorSize);
  } else {
    // On FAT12 and FAT16 the fixed root sits between the FATs and the data: 1 reserved sector, two
    // FATs of 200 and 32 root sectors put the root at 401 and the data at 433.
    rootDirSector = start + dbr.GetReservedSectors() + fatArea;
    rootDirSectors = dbr.GetRootDirSectors();
    dataStart = rootDirSector + rootDirSectors;
  }
  {
    // The walker borrows the table's raw pointer, so this block ends its life before the table is
    // released.
    CFatDirectoryWalker walker(this, volume, fatType, start, dbr.GetSectorsPerCluster(), rootDirSector, rootDirSectors,
                               dbr.GetRootCluster(), 1, dataStart, dbr.GetTotalSectors(), table.get(),
                               options_ ? *options_ : ReadFatWalkOptions());
    walker.WalkVolume(0);
  }
  char label[kVolumeLabelFieldBytes] = {};
  CFATVolumeLabelReader(volume).ReadVolumeLabel(start, dbr, label);
  // Must run before table.reset(), since it asks the table for the clean-shutdown state.
  TellIfFatVolumeUnclean(volume, start, fatType, dbr.IsDirtyFlagSet(), table.get(), label);
  table.reset();
  // A stopped walk is reported as such, but what it had found until then is not undone here.
  return progress->Continued() ? 0 : kFatSearchStopped;
}
