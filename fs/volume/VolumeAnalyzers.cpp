#include "fs/volume/VolumeAnalyzers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATVolumeLabel.h"
#include "fs/ntfs/NtfsBootSector.h"
#include "storage/StorageDevice.h"

namespace {
int SectorSizeOf(IStorageDevice* device) {
  int s = device ? device->GetSectorSize() : 0;
  return (s >= 512 && s <= 65536) ? s : 0;
}

void CopyLabel(const char* label, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::memcpy(buffer, label, static_cast<size_t>(std::min(size, 100)));
}
}  // namespace

CNtfsVolumeAnalyze::CNtfsVolumeAnalyze(IStorageDevice* device, uint64_t start) {
  const int ss = SectorSizeOf(device);
  if (!ss) return;
  std::vector<uint8_t> sector(std::max<size_t>(static_cast<size_t>(ss), 4096), 0);
  if (!device->ReadSectors(sector.data(), start, 1)) return;
  CNTFSDBR dbr;
  if (!dbr.SetData(sector.data(), static_cast<size_t>(ss))) return;
  type_ = FS_NTFS;
  totalSectors_ = dbr.GetTotalSectors();
  char label[101] = {};
  CNTFSVolumeLabelReader(device).ReadVolumeLabel(start, dbr, label);
  std::memcpy(label_, label, sizeof label_ - 1);
}

void CNtfsVolumeAnalyze::GetVolumeLabel(char* buffer, int size) { CopyLabel(label_, buffer, size); }

CFatVolumeAnalyze::CFatVolumeAnalyze(IStorageDevice* device, uint64_t start) {
  const int ss = SectorSizeOf(device);
  if (!ss) return;
  std::vector<uint8_t> sectors(static_cast<size_t>(ss) * 4, 0);
  if (!device->ReadSectors(sectors.data(), start, 4)) {
    // A volume shorter than four sectors: its boot sector alone is enough.
    std::fill(sectors.begin(), sectors.end(), 0);
    if (!device->ReadSectors(sectors.data(), start, 1)) return;
  }
  CFATDBR dbr(sectors.data(), ss, true);
  if (!dbr.IsValid()) return;
  type_ = dbr.GetFATType();
  totalSectors_ = dbr.GetTotalSectors();
  CFATVolumeLabelReader(device).ReadVolumeLabel(start, dbr, label_);
  label_[sizeof label_ - 1] = 0;
}

void CFatVolumeAnalyze::GetVolumeLabel(char* buffer, int size) { CopyLabel(label_, buffer, size); }

CVolumeAnalyzerList::CVolumeAnalyzerList(IStorageDevice* device, uint64_t start) { AnalyzeVolume(device, start); }

void CVolumeAnalyzerList::AnalyzeVolume(IStorageDevice* device, uint64_t start) {
  list_.push_back(std::make_unique<CNtfsVolumeAnalyze>(device, start));
  list_.push_back(std::make_unique<CFatVolumeAnalyze>(device, start));
}

IVolume* CVolumeAnalyzerList::GetRecognizedVolume() {
  IVolume* last = nullptr;
  for (auto& v : list_) {
    last = v.get();
    if (v->GetFileSystemType() != FS_UNKNOWN) return last;
  }
  return last;
}

void InstallFileSystemAnalyzers() {
  RegisterFatPropertiesKind();
  SetVolumeAnalyzerListMaker([](IStorageDevice* device, uint64_t start) -> std::unique_ptr<IVolumeAnalyzerList> {
    return std::make_unique<CVolumeAnalyzerList>(device, start);
  });
}
