#include "fs/exfat/ExFatPartition.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteReader.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"

void CExFatFatCache::Open(IStorageDevice* device, uint64_t fatStartSector, uint32_t fatSectors) {
  Clear();
  if (!device || fatSectors == 0 || static_cast<int64_t>(fatStartSector) < 0) return;
  const uint64_t total = device->GetTotalSectors();
  if (fatStartSector + fatSectors >= total) return;
  const int sectorSize = device->GetSectorSize();
  // Windows are whole sectors and entries must not straddle them: a power of two up to 1 MiB.
  if (sectorSize <= 0 || static_cast<uint32_t>(sectorSize) > kWindowBytes || (sectorSize & (sectorSize - 1)) != 0)
    return;
  device_ = device;
  fatStartSector_ = fatStartSector;
  fatSectors_ = fatSectors;
  sectorSize_ = static_cast<uint32_t>(sectorSize);
  sectorsPerWindow_ = kWindowBytes / sectorSize_;
  auto buffer = std::make_unique<uint8_t[]>(kWindowBytes);
  const uint32_t count = std::min(fatSectors_, sectorsPerWindow_);
  if (!device_->ReadSectors(buffer.get(), fatStartSector_, count)) return;
  std::memset(buffer.get() + static_cast<size_t>(count) * sectorSize_, 0, kWindowBytes - static_cast<size_t>(count) * sectorSize_);
  windows_.emplace(fatStartSector_, std::move(buffer));
}

uint32_t CExFatFatCache::GetEntry(uint32_t cluster) {
  if (!IsLoaded()) return 0xFFFFFFFF;
  const uint64_t byteOffset = static_cast<uint64_t>(cluster) * 4;
  // An entry past the FAT's end is no entry: the bytes there belong to something else.
  if (byteOffset + 4 > static_cast<uint64_t>(fatSectors_) * sectorSize_) return 0xFFFFFFFF;
  const uint64_t sectorIndex = byteOffset / sectorSize_;
  const uint64_t windowIndex = sectorIndex - sectorIndex % sectorsPerWindow_;
  const uint64_t key = fatStartSector_ + windowIndex;
  const size_t inWindow = static_cast<size_t>(byteOffset - windowIndex * sectorSize_);
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    std::unique_ptr<uint8_t[]> buffer;
    if (windows_.size() >= kMaxWindows) {
      // The lowest window goes, whatever was used last.
      buffer = std::move(windows_.begin()->second);
      windows_.erase(windows_.begin());
    } else {
      buffer = std::make_unique<uint8_t[]>(kWindowBytes);
    }
    // The FAT's last window may end before a whole window: read only what the FAT holds.
    const uint64_t left = fatSectors_ - windowIndex;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(left, sectorsPerWindow_));
    if (!device_->ReadSectors(buffer.get(), key, count)) return 0xFFFFFFFF;
    std::memset(buffer.get() + static_cast<size_t>(count) * sectorSize_, 0, kWindowBytes - static_cast<size_t>(count) * sectorSize_);
    it = windows_.emplace(key, std::move(buffer)).first;
  }
  uint32_t v = 0xFFFFFFFF;
  ByteReader::PeekLe(it->second.get(), kWindowBytes, inWindow, v);
  return v;
}

void CExFatFatCache::Clear() {
  windows_.clear();
  device_ = nullptr;
  fatStartSector_ = 0;
  fatSectors_ = 0;
  sectorsPerWindow_ = 0;
  sectorSize_ = 0;
}

CExFatPartition::CExFatPartition() : CSearchedPartitionInfo(512) { FileSystemType = FS_EXFAT; }

uint32_t CExFatPartition::GetNextCluster(uint32_t cluster, bool stayWithoutFat) {
  const uint32_t next = stayWithoutFat && !FatCache.IsLoaded() ? cluster : FatCache.GetEntry(cluster);
  return next >= ClusterBound ? 0xFFFFFFFF : next;
}

void CExFatPartition::PrepareClusterUseMap() {
  if (!IsExFatChainCluster(RootCluster)) return;
  ClusterUse.assign(static_cast<size_t>(ClusterBound) + 3, false);
}

void CExFatPartition::MarkClustersUsed(uint64_t first, uint64_t count) {
  const uint64_t size = ClusterUse.size();
  for (uint64_t i = first; i < size && i - first < count; ++i) ClusterUse[static_cast<size_t>(i)] = true;
}

void CExFatPartition::SyncBaseFields() {
  CSearchedPartitionInfo::SectorsPerCluster = static_cast<int>(SectorsPerCluster);
  DataStartSector = static_cast<int64_t>(HeapStartSector);
  StartSector = static_cast<int64_t>(FirstSector);
  CSearchedPartitionInfo::SectorSize = static_cast<int>(SectorSize);
  SectorCount = static_cast<int64_t>(SectorTotal);
}
