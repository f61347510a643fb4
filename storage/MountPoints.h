#pragma once
// Where the partitions of the table drives are mounted, and the mounted volumes with their
// size and free space.
//
// There are no drive letters here: records keep their letter byte at 0. A partition is found
// in sysfs by its first sector, and its mount in the mount table by its device number. Only
// mounts of the table drives' disks and partitions are looked at, so statvfs never touches a
// network file system (which can hang).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MountInfo.h"
#include "storage/PartitionTable.h"

// The first mount of the device that shows its whole file system (root "/"): a bind mount of
// a subfolder is passed over. Null when the device is not mounted.
const MountInfoEntry* FindWholeMount(const std::vector<MountInfoEntry>& mounts, uint32_t major,
                                     uint32_t minor);

// Fills the mount data of each record whose first sector (in the disk's sectors) is the start
// of one of the disk's partitions (start x 512 / sector size); a record at sector 0 is the
// whole disk. Letters stay 0.
void AssignMountsFromLayout(const BlockDiskInfo& disk, int sectorSize,
                            const std::vector<MountInfoEntry>& mounts, PartitionList& list);
// Reads the disk's partitions from sysfs and the mount table, then AssignMountsFromLayout.
// Does nothing for a disk without a sysfs name (image files).
void AssignBasicDriveLetters(const std::string& diskSysName, int sectorSize,
                             PartitionList& list);

// The letter of an LDM volume's DOS device, and of a volume GUID: there are none here.
char GetDmVolumeDriveLetter(const char* volumeName, const char* diskGroupName);
char GetVolumeGuidDriveLetter(const uint8_t guid[16]);

// One disk extent of a mounted volume.
struct VolumeExtentInfo {
  int DiskNumber = 0;        // our drive index
  uint64_t StartSector = 0;  // in the disk's sectors
  uint64_t SectorCount = 0;
  int SectorSize = 512;
  uint64_t TotalBytes = 0;
  uint64_t FreeBytes = 0;    // free for the caller
  std::string Name;          // the mount source, for example "/dev/sda1"
  std::string MountPoint;
  int32_t FileSystemType = FS_UNKNOWN;
};

// A drive of the table as the volume listing needs it.
struct TableDrive {
  int Index = 0;
  std::string SysName;  // "" for image files: they have no mounts
  int SectorSize = 512;
  uint64_t TotalSectors = 0;
};

// The mounted volumes on the given drives: one record per mounted disk or partition, whose
// size and free space statvfs answers.
std::vector<VolumeExtentInfo> CollectMountedVolumeExtents(const std::vector<TableDrive>& drives);

// Mount file-system names to EFileSystemType; other names 8.
int32_t FileSystemNameToType(const std::string& name);
