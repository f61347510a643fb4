/*
 * Finds a FAT volume's label by reading its root directory in cluster-sized blocks.
 * ReadVolumeLabel locates the blocks, in a fixed area behind the FATs for FAT12 and FAT16 or along
 * a cluster chain for FAT32, and passes each to ScanBlock. A nonzero answer ends the search, so a
 * failed read or an invalid entry means no label, even if a later block holds one.
 */
#include "fs/fat/FATVolumeLabel.h"

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fs/fat/FATDBR.h"
#include "fs/fat/FATDirEntry.h"
#include "platform/ByteReader.h"
#include "platform/Text.h"
#include "storage/StorageDevice.h"

CFATVolumeLabelReader::CFATVolumeLabelReader(IStorageDevice* device, const FatEntryChecks& checks)
    : device_(device), checks_(checks), sectorSize_(512) {
  if (device_) {
    int s = device_->GetSectorSize();
    if (s >= 512 && s <= 65536) sectorSize_ = static_cast<uint32_t>(s);
  }
}

int CFATVolumeLabelReader::ScanBlock(uint64_t sector, uint32_t sectors, char* label) {
  std::vector<uint8_t> block(static_cast<size_t>(sectors) * sectorSize_, 0);
  if (!device_->ReadSectors(block.data(), sector, sectors)) return -1;
  for (size_t off = 0; off + kDirEntryBytes <= block.size(); off += kDirEntryBytes) {
    CFatDirEntry e(&block[off]);
    if (!e.IsValid(false, checks_)) return -1;
    // The exact match matters: long-name entries carry 0x0F, which includes the label bit.
    if (!e.IsDeleted() && e.GetAttributes() == 0x08) {
      if (block[off] == 0) return -1;
      // At most 99 bytes of text, so the terminator still fits the caller's 100.
      std::string text(TruncateUtf8(e.FormatShortName(true), kVolumeLabelFieldBytes - 1));
      std::memcpy(label, text.c_str(), text.size() + 1);
      return 1;
    }
  }
  return 0;
}

bool CFATVolumeLabelReader::ReadVolumeLabel(uint64_t start, const CFATDBR& dbr, char* label) {
  if (!device_ || !label) return false;
  const EFileSystemType type = dbr.GetFATType();
  const uint32_t spc = dbr.GetSectorsPerCluster();
  if (spc == 0) return false;
  const uint64_t fatArea = static_cast<uint64_t>(dbr.GetNumberOfFATs()) * dbr.GetSectorsPerFAT();
  const uint64_t afterFats = start + dbr.GetReservedSectors() + fatArea;
  if (type == FS_FAT12 || type == FS_FAT16) {
    const uint32_t rootSectors = dbr.GetRootEntryCount() * 32u / sectorSize_;
    // With zero, rootSectors - 1 below would wrap to a huge block count.
    if (rootSectors == 0) return false;
    // Rounds up to whole blocks: 32 root sectors at 4 per cluster give i = 0 to 7.
    for (uint32_t i = 0; i <= (rootSectors - 1) / spc; ++i) {
      int r = ScanBlock(afterFats + static_cast<uint64_t>(i) * spc, spc, label);
      if (r != 0) return r > 0;
    }
    return false;
  }
  if (type != FS_FAT32) return false;
  // The root chain, through the first FAT read in windows of one cluster's size; a chain that
  // comes back to a cluster already read ends the search.
  const uint64_t perWindow = static_cast<uint64_t>(spc) * sectorSize_ / 4;
  std::vector<uint8_t> window(static_cast<size_t>(spc) * sectorSize_);
  // Matches no window number, so the first lookup always reads.
  uint64_t held = UINT64_MAX;
  std::set<uint64_t> visited;
  uint64_t cluster = dbr.GetRootCluster();
  while (IsValidDataCluster(cluster) && visited.insert(cluster).second) {
    int r = ScanBlock(afterFats + (cluster - 2) * spc, spc, label);
    if (r != 0) return r > 0;
    const uint64_t w = cluster / perWindow;
    if (w != held) {
      if (!device_->ReadSectors(window.data(), start + dbr.GetReservedSectors() + w * spc, spc)) return false;
      held = w;
    }
    uint32_t next = 0;
    if (!ByteReader::PeekLe(window.data(), window.size(), static_cast<size_t>(cluster % perWindow) * 4, next)) return false;
    cluster = next;
  }
  return false;
}
