#include "storage/VolumeAnalysis.h"

#include <cstring>
#include <mutex>

std::atomic<int> EnumCollectingFlag{0};

namespace {

std::mutex g_makerMutex;  // constant-initialised, safe before any dynamic initialiser

// Both made on first use: the file-system layer may install them from another file's static
// initialiser, before this file's globals would be constructed (and then reset).
VolumeAnalyzerListMaker& MakerStorage() {
  static VolumeAnalyzerListMaker maker;
  return maker;
}

NearbyVolumeFinder& FinderStorage() {
  static NearbyVolumeFinder finder;
  return finder;
}

BootSectorHooks& BootHooksStorage() {
  static BootSectorHooks hooks;
  return hooks;
}

BootSectorHooks BootHooks() {
  std::lock_guard<std::mutex> lock(g_makerMutex);
  return BootHooksStorage();
}

}  // namespace

void SetVolumeAnalyzerListMaker(VolumeAnalyzerListMaker maker) {
  std::lock_guard<std::mutex> lock(g_makerMutex);
  MakerStorage() = std::move(maker);
}

VolumeAnalysis AnalyzeVolumeAt(IStorageDevice* device, uint64_t start, uint64_t sectors) {
  VolumeAnalysis result;
  VolumeAnalyzerListMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_makerMutex);
    maker = MakerStorage();
  }
  if (!maker || !device) return result;
  std::unique_ptr<IVolumeAnalyzerList> list = maker(device, start, sectors);
  IVolume* volume = list ? list->GetRecognizedVolume() : nullptr;
  if (!volume) return result;
  const int type = volume->GetFileSystemType();
  if (type == FS_UNKNOWN) return result;
  result.FileSystemType = type;
  result.TotalSectors = volume->GetTotalSectors();
  volume->GetVolumeLabel(result.Label, static_cast<int>(sizeof result.Label));
  // An analyser may fill all 100 bytes; the record's label stays a terminated text.
  result.Label[sizeof result.Label - 1] = '\0';
  return result;
}

void SetNearbyVolumeFinder(NearbyVolumeFinder finder) {
  std::lock_guard<std::mutex> lock(g_makerMutex);
  FinderStorage() = std::move(finder);
}

bool FindVolumeNear(IStorageDevice* device, uint64_t start, uint64_t* found) {
  NearbyVolumeFinder finder;
  {
    std::lock_guard<std::mutex> lock(g_makerMutex);
    finder = FinderStorage();
  }
  return finder && device && found && finder(device, start, found);
}

void SetBootSectorHooks(BootSectorHooks hooks) {
  std::lock_guard<std::mutex> lock(g_makerMutex);
  BootHooksStorage() = std::move(hooks);
}

int32_t GetFileSystemTypeFromBootSector(const uint8_t* sector, size_t sectorSize) {
  const BootSectorHooks hooks = BootHooks();
  if (!hooks.typeOf || !sector || sectorSize < 512) return FS_UNKNOWN;
  return hooks.typeOf(sector, sectorSize);
}

uint64_t GetVolumeSizeFromBootSector(const uint8_t* sector, size_t sectorSize, int32_t type) {
  const BootSectorHooks hooks = BootHooks();
  if (!hooks.sizeOf || !sector || sectorSize < 512) return 0;
  return hooks.sizeOf(sector, sectorSize, type);
}

bool ReadDynamicVolumeLabel(IStorageDevice* device, int32_t type, char (&label)[100]) {
  std::memset(label, 0, sizeof label);
  if (type < 0 || type > FS_NTFS || !device) return false;
  const BootSectorHooks hooks = BootHooks();
  if (!hooks.readLabel) return false;
  const bool ok = hooks.readLabel(device, type, label);
  label[sizeof label - 1] = '\0';
  return ok;
}
