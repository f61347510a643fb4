#pragma once
// The Logical Disk Manager database of Windows dynamic disks: finds it on each disk, rejoins
// and parses its VBLK records, links volumes, components, partitions and disks, and builds one
// dynamic volume device per usable volume.
//
// Every byte of it is hostile: a record that cannot be rejoined or linked, a number that
// overflows, or a chain that would loop spoils only its own volume, which is dropped with one
// log line saying why. Parsing is split into pure functions over bytes (for tests and the
// fuzzer) and the reader that fetches those bytes from the disks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/DynamicVolumeDevice.h"
#include "storage/ScanTarget.h"

// A disk the database reader looks at: the device and whether its partition table marks it
// dynamic (only such disks are members).
struct LdmDisk {
  IStorageDevice* Device = nullptr;
  bool Dynamic = false;
  int Index = 0;  // for log lines
};

// PRIVHEAD, the private header of one dynamic disk (big-endian; the first 512 bytes count):
//   0x000  8   "PRIVHEAD"
//   0x030  64  disk GUID as NUL-terminated text
//   0x0F0  32  disk-group name
//   0x11B  u64 logical disk start (added to every partition start on this disk)
//   0x123  u64 logical disk size
//   0x12B  u64 database (configuration) start sector
//   0x133  u64 database size
inline constexpr size_t kPrivHeadBytes = 512;
struct LdmPrivateHeader {
  char DiskGuid[kLdmMemberNameSize] = {};
  char DiskGroupName[kLdmDiskGroupNameSize] = {};
  uint64_t LogicalDiskStart = 0;
  uint64_t LogicalDiskSize = 0;
  uint64_t ConfigStart = 0;
  uint64_t ConfigSize = 0;
};
// False unless the bytes begin with "PRIVHEAD" and hold its 512 bytes.
bool ParsePrivateHeader(const uint8_t* data, size_t size, LdmPrivateHeader& out);

// Parsed records, linked by the chains below.
struct CLdmDiskInfo {
  uint64_t ObjectId = 0;
  char Name[128] = {};
  // The disk GUID as PRIVHEAD writes it (8-4-4-4-12 hexadecimal text); a 0x44 record's raw
  // bytes are turned into that text in stored order.
  char DiskId[kLdmMemberNameSize] = {};
  char AltName[128] = {};
  bool RawGuid = false;  // from a 0x44 record: also matches the mixed-endian text form
  uint8_t Guid[16] = {};
};

struct CLdmPartitionInfo {
  uint64_t ObjectId = 0;
  char Name[128] = {};
  uint64_t Start = 0;   // in the disk's sectors once converted
  uint64_t Offset = 0;  // inside the volume, 512-byte units (converted when it becomes an extent)
  uint64_t Size = 0;    // in the disk's sectors once converted
  uint64_t ParentId = 0;
  uint64_t DiskId = 0;
  uint64_t Column = 0;
  CLdmPartitionInfo* Next = nullptr;
  CLdmDiskInfo* Disk = nullptr;
  bool Linked = false;
};

struct CLdmComponentInfo {
  uint64_t ObjectId = 0;
  char Name[128] = {};
  char State[15] = {};
  uint8_t Layout = 0;  // 1 striped, 2 concatenated, 3 RAID-5
  uint64_t Children = 0;
  uint64_t ParentId = 0;
  uint64_t StripeSize = 0;
  uint64_t Columns = 0;
  CLdmComponentInfo* Next = nullptr;
  CLdmPartitionInfo* FirstPartition = nullptr;
  bool Linked = false;
};

struct CLdmVolumeInfo {
  uint64_t ObjectId = 0;
  char Name[128] = {};
  char TypeText[128] = {};
  uint8_t State[14] = {};
  uint8_t VolumeType = 0;  // 3 ordinary, 4 RAID-5
  uint64_t Children = 0;
  uint64_t Size = 0;       // in the disk's sectors once converted
  uint8_t PartitionType = 0;
  uint8_t Guid[16] = {};
  char DriveHint[20] = {};
  CLdmComponentInfo* FirstComponent = nullptr;
};

// The records of one disk's database.
struct LdmRecordSet {
  std::vector<std::unique_ptr<CLdmDiskInfo>> Disks;
  std::vector<std::unique_ptr<CLdmPartitionInfo>> Partitions;
  std::vector<std::unique_ptr<CLdmComponentInfo>> Components;
  std::vector<std::unique_ptr<CLdmVolumeInfo>> Volumes;
  std::vector<std::string> Dropped;  // one line per record dropped, and why
};

// Walks the 128-byte VBLK slots of a database area, rejoins records spread over several
// slots and parses disks (0x34, 0x44), partitions (0x33), components (0x32) and volumes
// (0x51). Sizes and starts are converted from 512-byte units to sectors of sectorSize.
void ParseLdmDatabase(const uint8_t* area, size_t size, int sectorSize, LdmRecordSet& out);
// Links components to volumes, partitions to components and disks; each object joins the
// first parent naming it, so no chain can loop.
void LinkLdmRecords(LdmRecordSet& records);
// Why a linked volume cannot be built; empty when it can.
std::string WhyUnusable(const CLdmVolumeInfo& volume);

// The variable-length fields of a record: a length byte, then that many bytes. `end` is the
// record's end; room for a field is end - pos - 1.
uint64_t ReadVarNumber(const uint8_t* record, size_t end, size_t& pos);
void ReadVarString(const uint8_t* record, size_t end, size_t& pos, char* field, size_t fieldSize);

// The text form of a GUID: stored order, or with the first three groups byte-swapped.
std::string GuidText(const uint8_t guid[16], bool mixedEndian);

// Where the dynamic-volume step finds a disk's PRIVHEAD: the last sector, sector 6, 2081, and
// on a GPT disk the last sector of the "LDM metadata partition" entry.
class CLdmDatabase {
 public:
  // Reads every disk's database in list order and appends one record per new volume.
  // Returns the number of records in out.
  int BuildDynamicVolumes(const std::vector<LdmDisk>& disks, std::vector<CDynamicVolumeInfo>& out,
                          std::vector<std::unique_ptr<IDynamicDevice>>& devices);
  static bool FindPrivateHeader(IStorageDevice* disk, uint8_t (&header)[kPrivHeadBytes]);
  // The last LBA of the GPT entry named "LDM metadata partition"; false when there is none.
  static bool FindGptMetadataEnd(IStorageDevice* disk, uint64_t& lastLba);
  // The letter of a dynamic volume: none here (no DOS devices); the record's hint is not applied.
  static void GetDynamicVolumeDriveLetter(IDynamicDevice* device, const CLdmVolumeInfo& volume, CDynamicVolumeInfo& out);

  // The description and the device of one linked, usable volume; null (with why) when the
  // factories refuse or a size overflows.
  std::unique_ptr<IDynamicDevice> BuildVolume(const CLdmVolumeInfo& volume, int sectorSize,
                                              const char* diskGroupName, std::string& why);

 private:
  struct DiskEntry {
    IStorageDevice* Disk = nullptr;
    bool Dynamic = false;
    int Index = 0;
    bool HasHeader = false;
    LdmPrivateHeader Header;
  };
  DynamicExtentList MakeExtents(const CLdmComponentInfo& component, int sectorSize, std::string& why);
  bool CompleteDescription(int layoutCode, CDynamicVolumeDesc& desc, const DynamicExtentList& list, std::string& why);
  void AddDynamicVolumeInfo(IDynamicDevice* device, const CLdmVolumeInfo& volume, std::vector<CDynamicVolumeInfo>& out);
  const DiskEntry* FindMember(const CLdmDiskInfo& disk) const;

  std::vector<DiskEntry> disks_;
};
