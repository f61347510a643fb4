#pragma once
// Checks on a folder the user chose to receive recovered files or a saved result.
//
// The write probe never touches a name that may already exist: it makes an unnamed file
// (O_TMPFILE) in the folder, or, where the file system cannot, a fresh unique name created
// O_CREAT|O_EXCL|O_NOFOLLOW and unlinked at once. So an existing file or a symlink planted in
// the folder is never truncated or followed, also as root.
//
// Recovering onto the disk being scanned would overwrite the deleted data still waiting to be
// recovered, so a folder is refused when its file system lies on the scanned area: the folder's
// device (stat, then <sysfs>/dev/block/M:m) is followed down through partitions to their disk,
// through the slaves of device-mapper and md devices and through a loop device's backing file.
// Reaching the scanned disk as a whole counts; a partition counts when its extent meets the
// scanned bytes. For an image drive, a loop device backed by the image, or a mount whose source
// is the image (a FUSE mount of it), counts.

#include <cstdint>
#include <string>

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

// True when a file written into folder (or its nearest existing ancestor) would land on the
// scanned area. False when the folder cannot be examined.
bool FolderIsOnScannedDisk(const std::string& folder, const ScannedDisk& disk);
