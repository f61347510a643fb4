#include "storage/VolumeAnalysis.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "storage/BasicPartitionDevice.h"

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

namespace {

// The sector size a boot record names for its volume: exFAT's shift (9 to 12) at byte 108 after
// its name, FAT's and NTFS's bytes per sector (512 to 4096, a power of two) at byte 11 of a
// sector that ends with 55 AA. 0 when the sector names none.
int NamedSectorSize(const uint8_t* b, size_t size) {
  if (size < 512) return 0;
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) return b[108] >= 9 && b[108] <= 12 ? 1 << b[108] : 0;
  if (b[510] != 0x55 || b[511] != 0xAA) return 0;
  const int named = b[11] | (b[12] << 8);
  return named >= 512 && named <= 4096 && (named & (named - 1)) == 0 ? named : 0;
}

VolumeAnalysis Analyze(const VolumeAnalyzerListMaker& maker, IStorageDevice* device, uint64_t start,
                       uint64_t sectors) {
  VolumeAnalysis result;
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

// The volume at start analysed in the sector size its first sector names, where that is a
// multiple of the device's and the volume starts on a boundary of it; unrecognised otherwise.
VolumeAnalysis AnalyzeInOwnSectors(const VolumeAnalyzerListMaker& maker, IStorageDevice* device, uint64_t start,
                                   uint64_t sectors) {
  const int ss = device->GetSectorSize();
  const uint64_t total = device->GetTotalSectors();
  if (ss < 512 || ss > 65536 || start >= total) return {};
  std::vector<uint8_t> first(static_cast<size_t>(ss), 0);
  if (!device->ReadSectors(first.data(), start, 1)) return {};
  const int named = NamedSectorSize(first.data(), first.size());
  if (named <= ss || named % ss != 0) return {};
  const uint64_t k = static_cast<uint64_t>(named / ss);
  if (start % k != 0) return {};
  // The window spans what the table gives the volume, or the rest of the disk.
  const uint64_t span = sectors ? sectors : total - start;
  CBasicPartitionDevice view(device, start, span - span % k, named);
  VolumeAnalysis result = Analyze(maker, &view, 0, span / k);
  if (!result.Recognised()) return {};
  if (result.TotalSectors > UINT64_MAX / k) return {};
  result.TotalSectors *= k;
  result.SectorSize = named;
  return result;
}

}  // namespace

VolumeAnalysis AnalyzeVolumeAt(IStorageDevice* device, uint64_t start, uint64_t sectors) {
  VolumeAnalyzerListMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_makerMutex);
    maker = MakerStorage();
  }
  if (!maker || !device) return {};
  VolumeAnalysis own = AnalyzeInOwnSectors(maker, device, start, sectors);
  if (own.Recognised()) return own;
  return Analyze(maker, device, start, sectors);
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
