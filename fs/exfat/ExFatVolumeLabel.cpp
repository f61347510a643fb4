/*
 * Checks an exFAT boot sector, main or backup, takes the volume size from it and follows the root
 * directory's clusters for the label. Once the boot sector has passed, the result is true: a later
 * failure only cuts the label search short. The label stays UTF-16 in the caller's facts until the
 * second function converts it into a caller's buffer.
 */
#include "fs/exfat/ExFatVolumeLabel.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatPartition.h"
#include "platform/Text.h"
#include "storage/StorageDevice.h"

bool AnalyzeExFatVolume(IStorageDevice* device, uint64_t start, ExFatVolumeFacts* out, bool backup) {
  if (!device || !out) return false;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0 || sectorSize > 65536) return false;
  std::vector<uint8_t> sector(std::max<size_t>(4096, static_cast<size_t>(sectorSize)), 0);
  if (backup && start > UINT64_MAX - kExFatBackupBootSector) return false;
  if (!device->ReadSectors(sector.data(), start + (backup ? kExFatBackupBootSector : 0), 1)) return false;
  CExFatBootSector boot(sector.data(), static_cast<size_t>(sectorSize));
  // The facts are reset only past this check, so a false return leaves the caller's as they were.
  if (!boot.IsValid(static_cast<uint32_t>(sectorSize))) return false;
  *out = ExFatVolumeFacts();
  out->TotalSectors = boot.GetVolumeLength();

  CExFatFatCache fat;
  fat.Open(device, start + boot.GetFatOffset(), boot.GetFatLength());
  const uint64_t heapStart = start + boot.GetClusterHeapOffset();
  const uint32_t sectorsPerCluster = boot.GetSectorsPerCluster();
  const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * static_cast<uint32_t>(sectorSize);
  // A cluster that does not fit the device is no cluster of a volume on it.
  if (heapStart + sectorsPerCluster > device->GetTotalSectors()) return true;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[clusterBytes]);
  if (!buffer) return true;
  // Sectors of 512 bytes, 8 to a cluster, give shifts of 9 and 12.
  const int sectorShift = Log2(static_cast<uint32_t>(sectorSize));
  const int clusterShift = Log2(static_cast<uint32_t>(clusterBytes));
  std::set<uint32_t> visited;
  // Cluster 2 is the heap's first: at 8 sectors per cluster, cluster 5 starts 24 sectors into the
  // heap.
  for (uint32_t c = boot.GetRootCluster(); IsExFatChainCluster(c) && visited.insert(c).second; c = fat.GetEntry(c)) {
    // 64-bit: a heap past 2^32 sectors must not wrap back to the volume's start.
    const uint64_t first = heapStart + static_cast<uint64_t>(c - 2) * sectorsPerCluster;
    if (!device->ReadSectors(buffer.get(), first, sectorsPerCluster)) break;
    if (ScanDirectoryEntries(buffer.get(), clusterBytes, out->Label, sectorShift, clusterShift, boot.GetVolumeLength()))
      break;
  }
  return true;
}

void GetExFatVolumeLabel(const char16_t* label, char* buffer, int size) {
  if (!label || !buffer) return;
  // The bound is tested before the unit, so a label without a terminator is read no further than
  // 15 units.
  size_t units = 0;
  while (units < 15 && label[units]) ++units;
  // A UTF-16 unit takes at most 3 bytes in UTF-8, so 15 units need at most 45 and a size of 47 is
  // enough.
  const std::string text = Utf16ToUtf8(std::u16string_view(label, units));
  // As the label's readers always did: one byte more than the text and its terminator.
  if (size <= 0 || text.size() + 1 >= static_cast<size_t>(size)) return;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}
