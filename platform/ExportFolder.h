#pragma once
// Checks on a folder the user chose to receive recovered files or a saved result.
//
// The write probe never touches a name that may already exist: it makes an unnamed file
// (O_TMPFILE) in the folder, or, where the file system cannot, a fresh unique name created
// O_CREAT|O_EXCL|O_NOFOLLOW and unlinked at once. So an existing file or a symlink planted in
// the folder is never truncated or followed, also as root.
//
// Recovering onto the disk being scanned would overwrite the deleted data still waiting to be
// recovered, so a folder is refused when what finally holds its bytes meets what holds the
// scanned area's, by any road that can be seen. Both sides are resolved the same way, down to
// disks and files, every piece on the way kept with the bytes of it that are meant:
// - a partition is its extent of its disk (<sysfs>/dev/block/M:m);
// - a device-mapper device whose targets each lie in one run of one device (linear, crypt: LVM
//   and LUKS) is those runs of those devices, from its table; any other stacked device (md
//   arrays, other maps, a map whose table cannot be read) is all of each of its slaves;
// - a loop device is its file by device and inode (asked of the loop device itself, so a renamed,
//   deleted or replaced name cannot mislead), with the loop's offset and size limit; a file that
//   is a device node goes on to that device (a loop over a loop);
// - a split image is each of its files (the caller lists them: storage/ImageFile.h);
// - a drive the scan holds open is what its descriptor was when opened (ScannedDiskFromFileId):
//   an image renamed or moved since is still met, and a drive that cannot be examined leaves
//   the answer unsure, never "elsewhere".
// On the destination's side, further: the file system that holds a loop's regular file; the
// external journal of an ext3/ext4 on a block device (named in its superblock, checked by the
// journal's own; one that cannot be found leaves the answer unsure); the log and realtime
// devices of an XFS (named by its mount's options; a log is checked to hold that file system's
// records, anything that cannot be checked so is judged and leaves the answer unsure); a btrfs
// is every device it lists (/sys/fs/btrfs/<fsid>/devices, the fsid asked of the open folder: its
// subvolumes' device numbers are no device's, and it writes all of its devices). A FUSE file
// system is what the program serving it holds open (regular files and block devices, each
// followed like any other: a device node that loops the scanned image leads to it), the program
// known by the connection the kernel names for its /dev/fuse; where no program is known to serve
// it, its mount's source in mountinfo: a block device, a file (its device and inode, so a hard
// link or a bind mount is the same file) or a folder (bindfs). An overlay writes into its upper
// folder, judged only once the folder mountinfo names is known to be on the overlay's upper file
// system, by the file handle the overlay gives for its root (the upper folder's own inode and
// generation): a symlink re-pointed, or a folder renamed or copied (with the stamps an overlay
// keeps in it) since the mount, leaves the answer unsure.
// So scanning a map meets a destination on the partition it maps or on a second map of the same
// bytes, scanning an array meets one on a member, and a scanned loop device (or a partition of
// one) is met by a second loop device of its file, a FUSE mount of that file, or a loop over it.
// A destination that shares no byte with the scanned area but lies on the same disk or image
// file (another partition, a logical volume beside it) is told apart: writing there is allowed
// once the user agreed, since a deep scan of that disk reads its free space too.
// A road that ends where nothing more can be seen (a FUSE mount whose source is a relative path
// or no file, a mount table without the folder's device, a loop whose file cannot be examined, a
// FUSE mount while a FUSE program whose connections the kernel does not name holds the scanned
// disk open) leaves the answer unsure: the user is then warned and asked. File systems held in
// memory or on another machine lead nowhere.
//
// What is judged is a folder's file system, not its path: callers open the destination once
// (OpenNearestFolder), judge that open folder (JudgeDestinationAt) and write below it only through
// that descriptor, so a symlink or mount swapped afterwards cannot redirect a write.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/DriveIo.h"
#include "platform/SafeFiles.h"

// 0 when a file can be created in folder (nothing is left behind), else an errno value.
int ProbeFolderWritable(const std::string& folder);
// The same for an open folder.
int ProbeFolderWritableAt(int dirFd);
// The existing folder at the absolute path folder, opened once (symlinks followed: the user chose
// it): 0 with it in out, else an errno value. Nothing is written: judge the open folder first,
// then probe it (ProbeFolderWritableAt), since even the probe's unnamed file is a write to the
// folder's disk, which may be the one being scanned.
int OpenChosenFolder(const std::string& folder, DirHandle* out);

struct ScannedDisk {
  // A block-device drive: its device number (a whole disk or a partition).
  uint32_t Major = 0;
  uint32_t Minor = 0;
  // An image drive: the image file; empty for a block device. With ImageHeld it only names the
  // image in messages.
  std::string ImagePath;
  // The bytes of the drive the scan reads; ByteCount 0 means to its end.
  uint64_t StartByte = 0;
  uint64_t ByteCount = 0;
  // An image file as the scan holds it open: the device and inode of its descriptor, taken when
  // it was opened, so that a rename or a move since cannot hide it.
  bool ImageHeld = false;
  uint64_t ImageDev = 0;
  uint64_t ImageIno = 0;
  // The drive cannot be examined (it was never opened, or its open file answers no identity):
  // where a folder lies against it cannot be told. ImagePath names it.
  bool Unknown = false;
};

// The scanned disk of a drive path (a block device or an image file); false when the path
// cannot be examined or is neither. For a file that is no longer opened by the scan (a part of
// a split image, read by name whenever it is read).
bool ScannedDiskFromPath(const std::string& drivePath, uint64_t startByte, uint64_t byteCount,
                         ScannedDisk& out);
// The scanned disk of a drive the scan holds open, by what its descriptor named when it was
// opened (DriveFileId: a block device's number, an image file's device and inode); name only
// names it. A drive whose identity is unknown gives an area that is Unknown.
ScannedDisk ScannedDiskFromFileId(const DriveFileId& id, const std::string& name, uint64_t startByte,
                                  uint64_t byteCount);

enum class DestinationVerdict {
  Elsewhere,      // nothing written there can reach the scanned area
  OnScannedDisk,  // refused: it would be written onto the scanned area
  Unsure,         // some road could not be followed: warn and ask
  SameDisk,       // outside the scanned area, on a disk (or image file) that holds it: ask
};

struct DestinationJudgement {
  DestinationVerdict verdict = DestinationVerdict::Elsewhere;
  // Unsure: where the road ended, for the log ("fuse.ext4 mount of e.img at /mnt/x").
  std::string unsureWhy;
  // SameDisk: the disk both lie on ("/dev/sdb", or the image file's name).
  std::string sameDisk;
};

// Whether a file written into the open folder dir would land on the scanned area (the file system
// dir lies on). Unsure when the folder or the scanned drive cannot be examined. A folder whose
// bytes lie on the disk of the scanned area but outside it (another partition, a logical volume
// beside it) is SameDisk: a deep scan of that disk reads its free space too, and the user is
// asked. Judging only stats, asks the kernel and reads devices already known to lie off the
// scanned area: nothing it does reads through the scanned disk, so not even an access time there
// changes.
DestinationJudgement JudgeDestinationAt(int dirFd, const ScannedDisk& disk);
// The same over every area of a scan target: refused when any area refuses, else unsure when any
// is unsure (the first reason is kept), else on the same disk when any is.
DestinationJudgement JudgeDestinationAt(int dirFd, const std::vector<ScannedDisk>& areas);

// One target of a device-mapper table: sectors [start, start + length) of the mapped device, its
// kind ("linear", "crypt", "striped" ...) and its parameters as the kernel gives them.
struct DeviceMapTarget {
  uint64_t start = 0;
  uint64_t length = 0;
  std::string type;
  std::string params;
};
// Tests give the tables themselves (a fake sysfs has no kernel behind it); an empty function
// asks the kernel again.
using DeviceMapReader = std::function<bool(uint32_t major, uint32_t minor, std::vector<DeviceMapTarget>& out)>;
void SetDeviceMapReaderForTesting(DeviceMapReader reader);
