#include "storage/BasicPartitionDevice.h"

#include <cstring>

CBasicPartitionDevice::CBasicPartitionDevice(IStorageDevice* parent, uint64_t startSector,
                                             uint64_t sectorCount)
    : m_parent(parent), m_startSector(startSector), m_sectorCount(sectorCount) {}

int CBasicPartitionDevice::GetSectorSize() { return m_parent ? m_parent->GetSectorSize() : 512; }

int CBasicPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // Compared as signed values: a "negative" first sector or count (a wrapped computation of the
  // caller) is refused, not read as a huge number.
  const auto sFirst = static_cast<int64_t>(first);
  const auto sCount = static_cast<int64_t>(count);
  const auto sTotal = static_cast<int64_t>(m_sectorCount);
  if (!m_parent || sFirst < 0 || sCount < 0 || sFirst >= sTotal || sCount > sTotal) return 0;

  const uint64_t inside = (count > m_sectorCount - first) ? m_sectorCount - first : count;
  if (m_startSector + first < m_startSector) return 0;  // the window lies beyond 2^64 sectors
  int result = m_parent->ReadSectors(buffer, m_startSector + first, inside);
  if (inside < count) {
    const auto sectorSize = static_cast<uint64_t>(m_parent->GetSectorSize() > 0 ? m_parent->GetSectorSize() : 0);
    std::memset(static_cast<uint8_t*>(buffer) + inside * sectorSize, 0,
                static_cast<size_t>((count - inside) * sectorSize));
    result = 0;
  }
  return result;
}

uint64_t CBasicPartitionDevice::CountUnreadSectors(uint64_t first, uint64_t count) {
  if (!m_parent || first >= m_sectorCount) return 0;
  const uint64_t inside = count > m_sectorCount - first ? m_sectorCount - first : count;
  if (m_startSector + first < m_startSector) return 0;
  return m_parent->CountUnreadSectors(m_startSector + first, inside);
}

uint64_t CBasicPartitionDevice::CountSkippedSectors(uint64_t first, uint64_t count) {
  if (!m_parent || first >= m_sectorCount) return 0;
  const uint64_t inside = count > m_sectorCount - first ? m_sectorCount - first : count;
  if (m_startSector + first < m_startSector) return 0;
  return m_parent->CountSkippedSectors(m_startSector + first, inside);
}

uint64_t CBasicPartitionDevice::ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) {
  if (!m_parent || first >= m_sectorCount) return 0;
  const uint64_t inside = count > m_sectorCount - first ? m_sectorCount - first : count;
  if (m_startSector + first < m_startSector) return 0;
  return m_parent->ReadBackSkipped(m_startSector + first, inside, endOfPass, stop);
}
