#pragma once
// A device of 512-byte sectors over a device whose sectors are a multiple of 512 bytes.
//
// The view keeps the inner sector it read last, so sequential 512-byte reads cost one inner
// read per inner sector. That held sector is shared state: reads are serialised, so one view
// may serve several threads.

#include <cstdint>
#include <memory>
#include <mutex>

#include "storage/StorageDevice.h"

class CSimulateStorageDevice : public IStorageDevice {
 public:
  explicit CSimulateStorageDevice(IStorageDevice* inner);  // not owned
  ~CSimulateStorageDevice() override;

  // Counted in 512-byte sectors. Refused while the inner sector size is below 512.
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override;
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  IStorageDevice* GetInnerDevice() override { return m_inner; }
  // An unreadable inner sector is that many unreadable 512-byte sectors.
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override;
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override;
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override;
  bool IsGone() override { return m_inner && m_inner->IsGone(); }

 private:
  // Learns N and makes the sector buffer once the inner device knows its sector size.
  bool EnsureFactor();

  std::mutex m_mutex;
  std::unique_ptr<uint8_t[]> m_sectorBuffer;
  IStorageDevice* m_inner;
  int m_factor = 0;      // inner sector size / 512; 0 while unknown
  int64_t m_held = 0;    // inner sector in the buffer + 1; 0 = none
};
