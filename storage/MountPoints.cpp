/*
 * Joins two system views, a disk's partitions from sysfs and the mount table, by device number.
 * AssignBasicDriveLetters uses the join to fill records already in a partition list, so the list
 * must be built first; CollectMountedVolumeExtents uses it to make new records with size and free
 * space. Both convert sysfs's 512-byte units to the disk's own sectors before comparing or storing
 * them.
 */
#include "storage/MountPoints.h"

namespace {

// Multiplies before dividing, so only the final result is rounded down: 2048 units on a disk of
// 4096-byte sectors give 2048 * 512 / 4096 = 256.
uint64_t ToDiskSectors(uint64_t units512, int sectorSize) {
  if (sectorSize <= 0) return 0;
  return units512 * 512 / static_cast<uint64_t>(sectorSize);
}

void FillMount(CBasicPartitionInfo& record, const std::string& deviceName,
               const MountInfoEntry* mount) {
  // The device path is set even without a mount; a null mount clears the two mount fields.
  record.DevicePath = "/dev/" + deviceName;
  record.MountPoint = mount ? mount->MountPoint : std::string();
  record.MountFsType = mount ? mount->FsType : std::string();
}

}  // namespace

const MountInfoEntry* FindWholeMount(const std::vector<MountInfoEntry>& mounts, uint32_t major,
                                     uint32_t minor) {
  // The result points into the caller's vector and is valid only while that vector is unchanged.
  for (const MountInfoEntry& m : mounts)
    if (m.Major == major && m.Minor == minor && m.Root == "/") return &m;
  return nullptr;
}

void AssignMountsFromLayout(const BlockDiskInfo& disk, int sectorSize,
                            const std::vector<MountInfoEntry>& mounts, PartitionList& list) {
  if (sectorSize <= 0) return;
  for (auto& record : list) {
    if (record->StartSector == 0) {
      FillMount(*record, disk.Name, FindWholeMount(mounts, disk.Major, disk.Minor));
      continue;
    }
    for (const BlockPartitionInfo& p : disk.Partitions) {
      // A record that matches no partition keeps its fields as they were.
      if (ToDiskSectors(p.Start, sectorSize) != record->StartSector) continue;
      FillMount(*record, p.Name, FindWholeMount(mounts, p.Major, p.Minor));
      break;
    }
  }
}

void AssignBasicDriveLetters(const std::string& diskSysName, int sectorSize,
                             PartitionList& list) {
  if (diskSysName.empty() || list.empty()) return;
  BlockDiskInfo disk;
  if (!ReadBlockDiskInfo(diskSysName, disk)) return;
  AssignMountsFromLayout(disk, sectorSize, ReadMountInfo(), list);
}

char GetDmVolumeDriveLetter(const char*, const char*) { return 0; }

char GetVolumeGuidDriveLetter(const uint8_t*) { return 0; }

// The match is exact and case-sensitive; ext4, for one, comes out as FS_UNKNOWN.
int32_t FileSystemNameToType(const std::string& name) {
  if (name == "ntfs" || name == "ntfs3") return FS_NTFS;
  if (name == "vfat" || name == "msdos") return FS_FAT32;
  if (name == "exfat") return FS_EXFAT;
  if (name == "ext2") return FS_EXT2;
  if (name == "ext3") return FS_EXT3;
  return FS_UNKNOWN;
}

std::vector<VolumeExtentInfo> CollectMountedVolumeExtents(const std::vector<TableDrive>& drives) {
  std::vector<VolumeExtentInfo> out;
  const std::vector<MountInfoEntry> mounts = ReadMountInfo();
  if (mounts.empty()) return out;
  for (const TableDrive& d : drives) {
    if (d.SysName.empty() || d.SectorSize <= 0) continue;
    BlockDiskInfo disk;
    if (!ReadBlockDiskInfo(d.SysName, disk)) continue;

    auto add = [&](uint32_t major, uint32_t minor, uint64_t start, uint64_t count) {
      const MountInfoEntry* m = FindWholeMount(mounts, major, minor);
      if (!m) return;
      FsSpace space;
      // A mount whose space query fails yields no record, rather than one with zero sizes.
      if (!QueryFsSpace(m->MountPoint, space)) return;
      VolumeExtentInfo v;
      v.DiskNumber = d.Index;
      v.StartSector = start;
      v.SectorCount = count;
      v.SectorSize = d.SectorSize;
      v.TotalBytes = space.TotalBytes;
      v.FreeBytes = space.AvailBytes;
      v.Name = m->Source;
      v.MountPoint = m->MountPoint;
      v.FileSystemType = FileSystemNameToType(m->FsType);
      out.push_back(std::move(v));
    };
    // TotalSectors already counts the disk's sectors, so unlike the partition values below it is
    // not converted.
    add(disk.Major, disk.Minor, 0, d.TotalSectors);
    for (const BlockPartitionInfo& p : disk.Partitions)
      add(p.Major, p.Minor, ToDiskSectors(p.Start, d.SectorSize), ToDiskSectors(p.Size, d.SectorSize));
  }
  return out;
}
