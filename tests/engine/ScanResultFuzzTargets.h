#pragma once
// The present targets the saved-result fuzz entry point matches stored targets against, and
// that its corpus generator saves: the same in both, so that valid seeds reach the trees.

#include <vector>

#include "storage/ScanTarget.h"
#include "tests/support/MemDevice.h"

namespace scanresultfuzz {

struct FakeTargets {
  testsupport::MemDevice disk{testsupport::MemDevice::Stamped(64)};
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
