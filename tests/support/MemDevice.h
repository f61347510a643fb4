#pragma once
// An IStorageDevice over bytes in memory, for tests of everything that reads sectors.
//
// Any sector size; every read is logged; reads can fail at chosen sectors or for the next k
// calls; a hook runs before each read (to block a reader or to watch the order). A read that
// passes the end copies what exists, zero-fills the rest and fails. A failed read leaves the
// buffer untouched. Thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/StorageDevice.h"

namespace testsupport {

// `bytes` bytes where every `unit`-byte piece holds its own index, as a little-endian uint64
// repeated (a last piece shorter than 8 bytes holds the first bytes of it).
std::vector<uint8_t> StampedBytes(size_t bytes, size_t unit = 512);
// The index stamped at the start of a piece (its first 8 bytes).
uint64_t StampAt(const uint8_t* piece);
// True when `bytes` bytes at p are the stamped pieces first, first+1, ... of `unit` bytes.
bool IsStamped(const uint8_t* p, size_t bytes, uint64_t first, size_t unit = 512);
bool IsZero(const uint8_t* p, size_t bytes);
// Writes a file of `bytes` stamped bytes (512-byte pieces), in chunks; for file drives.
void WriteStampedFile(const std::string& path, uint64_t bytes);

class MemDevice : public IStorageDevice {
 public:
  struct Read {
    uint64_t first;
    uint64_t count;
    bool operator==(const Read&) const = default;
  };

  explicit MemDevice(std::vector<uint8_t> bytes, int sectorSize = 512);
  // `sectors` stamped sectors (each 512-byte piece holds its index in 512-byte units).
  static std::vector<uint8_t> Stamped(uint64_t sectors, int sectorSize = 512);

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override;
  int GetSectorSize() override { return sectorSize_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  // A read that touches sector s fails.
  void FailSector(uint64_t s);
  // The next k reads fail.
  void FailNextReads(int k);
  // Answer this instead of size / sector size.
  void SetTotalSectors(uint64_t total);
  // Runs before every read, outside the device's lock.
  void SetReadHook(std::function<void(uint64_t first, uint64_t count)> hook);

  std::vector<Read> Reads();
  size_t ReadCount();
  uint64_t SectorsRead();  // sum of counts
  void ClearReads();
  std::vector<uint8_t>& Bytes() { return bytes_; }  // change only while nobody reads

 private:
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  int sectorSize_;
  bool haveTotal_ = false;
  uint64_t total_ = 0;
  std::set<uint64_t> failSectors_;
  int failNext_ = 0;
  std::vector<Read> reads_;
  std::function<void(uint64_t, uint64_t)> hook_;
};

}  // namespace testsupport
