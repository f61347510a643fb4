#pragma once
// What file system a volume holds, how many sectors it claims and its label: one analyser per
// supported file system, asked in the order NTFS, FAT (exFAT and Ext2/Ext3 join with their
// readers). The list is what the storage layer's analyser hook builds.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/VolumeAnalysis.h"

class IStorageDevice;

class CNtfsVolumeAnalyze final : public IVolume {
 public:
  CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t start);
  int GetFileSystemType() override { return type_; }
  uint64_t GetTotalSectors() override { return totalSectors_; }
  void GetVolumeLabel(char* buffer, int size) override;

 private:
  int type_ = FS_UNKNOWN;
  char label_[100] = {};
  uint64_t totalSectors_ = 0;
};

class CFatVolumeAnalyze final : public IVolume {
 public:
  // A FAT12 volume is recognised too (type 0), so that it reaches the deleted-file search.
  CFatVolumeAnalyze(IStorageDevice* device, uint64_t start);
  int GetFileSystemType() override { return type_; }
  uint64_t GetTotalSectors() override { return totalSectors_; }
  void GetVolumeLabel(char* buffer, int size) override;

 private:
  int type_ = FS_UNKNOWN;
  char label_[100] = {};
  uint64_t totalSectors_ = 0;
};

class CVolumeAnalyzerList final : public IVolumeAnalyzerList {
 public:
  CVolumeAnalyzerList(IStorageDevice* device, uint64_t start);
  ~CVolumeAnalyzerList() override = default;
  IVolume* GetRecognizedVolume() override;
  size_t Size() const { return list_.size(); }

 private:
  void AnalyzeVolume(IStorageDevice* device, uint64_t start);
  std::vector<std::unique_ptr<IVolume>> list_;
};

// Installs the analyser list into the storage layer's hook and registers the FAT properties
// kind; called once at program start (and by the benchmarks).
void InstallFileSystemAnalyzers();
