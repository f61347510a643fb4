#pragma once
// The label of a FAT volume: the volume-label entry of its root directory (the copy kept in the
// boot sector is never read).

#include <cstdint>

#include "fs/fat/FATDirEntry.h"

class CFATDBR;
class IStorageDevice;

inline constexpr int kVolumeLabelFieldBytes = 100;

class CFATVolumeLabelReader {
 public:
  // checks: the entry checks of the search that asks (the settings' defaults when none).
  explicit CFATVolumeLabelReader(IStorageDevice* device, const FatEntryChecks& checks = {});
  ~CFATVolumeLabelReader() = default;
  // True when a label entry was found; it is written terminated into label (at least 100 bytes).
  // The FAT32 root chain is walked at most once per cluster.
  bool ReadVolumeLabel(uint64_t start, const CFATDBR& dbr, char* label);
  // The entries of one block of a root directory: 1 label written (as above), 0 go on, -1 stop
  // without a label (an entry that is not one, or the directory's end).
  int ScanBlock(uint64_t sector, uint32_t sectors, char* label);

 private:

  IStorageDevice* device_;
  FatEntryChecks checks_;
  uint32_t sectorSize_;
};
