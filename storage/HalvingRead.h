#pragma once
// Reading again, finer, after a read failed: a damaged spot of a few sectors must not cost the
// good sectors around it, so the failed range is split in two and each half read again, down
// to single sectors. Only a sector whose own read fails counts as unreadable; its bytes become
// zeros. For one bad spot in n sectors this costs about 2 log2(n) reads, and nothing at all on
// a read that succeeds (the caller tries the whole range first).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/StorageDevice.h"

// Reads `count` sectors at `first` into buffer (sectorBytes each) piece by piece, halving every
// piece whose read fails: `read(out, first, count)` answers true for a whole read. Consecutive
// unreadable sectors are zero-filled and passed to `unread(first, count)` as one range, in
// order. With `wholeFailed` the caller has already tried the whole range and seen it fail.
// `stop()` true ends the walk: what is left untried is zero-filled and passed on as unread.
// Answers the unread sectors.
template <class Read, class Unread, class Stop>
uint64_t ReadByHalving(uint8_t* buffer, uint64_t first, uint64_t count, size_t sectorBytes, Read&& read,
                       Unread&& unread, Stop&& stop, bool wholeFailed) {
  struct Piece {
    uint64_t first;
    uint64_t count;
    bool failed;  // read as a whole already, and failed
  };
  // Depth-first, left half first: each level halves, so 64 levels reach single sectors of any
  // 64-bit range and the stack never holds more than one sibling per level.
  Piece stack[130];
  int top = 0;
  stack[top++] = Piece{first, count, wholeFailed};
  uint64_t unreadFirst = 0, unreadCount = 0, total = 0;
  auto markUnread = [&](uint64_t at, uint64_t n) {
    std::memset(buffer + (at - first) * sectorBytes, 0, static_cast<size_t>(n) * sectorBytes);
    total += n;
    if (unreadCount > 0 && unreadFirst + unreadCount == at) {
      unreadCount += n;
      return;
    }
    if (unreadCount > 0) unread(unreadFirst, unreadCount);
    unreadFirst = at;
    unreadCount = n;
  };
  while (top > 0) {
    const Piece p = stack[--top];
    if (p.count == 0) continue;
    if (stop()) {
      markUnread(p.first, p.count);
      continue;
    }
    if (!p.failed && read(buffer + (p.first - first) * sectorBytes, p.first, p.count)) continue;
    if (p.count == 1) {
      markUnread(p.first, 1);
      continue;
    }
    const uint64_t half = p.count / 2;
    stack[top++] = Piece{p.first + half, p.count - half, false};
    stack[top++] = Piece{p.first, half, false};
  }
  if (unreadCount > 0) unread(unreadFirst, unreadCount);
  return total;
}

// Reads like device->ReadSectors; when that fails, reads again by halving, so that the buffer
// holds every sector the device can give and zeros for the others, whatever the failed read
// left. Answers the sectors that could not be read (0: the read was whole).
inline uint64_t ReadSectorsFiner(IStorageDevice* device, void* buffer, uint64_t first, uint64_t count) {
  if (count == 0 || device->ReadSectors(buffer, first, count)) return 0;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize <= 0) return count;
  return ReadByHalving(
      static_cast<uint8_t*>(buffer), first, count, static_cast<size_t>(sectorSize),
      [device](uint8_t* out, uint64_t at, uint64_t n) { return device->ReadSectors(out, at, n) != 0; },
      [](uint64_t, uint64_t) {}, [] { return false; }, true);
}
