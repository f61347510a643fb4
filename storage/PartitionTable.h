#pragma once
// The partition table of one disk as a list of partition records, each with a window device
// over the disk: MBR with chains of extended boot records, GPT, or a file system that fills
// the disk from sector 0. Disks with a dynamic-disk (0x42) entry give nothing here.
//
// MBR / EBR sector (entries at byte 446, signature 0x55 0xAA at bytes 510-511):
//   entry + 0   u8     boot flag, 0x00 or 0x80
//   entry + 4   u8     type: 0x05, 0x0F, 0x85 extended; 0x42 dynamic disk; 0xEE GPT protective
//   entry + 8   u32le  start sector (primary: on the disk; logical: from its own EBR;
//                      link to the next EBR: from the start of the extended partition)
//   entry + 12  u32le  sector count
// GPT header (sector 1; its backup in the disk's last sector):
//   + 0   8 bytes   "EFI PART"
//   + 12  u32le     header size (92 up to a sector)
//   + 16  u32le     CRC-32 of the header's size bytes, this field taken as zero
//   + 24  u64le     its own sector        + 32  u64le  the other header's sector
//   + 72  u64le     first sector of the entry array
//   + 80  u32le     number of entries     + 84  u32le  size of an entry (128 x 2^n)
//   + 88  u32le     CRC-32 of the entry array (number x size bytes)
// GPT partition entry (of the header's size; without a header that passes its checks, 128 of
// 128 bytes read from sector 2):
//   + 0   16 bytes  type GUID (u32le, u16le, u16le, 8 bytes)
//   + 32  u64le     first sector
//   + 40  u64le     last sector (inclusive)

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/BasicPartitionDevice.h"
#include "storage/StorageDevice.h"
#include "storage/ScanSettings.h"

// One partition found in a partition table.
struct CBasicPartitionInfo {
  uint64_t StartSector = 0;
  uint64_t SectorCount = 0;
  char Label[100] = {};
  char DriveLetter = 0;  // stays 0 on Linux
  int32_t FileSystemType = FS_UNKNOWN;
  // Where the partition is mounted (filled by AssignBasicDriveLetters); empty when it is not.
  std::string MountPoint;
  std::string DevicePath;
  std::string MountFsType;
  std::unique_ptr<CBasicPartitionDevice> Device;
};

using PartitionList = std::vector<std::unique_ptr<CBasicPartitionInfo>>;

// --- byte-view parsers -------------------------------------------------------------------

inline constexpr size_t kMbrEntryOffset = 446;
inline constexpr size_t kMbrEntrySize = 16;
inline constexpr size_t kGptEntrySize = 128;
inline constexpr int kGptEntriesRead = 128;
inline constexpr int kGptArraySectors = 32;
// Threshold of the difference between a file system's size and its table entry above which
// both sizes are listed.
inline constexpr int64_t kListedSizeSlack = 32129;

struct MbrEntry {
  uint8_t BootFlag = 0;
  uint8_t Type = 0;
  uint32_t StartSector = 0;
  uint32_t SectorCount = 0;
  bool Empty = true;  // all 16 bytes zero
};

bool IsExtendedPartitionType(uint8_t type);  // 0x05, 0x0F, 0x85
// Bytes 510-511 are 0x55 0xAA (false for fewer than 512 bytes).
bool HasMbrSignature(const uint8_t* sector, size_t size);
// The four entries; false for fewer than 512 bytes.
bool ParseMbrEntries(const uint8_t* sector, size_t size, std::array<MbrEntry, 4>& out);
// Signature present and every boot flag 0x00 or 0x80.
bool IsUsableMbrTable(const uint8_t* sector, size_t size);

struct GptEntry {
  uint8_t TypeGuid[16] = {};
  uint64_t FirstSector = 0;
  uint64_t LastSector = 0;
};
// False when fewer than 128 bytes are given.
bool ParseGptEntry(const uint8_t* data, size_t size, GptEntry& out);

struct GptHeader {
  uint64_t SelfSector = 0;
  uint64_t OtherSector = 0;
  uint64_t EntriesSector = 0;
  uint32_t EntryCount = 0;
  uint32_t EntrySize = 0;
  uint32_t EntriesCrc = 0;
};
// Entry arrays longer than this are damage: a header that names one is not used.
inline constexpr uint64_t kMaxGptArrayBytes = 1u << 20;
// A header that passes its own checks: the signature, a size from 92 to the sector's, its CRC,
// and an entry array of 1 to kMaxGptArrayBytes bytes in entries of 128 x 2^n bytes. False for
// fewer than 512 bytes.
bool ParseGptHeader(const uint8_t* sector, size_t size, GptHeader& out);
// CRC-32 as the GPT (and zlib) computes it.
uint32_t GptCrc32(const uint8_t* data, size_t size);
// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B": the standard upper-case text without braces.
std::string FormatGuidText(const uint8_t guid[16]);
// True when the type is in GptPartitionTypeTable with an id above 1 (not the MBR scheme).
bool IsKnownGptType(const GptEntry& entry);

struct GptPartitionType {
  uint16_t Id;
  const char* Description;
  const char* TypeGuidText;
};
inline constexpr int kGptPartitionTypeCount = 52;
extern const GptPartitionType GptPartitionTypeTable[kGptPartitionTypeCount];

// --- readers over a disk -------------------------------------------------------------------

// Fills list (which should be empty) and returns the number of records in it.
int EnumeratePartitions(IStorageDevice* disk, PartitionList& list);
int ReadMbrPartitions(IStorageDevice* disk, PartitionList& list);
// The entries of the primary header, or of the backup (in the disk's last sector, or where a
// primary whose array fails its CRC points) when the primary fails its checks, as repair tools
// take them; without a header that passes, the 128 entries at sector 2.
int ReadGptPartitions(IStorageDevice* disk, PartitionList& list);
int AddWholeDiskVolume(IStorageDevice* disk, PartitionList& list);
int ReadPrimaryPartitions(IStorageDevice* disk, PartitionList& list);
// The chain of EBRs from ebrSector. At most kMaxExtendedTables tables are read per chain and
// none twice; then the logical volumes the chain does not reach (AddLogicalVolumesOffTheChain,
// up to extendedEnd, the disk's end when it is not past extendedStart). Returns 1 when a record
// was added.
int ReadExtendedChain(IStorageDevice* disk, uint64_t extendedStart, uint64_t extendedEnd,
                      uint64_t ebrSector, PartitionList& list);
inline constexpr int kMaxExtendedTables = 256;
// The logical volumes of an extended partition that its EBR chain does not reach (a zeroed EBR,
// a link that skips one): walked from the partition's start, each step takes the valid EBR that
// stands there, or else a volume's own boot record 2048 or 63 sectors in, and goes on where that
// volume ends (or at the next 2048-sector boundary). Volumes listed already are not added again.
// Returns the number of records added.
int AddLogicalVolumesOffTheChain(IStorageDevice* disk, uint64_t extendedStart, uint64_t extendedEnd,
                                 PartitionList& list);
void AddMbrPartition(IStorageDevice* disk, const MbrEntry& entry, uint64_t base,
                     PartitionList& list);
void AddListedMbrPartition(IStorageDevice* disk, const MbrEntry& entry, uint64_t base,
                           PartitionList& list);
void AddGptPartition(IStorageDevice* disk, const GptEntry& entry, PartitionList& list);
// A table entry checked against the boot sector near it: after every record whose start holds
// no recognised file system, the volume whose own first record stands near that start
// (FindVolumeNear), unless a record already starts there or a recognised one holds it. The
// entry's record stays as the table gives it. Returns the number of records added.
int AddVolumesNearEntries(IStorageDevice* disk, PartitionList& list);
