#include "storage/StorageDevice.h"

#include "storage/SimulateStorageDevice.h"

IStorageDevice::IStorageDevice() = default;

IStorageDevice::~IStorageDevice() = default;

IStorageDevice* IStorageDevice::Get512SectorDevice() {
  if (GetSectorSize() == 512) return this;
  // Export, preview and thumbnails ask at once: the view is made once, under the lock.
  std::lock_guard<std::mutex> lock(m_viewMutex);
  if (!m_view512) m_view512 = std::make_unique<CSimulateStorageDevice>(this);
  return m_view512.get();
}
