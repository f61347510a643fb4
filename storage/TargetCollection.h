#pragma once
// Turns the machine's drives into the list of open disks and the list of scan targets: one
// record per basic partition and per dynamic volume, sorted by
// drive letter. Logs a table of the disks and of the volumes, and hands a summary of the disks
// to the usage reporter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/DiskDevice.h"
#include "storage/MountPoints.h"
#include "storage/PartitionTable.h"
#include "storage/ScanTarget.h"

using DiskList = std::vector<std::unique_ptr<CDiskDevice>>;

// Display data of a target beside its record (Linux has no drive letters): where it is mounted
// and on which device. Keyed by (drive index, first sector on the disk).
struct TargetMountInfo {
  std::string MountPoint;
  std::string DevicePath;
  std::string FsType;
  uint32_t UsbFlag = 0;
};
using TargetMountTable = std::map<std::pair<int, uint64_t>, TargetMountInfo>;

// What the volume collection produces: records, the devices they name (owned here), and the
// display side table.
struct TargetLists {
  std::vector<CDiskVolumeInfo> Targets;
  std::vector<std::unique_ptr<IStorageDevice>> TargetDevices;
  TargetMountTable Mounts;
};

class CCollectAllDisk {
 public:
  // Refreshes the drive table, opens drives 0..31 and appends the open ones to disks.
  void CollectAllDisk(DiskList& disks);
};

class CCollectBasicVolume {
 public:
  void CollectBasicVolume(const DiskList& disks, TargetLists& out);
};

class CCollectDynamicVolume {
 public:
  // One target per volume of the dynamic disks' LDM databases, each volume once.
  void CollectDynamicVolume(const DiskList& disks, TargetLists& out);
};

class CCollectAllBasicPartitionandDynamicVolume {
 public:
  // Nothing when disks is empty.
  void CollectAllBasicPartitionandDynamicVolume(const DiskList& disks, TargetLists& out);
  // Lettered targets in letter order, then those without a letter in collected order.
  static void sort(std::vector<CDiskVolumeInfo>& targets);
};

// The disk text of a disk (vendor, product, bus name; 49 bytes at most).
std::string DiskTextOf(const CDiskInfo& info);
// The target of a dynamic volume: its first 32 extents that have a member disk, and their
// disks' texts (diskTexts[i] is the text of disks[i]).
CDiskVolumeInfo MakeDynamicTarget(const CDynamicVolumeInfo& volume, const DiskList& disks,
                                  const std::vector<std::string>& diskTexts);
// The basic target of a partition record on a disk.
CDiskVolumeInfo MakeBasicTarget(const CBasicPartitionInfo& partition, CDiskDevice& disk,
                                const CDiskInfo& info);
