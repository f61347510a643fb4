#pragma once
// A window of consecutive sectors on a parent device: a partition, or a gap between
// partitions. Sector 0 of the window is the start sector of the parent.
//
// A window may read in sectors larger than its parent's (a volume made with 4096-byte sectors,
// imaged from a 4Kn disk, inside an image of 512-byte sectors): its sector n is then the
// parent's sectors n x k to n x k + k - 1, k being the ratio of the two sizes.

#include <cstdint>

#include "storage/StorageDevice.h"

class CBasicPartitionDevice : public IStorageDevice {
 public:
  // The parent is not owned and must outlive the window. startSector and sectorCount count the
  // parent's sectors. sectorSize, when it is a multiple of the parent's sector size above it,
  // is the window's own; otherwise the window reads in the parent's sectors.
  CBasicPartitionDevice(IStorageDevice* parent, uint64_t startSector, uint64_t sectorCount, int sectorSize = 0);

  // Refused unless first lies inside the window and count is not above the window's length;
  // sectors past the window's end read as zeros, and the read fails: they are not the window's.
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override;
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override;
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override;
  // In the window's sectors: a window sector is in a range when any of its parent sectors is.
  std::vector<CSectorMapRange> GetUnreadRanges(uint64_t first, uint64_t count) override;
  bool AddUnreadRange(const CSectorMapRange& range) override;
  bool IsGone() override { return m_parent && m_parent->IsGone(); }
  // In the window's own sectors.
  uint64_t GetTotalSectors() override { return m_sectorCount / m_ratio; }
  int GetSectorSize() override;
  int Open() override { return 1; }
  int Close() override { return 1; }

  uint64_t GetStartSector() const { return m_startSector; }
  // The window's length in the parent's sectors.
  uint64_t GetParentSectorCount() const { return m_sectorCount; }
  IStorageDevice* GetParent() const { return m_parent; }

 private:
  IStorageDevice* m_parent;
  uint64_t m_startSector;
  uint64_t m_sectorCount;
  uint64_t m_ratio = 1;  // the window's sector size over the parent's
};
