#pragma once
// Disks and tables for the partition and scan-target tests: a sparse in-memory disk of any
// size and sector size, MBR/EBR/GPT sector builders, and the xz fixtures of
// tests/fixtures/partitions.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "storage/StorageDevice.h"

namespace targetstest {

// Sectors never written read as zeros; reads past the end fail.
class SparseDisk : public IStorageDevice {
 public:
  SparseDisk(uint64_t totalSectors, int sectorSize = 512)
      : total_(totalSectors), sectorSize_(sectorSize) {}

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return sectorSize_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  // The bytes of one sector (created zeroed on first use).
  std::vector<uint8_t>& Sector(uint64_t s);
  void FailReadsAt(uint64_t s) { failing_.insert(s); }
  // First sector of every read, in order.
  std::vector<uint64_t> ReadLog() const;

 private:
  uint64_t total_;
  int sectorSize_;
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
  std::set<uint64_t> failing_;
  mutable std::mutex mutex_;
  std::vector<uint64_t> log_;
};

// An MBR-style partition entry i (0..3) of a table sector, and the 0x55 0xAA signature.
void SetMbrEntry(std::vector<uint8_t>& sector, int i, uint8_t type, uint32_t start,
                 uint32_t count, uint8_t bootFlag = 0);
void SetMbrSignature(std::vector<uint8_t>& sector);
// A signed 512-byte MBR sector with one primary entry per {type, start, count}.
std::vector<uint8_t> MbrSector(std::initializer_list<std::array<uint32_t, 3>> entries);
// GPT entry i of the array that starts at sector 2; type given as its GUID text.
void SetGptEntry(SparseDisk& disk, int i, const std::string& typeGuidText, uint64_t first,
                 uint64_t last);
// Headers for the array of 128 entries of 128 bytes at sector 2, as sgdisk writes them: the
// primary in sector 1, the backup in the last sector with its copy of the array just before it;
// each with its CRCs.
void SealGpt(SparseDisk& disk);
// A protective MBR (first entry 0xEE) in sector 0.
void SetProtectiveMbr(SparseDisk& disk);
// The 16 stored bytes of a GUID text ("C12A7328-F81F-...").
std::vector<uint8_t> GuidBytes(const std::string& text);

// Path of a committed fixture file.
std::string FixturePath(const std::string& name);
// Decompresses an xz fixture into a sparse disk of 512-byte sectors (all-zero sectors are
// not stored).
void LoadXzIntoDisk(const std::string& xzPath, SparseDisk*& out, uint64_t& totalSectors);
// Decompresses an xz fixture into a sparse file; returns its size in bytes.
uint64_t DecompressXzToFile(const std::string& xzPath, const std::string& outPath);

struct ListedPartition {
  uint64_t Start;
  uint64_t Size;
  std::string Type;
};
// Partitions of an "sfdisk --json" listing (extended containers included), in listing order.
std::vector<ListedPartition> ParseSfdiskJson(const std::string& text);
// Partitions of an "sgdisk -p" listing: start, size (end - start + 1) and type code.
std::vector<ListedPartition> ParseSgdiskListing(const std::string& text);

}  // namespace targetstest
