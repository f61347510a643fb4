#pragma once
// One opened drive: a whole disk, an image file, or a fake drive installed by tests.
//
// The disk device keeps all the policy (sector size, totals, retries, bad sectors); this layer
// only answers the questions a drive can answer: positioned reads, the geometry we synthesise,
// the byte length, a SCSI READ CAPACITY, and the identity texts. Every real drive is opened
// read-only (O_RDONLY | O_CLOEXEC); nothing here can write to a scanned device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DriveTable.h"

// The 24-byte geometry record the disk device and the target enumerator work with.
struct DISK_GEOMETRY {
  int64_t Cylinders = 0;
  int32_t MediaType = 0;          // 12 = fixed disk, 11 = removable
  uint32_t TracksPerCylinder = 0;
  uint32_t SectorsPerTrack = 0;
  uint32_t BytesPerSector = 0;
};
static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is a 24-byte record");

inline constexpr int32_t kMediaFixed = 12;
inline constexpr uint32_t kSynthHeads = 255;
inline constexpr uint32_t kSynthSectorsPerTrack = 63;

// Drive error codes, in the numbering the disk device reasons with.
inline constexpr uint32_t kDriveErrorNone = 0;
inline constexpr uint32_t kDriveErrorNotReady = 21;   // medium gone, device gone
inline constexpr uint32_t kDriveErrorReadFault = 30;  // every other failed read
inline constexpr uint32_t kDriveErrorGone = 55;       // the device itself is gone

// ENOMEDIUM means the drive is not ready (its medium may come back); ENODEV, ENXIO and ESHUTDOWN
// mean the device is gone (unplugged, detached); everything else is a read fault.
uint32_t DriveErrorFromErrno(int err);

// Raw identity texts of a drive: trailing newline dropped, cut at 259 bytes and at the first
// NUL. Trimming is the caller's business.
struct DriveIdentity {
  int busType = 0;  // 1 SCSI, 3 ATA, 7 USB, 12 MMC, 17 NVMe, 0 unknown
  std::string vendor;
  std::string product;
  std::string revision;
  std::string serial;
};
inline constexpr size_t kIdentityTextMax = 259;

// What names the opened object, so that a reopen can tell whether the path still names it.
struct DriveFileId {
  int kind = 0;  // 0 unknown, 1 block device (rdev), 2 file (dev, ino), 3 fake
  uint64_t a = 0;
  uint64_t b = 0;
  bool operator==(const DriveFileId&) const = default;
};

class IDrive {
 public:
  virtual ~IDrive() = default;

  // One positioned read of up to `bytes` bytes at `offset`, straight into `buffer`. Returns the
  // number of bytes read (short at the end of the drive), or -1 with *error set (a
  // kDriveError* code).
  virtual int64_t ReadAt(void* buffer, uint64_t offset, size_t bytes, uint32_t* error) = 0;
  // Synthesised geometry (255 heads, 63 sectors per track, whole cylinders). False once the
  // drive is gone.
  virtual bool GetGeometry(DISK_GEOMETRY* out) = 0;
  virtual bool GetLengthBytes(uint64_t* out) = 0;
  // SCSI READ CAPACITY(10) for the given target id: the last block address + 1. False when the
  // command cannot be sent or fails.
  virtual bool ReadCapacity(int targetId, uint64_t* capacity) = 0;
  virtual DriveFileId FileId() const = 0;
  // A number for log lines (the file descriptor of a real drive).
  virtual int HandleValue() const = 0;
};

// Opens the drive an entry names (read-only). Null when the entry cannot be opened; FIFOs,
// directories, sockets and character devices are refused without blocking.
std::unique_ptr<IDrive> OpenDrive(const DriveEntry& entry);

// Identity of the drive an entry names, from sysfs for whole disks; file and loop drives give
// the file's base name as product. False when the drive cannot be found.
bool QueryDriveIdentity(const DriveEntry& entry, DriveIdentity* out);

// Bus type from a resolved sysfs device path (relative to the sysfs root): the first component
// starting with "usb" (7), "ata" (3), "nvme" (17) or "mmc" (12); else 1 under a SCSI "hostN";
// else 0.
int BusTypeFromSysfsPath(const std::string& path);

// Serial number from the binary VPD page 0x80 (4-byte header, length in bytes 2-3).
std::string SerialFromVpdPage80(const std::string& page);

// The logical sector size an image's GPT tells by where its header stands: the primary header
// ("EFI PART", with its own address 1 at byte 24) at sector 1, or the backup (its own address
// the last sector) at the drive's last sector. head holds the drive's first headSize bytes, tail
// its last tailSize bytes, length the drive's length in bytes. The sizes tried are the powers of
// two from 512 to 65536, smallest first; 0 when no header names one.
uint32_t SectorSizeFromGptPlace(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize,
                                uint64_t length);
// The bytes of head and of tail that SectorSizeFromGptPlace looks at.
inline constexpr size_t kGptPlaceHeadBytes = 65536 + 512;
inline constexpr size_t kGptPlaceTailBytes = 65536;

// pread in a loop (EINTR retried) until `bytes` are read or the end of the file. Returns the
// bytes read, or -1 with errno set when any pread failed (a read that fails part-way fails).
int64_t PreadFull(int fd, void* buffer, size_t bytes, uint64_t offset);
