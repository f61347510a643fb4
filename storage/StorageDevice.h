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

  // Reads count sectors from `first` into buffer (count x GetSectorSize() bytes); nonzero only
  // when every sector was read. A read that meets a sector that cannot be read, or that reaches
  // past the device's end, answers 0: zeros stand in for what could not be read, and nothing in
  // the buffer may be taken for the disk's bytes. A caller that wants the good sectors of such a
  // read reads again, finer (ReadByHalving), and only sectors that fail alone are lost. A device
  // over another passes the answer on.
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
  // How many of the `count` sectors from `first` could not be read so far: sectors a read asked
  // for and answered with zeros because the source failed them or no longer holds them. The
  // source keeps the count (each sector once); a device over another asks it in its numbers.
  virtual uint64_t CountUnreadSectors(uint64_t /*first*/, uint64_t /*count*/) { return 0; }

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
