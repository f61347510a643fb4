#pragma once
// A device of any size that stores nothing: every sector holds (device id, sector number) as
// two little-endian u64 repeated, so a read shows which device and sector it came from. Reads
// touching chosen sectors fail; every read is logged. Thread-safe.

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "storage/StorageDevice.h"

namespace testsupport {

class PatternDevice : public IStorageDevice {
 public:
  struct Read {
    uint64_t first;
    uint64_t count;
    bool operator==(const Read&) const = default;
  };

  PatternDevice(uint64_t id, uint64_t totalSectors, int sectorSize = 512)
      : id_(id), total_(totalSectors), sectorSize_(sectorSize) {}

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return sectorSize_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  void FailSector(uint64_t s);
  std::vector<Read> Reads();

  // True when the sector at p is sector `sector` of device `id`.
  static bool IsSector(const uint8_t* p, size_t sectorSize, uint64_t id, uint64_t sector);
  // Fills one sector as device `id` stamps it.
  static void Fill(uint8_t* p, size_t sectorSize, uint64_t id, uint64_t sector);
  // The (id, sector) stamped at the start of a sector.
  static uint64_t IdAt(const uint8_t* p);
  static uint64_t SectorAt(const uint8_t* p);

 private:
  std::mutex mutex_;
  uint64_t id_;
  uint64_t total_;
  int sectorSize_;
  std::set<uint64_t> fail_;
  std::vector<Read> reads_;
};

}  // namespace testsupport
