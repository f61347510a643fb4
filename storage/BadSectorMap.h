#pragma once
// The bad-sector map of one disk: every positioned read of the disk goes through it.
//
// When bad sectors are skipped, a failed read is answered with zeros and success, the map
// probes ahead to estimate how far the damaged area reaches and records it, and every later
// read that touches a recorded range is answered with zeros without touching the disk.

#include <cstdint>
#include <map>

#include "storage/CriticalLock.h"

class IDrive;

struct CBadSectorRange {
  uint64_t first = 0;
  uint64_t end = 0;  // belongs to the range
};

class CBadSectorMap {
 public:
  static constexpr uint64_t kProbeUnit = 2048;      // sectors
  static constexpr int kMinimumUnits = 10;
  static constexpr int kFirstProbeUnits = 50;

  CBadSectorMap() = default;
  ~CBadSectorMap();

  // One positioned read of count sectors into buffer; nonzero on success. *error receives the
  // drive's error code of a failed read (kDriveErrorNotReady for a drive that is not ready),
  // else 0. May be called on several threads at once.
  int ReadSector(IDrive* drive, void* buffer, uint64_t first, uint64_t count, int skipBadSectors,
                 uint32_t* error);
  // Estimates and records the damaged range that begins at first.
  void UpdateBadSector(IDrive* drive, uint64_t first, uint64_t unit, int minimumUnits,
                       int firstProbeUnits);
  // True when some recorded range shares a sector with [first, last].
  bool IsBadRange(uint64_t first, uint64_t last);
  // Records a range; 0 on success, 1 when a range with the same first sector is kept instead.
  int AddBadRange(const CBadSectorRange& range);
  void SetSectorSize(int sectorSize);
  int GetSectorSize() const { return m_sectorSize; }
  size_t GetRangeCount();

 private:
  CCriticalLock m_lock;
  std::map<uint64_t, CBadSectorRange> m_ranges;
  uint64_t m_longestRange = 0;  // bounds the walk of IsBadRange
  int m_sectorSize = 512;
};
