/*
 * Maps sector reads on a partition onto its disk by adding the window's start sector. The window
 * holds a bare pointer to its parent, so the disk must outlive it, and its Open and Close leave
 * the disk's state alone.
 */
#pragma once
// Stand-ins for the sector device interface and the partition window until the device layer
// lands; removed then (same shapes and names).

#include <cstdint>
#include <cstring>

class IStorageDevice {
 public:
  virtual ~IStorageDevice() = default;
  virtual int ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount) = 0;
  virtual uint64_t GetTotalSectors() = 0;
  virtual int GetSectorSize() = 0;
  virtual int Open() = 0;
  virtual int Close() = 0;
  virtual IStorageDevice* GetInnerDevice() { return nullptr; }
};

class CBasicPartitionDevice : public IStorageDevice {
 public:
  CBasicPartitionDevice(IStorageDevice* parent, uint64_t start, uint64_t count)
      : parent_(parent), start_(start), count_(count) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    // A count above the window's whole length is refused with the buffer untouched, even from
    // sector 0.
    if (static_cast<int64_t>(first) < 0 || first >= count_ || count > count_) return 0;
    // In a window of 100 sectors, a read of 20 from sector 90 takes 10 from the parent and zeroes
    // the other 10.
    const uint64_t n = first + count > count_ ? count_ - first : count;
    const int rc = parent_->ReadSectors(buffer, start_ + first, n);
    const uint64_t ss = static_cast<uint64_t>(GetSectorSize());
    std::memset(static_cast<uint8_t*>(buffer) + n * ss, 0, (count - n) * ss);
    return rc;
  }
  uint64_t GetTotalSectors() override { return count_; }
  int GetSectorSize() override { return parent_ ? parent_->GetSectorSize() : 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  uint64_t GetStartSector() const { return start_; }

 private:
  IStorageDevice* parent_;
  uint64_t start_;
  uint64_t count_;
};
