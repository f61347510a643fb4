#pragma once
// Read-only view over a FAT boot sector held in memory.
//
// Boot-sector fields (little-endian):
//   11  u16  bytes per sector          13  u8   sectors per cluster
//   14  u16  reserved sectors          16  u8   number of FATs
//   17  u16  root-directory entries    19  u16  total sectors (16-bit form)
//   22  u16  sectors per FAT (12/16)   32  u32  total sectors (32-bit form)
//   36  u32  sectors per FAT (FAT32)   44  u32  root-directory cluster (FAT32)
//   37  u8   flags, bit 0 dirty (12/16) 38  u8   extended boot signature 0x28/0x29 (12/16)
//   54  8    type text "FAT12   " / "FAT16   "
//   65  u8   flags, bit 0 dirty (FAT32)  66  u8   extended boot signature 0x28/0x29 (FAT32)
//   82  8    type text "FAT32   "      510 2    signature 55 AA
//
// The view recognises FAT16 and FAT32. FAT12 is recognised only when the caller opts in (the
// searches and the volume analyser do; a caller that has no FAT12 reading does not).

#include <cstddef>
#include <cstdint>

#include "platform/ByteReader.h"
#include "storage/ScanSettings.h"

inline constexpr size_t kFatBootSectorBytes = 512;

class CFATDBR {
 public:
  // sector must hold at least 512 readable bytes while the view is used.
  CFATDBR(const uint8_t* sector, int sectorSize, bool allowFat12 = false);
  ~CFATDBR() = default;

  // FS_FAT12 (opted in), FS_FAT16, FS_FAT32, or FS_UNKNOWN.
  EFileSystemType GetFATType() const { return type_; }
  bool IsValid() const { return type_ != FS_UNKNOWN; }

  uint32_t GetSectorsPerCluster() const;
  uint32_t GetReservedSectors() const;
  uint32_t GetNumberOfFATs() const;
  uint32_t GetSectorsPerFAT() const;
  uint32_t GetTotalSectors() const;
  uint32_t GetRootCluster() const;
  uint32_t GetRootEntryCount() const;  // the raw field, whatever the type
  int GetSectorSize() const { return sectorSize_; }

  // Root-directory length in sectors (FAT12/16), 0 for FAT32 or not recognised.
  uint32_t GetRootDirSectors() const;
  // Sector of cluster 2 relative to the boot sector, 64-bit; 0 when not recognised.
  uint64_t GetDataStartOffset() const;
  // The dirty flag of the extended boot record, read only beside its signature: Linux sets it
  // while the volume is mounted and clears it when it is unmounted (fsck.fat: "Dirty bit is set").
  bool IsDirtyFlagSet() const;

 private:
  bool IsFat16Like(const char* text, bool anyRootCount) const;
  bool IsFat32() const;
  // Fields of the first 512 bytes, the part of the sector the view reads.
  template <typename T>
  T Field(size_t off) const {
    T v = 0;
    ByteReader::PeekLe(sector_, kFatBootSectorBytes, off, v);
    return v;
  }
  uint8_t u8(size_t off) const { return Field<uint8_t>(off); }
  uint16_t u16(size_t off) const { return Field<uint16_t>(off); }
  uint32_t u32(size_t off) const { return Field<uint32_t>(off); }

  const uint8_t* sector_;
  EFileSystemType type_ = FS_UNKNOWN;
  int sectorSize_;
};

// First byte not 0 and the 55 AA signature at 510. Inline: the complete search asks it of
// every sector of a disk.
inline bool HasBootSignature(const uint8_t* sector) {
  uint16_t signature = 0;
  return sector && sector[0] != 0 && ByteReader::PeekLe(sector, kFatBootSectorBytes, 510, signature) &&
         signature == 0xAA55;
}
