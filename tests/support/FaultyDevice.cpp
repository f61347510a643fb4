/*
 * Passes reads to the inner device and then lays the chosen faults over the result. Each read
 * takes a number, copies the fault settings under the mutex and does its input and output outside
 * it. A faulted read returns 0 even though its good sectors are filled in, and the failed sectors
 * go into a map that CountUnreadSectors adds to the inner device's count.
 */
#include "tests/support/FaultyDevice.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

void FaultyDevice::FailRange(uint64_t first, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  badFirst_ = first;
  badCount_ = count;
}

void FaultyDevice::ShrinkTo(uint64_t sectors, uint64_t afterReads) {
  std::lock_guard<std::mutex> lock(mutex_);
  shrinking_ = true;
  shrinkTo_ = sectors;
  // The limit is a read number: after 10 reads, afterReads 2 gives 12, so reads 10 and 11 pass and
  // read 12 is the first cut.
  shrinkAfter_ = reads_.load() + afterReads;
}

int FaultyDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  const uint64_t read = reads_++;
  uint64_t end = UINT64_MAX, badFirst = 0, badCount = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shrinking_ && read >= shrinkAfter_) end = shrinkTo_;
    badFirst = badFirst_;
    badCount = badCount_;
  }
  const size_t ss = static_cast<size_t>(inner_->GetSectorSize() > 0 ? inner_->GetSectorSize() : 512);
  auto* out = static_cast<uint8_t*>(buffer);
  int result = 0;
  const uint64_t total = inner_->GetTotalSectors();
  // What the source still holds is read; what lies past its new end is gone.
  const uint64_t held = first >= end ? 0 : std::min(count, end - first);
  if (held > 0) result = inner_->ReadSectors(out, first, held);
  if (held < count) {
    std::memset(out + held * ss, 0, static_cast<size_t>(count - held) * ss);
    const uint64_t goneFirst = first + held;
    // Sectors beyond the claimed size are zeroed but not recorded as unread. The recorded range
    // includes its last sector, hence the minus one.
    if (goneFirst < total) {
      const uint64_t goneEnd = std::min(first + count, total);
      unread_.AddBadRange(CBadSectorRange{goneFirst, goneEnd - 1});
      faultMet_ = true;
    }
    result = 0;
  }
  // The overlap of the read and the bad range: reading 8 sectors from 12 with 5 bad ones from 10
  // gives 12 to 15, so 12, 13 and 14 are zeroed.
  const uint64_t a = std::max(first, badFirst), b = std::min(first + count, badFirst + badCount);
  if (badCount > 0 && a < b) {
    std::memset(out + (a - first) * ss, 0, static_cast<size_t>(b - a) * ss);
    unread_.AddBadRange(CBadSectorRange{a, b - 1});
    faultMet_ = true;
    result = 0;
  }
  if (result) bytes_ += count * ss;
  return result;
}

uint64_t FaultyDevice::CountUnreadSectors(uint64_t first, uint64_t count) {
  return unread_.CountBadSectors(first, count) + inner_->CountUnreadSectors(first, count);
}

}  // namespace testsupport
