#pragma once
// Read-only view over an exFAT boot sector held in memory.
//
// Fields (little-endian, byte offsets of the sector):
//     3  8 bytes "EXFAT   "                 11  53 bytes that must be zero
//    72  u64  VolumeLength (sectors)        80  u32  FatOffset (sectors)
//    84  u32  FatLength (sectors)           88  u32  ClusterHeapOffset (sectors, cluster 2)
//    92  u32  ClusterCount                  96  u32  FirstClusterOfRootDirectory
//   108  u8   BytesPerSectorShift          109  u8   SectorsPerClusterShift
//   110  u8   NumberOfFats                 510  u16  signature 0xAA55
//
// Only the first FAT is ever used; the volume flags, serial, revision and boot checksum are not
// looked at.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kExFatBootSectorBytes = 512;

class CExFatBootSector {
 public:
  // The view reads at most the first 512 bytes of [sector, sector + size); a shorter buffer is
  // never valid and its fields read as 0.
  CExFatBootSector(const uint8_t* sector, size_t size) : sector_(sector), size_(sector ? size : 0) {}

  // 1 when the sector is an exFAT boot sector for a device of that sector size, else 0.
  int IsValid(uint32_t sectorSize) const;

  uint8_t GetBytesPerSectorShift() const { return Field<uint8_t>(108); }
  uint8_t GetSectorsPerClusterShift() const { return Field<uint8_t>(109); }
  // 0 when the shift does not fit 32 bits (never so for a valid sector).
  uint32_t GetSectorsPerCluster() const { return Shifted(GetSectorsPerClusterShift()); }
  uint32_t GetBytesPerSector() const { return Shifted(GetBytesPerSectorShift()); }
  uint64_t GetFatOffset() const { return Field<uint32_t>(80); }
  uint32_t GetFatLength() const { return Field<uint32_t>(84); }
  uint32_t GetNumberOfFats() const { return Field<uint8_t>(110); }
  uint64_t GetVolumeLength() const { return Field<uint64_t>(72); }
  uint64_t GetClusterHeapOffset() const { return Field<uint32_t>(88); }
  uint32_t GetClusterCount() const { return Field<uint32_t>(92); }
  uint32_t GetRootCluster() const { return Field<uint32_t>(96); }

 private:
  template <typename T>
  T Field(size_t off) const;
  static uint32_t Shifted(uint8_t shift) { return shift < 32 ? (1u << shift) : 0; }

  const uint8_t* sector_;
  size_t size_;
};

// How many times value can be halved while it is above 1 (0 for 0 and 1).
int Log2(uint32_t value);
