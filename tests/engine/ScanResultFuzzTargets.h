#pragma once
// The present targets the saved-result fuzz entry point matches stored targets against, and
// that its corpus generator saves: the same in both, so that valid seeds reach the trees.

#include <vector>

#include "storage/BadSectorMap.h"
#include "storage/ScanTarget.h"
#include "tests/support/MemDevice.h"

namespace scanresultfuzz {

// A disk in memory that keeps a map of what it could not read, as a disk's device does.
class MapDevice : public testsupport::MemDevice {
 public:
  using MemDevice::MemDevice;
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override { return map.CountBadSectors(first, count); }
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override { return map.CountSkippedSectors(first, count); }
  std::vector<CSectorMapRange> GetUnreadRanges(uint64_t first, uint64_t count) override {
    return map.GetRanges(first, count);
  }
  bool AddUnreadRange(const CSectorMapRange& r) override { return r.last < GetTotalSectors() && map.AddRange(r); }
  CBadSectorMap map;
};

struct FakeTargets {
  MapDevice disk{testsupport::MemDevice::Stamped(64)};
  CDiskVolumeInfo basic;
  CDiskVolumeInfo other;  // kind 2: always passed over
  FakeTargets() {
    basic.FileSystemType = 2;
    basic.SetLabel("FUZZ");
    basic.SetExtent(0, 8, 32, &disk, 0);
    basic.Device = &disk;
    other = basic;
    other.Kind = 2;
  }
  std::vector<const CDiskVolumeInfo*> Present() const { return {&other, &basic}; }
};

}  // namespace scanresultfuzz
