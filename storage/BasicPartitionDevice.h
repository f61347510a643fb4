#pragma once
// A window of consecutive sectors on a parent device: a partition, or a gap between
// partitions. Sector 0 of the window is the start sector of the parent.

#include <cstdint>

#include "storage/StorageDevice.h"

class CBasicPartitionDevice : public IStorageDevice {
 public:
  // The parent is not owned and must outlive the window.
  CBasicPartitionDevice(IStorageDevice* parent, uint64_t startSector, uint64_t sectorCount);

  // Refused unless first lies inside the window and count is not above the window's length;
  // sectors past the window's end read as zeros, and the read fails: they are not the window's.
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override;
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override;
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override;
  bool IsGone() override { return m_parent && m_parent->IsGone(); }
  uint64_t GetTotalSectors() override { return m_sectorCount; }
  int GetSectorSize() override;
  int Open() override { return 1; }
  int Close() override { return 1; }

  uint64_t GetStartSector() const { return m_startSector; }
  IStorageDevice* GetParent() const { return m_parent; }

 private:
  IStorageDevice* m_parent;
  uint64_t m_startSector;
  uint64_t m_sectorCount;
};
