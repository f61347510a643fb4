/*
 * Serves 512-byte sectors from a device with larger ones: sector s lies in inner sector s / N, at
 * byte (s % N) * 512. Calls that need N go through EnsureFactor under the mutex. Reads keep that
 * lock throughout because they share the one-sector buffer, while the counting and read-back calls
 * copy N and release it before asking the inner device.
 */
#include "storage/SimulateStorageDevice.h"

#include <algorithm>
#include <cstring>

CSimulateStorageDevice::CSimulateStorageDevice(IStorageDevice* inner) : m_inner(inner) {
  std::lock_guard<std::mutex> lock(m_mutex);
  EnsureFactor();
}

CSimulateStorageDevice::~CSimulateStorageDevice() = default;

// The caller must hold m_mutex. While the inner size is unknown this fails and the next call tries
// again; once learnt, N stays fixed, so 4096-byte sectors give 8 for good.
bool CSimulateStorageDevice::EnsureFactor() {
  if (m_factor > 0) return true;
  if (!m_inner) return false;
  int size = m_inner->GetSectorSize();
  if (size < 512) return false;
  m_factor = size / 512;
  m_sectorBuffer.reset(new uint8_t[static_cast<size_t>(size)]);
  m_held = 0;
  return true;
}

uint64_t CSimulateStorageDevice::GetTotalSectors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!EnsureFactor()) return 0;
  return m_inner->GetTotalSectors() * static_cast<uint64_t>(m_factor);
}

uint64_t CSimulateStorageDevice::CountUnreadSectors(uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureFactor()) return 0;
    n = static_cast<uint64_t>(m_factor);
  }
  // Keeps first + count - 1 from wrapping: with first two below the end of the 64-bit range, a
  // count of 5 becomes 3.
  if (count - 1 > UINT64_MAX - first) count = UINT64_MAX - first + 1;
  const uint64_t innerFirst = first / n;
  const uint64_t innerLast = (first + count - 1) / n;
  const uint64_t inner = m_inner->CountUnreadSectors(innerFirst, innerLast - innerFirst + 1);
  // The inner device counts whole sectors, so the result is capped. With N = 8, sectors 6 to 9
  // touch inner 0 and 1; both unread makes 16, cut to the 4 asked for.
  return std::min(count, inner * n);
}

uint64_t CSimulateStorageDevice::CountSkippedSectors(uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureFactor()) return 0;
    n = static_cast<uint64_t>(m_factor);
  }
  if (count - 1 > UINT64_MAX - first) count = UINT64_MAX - first + 1;
  const uint64_t innerFirst = first / n;
  const uint64_t innerLast = (first + count - 1) / n;
  return std::min(count, m_inner->CountSkippedSectors(innerFirst, innerLast - innerFirst + 1) * n);
}

uint64_t CSimulateStorageDevice::ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) {
  if (count == 0) return 0;
  uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!EnsureFactor()) return 0;
    n = static_cast<uint64_t>(m_factor);
    m_held = 0;  // what comes back replaces the zeros of a held sector
  }
  if (count - 1 > UINT64_MAX - first) count = UINT64_MAX - first + 1;
  const uint64_t innerFirst = first / n;
  const uint64_t innerLast = (first + count - 1) / n;
  // Runs without the lock, so other reads through this view need not wait for a long read-back.
  return std::min(count, m_inner->ReadBackSkipped(innerFirst, innerLast - innerFirst + 1, endOfPass, stop) * n);
}

int CSimulateStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (count == 0) return 1;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!EnsureFactor()) return 0;
  const auto n = static_cast<uint64_t>(m_factor);
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t s = first;
  int whole = 1;
  // A sector that cannot be read is zeros, and the read goes on: the inner device counts it, and
  // the sectors read around it are the disk's bytes.
  uint64_t failedInner = UINT64_MAX;
  for (uint64_t i = 0; i < count; ++i, ++s) {
    const uint64_t inner = s / n;
    // A failed inner sector is asked for once per call; with N = 8 its other seven parts are
    // zeroed here without another slow attempt.
    if (inner == failedInner) {
      std::memset(out + i * 512, 0, 512);
      continue;
    }
    if (m_held == 0 || static_cast<uint64_t>(m_held - 1) != inner) {
      if (!m_inner->ReadSectors(m_sectorBuffer.get(), inner, 1)) {
        // The failed read may have overwritten the buffer, so the sector held before it must not
        // be served again.
        m_held = 0;
        whole = 0;
        failedInner = inner;
        std::memset(out + i * 512, 0, 512);
        // A device that is gone will answer nothing more, so the rest is zeroed at once instead of
        // failing sector by sector.
        if (m_inner->IsGone()) {
          std::memset(out + i * 512, 0, static_cast<size_t>((count - i) * 512));
          return 0;
        }
        continue;
      }
      m_held = static_cast<int64_t>(inner + 1);
    }
    std::memcpy(out + i * 512, m_sectorBuffer.get() + (s % n) * 512, 512);
  }
  return whole;
}
