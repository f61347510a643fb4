#pragma once
// The volumes of Windows dynamic disks, each presented as one linear device: simple, spanned,
// striped, mirrored and RAID-5 layouts over extents of member disks.
//
// The LDM database reader builds them through the factories below; the scan and the recovery
// writer then read them like any partition. A member disk that is missing (null) reads as
// zeros where the layout cannot do better; a RAID-5 rebuilds one missing member from the
// others, a mirror reads whichever plex answers.

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/StorageDevice.h"

inline constexpr size_t kLdmVolumeNameSize = 128;
inline constexpr size_t kLdmDiskGroupNameSize = 32;
inline constexpr size_t kLdmMemberNameSize = 65;

// What every device of a volume knows of it; copied whole by each device.
struct CDynamicVolumeDesc {
  char DiskGroupName[kLdmDiskGroupNameSize] = {};
  char VolumeName[kLdmVolumeNameSize] = {};
  int32_t FileSystemType = 0;  // the partition-type byte first, then an EFileSystemType
  uint64_t TotalSectors = 0;
};

// One piece of a volume on one member disk.
struct CDynamicVolumeExtent {
  int32_t Column = 0;
  char MemberName[kLdmMemberNameSize] = {};  // the member disk's GUID text
  uint64_t FirstSector = 0;                  // on the member disk
  uint64_t Offset = 0;                       // inside the volume, in sectors
  uint64_t SectorCount = 0;
  IStorageDevice* MemberDisk = nullptr;      // null when the disk was not found

  // The column is not compared: the same piece seen from two disks' databases is equal.
  bool operator==(const CDynamicVolumeExtent& o) const;
};

class IDynamicDevice : public IStorageDevice {
 public:
  // Same layout code, and every extent of this volume is one of the other's.
  virtual int IsSameVolume(IDynamicDevice* other) = 0;
  virtual int GetVolumeType() = 0;  // DynamicVolumeType
  virtual int GetFileSystemType() = 0;
  // Appends this volume's extents in the device's order (a mirror: first plex, then second).
  virtual void GetMemberExtents(std::vector<const CDynamicVolumeExtent*>& out) = 0;
  virtual char GetDriveLetter() = 0;
};

using DynamicExtentList = std::vector<CDynamicVolumeExtent>;

// Each returns null when the extents cannot make the volume:
// simple: exactly one extent has a member disk; spanned and striped: at least one does;
// RAID-5: at most one member is missing; mirror: at least one plex exists.
std::unique_ptr<IDynamicDevice> CreateSimpleVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                         const DynamicExtentList& extents);
std::unique_ptr<IDynamicDevice> CreateSpannedVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                          const DynamicExtentList& extents);
std::unique_ptr<IDynamicDevice> CreateStripedVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                          const DynamicExtentList& extents);
std::unique_ptr<IDynamicDevice> CreateRaid5VolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                        const DynamicExtentList& extents);
std::unique_ptr<IDynamicDevice> CreateMirrorVolumeDevice(int layoutCode, const CDynamicVolumeDesc& desc,
                                                         std::unique_ptr<IDynamicDevice> plex1,
                                                         std::unique_ptr<IDynamicDevice> plex2);

// The stripe of the striped layouts: 64 KiB in sectors.
inline constexpr uint64_t kDynamicStripeBytes = 65536;
// The mirror reads its plexes in pieces of this many sectors.
inline constexpr uint64_t kMirrorChunkSectors = 63;
