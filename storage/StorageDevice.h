#pragma once
// The one way to read sectors: disks, partition windows, images, volumes and the read-ahead
// cache all answer this interface.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A range of sectors a device could not read, and how they were met (a CBadSectorMap::RangeKind:
// not read yet, failed in a larger read, failed alone so many times), as a saved result keeps it.
struct CSectorMapRange {
  uint64_t first = 0;
  uint64_t last = 0;  // belongs to the range
  uint8_t kind = 0;
};

class IStorageDevice {
 public:
  IStorageDevice();
  virtual ~IStorageDevice();
  IStorageDevice(const IStorageDevice&) = delete;
  IStorageDevice& operator=(const IStorageDevice&) = delete;

  // Reads count sectors from `first` into buffer (count x GetSectorSize() bytes); nonzero only
  // when every sector was read. A read that meets a sector that cannot be read, or that reaches
  // past the device's end, answers 0: zeros stand in for what could not be read. A device that
  // counts what it could not read (CountUnreadSectors) leaves its bytes in every other sector of
  // the buffer; a failed read of a device that counts none of its sectors gives nothing to trust.
  // A failing disk is read as a careful copier reads it (CBadSectorMap): a failed read is not
  // split up at once, its sectors are "not read yet" until ReadBackSkipped reads them again,
  // finer. A device over another passes the answer on.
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
  // Of those, the sectors skipped or failed in a larger read and not read again yet (the others
  // failed alone, or lie past the source's end).
  virtual uint64_t CountSkippedSectors(uint64_t /*first*/, uint64_t /*count*/) { return 0; }
  // Reads again, finer and within the limits of failed reads the scan settings set, the sectors
  // "not read yet" among the count from first; `stop()` true ends it at once. `endOfPass`: the
  // pass (a scan) has read everything else; a reader in the middle of its pass that needs the
  // bytes now gets nothing read back while its own thread's last reads failed in a row (a
  // damaged area is crossed first, and read back at the end). Answers the sectors that came back
  // (they are read as any other from now on).
  virtual uint64_t ReadBackSkipped(uint64_t /*first*/, uint64_t /*count*/, bool /*endOfPass*/,
                                   const std::function<bool()>& /*stop*/) {
    return 0;
  }
  // The ranges among the count sectors from first that CountUnreadSectors counts, in the
  // device's own sectors and in order, with how they were met: what a saved result keeps of the
  // device. Empty for a device that keeps no such record.
  virtual std::vector<CSectorMapRange> GetUnreadRanges(uint64_t /*first*/, uint64_t /*count*/) { return {}; }
  // Records a range GetUnreadRanges gave (a loaded result's): its sectors are unread from now on
  // and read as they were met. False when the device keeps no record, or the range is not one.
  virtual bool AddUnreadRange(const CSectorMapRange& /*range*/) { return false; }
  // True once the device does not answer any more (unplugged, detached, its node gone): nothing
  // more can be read from it, and a scan or recovery over it ends.
  virtual bool IsGone() { return false; }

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
