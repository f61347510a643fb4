/*
 * Stands in for volume recognition by handing out prepared answers. The constructor installs a
 * maker that forwards to Make, which logs the call, looks up the volume and returns a new list
 * owning its own copy. Later calls to Add therefore don't change lists already given out. One
 * mutex guards the answers and both logs.
 */
#include "tests/support/FakeVolumeAnalyzers.h"

#include <algorithm>
#include <cstring>

namespace testsupport {
namespace {

class FakeAnalyser : public IVolume {
 public:
  explicit FakeAnalyser(FakeVolume v) : v_(std::move(v)) {}
  int GetFileSystemType() override { return v_.Type; }
  uint64_t GetTotalSectors() override { return v_.TotalSectors; }
  void GetVolumeLabel(char* buffer, int size) override {
    if (size < 1) return;
    // One byte is kept for the terminator: with size 4, the label DATA1 becomes DAT and a zero at
    // index 3.
    const size_t n = std::min(v_.Label.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, v_.Label.data(), n);
    buffer[n] = '\0';
  }

 private:
  FakeVolume v_;
};

class FakeList : public IVolumeAnalyzerList {
 public:
  explicit FakeList(FakeVolume v) : analyser_(std::move(v)) {}
  // The pointer refers into the list, so it is valid only while the list lives.
  IVolume* GetRecognizedVolume() override { return &analyser_; }

 private:
  FakeAnalyser analyser_;
};

}  // namespace

FakeVolumeAnalyzers::FakeVolumeAnalyzers() {
  SetVolumeAnalyzerListMaker(
      [this](IStorageDevice* device, uint64_t start, uint64_t) { return Make(device, start); });
}

FakeVolumeAnalyzers::~FakeVolumeAnalyzers() { SetVolumeAnalyzerListMaker({}); }

void FakeVolumeAnalyzers::Add(IStorageDevice* device, uint64_t start, FakeVolume volume) {
  std::lock_guard<std::mutex> lock(mutex_);
  volumes_[{device, start}] = std::move(volume);
}

std::vector<std::pair<IStorageDevice*, uint64_t>> FakeVolumeAnalyzers::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<int> FakeVolumeAnalyzers::FlagsSeen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flags_;
}

std::unique_ptr<IVolumeAnalyzerList> FakeVolumeAnalyzers::Make(IStorageDevice* device,
                                                               uint64_t start) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(device, start);
  flags_.push_back(EnumCollectingFlag.load());
  FakeVolume v;
  auto it = volumes_.find({device, start});
  // An entry for the exact device wins over one for the null device. With neither, the list still
  // holds a volume, of type FS_UNKNOWN with no sectors and no label.
  if (it == volumes_.end()) it = volumes_.find({nullptr, start});
  if (it != volumes_.end()) v = it->second;
  return std::make_unique<FakeList>(std::move(v));
}

}  // namespace testsupport
