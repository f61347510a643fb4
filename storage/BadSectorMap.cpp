#include "storage/BadSectorMap.h"

#include <cinttypes>
#include <cstring>
#include <memory>

#include "platform/DriveIo.h"
#include "platform/Log.h"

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
  if (!drive) {
    std::memset(buffer, 0, bytes);
    return 0;
  }
  // A read ending one sector before a recorded range does not touch it.
  if (skipBadSectors && count > 0 && IsBadRange(first, first + count - 1)) {
    std::memset(buffer, 0, bytes);
    return 1;
  }

  uint32_t readError = 0;
  int64_t got = -1;
  if (first > UINT64_MAX / sectorSize) {
    readError = kDriveErrorReadFault;
  } else {
    got = drive->ReadAt(buffer, first * sectorSize, bytes, &readError);
  }
  if (got < 0) *error = readError;

  // A partial last sector counts as a whole one; its unread bytes are zeroed so they cannot
  // carry an earlier read's data.
  if (got >= 0 && (static_cast<uint64_t>(got) + sectorSize - 1) / sectorSize == count) {
    if (static_cast<uint64_t>(got) < bytes)
      std::memset(static_cast<uint8_t*>(buffer) + got, 0, bytes - static_cast<size_t>(got));
    return 1;
  }

  if (skipBadSectors) {
    std::memset(buffer, 0, bytes);
    UpdateBadSector(drive, first, kProbeUnit, kMinimumUnits, kFirstProbeUnits);
    return 1;
  }
  LogInfo("ReadSector find bad sector , not ignored\n");
  return 0;
}

void CBadSectorMap::UpdateBadSector(IDrive* drive, uint64_t first, uint64_t unit,
                                    int minimumUnits, int firstProbeUnits) {
  LogInfo("UpdateBadSector start = %" PRId64 "\n", static_cast<int64_t>(first));
  if (!drive) return;
  const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
  const size_t probeBytes = static_cast<size_t>(unit * sectorSize);
  std::unique_ptr<uint8_t[]> probe(new uint8_t[probeBytes]);

  int k = firstProbeUnits;
  while (k > minimumUnits) {
    LogInfo("UpdateBadSector nBadSectorUnitCount = %d\n", k);
    uint64_t sector = first + static_cast<uint64_t>(k) * unit;
    bool good = false;
    if (sector >= first && sector <= UINT64_MAX / sectorSize) {
      uint32_t err = 0;
      int64_t got = drive->ReadAt(probe.get(), sector * sectorSize, probeBytes, &err);
      good = got == static_cast<int64_t>(probeBytes);  // past the end reads short: a failed probe
    }
    if (!good) break;
    k /= 2;
    if (k < minimumUnits) {
      k = minimumUnits;
      break;
    }
  }

  CBadSectorRange range{first, first + static_cast<uint64_t>(k) * unit};
  LogInfo("UpdateBadSector find bad sector i64StartOffset = %" PRId64 ", i64EndOffset = %" PRId64 "\n",
          static_cast<int64_t>(range.first), static_cast<int64_t>(range.end));
  AddBadRange(range);
}

bool CBadSectorMap::IsBadRange(uint64_t first, uint64_t last) {
  CCriticalLockGuard guard(&m_lock);
  if (m_ranges.empty()) return false;
  // Ranges may overlap (they are never merged), so walk back from the last range starting at
  // or before `last` as long as a range of the longest recorded length could still reach
  // `first`.
  auto it = m_ranges.upper_bound(last);
  while (it != m_ranges.begin()) {
    --it;
    const CBadSectorRange& r = it->second;
    if (r.end >= first) return true;
    if (r.first < first && first - r.first > m_longestRange) break;
  }
  return false;
}

int CBadSectorMap::AddBadRange(const CBadSectorRange& range) {
  CCriticalLockGuard guard(&m_lock);
  auto [it, inserted] = m_ranges.emplace(range.first, range);
  if (!inserted) return 1;
  if (range.end > range.first && range.end - range.first > m_longestRange)
    m_longestRange = range.end - range.first;
  return 0;
}
