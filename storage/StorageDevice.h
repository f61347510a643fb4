#pragma once
// The one way to read sectors: disks, partition windows, images, volumes and the read-ahead
// cache all answer this interface.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class IStorageDevice {
 public:
  IStorageDevice();
  virtual ~IStorageDevice();
  IStorageDevice(const IStorageDevice&) = delete;
  IStorageDevice& operator=(const IStorageDevice&) = delete;

  // Reads count sectors from `first` into buffer (count x GetSectorSize() bytes); nonzero on
  // success. Unreadable or missing sectors read as zeros where the device can tell.
  virtual int ReadSectors(void* buffer, uint64_t first, uint64_t count) = 0;
  virtual uint64_t GetTotalSectors() = 0;
  virtual int GetSectorSize() = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  // The device this one presents under another sector size; null for most devices.
  virtual IStorageDevice* GetInnerDevice() { return nullptr; }
  // The bytes of `count` sectors from `first` where the device already holds them in memory,
  // without a copy; null when it does not (then read them with ReadSectors). The bytes are
  // shared and read-only; how long the pointer stays valid is the device's to say.
  virtual const uint8_t* GetCachedSectors(uint64_t /*first*/, uint64_t /*count*/) { return nullptr; }
  // Asks a device that holds blocks in memory to keep the last `blocks` of them: a pointer
  // GetCachedSectors gave into a block then stays valid while no more than `blocks` other
  // blocks have been taken after it. 1 when the device does so; 0 (most devices) when it keeps
  // nothing beyond what GetCachedSectors says.
  virtual int KeepPastBlocks(int /*blocks*/) { return 0; }

  // This device when its sectors are 512 bytes; otherwise a 512-byte view over it, made on the
  // first call and owned by this device. The view may be shared by any number of threads: it
  // serialises its own reads.
  IStorageDevice* Get512SectorDevice();

 protected:
  // Bytes per sector as last learnt (0 = not yet asked); devices that keep their size here
  // read and write it from any thread.
  std::atomic<int> m_cachedSectorSize{0};

 private:
  std::mutex m_viewMutex;
  std::unique_ptr<IStorageDevice> m_view512;
};
