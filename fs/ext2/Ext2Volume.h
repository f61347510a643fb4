#pragma once
// The Ext2/Ext3 volume analyser: file-system type, size and label of the volume at a sector,
// from its superblock alone.

#include <cstdint>

#include "storage/VolumeAnalysis.h"

class IStorageDevice;

class CExt2Volume final : public IVolume {
 public:
  // Reads the superblock 1024 bytes into the volume (on the 512-byte view: sector start x k + 2,
  // k = device sector size / 512). With superBlockOnly (the volume collectors) the descriptor
  // table is not read; otherwise a volume without a usable one is not recognised. Never throws:
  // an unrecognised volume is type 8, size 0, no label; a superblock refused for features this
  // reader cannot read costs one line in the main log. fromBackup reads the copy in group 1
  // instead (OpenExt2FromBackup), for a volume whose primary is unreadable or blank.
  CExt2Volume(IStorageDevice* device, uint64_t start, bool superBlockOnly = true, bool fromBackup = false);
  int GetFileSystemType() override { return Type; }
  // In the device's own sectors.
  uint64_t GetTotalSectors() override { return TotalSectors; }
  // Nothing for a size below 1; else at most size bytes, always terminated.
  void GetVolumeLabel(char* buffer, int size) override;

 private:
  void Reset() {
    Type = 8;
    Label[0] = 0;
    TotalSectors = 0;
  }

  int Type = 8;
  char Label[40] = {};
  uint64_t TotalSectors = 0;
};
