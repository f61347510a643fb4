#pragma once
// Checks on a folder the user chose to receive recovered files or a saved result.
//
// The write probe never touches a name that may already exist: it makes an unnamed file
// (O_TMPFILE) in the folder, or, where the file system cannot, a fresh unique name created
// O_CREAT|O_EXCL|O_NOFOLLOW and unlinked at once. So an existing file or a symlink planted in
// the folder is never truncated or followed, also as root.
//
// Recovering onto the disk being scanned would overwrite the deleted data still waiting to be
// recovered, so a folder is refused when the file system it lies on is backed by the scanned area,
// by any road that can be seen:
// - its device (stat, then <sysfs>/dev/block/M:m) is followed down through partitions to their
//   disk, through the slaves of device-mapper and md devices and through a loop device's backing
//   file (to the file system that file lies on);
// - a file system with no block device of its own (FUSE, btrfs subvolumes, overlay) is followed
//   through its mount's source in mountinfo: a block device, the file a FUSE daemon serves (its
//   device and inode, so a hard link or a bind mount is the same file), a folder (bindfs), or an
//   overlay's upper folder.
// Reaching the scanned disk as a whole counts; a partition counts when its extent meets the
// scanned bytes; for an image drive, reaching the image file itself counts. A road that ends
// where nothing more can be seen (a FUSE mount whose source is a relative path or no file, a mount
// table without the folder's device, a loop whose file is gone) leaves the answer unsure: the user
// is then warned and asked. File systems held in memory or on another machine lead nowhere.

#include <cstdint>
#include <string>
#include <vector>

// 0 when a file can be created in folder (nothing is left behind), else an errno value.
int ProbeFolderWritable(const std::string& folder);

struct ScannedDisk {
  // A block-device drive: its device number (a whole disk or a partition).
  uint32_t Major = 0;
  uint32_t Minor = 0;
  // An image drive: the image file; empty for a block device.
  std::string ImagePath;
  // The bytes of the drive the scan reads; ByteCount 0 means to its end.
  uint64_t StartByte = 0;
  uint64_t ByteCount = 0;
};

// The scanned disk of a drive path (a block device or an image file); false when the path
// cannot be examined or is neither.
bool ScannedDiskFromPath(const std::string& drivePath, uint64_t startByte, uint64_t byteCount,
                         ScannedDisk& out);

enum class DestinationVerdict {
  Elsewhere,      // nothing written there can reach the scanned area
  OnScannedDisk,  // refused: it would be written onto the scanned area
  Unsure,         // some road could not be followed: warn and ask
};

struct DestinationJudgement {
  DestinationVerdict verdict = DestinationVerdict::Elsewhere;
  // Unsure: where the road ended, for the log ("fuse.ext4 mount of e.img at /mnt/x").
  std::string unsureWhy;
};

// Whether a file written into folder (or its nearest existing ancestor) would land on the
// scanned area. Unsure when the folder or the image cannot be examined.
DestinationJudgement JudgeDestination(const std::string& folder, const ScannedDisk& disk);
// The same over every area of a scan target: refused when any area refuses, else unsure when any
// is unsure (the first reason is kept).
DestinationJudgement JudgeDestination(const std::string& folder, const std::vector<ScannedDisk>& areas);
