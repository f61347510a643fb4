#pragma once
// The record of one scan target and the small vocabulary of volume names.
//
// Stored form of CDiskVolumeInfo (1277 bytes, little-endian, saved scan results keep it):
//   0    u32        kind: 0 a target on the machine's disks, 1 a target inside an image file
//   4    u32        device token (the in-memory device is a pointer; see below)
//   8    u32        volume class: 0 basic partition, 1 dynamic volume
//   12   i32        file-system type (EFileSystemType)
//   16   u8         drive letter, 0 when none
//   17   100 bytes  label, NUL-terminated, zero-padded
//   117  4 bytes    reserved, 0
//   121  u32        USB flag
//   125  32 x 20    extents: u64 first sector, u64 sector count, u32 disk token
//   765  512 bytes  disk text, NUL-terminated
// A kind-1 record holds its image path from byte 280 on, inside the extents area; the extent
// fields then carry those bytes unchanged.
//
// Pointers are wider than the 4-byte fields, so the record keeps its devices in memory and
// writes tokens: the disk's drive index + 1 for every present extent (never 0), 0 after; the
// device token is that of its first extent. A record read back keeps the stored tokens and has
// no devices.

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/StorageDevice.h"
#include "storage/ScanSettings.h"

inline constexpr size_t kDiskVolumeInfoSize = 1277;
inline constexpr int kMaxVolumeExtents = 32;
inline constexpr size_t kVolumeLabelSize = 100;
inline constexpr size_t kDiskTextSize = 512;
inline constexpr size_t kImagePathOffset = 280;
// A single disk's text is cut to this many bytes.
inline constexpr size_t kMaxOneDiskTextBytes = 49;

struct CDiskVolumeExtent {
  uint64_t StartSector = 0;
  uint64_t SectorCount = 0;
  IStorageDevice* Disk = nullptr;  // in memory only
  uint32_t DiskToken = 0;          // stored form: non-zero while the extent is present
};

struct CDiskVolumeInfo {
  uint32_t Kind = 0;
  IStorageDevice* Device = nullptr;  // in memory only
  uint32_t DeviceToken = 0;
  uint32_t VolumeClass = 0;
  int32_t FileSystemType = 0;
  uint8_t DriveLetter = 0;
  char Label[kVolumeLabelSize] = {};
  uint8_t Reserved[4] = {};
  uint32_t UsbFlag = 0;
  CDiskVolumeExtent Extents[kMaxVolumeExtents] = {};
  char DiskText[kDiskTextSize] = {};

  // Sets extent i to (start, count) on disk, with the token of the drive index; the device
  // token follows the first extent.
  void SetExtent(int i, uint64_t start, uint64_t count, IStorageDevice* disk, int driveIndex);
  // The label as text (at most 100 bytes, also when the stored bytes lack a terminator).
  std::string LabelText() const;
  void SetLabel(const std::string& text);  // cut to 99 bytes on a UTF-8 character boundary
  std::string DiskTextString() const;
};

// The number of leading extents whose disk token is not 0 (32 when all are set).
int GetExtentCount(const CDiskVolumeInfo& record);

// Writes the 1277 bytes of the stored form.
void PackDiskVolumeInfo(const CDiskVolumeInfo& record, uint8_t out[kDiskVolumeInfoSize]);
// Reads the stored form; false when fewer than 1277 bytes are given. Devices are null.
bool UnpackDiskVolumeInfo(const uint8_t* data, size_t size, CDiskVolumeInfo& out);

// "%s  %s  %s" (vendor, product, bus-type name), or "%s  %s" without a vendor; a vendor that
// begins with "(" counts as none. Cut to 49 bytes on a UTF-8 character boundary.
std::string BuildDiskText(const std::string& vendor, const std::string& product,
                          const std::string& busTypeName);
// Appends one disk's text to a dynamic record's disk text, "\n"-separated, only while it fits
// the 511 characters of the field. Returns false when it did not fit.
bool AppendDiskText(char (&field)[kDiskTextSize], const std::string& text);

// Layout codes of a dynamic volume.
enum DynamicVolumeType : int32_t {
  DVT_SIMPLE = 2,
  DVT_MIRROR = 3,
  DVT_SPANNED = 4,
  DVT_STRIPPED = 5,
  DVT_RAID5 = 6,
};

// "SIMPLE", "MIRROR", "SPANNED", "STRIPPED", "RAID5"; any other code "UNKNOWN".
std::string& GetDynamicVolumeTypeName(int32_t code, std::string& out);
// "FAT12" .. "EXT3" for 0..5; "UNKNOWN" for anything else (RAW, EXFAT, 8).
std::string& GetFileSystemName(int32_t type, std::string& out);
// MBR partition-type byte to EFileSystemType (8 for unknown types).
int32_t GetFileSystemTypeFromPartitionType(uint8_t partitionType);

// The in-memory record of one dynamic volume (filled by the LDM reader).
struct CDynamicVolumeInfo {
  uint64_t TotalSectors = 0;
  char VolumeTypeName[40] = {};
  int32_t FileSystemType = 0;
  char Label[kVolumeLabelSize] = {};
  char DriveLetter = 0;
  IStorageDevice* Device = nullptr;
};
