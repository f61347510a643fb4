#pragma once
// One physical drive of the machine ("physical drive N" of the drive table), read-only.
//
// The drive is resolved from the table once, at construction. Every read goes through the
// drive's bad-sector map; reads go side by side, and a drive that reports "not ready" is
// reopened under the device's read lock and read again, at most three times in a row.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/DriveIo.h"
#include "platform/DriveTable.h"
#include "storage/BadSectorMap.h"
#include "storage/CriticalLock.h"
#include "storage/DiskInfo.h"
#include "storage/StorageDevice.h"

class CDiskDevice : public IStorageDevice {
 public:
  static constexpr int kMaxDiskIndex = 19;  // Open refuses indexes above
  static constexpr int kMaxNotReadyRetries = 3;

  explicit CDiskDevice(int index);
  ~CDiskDevice() override;

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override;
  int GetSectorSize() override;
  int Open() override;
  int Close() override;
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override {
    return m_badSectors.CountBadSectors(first, count);
  }
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override {
    return m_badSectors.CountSkippedSectors(first, count);
  }
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override;
  bool IsGone() override { return m_badSectors.IsGone(); }

  bool IsOpen() const { return m_open.load(); }
  int IsDynamic() const { return m_dynamic.load(); }
  // The index when it lies in 0 to 20, else -1.
  int GetDiskIndex() const;
  // The drive's synthesised geometry; 0 when closed or when the drive is gone. It does not wait
  // for a read in progress: the GUI asks it when a device goes away, which is when a read on it
  // may hang for long.
  int GetDriveGeometry(DISK_GEOMETRY* out);
  // The drive's identity; 1 on success, 0 with a zeroed record when it cannot be asked.
  int GetDiskInfo(CDiskInfo* out);
  // What the drive's first open found behind its path (a block device's number, an image file's
  // device and inode): what this device reads, whatever the path names since. Kind 0 while it
  // was never opened.
  DriveFileId GetFileId() const { return m_haveFileId.load() ? m_fileId : DriveFileId{}; }
  const std::string& GetDrivePath() const { return m_entry.path; }

  // For tests: the consecutive not-ready retries, and the bad-sector map.
  int GetNotReadyCount();
  CBadSectorMap& GetBadSectorMap() { return m_badSectors; }

 private:
  int IsDynamicDisk(uint64_t totalSectors, int sectorSize);
  // After a failed read: a drive whose size became 0, or whose node vanished, is gone.
  void CheckStillThere(IDrive* drive);
  int OpenLocked();

  std::atomic<int> m_dynamic{0};
  void SetDrive(std::shared_ptr<IDrive> drive);

  // Changed under m_readLock and m_driveMutex; read under either (a copy under the latter keeps
  // the drive open while a reopen replaces it).
  std::shared_ptr<IDrive> m_drive;
  std::mutex m_driveMutex;
  std::atomic<bool> m_open{false};
  int m_index;
  DriveEntry m_entry;
  std::atomic<uint64_t> m_cachedTotal{0};
  std::atomic<int> m_notReadyCount{0};
  // A not-ready reopen is running (under m_readLock): reads wait for the lock meanwhile.
  std::atomic<bool> m_reopening{false};
  std::atomic<bool> m_haveFileId{false};
  DriveFileId m_fileId;      // what the first open found behind the path (set once, before m_haveFileId)
  CBadSectorMap m_badSectors;
  CCriticalLock m_readLock;
};
