#pragma once
// Volume analysers for tests: answers by (device, start sector), installed as the analyser
// list maker while the object lives. Each analysis records the value of EnumCollectingFlag.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/VolumeAnalysis.h"

namespace testsupport {

struct FakeVolume {
  int Type = FS_UNKNOWN;
  uint64_t TotalSectors = 0;
  std::string Label;
};

class FakeVolumeAnalyzers {
 public:
  FakeVolumeAnalyzers();
  ~FakeVolumeAnalyzers();
  FakeVolumeAnalyzers(const FakeVolumeAnalyzers&) = delete;
  FakeVolumeAnalyzers& operator=(const FakeVolumeAnalyzers&) = delete;

  // A volume at start on device; a null device answers for every device.
  void Add(IStorageDevice* device, uint64_t start, FakeVolume volume);
  // (device, start) of every analysis, in order.
  std::vector<std::pair<IStorageDevice*, uint64_t>> Calls() const;
  // EnumCollectingFlag as each analysis saw it.
  std::vector<int> FlagsSeen() const;

 private:
  std::unique_ptr<IVolumeAnalyzerList> Make(IStorageDevice* device, uint64_t start);

  mutable std::mutex mutex_;
  std::map<std::pair<IStorageDevice*, uint64_t>, FakeVolume> volumes_;
  std::vector<std::pair<IStorageDevice*, uint64_t>> calls_;
  std::vector<int> flags_;
};

}  // namespace testsupport
