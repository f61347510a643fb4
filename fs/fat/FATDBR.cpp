/*
 * Classifies a FAT boot sector once, in the constructor, and decodes its geometry from the same
 * bytes on each later call. The type found there steers the getters: it picks the FAT12/16 or the
 * FAT32 field, and the layout getters answer 0 when nothing was recognised. GetDataStartOffset
 * builds on the other getters to place the first data cluster.
 */
#include "fs/fat/FATDBR.h"

#include <strings.h>

namespace {
// A power of two has one bit set, so 8 & 7 is 0 while 6 & 5 is 4. Zero would pass that test as
// well and is excluded first.
bool IsClusterSizeValid(uint32_t spc) {
  return spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0;
}
}  // namespace

CFATDBR::CFATDBR(const uint8_t* sector, int sectorSize, bool allowFat12)
    : sector_(sector), sectorSize_(sectorSize) {
  if (!sector_) return;
  if (IsFat16Like("FAT16   ", false))
    type_ = FS_FAT16;
  else if (IsFat32())
    type_ = FS_FAT32;
  else if (allowFat12 && IsFat16Like("FAT12   ", true))
    type_ = FS_FAT12;
}

bool CFATDBR::IsFat16Like(const char* text, bool anyRootCount) const {
  if (strncasecmp(reinterpret_cast<const char*>(sector_ + 54), text, 8) != 0) return false;
  if (u8(16) != 2) return false;
  if (!IsClusterSizeValid(u8(13))) return false;
  // A recognised type therefore implies a positive sector size, which the remainder below and the
  // division in GetRootDirSectors depend on.
  if (sectorSize_ <= 0 || u16(11) != static_cast<uint32_t>(sectorSize_)) return false;
  uint32_t roots = u16(17);
  if (anyRootCount ? roots == 0 : roots < 224) return false;
  // The root directory must fill whole sectors: 512 entries take 16384 bytes, 32 sectors of 512,
  // but 520 entries leave 256 bytes over and are refused.
  if ((roots * 32u) % static_cast<uint32_t>(sectorSize_) != 0) return false;
  if (u16(22) < 1) return false;
  return u16(510) == 0xAA55;
}

bool CFATDBR::IsFat32() const {
  if (strncasecmp(reinterpret_cast<const char*>(sector_ + 82), "FAT32   ", 8) != 0) return false;
  if (u8(16) != 2) return false;
  if (!IsClusterSizeValid(u8(13))) return false;
  if (sectorSize_ <= 0 || u16(11) != static_cast<uint32_t>(sectorSize_)) return false;
  if (u32(36) < 1) return false;
  return u16(510) == 0xAA55;
}

uint32_t CFATDBR::GetSectorsPerCluster() const { return IsValid() ? u8(13) : 0; }
uint32_t CFATDBR::GetReservedSectors() const { return IsValid() ? u16(14) : 0; }
uint32_t CFATDBR::GetNumberOfFATs() const { return IsValid() ? u8(16) : 0; }
uint32_t CFATDBR::GetSectorsPerFAT() const {
  if (type_ == FS_FAT32) return u32(36);
  return IsValid() ? u16(22) : 0;
}
uint32_t CFATDBR::GetTotalSectors() const {
  if (type_ == FS_FAT32) return u32(32);
  if (!IsValid()) return 0;
  // The 16-bit count wins when it is not 0; a volume too large for it stores 0 there and uses the
  // 32-bit field.
  uint16_t small = u16(19);
  return small ? small : u32(32);
}
uint32_t CFATDBR::GetRootCluster() const { return type_ == FS_FAT32 ? u32(44) : 0; }
uint32_t CFATDBR::GetRootEntryCount() const { return sector_ ? u16(17) : 0; }

uint32_t CFATDBR::GetRootDirSectors() const {
  if (type_ != FS_FAT12 && type_ != FS_FAT16) return 0;
  return GetRootEntryCount() * 32u / static_cast<uint32_t>(sectorSize_);
}

uint64_t CFATDBR::GetDataStartOffset() const {
  if (!IsValid()) return 0;
  // Formed in 64 bits because the FAT32 length is a full 32-bit field and doubling it can
  // overflow. With 1 reserved sector, 2 FATs of 250 and 32 root sectors the data starts at 533.
  uint64_t fats = static_cast<uint64_t>(GetNumberOfFATs()) * GetSectorsPerFAT();
  return GetReservedSectors() + fats + GetRootDirSectors();
}

bool CFATDBR::IsDirtyFlagSet() const {
  if (!IsValid()) return false;
  const size_t flags = type_ == FS_FAT32 ? 65 : 37;
  const uint8_t signature = u8(flags + 1);
  return (signature == 0x28 || signature == 0x29) && (u8(flags) & 1) != 0;
}
