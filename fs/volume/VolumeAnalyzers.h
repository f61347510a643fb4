#pragma once
// What file system a volume holds, how many sectors it claims and its label: the volume test of
// every registered file system, asked in registration order (NTFS, then FAT; the others join
// with their entries in FileSystems.cpp). Only when none of them recognises the volume are the
// families' backup records asked (a FAT32 boot sector's copy, an NTFS one at the volume's end,
// an Ext2 superblock in group 1), in the same order: a volume whose first record was written
// over by another file system is that file system's, whatever backups of the old one remain.
// The list is what the storage layer's analyser hook builds.

#include <cstdint>
#include <memory>
#include <vector>

#include "fs/volume/FileSystems.h"
#include "storage/VolumeAnalysis.h"

class IStorageDevice;

// What one file system's volume test found at a sector (type 8 when it found nothing).
class CVolumeAnalyze final : public IVolume {
 public:
  explicit CVolumeAnalyze(const VolumeAnalysis& found) : found_(found) {}
  int GetFileSystemType() override { return found_.FileSystemType; }
  uint64_t GetTotalSectors() override { return found_.TotalSectors; }
  void GetVolumeLabel(char* buffer, int size) override;

 private:
  VolumeAnalysis found_;
};

class CVolumeAnalyzerList final : public IVolumeAnalyzerList {
 public:
  // sectors: what the table gives the volume (0: not known), where backups at its end are
  // looked for.
  CVolumeAnalyzerList(IStorageDevice* device, uint64_t start, uint64_t sectors = 0);
  ~CVolumeAnalyzerList() override = default;
  IVolume* GetRecognizedVolume() override;
  size_t Size() const { return list_.size(); }

 private:
  void AnalyzeVolume(IStorageDevice* device, uint64_t start, uint64_t sectors);
  std::vector<std::unique_ptr<IVolume>> list_;
};
