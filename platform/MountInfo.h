#pragma once
// Mounted file systems (/proc/self/mountinfo), the partitions of a block device as sysfs lists
// them, and the size and free space of a mounted file system (statvfs).
//
// Only reads: nothing here opens a device or the mount table for writing.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct MountInfoEntry {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  std::string Root;        // the folder of the file system that is mounted ("/" for all of it)
  std::string MountPoint;  // unescaped
  std::string FsType;
  std::string Source;      // unescaped, for example "/dev/sda1"
  bool ReadOnly = false;   // "ro" among the mount's or the file system's options
  std::string SuperOptions;  // the file system's own options, unescaped ("rw,upperdir=...")
};

// One entry per well-formed line, in file order; malformed lines are skipped.
std::vector<MountInfoEntry> ParseMountInfo(std::string_view text);
// Decodes the kernel's octal escapes ("\040" space, "\011", "\012", "\134"); anything else
// stays as it is.
std::string UnescapeMountField(std::string_view field);
// Reads /proc/self/mountinfo (or the file set for tests); empty when it cannot be read.
std::vector<MountInfoEntry> ReadMountInfo();
// nullptr restores /proc/self/mountinfo. The string is copied.
void SetMountInfoPathForTesting(const char* path);

// A partition of a block device; start and size in 512-byte units, as sysfs gives them.
struct BlockPartitionInfo {
  std::string Name;
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint64_t Start = 0;
  uint64_t Size = 0;
  int Number = 0;
};

struct BlockDiskInfo {
  std::string Name;
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint64_t Size = 0;  // 512-byte units
  std::vector<BlockPartitionInfo> Partitions;  // by start
};

// The sysfs root is the drive table's (SysfsRoot in platform/DriveTable.h).
// Reads <sysfs>/class/block/<diskName> and its partition folders. False when the disk's own
// "dev" cannot be read; partitions whose files cannot be read are left out.
bool ReadBlockDiskInfo(const std::string& diskName, BlockDiskInfo& out);
// The block device name behind a device number (<sysfs>/dev/block/M:m), "" when none.
std::string BlockDeviceNameOf(uint32_t major, uint32_t minor);

// Size and free space of the file system that holds a path, in bytes.
struct FsSpace {
  uint64_t TotalBytes = 0;  // f_blocks x f_frsize
  uint64_t FreeBytes = 0;   // f_bfree x f_frsize: free for anyone
  uint64_t AvailBytes = 0;  // f_bavail x f_frsize: free for the caller
};
// statvfs; false when it fails. Products that overflow 64 bits saturate.
bool QueryFsSpace(const std::string& path, FsSpace& out);
// Tests answer the query themselves; an empty function restores statvfs.
using FsSpaceQuery = std::function<bool(const std::string& path, FsSpace& out)>;
void SetFsSpaceQueryForTesting(FsSpaceQuery query);
