#pragma once
// A device over another that counts what is read through it and can fail as a dying disk does:
// reads that touch a chosen range of sectors fail (zeros there, the inner device's bytes
// elsewhere), and the source can shrink, at once or after a number of reads, as an image file
// cut while it is scanned (reads past the new end fail, zeros there; the size it claims stays
// the one it had, as a disk keeps the size it found when it was opened). Every failing sector a
// read asked for is counted once, as a disk counts what it could not read. With no fault set it
// only counts and passes everything on: selvo-bench wraps each target in one.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "storage/BadSectorMap.h"
#include "storage/StorageDevice.h"

namespace testsupport {

class FaultyDevice : public IStorageDevice {
 public:
  explicit FaultyDevice(IStorageDevice* inner) : inner_(inner) {}

  // Reads that touch one of the count sectors from first fail.
  void FailRange(uint64_t first, uint64_t count);
  // From the read after the next `afterReads` on, the source holds only `sectors` sectors.
  void ShrinkTo(uint64_t sectors, uint64_t afterReads = 0);

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return inner_->GetTotalSectors(); }
  int GetSectorSize() override { return inner_->GetSectorSize(); }
  int Open() override { return inner_->Open(); }
  int Close() override { return inner_->Close(); }
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override;
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override {
    return inner_->CountSkippedSectors(first, count);
  }
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override {
    return inner_->ReadBackSkipped(first, count, endOfPass, stop);
  }
  std::vector<CSectorMapRange> GetUnreadRanges(uint64_t first, uint64_t count) override {
    return inner_->GetUnreadRanges(first, count);
  }
  bool AddUnreadRange(const CSectorMapRange& range) override { return inner_->AddUnreadRange(range); }
  bool IsGone() override { return inner_->IsGone(); }

  // The bytes of the reads that succeeded, and every read asked.
  uint64_t Bytes() const { return bytes_.load(); }
  uint64_t Reads() const { return reads_.load(); }
  // Whether a read has met the fault (the bad range, or the source's new end).
  bool FaultMet() const { return faultMet_.load(); }

 private:
  IStorageDevice* inner_;
  std::mutex mutex_;
  uint64_t badFirst_ = 0, badCount_ = 0;
  uint64_t shrinkTo_ = UINT64_MAX;
  uint64_t shrinkAfter_ = 0;
  bool shrinking_ = false;
  CBadSectorMap unread_;  // the failing sectors reads asked for
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> reads_{0};
  std::atomic<bool> faultMet_{false};
};

}  // namespace testsupport
