#include "storage/BadSectorMap.h"

#include <cinttypes>
#include <cstring>

#include "platform/DriveIo.h"
#include "platform/Log.h"
#include "storage/HalvingRead.h"

CBadSectorMap::~CBadSectorMap() {
  CCriticalLockGuard guard(&m_lock);
  m_ranges.clear();
}

void CBadSectorMap::SetSectorSize(int sectorSize) {
  if (sectorSize > 0) m_sectorSize = sectorSize;
}

size_t CBadSectorMap::GetRangeCount() {
  CCriticalLockGuard guard(&m_lock);
  return m_ranges.size();
}

int CBadSectorMap::ReadSector(IDrive* drive, void* buffer, uint64_t first, uint64_t count,
                              int skipBadSectors, uint32_t* error) {
  *error = 0;
  const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
  // The byte count of one read fits 32 bits.
  if (static_cast<int64_t>(count) < 0 || count >= (uint64_t{1} << 32) / sectorSize) {
    LogInfo("-----------------Vmt:Read sector parameter error = %" PRId64 "---------------",
            static_cast<int64_t>(count));
    return 0;
  }
  const size_t bytes = static_cast<size_t>(count * sectorSize);
  auto* out = static_cast<uint8_t*>(buffer);
  if (!drive) {
    std::memset(out, 0, bytes);
    return 0;
  }

  // One positioned read; a partial last sector counts as a whole one, its unread bytes zeroed
  // so they cannot carry an earlier read's data. A read that ends short lies past the end.
  bool notReady = false;
  auto readOnce = [&](uint8_t* to, uint64_t at, uint64_t n) {
    uint32_t readError = 0;
    int64_t got = -1;
    const size_t want = static_cast<size_t>(n * sectorSize);
    if (at > UINT64_MAX / sectorSize) {
      readError = kDriveErrorReadFault;
    } else {
      got = drive->ReadAt(to, at * sectorSize, want, &readError);
    }
    if (got >= 0 && (static_cast<uint64_t>(got) + sectorSize - 1) / sectorSize == n) {
      if (static_cast<uint64_t>(got) < want) std::memset(to + got, 0, want - static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && (*error == 0 || readError == kDriveErrorNotReady)) *error = readError;
    if (got < 0 && readError == kDriveErrorNotReady) notReady = true;
    return false;
  };

  if (!skipBadSectors) {
    if (readOnce(out, first, count)) return 1;
    LogInfo("ReadSector find bad sector , not ignored\n");
    return 0;
  }

  // The sectors between recorded ranges are read; the recorded ones are zeros without I/O.
  bool whole = true;
  uint64_t at = first;
  const uint64_t end = first + count;
  while (at < end) {
    CBadSectorRange bad;
    const bool haveBad = NextBadRange(at, &bad) && bad.first < end;
    if (haveBad && bad.first <= at) {
      const uint64_t stop = bad.end >= end - 1 ? end : bad.end + 1;
      std::memset(out + (at - first) * sectorSize, 0, static_cast<size_t>((stop - at) * sectorSize));
      whole = false;
      at = stop;
      continue;
    }
    const uint64_t pieceEnd = haveBad ? bad.first : end;
    uint8_t* piece = out + (at - first) * sectorSize;
    if (!notReady && readOnce(piece, at, pieceEnd - at)) {
      at = pieceEnd;
      continue;
    }
    whole = false;
    if (notReady) {
      // The drive is gone or has no medium: nothing here is known to be bad. The disk device
      // reopens it and reads again.
      std::memset(piece, 0, static_cast<size_t>((end - at) * sectorSize));
      break;
    }
    ReadByHalving(
        piece, at, pieceEnd - at, static_cast<size_t>(sectorSize), readOnce,
        [&](uint64_t badFirst, uint64_t badCount) {
          if (notReady) return;
          LogInfo("%s: sectors %" PRIu64 " to %" PRIu64 " could not be read", __func__, badFirst,
                  badFirst + badCount - 1);
          AddBadRange(CBadSectorRange{badFirst, badFirst + badCount - 1});
        },
        [&] { return notReady; }, true);
    at = pieceEnd;
  }
  return whole ? 1 : 0;
}

bool CBadSectorMap::NextBadRange(uint64_t first, CBadSectorRange* out) {
  CCriticalLockGuard guard(&m_lock);
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin()) {
    auto before = std::prev(it);
    if (before->second.end >= first) it = before;
  }
  if (it == m_ranges.end()) return false;
  *out = it->second;
  return true;
}

bool CBadSectorMap::IsBadRange(uint64_t first, uint64_t last) {
  CBadSectorRange r;
  return NextBadRange(first, &r) && r.first <= last;
}

uint64_t CBadSectorMap::CountBadSectors(uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + count - 1;
  CCriticalLockGuard guard(&m_lock);
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin()) --it;
  uint64_t n = 0;
  for (; it != m_ranges.end() && it->second.first <= last; ++it) {
    const uint64_t a = it->second.first > first ? it->second.first : first;
    const uint64_t b = it->second.end < last ? it->second.end : last;
    if (a <= b) n += b - a + 1;
  }
  return n;
}

void CBadSectorMap::AddBadRange(const CBadSectorRange& range) {
  if (range.end < range.first) return;
  CCriticalLockGuard guard(&m_lock);
  CBadSectorRange joined = range;
  // Ranges that overlap or touch the new one are taken into it.
  auto it = m_ranges.upper_bound(joined.first);
  if (it != m_ranges.begin()) {
    auto before = std::prev(it);
    if (before->second.end == UINT64_MAX || before->second.end + 1 >= joined.first) it = before;
  }
  while (it != m_ranges.end() && (joined.end == UINT64_MAX || it->second.first <= joined.end + 1)) {
    if (it->second.first < joined.first) joined.first = it->second.first;
    if (it->second.end > joined.end) joined.end = it->second.end;
    it = m_ranges.erase(it);
  }
  m_ranges.emplace(joined.first, joined);
}
