#include "storage/BasicPartitionDevice.h"

#include <algorithm>
#include <cstring>

CBasicPartitionDevice::CBasicPartitionDevice(IStorageDevice* parent, uint64_t startSector,
                                             uint64_t sectorCount, int sectorSize)
    : m_parent(parent), m_startSector(startSector), m_sectorCount(sectorCount) {
  const int own = parent ? parent->GetSectorSize() : 0;
  if (own > 0 && sectorSize > own && sectorSize <= 65536 && sectorSize % own == 0)
    m_ratio = static_cast<uint64_t>(sectorSize / own);
}

int CBasicPartitionDevice::GetSectorSize() {
  const int own = m_parent ? m_parent->GetSectorSize() : 512;
  return own * static_cast<int>(m_ratio);
}

int CBasicPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // Compared as signed values: a "negative" first sector or count (a wrapped computation of the
  // caller) is refused, not read as a huge number.
  const auto sFirst = static_cast<int64_t>(first);
  const auto sCount = static_cast<int64_t>(count);
  const uint64_t total = GetTotalSectors();
  const auto sTotal = static_cast<int64_t>(total);
  if (!m_parent || sFirst < 0 || sCount < 0 || sFirst >= sTotal || sCount > sTotal) return 0;

  const uint64_t inside = (count > total - first) ? total - first : count;
  const uint64_t at = first * m_ratio;
  if (m_startSector + at < m_startSector) return 0;  // the window lies beyond 2^64 sectors
  int result = m_parent->ReadSectors(buffer, m_startSector + at, inside * m_ratio);
  if (inside < count) {
    const auto sectorSize = static_cast<uint64_t>(GetSectorSize() > 0 ? GetSectorSize() : 0);
    std::memset(static_cast<uint8_t*>(buffer) + inside * sectorSize, 0,
                static_cast<size_t>((count - inside) * sectorSize));
    result = 0;
  }
  return result;
}

uint64_t CBasicPartitionDevice::CountUnreadSectors(uint64_t first, uint64_t count) {
  const uint64_t total = GetTotalSectors();
  if (!m_parent || first >= total) return 0;
  const uint64_t inside = count > total - first ? total - first : count;
  const uint64_t at = first * m_ratio;
  if (m_startSector + at < m_startSector) return 0;
  // A sector of the window is unread when any of its parent sectors is: at most all of them.
  const uint64_t unread = m_parent->CountUnreadSectors(m_startSector + at, inside * m_ratio);
  return m_ratio == 1 ? unread : std::min(inside, unread);
}

uint64_t CBasicPartitionDevice::CountSkippedSectors(uint64_t first, uint64_t count) {
  const uint64_t total = GetTotalSectors();
  if (!m_parent || first >= total) return 0;
  const uint64_t inside = count > total - first ? total - first : count;
  const uint64_t at = first * m_ratio;
  if (m_startSector + at < m_startSector) return 0;
  const uint64_t skipped = m_parent->CountSkippedSectors(m_startSector + at, inside * m_ratio);
  return m_ratio == 1 ? skipped : std::min(inside, skipped);
}

uint64_t CBasicPartitionDevice::ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) {
  const uint64_t total = GetTotalSectors();
  if (!m_parent || first >= total) return 0;
  const uint64_t inside = count > total - first ? total - first : count;
  const uint64_t at = first * m_ratio;
  if (m_startSector + at < m_startSector) return 0;
  // Answered in the window's sectors, rounded up: a caller reads again once anything came back,
  // and a larger sector of which only some parent sectors came back still reads the rest as zeros.
  const uint64_t back = m_parent->ReadBackSkipped(m_startSector + at, inside * m_ratio, endOfPass, stop);
  return m_ratio == 1 ? back : std::min(inside, (back + m_ratio - 1) / m_ratio);
}

std::vector<CSectorMapRange> CBasicPartitionDevice::GetUnreadRanges(uint64_t first, uint64_t count) {
  std::vector<CSectorMapRange> out;
  const uint64_t total = GetTotalSectors();
  if (!m_parent || first >= total || count == 0 || m_ratio == 0) return out;
  const uint64_t inside = count > total - first ? total - first : count;
  const uint64_t at = first * m_ratio;
  if (m_startSector + at < m_startSector) return out;
  for (CSectorMapRange r : m_parent->GetUnreadRanges(m_startSector + at, inside * m_ratio)) {
    r.first = (r.first - m_startSector) / m_ratio;
    r.last = (r.last - m_startSector) / m_ratio;
    out.push_back(r);
  }
  return out;
}

bool CBasicPartitionDevice::AddUnreadRange(const CSectorMapRange& range) {
  const uint64_t total = GetTotalSectors();
  if (!m_parent || range.last < range.first || range.last >= total || m_ratio == 0) return false;
  CSectorMapRange inParent = range;
  inParent.first = m_startSector + range.first * m_ratio;
  inParent.last = m_startSector + (range.last + 1) * m_ratio - 1;
  return m_parent->AddUnreadRange(inParent);
}
