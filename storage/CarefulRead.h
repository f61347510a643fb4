#pragma once
// Reading what a failing disk may have lost. The disk's own reads follow a careful copier's
// order (CBadSectorMap): a failed read is not split up at once, its sectors wait as "not read
// yet", and the reads after it skip ahead. A reader that has to know which sectors of a failed
// read it may trust asks the device (its unread count), without reading again; a reader that
// needs the bytes now (a file system's records, a recovered file) has the stretches read back
// finer first, within the failed reads the scan settings allow.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "storage/StorageDevice.h"

// Zeros unread sectors of a buffer read from `first`, counts them, and passes consecutive ones
// to `unread` as one range, in order (the last once Finish is called).
template <class Unread>
class UnreadRanges {
 public:
  UnreadRanges(uint8_t* buffer, uint64_t first, size_t sectorBytes, Unread& unread)
      : buffer_(buffer), first_(first), sectorBytes_(sectorBytes), unread_(unread) {}
  void Mark(uint64_t at, uint64_t n) {
    std::memset(buffer_ + (at - first_) * sectorBytes_, 0, static_cast<size_t>(n) * sectorBytes_);
    total_ += n;
    if (runCount_ > 0 && runFirst_ + runCount_ == at) {
      runCount_ += n;
      return;
    }
    if (runCount_ > 0) unread_(runFirst_, runCount_);
    runFirst_ = at;
    runCount_ = n;
  }
  // Passes the last range; answers the sectors marked.
  uint64_t Finish() {
    if (runCount_ > 0) unread_(runFirst_, runCount_);
    runCount_ = 0;
    return total_;
  }

 private:
  uint8_t* buffer_;
  uint64_t first_;
  size_t sectorBytes_;
  Unread& unread_;
  uint64_t runFirst_ = 0, runCount_ = 0, total_ = 0;
};

// Zero-fills the sectors among `count` from `first` that the device counts as unread and passes
// them to `unread(first, count)` as ranges, in order; answers how many there are. It reads
// nothing: it halves only the question. A device that counts none of them after a failed read
// says nothing about which sectors failed, so all of them are unread (see FindLostSectors).
template <class Unread>
uint64_t MarkUnreadSectors(IStorageDevice* device, uint8_t* buffer, uint64_t first, uint64_t count,
                           size_t sectorBytes, Unread&& unread) {
  if (count == 0) return 0;
  UnreadRanges<std::remove_reference_t<Unread>> marks(buffer, first, sectorBytes, unread);
  if (device->CountUnreadSectors(first, count) == 0) {
    marks.Mark(first, count);
  } else {
    struct Piece {
      uint64_t first, count;
    };
    // Depth-first, left half first, so the ranges come in order; 64 levels reach single sectors.
    Piece stack[130];
    int top = 0;
    stack[top++] = Piece{first, count};
    while (top > 0) {
      const Piece p = stack[--top];
      if (p.count == 0) continue;
      const uint64_t n = device->CountUnreadSectors(p.first, p.count);
      if (n == 0) continue;
      if (n >= p.count || p.count == 1) {
        marks.Mark(p.first, p.count);
        continue;
      }
      const uint64_t half = p.count / 2;
      stack[top++] = Piece{p.first + half, p.count - half};
      stack[top++] = Piece{p.first, half};
    }
  }
  return marks.Finish();
}

// Reading again, finer, after a read of a device that keeps no account of what it could not read
// (a device over memory, a volume over several disks): the failed range is split in two and each
// half read again, down to single sectors, but never with more than `maxFailures` failed reads;
// the pieces left untried then are zeros and unread as well. Consecutive unread sectors go to
// `unread(first, count)` as one range, in order. With `wholeFailed` the caller has already tried
// the whole range and seen it fail. Answers the unread sectors.
template <class Read, class Unread>
uint64_t ReadByHalving(uint8_t* buffer, uint64_t first, uint64_t count, size_t sectorBytes, Read&& read,
                       Unread&& unread, bool wholeFailed, uint64_t maxFailures) {
  struct Piece {
    uint64_t first;
    uint64_t count;
    bool failed;
  };
  Piece stack[130];
  int top = 0;
  stack[top++] = Piece{first, count, wholeFailed};
  uint64_t failures = 0;
  UnreadRanges<std::remove_reference_t<Unread>> marks(buffer, first, sectorBytes, unread);
  while (top > 0) {
    const Piece p = stack[--top];
    if (p.count == 0) continue;
    if (!p.failed) {
      if (failures >= maxFailures) {
        marks.Mark(p.first, p.count);
        continue;
      }
      if (read(buffer + (p.first - first) * sectorBytes, p.first, p.count)) continue;
      ++failures;
    }
    if (p.count == 1 || failures >= maxFailures) {
      marks.Mark(p.first, p.count);
      continue;
    }
    const uint64_t half = p.count / 2;
    stack[top++] = Piece{p.first + half, p.count - half, false};
    stack[top++] = Piece{p.first, half, false};
  }
  return marks.Finish();
}

// The failed reads a finer read of `count` sectors may cost on a device that keeps no account:
// the scan settings' share per MiB, and enough for one small spot in any range.
uint64_t FinerReadFailureLimit(uint64_t count, int sectorSize);

// What a failed read of count sectors from first lost, found the cheapest way the device allows:
// a device that counts what it could not read is asked (no read); another is read again, finer,
// within FinerReadFailureLimit. The lost sectors are zeros and passed to `unread`; answers them.
template <class Unread>
uint64_t FindLostSectors(IStorageDevice* device, uint8_t* buffer, uint64_t first, uint64_t count, Unread&& unread) {
  const int sectorSize = device->GetSectorSize();
  const size_t sectorBytes = static_cast<size_t>(sectorSize > 0 ? sectorSize : 512);
  if (device->IsGone() || device->CountUnreadSectors(first, count) > 0)
    return MarkUnreadSectors(device, buffer, first, count, sectorBytes, unread);
  return ReadByHalving(
      buffer, first, count, sectorBytes,
      [device](uint8_t* out, uint64_t at, uint64_t n) { return device->ReadSectors(out, at, n) != 0; }, unread, true,
      FinerReadFailureLimit(count, sectorSize));
}

// Reads like device->ReadSectors for a reader that needs the bytes now. When the read fails, the
// device reads back finer what it skipped in that range (a disk, within its limits of failed
// reads) and the range is read again; the sectors that still cannot be read are zeros, passed to
// `unread`. `stop()` true ends the read back at once. Answers the sectors that could not be read
// (0: the read was whole).
template <class Unread>
uint64_t ReadSectorsCarefully(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count, Unread&& unread,
                              const std::function<bool()>& stop) {
  if (count == 0 || device->ReadSectors(buffer, first, count)) return 0;
  if (!device->IsGone() && device->ReadBackSkipped(first, count, false, stop) > 0 &&
      device->ReadSectors(buffer, first, count))
    return 0;
  return FindLostSectors(device, static_cast<uint8_t*>(buffer), first, count, unread);
}

// The same, for readers that only want the count.
inline uint64_t ReadSectorsFiner(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count) {
  return ReadSectorsCarefully(device, buffer, first, count, [](uint64_t, uint64_t) {}, {});
}
