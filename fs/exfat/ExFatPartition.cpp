/*
 * Answers cluster questions about an exFAT volume through two on-demand readers, one for the FAT
 * and one for the allocation bitmap, and keeps the partition's map of used clusters. Opening a
 * reader drops its old state first and installs the new state only after the checks pass, so a
 * refused open leaves lookups giving their "cannot say" answers. Lookups reuse a buffer already
 * read and otherwise go to the device through a raw pointer, so the device must outlive the
 * reader's use of it.
 */
#include "fs/exfat/ExFatPartition.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteReader.h"
#include "storage/CarefulRead.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"

void CExFatFatCache::Open(IStorageDevice* device, uint64_t fatStartSector, uint32_t fatSectors) {
  Clear();
  // Start sectors from 2^63 up are refused, so adding the 32-bit sector count below cannot wrap.
  if (!device || fatSectors == 0 || static_cast<int64_t>(fatStartSector) < 0) return;
  const uint64_t total = device->GetTotalSectors();
  if (fatStartSector + fatSectors >= total) return;
  const int sectorSize = device->GetSectorSize();
  // Windows are whole sectors and entries must not straddle them: a power of two up to 1 MiB.
  if (sectorSize <= 0 || static_cast<uint32_t>(sectorSize) > kWindowBytes || (sectorSize & (sectorSize - 1)) != 0)
    return;
  auto state = std::make_unique<State>();
  state->device = device;
  state->fatStartSector = fatStartSector;
  state->fatSectors = fatSectors;
  state->sectorSize = static_cast<uint32_t>(sectorSize);
  state->sectorsPerWindow = kWindowBytes / state->sectorSize;
  auto buffer = std::make_unique<uint8_t[]>(kWindowBytes);
  const uint32_t count = std::min(state->fatSectors, state->sectorsPerWindow);
  // A failed read is read again, finer: a bad sector costs the chains through it, not the window.
  if (ReadSectorsFiner(device, buffer.get(), state->fatStartSector, count) == count) return;
  std::memset(buffer.get() + static_cast<size_t>(count) * state->sectorSize, 0,
              kWindowBytes - static_cast<size_t>(count) * state->sectorSize);
  // Keys are absolute device sectors; GetEntry has to compute the same key to find this window
  // again.
  state->windows.emplace(state->fatStartSector, std::move(buffer));
  state_ = std::move(state);
}

uint32_t CExFatFatCache::GetEntry(uint32_t cluster) {
  if (!IsLoaded()) return 0xFFFFFFFF;
  State& s = *state_;
  const uint64_t byteOffset = static_cast<uint64_t>(cluster) * 4;
  // An entry past the FAT's end is no entry: the bytes there belong to something else.
  if (byteOffset + 4 > static_cast<uint64_t>(s.fatSectors) * s.sectorSize) return 0xFFFFFFFF;
  const uint64_t sectorIndex = byteOffset / s.sectorSize;
  // Rounds down to the window's first sector. With 512-byte sectors a window has 2048: cluster
  // 300000 is at byte 1200000, sector 2343, so the window starts at 2048 and the entry lies 151424
  // bytes into it.
  const uint64_t windowIndex = sectorIndex - sectorIndex % s.sectorsPerWindow;
  const uint64_t key = s.fatStartSector + windowIndex;
  const size_t inWindow = static_cast<size_t>(byteOffset - windowIndex * s.sectorSize);
  auto it = s.windows.find(key);
  if (it == s.windows.end()) {
    std::unique_ptr<uint8_t[]> buffer;
    if (s.windows.size() >= kMaxWindows) {
      // The lowest window goes, whatever was used last.
      buffer = std::move(s.windows.begin()->second);
      // The old window is gone before the new read is tried, so a failed read leaves one window
      // fewer.
      s.windows.erase(s.windows.begin());
    } else {
      buffer = std::make_unique<uint8_t[]>(kWindowBytes);
    }
    // The FAT's last window may end before a whole window: read only what the FAT holds.
    const uint64_t left = s.fatSectors - windowIndex;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(left, s.sectorsPerWindow));
    if (ReadSectorsFiner(s.device, buffer.get(), key, count) == count) return 0xFFFFFFFF;
    // A recycled buffer still holds the evicted window's entries; clearing the tail keeps them out
    // of a short last window.
    std::memset(buffer.get() + static_cast<size_t>(count) * s.sectorSize, 0,
                kWindowBytes - static_cast<size_t>(count) * s.sectorSize);
    it = s.windows.emplace(key, std::move(buffer)).first;
  }
  uint32_t v = 0xFFFFFFFF;
  ByteReader::PeekLe(it->second.get(), kWindowBytes, inWindow, v);
  return v;
}

void CExFatFatCache::Clear() { state_.reset(); }

void CExFatAllocationBitmap::Open(IStorageDevice* device, uint64_t firstSector, uint64_t bytes) {
  Clear();
  if (!device || bytes == 0) return;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize < 512 || sectorSize > 65536 || (sectorSize & (sectorSize - 1)) != 0) return;
  // Rounds up: 513 bytes at 512 per sector take 2 sectors.
  const uint64_t sectors = (bytes + static_cast<uint64_t>(sectorSize) - 1) / static_cast<uint64_t>(sectorSize);
  const uint64_t total = device->GetTotalSectors();
  if (firstSector >= total || sectors > total - firstSector) return;
  auto state = std::make_unique<State>();
  state->device = device;
  state->firstSector = firstSector;
  state->bytes = bytes;
  state->sectorSize = static_cast<uint32_t>(sectorSize);
  state->buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(sectorSize));
  state_ = std::move(state);
}

bool CExFatAllocationBitmap::Load(uint64_t sector) {
  State& s = *state_;
  if (sector == s.loaded) return true;
  if (!s.device->ReadSectors(s.buffer.get(), s.firstSector + sector, 1)) {
    // A failed read may have changed the buffer, so the old sector number can no longer vouch for
    // it.
    s.loaded = ~0ull;
    return false;
  }
  s.loaded = sector;
  return true;
}

int CExFatAllocationBitmap::IsAllocated(uint32_t cluster) {
  if (!state_ || cluster < 2) return -1;
  State& s = *state_;
  // Bit 0 stands for cluster 2, low bit first: cluster 13 is bit 11, which is bit 3 of byte 1.
  const uint64_t bit = static_cast<uint64_t>(cluster) - 2;
  const uint64_t byte = bit / 8;
  if (byte >= s.bytes) return -1;
  if (!Load(byte / s.sectorSize)) return -1;
  return (s.buffer[static_cast<size_t>(byte % s.sectorSize)] >> (bit % 8)) & 1;
}

uint64_t CExFatAllocationBitmap::NextFree(uint64_t from, uint64_t end) {
  if (!state_ || from < 2) return end;
  State& s = *state_;
  // Only the clusters the bitmap describes can be told free.
  const uint64_t limit = std::min<uint64_t>(end, s.bytes * 8 + 2);
  for (uint64_t c = from; c < limit;) {
    const uint64_t bit = c - 2, byte = bit / 8, sector = byte / s.sectorSize;
    if (!Load(sector)) return end;
    const uint64_t stop = std::min<uint64_t>((sector + 1) * s.sectorSize, s.bytes);
    for (uint64_t b = byte; b < stop; ++b) {
      const uint8_t v = s.buffer[static_cast<size_t>(b % s.sectorSize)];
      if (v == 0xFF) continue;
      // Only the starting byte skips low bits, so no cluster before the requested one is returned.
      for (uint64_t k = b == byte ? bit % 8 : 0; k < 8; ++k)
        if (!((v >> k) & 1)) return b * 8 + k + 2 < limit ? b * 8 + k + 2 : end;
    }
    // With 512-byte sectors the first holds clusters 2 to 4097, so the search resumes at 4098.
    c = stop * 8 + 2;
  }
  return end;
}

CExFatPartition::CExFatPartition() : CSearchedPartitionInfo(512) { FileSystemType = FS_EXFAT; }

uint32_t CExFatPartition::GetNextCluster(uint32_t cluster, bool stayWithoutFat) {
  // Entries 0 and 1 pass through unchanged, so callers must still test for a chain cluster. A
  // cluster returned as its own successor ends a walk only if the caller notices repeats.
  const uint32_t next = stayWithoutFat && !FatCache.IsLoaded() ? cluster : FatCache.GetEntry(cluster);
  return next >= ClusterBound ? 0xFFFFFFFF : next;
}

void CExFatPartition::PrepareClusterUseMap() {
  if (!IsExFatChainCluster(RootCluster)) return;
  ClusterUse.Reset(static_cast<size_t>(ClusterBound) + 3);
}

void CExFatPartition::MarkClustersUsed(uint64_t first, uint64_t count) {
  const uint64_t size = ClusterUse.size();
  // Comparing the distance from first avoids a sum that could wrap; an unsized map has size 0 and
  // marks nothing.
  for (uint64_t i = first; i < size && i - first < count; ++i) ClusterUse.Set(static_cast<size_t>(i));
}

void CExFatPartition::SyncBaseFields() {
  // The qualified name is needed because this class has a field of the same name that hides the
  // base one.
  CSearchedPartitionInfo::SectorsPerCluster = static_cast<int>(SectorsPerCluster);
  DataStartSector = static_cast<int64_t>(HeapStartSector);
  StartSector = static_cast<int64_t>(FirstSector);
  CSearchedPartitionInfo::SectorSize = static_cast<int>(SectorSize);
  SectorCount = static_cast<int64_t>(SectorTotal);
}
