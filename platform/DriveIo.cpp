/*
 * Opens block devices and image files for reading and tells what they are. OpenDrive turns a
 * DriveEntry into an FdDrive, which owns the descriptor and serves reads, length and geometry from
 * it; QueryDriveIdentity needs no open drive and takes its texts from sysfs or from the file's
 * name. FdDrive reads through PreadFull, whose errno ReadAt turns into a drive error. An image's
 * sector size is inferred from the place of its GPT header, and geometry is refused once the entry
 * no longer leads to the opened drive. Fake entries bring their own functions.
 */
#include "platform/DriveIo.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ByteReader.h"
#include "platform/Log.h"

// Separates a drive without a medium and a vanished drive from a bad spot on a working one; an
// errno not named here, such as EIO, counts as a read fault.
uint32_t DriveErrorFromErrno(int err) {
  if (err == 0) return kDriveErrorNone;
  if (err == ENOMEDIUM) return kDriveErrorNotReady;
  if (err == ENODEV || err == ENXIO || err == ESHUTDOWN) return kDriveErrorGone;
  return kDriveErrorReadFault;
}

// Repeats pread until the buffer is full or the drive ends, so a count below bytes means the end
// was reached. A failure after some bytes were read still returns -1 and gives up that part; errno
// then holds the reason, and ReadAt relies on it.
int64_t PreadFull(int fd, void* buffer, size_t bytes, uint64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  while (done < bytes) {
    uint64_t pos = offset + done;
    if (pos > static_cast<uint64_t>(INT64_MAX)) break;  // nothing lies that far
    ssize_t got = ::pread(fd, out + done, bytes - done, static_cast<off_t>(pos));
    if (got < 0) {
      // A signal interrupted the call before it read anything; the same position is tried again.
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // end of the drive
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

namespace {

// A GPT header at offset in bytes whose own address (byte 24) is lba and whose size (byte 12)
// fits a sector of sectorSize bytes.
bool GptHeaderAt(const uint8_t* data, size_t size, size_t offset, uint64_t lba, uint32_t sectorSize) {
  // offset is compared first so that size - offset cannot wrap. The 92 bytes asked for also cover
  // the fields read below at 12 and 24.
  if (!data || offset > size || size - offset < 92) return false;
  if (std::memcmp(data + offset, "EFI PART", 8) != 0) return false;
  uint32_t headerSize = 0;
  uint64_t self = 0;
  ByteReader::PeekLe(data, size, offset + 12, headerSize);
  ByteReader::PeekLe(data, size, offset + 24, self);
  // The header's own address must agree with the place it was found at, otherwise a signature seen
  // under the wrong sector size would be accepted.
  return headerSize >= 92 && headerSize <= sectorSize && self == lba;
}

}  // namespace

// Tries each power of two from 512 to 65536 as the sector size and returns the first under which a
// header stands where it belongs, else 0. The primary is expected in sector 1, so at byte 4096 for
// 4096-byte sectors. tail must end exactly at length, because the backup is located from its end.
uint32_t SectorSizeFromGptPlace(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize,
                                uint64_t length) {
  for (uint32_t ss = 512; ss <= 65536; ss *= 2) {
    if (GptHeaderAt(head, headSize, ss, 1, ss)) return ss;
    // The primary may be gone: the backup stands in the last sector.
    if (length % ss == 0 && length / ss >= 2 && tailSize >= ss &&
        GptHeaderAt(tail, tailSize, tailSize - ss, length / ss - 1, ss))
      return ss;
  }
  return 0;
}

namespace {

// Reads a small sysfs attribute whole; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* out, size_t limit = 4096) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat below then turns away whatever is
  // not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // The size that sysfs reports for an attribute is not the length of its text, so a full buffer
  // is offered and cut to what arrived. Content beyond limit is dropped without an error.
  std::string data(limit, '\0');
  int64_t got = PreadFull(fd, data.data(), data.size(), 0);
  ::close(fd);
  if (got < 0) return false;
  data.resize(static_cast<size_t>(got));
  *out = std::move(data);
  return true;
}

// An identity text: the trailing newline dropped, at most 259 bytes, up to the first NUL.
std::string IdentityText(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.size() > kIdentityTextMax) text.resize(kIdentityTextMax);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// On failure out stays untouched, so callers can try a second attribute name or keep the default.
bool ReadAttr(const std::string& path, std::string* out) {
  std::string raw;
  if (!ReadSmallFile(path, &raw)) return false;
  *out = IdentityText(std::move(raw));
  return true;
}

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::string();
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text is a decimal count; "0" as well as text that is no number counts as absent.
bool SysfsDiskPresent(const std::string& sysName) {
  std::string text;
  if (!ReadSmallFile(SysfsRoot() + "/block/" + sysName + "/size", &text, 64)) return false;
  return std::strtoull(text.c_str(), nullptr, 10) != 0;
}

// An open block device or regular file. It takes over the descriptor and closes it when destroyed,
// so nobody else may close it.
class FdDrive final : public IDrive {
 public:
  FdDrive(int fd, const DriveEntry& entry, const struct stat& st)
      : fd_(fd), entry_(entry), isBlock_(S_ISBLK(st.st_mode)) {
    if (isBlock_) {
      // The leading 1 or 2 keeps the two kinds of identity apart: a device is known by its device
      // number, a file by its file system and inode. StillPresent compares against these same
      // values.
      id_ = DriveFileId{1, static_cast<uint64_t>(st.st_rdev), 0};
    } else {
      id_ = DriveFileId{2, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
  }
  ~FdDrive() override { ::close(fd_); }

  int64_t ReadAt(void* buffer, uint64_t offset, size_t bytes, uint32_t* error) override {
    int64_t got = PreadFull(fd_, buffer, bytes, offset);
    if (got < 0) {
      // errno is saved before another call can change it.
      int err = errno;
      if (error) *error = DriveErrorFromErrno(err);
      return -1;
    }
    if (error) *error = kDriveErrorNone;
    return got;
  }

  bool GetGeometry(DISK_GEOMETRY* out) override {
    // An open descriptor outlives the path it came from, so presence has to be checked separately.
    if (!StillPresent()) return false;
    uint32_t sectorSize = 0;
    uint64_t length = 0;
    if (!GetLengthBytes(&length)) return false;
    // A sector size set on a File entry is taken as it is, unless the entry says that the drive's
    // own size applies. Entries of other kinds, and those with size 0, have it determined here.
    const bool own = entry_.kind != DriveKind::File || entry_.sectorSizeOwn || entry_.sectorSize == 0;
    if (!own) {
      sectorSize = entry_.sectorSize;
    } else if (isBlock_) {
      // The device's own logical size, also for a block device named in SELVO_DRIVES: a loop
      // device or a USB disk of 4096-byte sectors addresses its tables in them.
      int size = 0;
      if (::ioctl(fd_, BLKSSZGET, &size) != 0 || size <= 0) return false;
      sectorSize = static_cast<uint32_t>(size);
    } else if (entry_.kind == DriveKind::File) {
      sectorSize = ImageSectorSize(length);
    } else {
      sectorSize = entry_.sectorSize ? entry_.sectorSize : 512;
    }
    DISK_GEOMETRY g;
    g.MediaType = kMediaFixed;
    g.TracksPerCylinder = kSynthHeads;
    g.SectorsPerTrack = kSynthSectorsPerTrack;
    g.BytesPerSector = sectorSize;
    // The heads and tracks are invented and the division rounds down, so the geometry's product
    // can be smaller than the length; GetLengthBytes has the exact figure.
    g.Cylinders = static_cast<int64_t>(length / (uint64_t{kSynthHeads} * kSynthSectorsPerTrack * sectorSize));
    *out = g;
    return true;
  }

  bool GetLengthBytes(uint64_t* out) override {
    // fstat gives no usable size for a block device, so the kernel is asked through the ioctl.
    if (isBlock_) {
      uint64_t bytes = 0;
      if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return false;
      *out = bytes;
      return true;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return false;
    *out = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool ReadCapacity(int targetId, uint64_t* capacity) override {
    // Only the disk itself answers; there is no second target behind a Linux block device.
    if (!isBlock_ || targetId != 0) return false;
    unsigned char cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char data[8] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.interface_id = 'S';
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    hdr.cmd_len = sizeof cdb;
    hdr.mx_sb_len = sizeof sense;
    hdr.dxfer_len = sizeof data;
    hdr.dxferp = data;
    hdr.cmdp = cdb;
    hdr.sbp = sense;
    // Milliseconds: a disk that does not answer holds the caller for about four seconds.
    hdr.timeout = 4000;
    if (::ioctl(fd_, SG_IO, &hdr) != 0) return false;
    if ((hdr.info & SG_INFO_OK_MASK) != SG_INFO_OK) return false;
    // After a short transfer the rest of data would still be zero and would be read as part of the
    // address.
    if (hdr.resid != 0) return false;
    // The disk answers with the address of its last block, high byte first, so the count is one
    // more: 00 00 07 FF is 2047 and gives 2048. The result counts blocks, not bytes.
    uint32_t last = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                    (uint32_t{data[2]} << 8) | uint32_t{data[3]};
    *capacity = uint64_t{last} + 1;
    return true;
  }

  DriveFileId FileId() const override { return id_; }
  int HandleValue() const override { return fd_; }

 private:
  // An image file names no sector size of its own: a GPT tells it by where its header stands
  // (an image of a 4Kn disk has it at byte 4096); without one, 512. Worked out once.
  uint32_t ImageSectorSize(uint64_t length) {
    // Zero means not worked out yet. Threads that get here together may each do the work, but the
    // atomic keeps the store and load whole.
    if (const uint32_t known = imageSectorSize_.load()) return known;
    std::vector<uint8_t> head(kGptPlaceHeadBytes, 0), tail(kGptPlaceTailBytes, 0);
    const int64_t gotHead = PreadFull(fd_, head.data(), head.size(), 0);
    // A file shorter than the tail buffer is read from its start, which also keeps length -
    // tailBytes from going below zero.
    const size_t tailBytes = static_cast<size_t>(std::min<uint64_t>(length, tail.size()));
    const int64_t gotTail = PreadFull(fd_, tail.data(), tailBytes, length - tailBytes);
    // A partial head is still useful, since the header check is bounded by its size. A partial
    // tail is passed as empty, because its end would no longer be the end of the image.
    uint32_t size = SectorSizeFromGptPlace(head.data(), gotHead > 0 ? static_cast<size_t>(gotHead) : 0, tail.data(),
                                           gotTail == static_cast<int64_t>(tailBytes) ? tailBytes : 0, length);
    if (size > 512)
      LogInfo("%s: %s holds a GPT of %u-byte sectors; it is read in them", __func__, entry_.path.c_str(), size);
    if (size == 0) size = entry_.sectorSize ? entry_.sectorSize : 512;
    imageSectorSize_ = size;
    return size;
  }

  // Cached result of ImageSectorSize, 0 until then.
  std::atomic<uint32_t> imageSectorSize_{0};
  // A whole disk is gone when its /sys/block entry is, or its size became 0; a file drive is
  // gone when its path no longer names the opened file.
  bool StillPresent() {
    if (entry_.kind == DriveKind::Block) return SysfsDiskPresent(entry_.sysName);
    struct stat st;
    if (::stat(entry_.path.c_str(), &st) != 0) return false;
    if (isBlock_) return S_ISBLK(st.st_mode) && static_cast<uint64_t>(st.st_rdev) == id_.a;
    // A file replaced under the same path has another inode and so counts as gone.
    return static_cast<uint64_t>(st.st_dev) == id_.a && static_cast<uint64_t>(st.st_ino) == id_.b;
  }

  int fd_;
  DriveEntry entry_;
  bool isBlock_;
  DriveFileId id_;
};

}  // namespace

// Returns null for whatever cannot be opened. The caller owns the drive, and with it the
// descriptor; each earlier exit after the open closes the descriptor itself.
std::unique_ptr<IDrive> OpenDrive(const DriveEntry& entry) {
  switch (entry.kind) {
    case DriveKind::Unopenable:
      return nullptr;
    case DriveKind::Fake:
      return entry.openFake ? entry.openFake() : nullptr;
    case DriveKind::Block:
    case DriveKind::File:
      break;
  }
  if (entry.path.empty()) return nullptr;
  // O_NONBLOCK so that a FIFO or a terminal cannot hang the open; cleared once we know we hold
  // a regular file or a block device.
  int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  // The type is checked on the descriptor and not on the path, so the answer is about the very
  // object that was opened.
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    LogInfo("%s: %s is neither a regular file nor a block device", __func__, entry.path.c_str());
    ::close(fd);
    return nullptr;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<FdDrive>(fd, entry, st);
}

// Walks the path from left to right and returns at the first component that names a bus. A
// numbered SCSI host is only remembered, because USB and ATA disks have one too, further down: in
// "/devices/pci0000:00/usb1/1-2/host4" the walk ends at "usb1" with 7. With just "host4" the
// result is 1, and with neither it is 0.
int BusTypeFromSysfsPath(const std::string& path) {
  bool underScsiHost = false;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.rfind("usb", 0) == 0) return 7;
    if (part.rfind("ata", 0) == 0) return 3;
    if (part.rfind("nvme", 0) == 0) return 17;
    if (part.rfind("mmc", 0) == 0) return 12;
    if (part.size() > 4 && part.rfind("host", 0) == 0 &&
        part.find_first_not_of("0123456789", 4) == std::string::npos)
      underScsiHost = true;
    if (end == path.size()) break;
  }
  return underScsiHost ? 1 : 0;
}

// Bytes 2 and 3 hold the serial's length, high byte first, and the text starts at byte 4. A length
// larger than the page is cut to what is there: a claimed 20 with 8 bytes following yields 8. The
// casts to unsigned char keep bytes from 0x80 up from turning negative.
std::string SerialFromVpdPage80(const std::string& page) {
  if (page.size() < 4) return std::string();
  size_t length = (static_cast<size_t>(static_cast<unsigned char>(page[2])) << 8) |
                  static_cast<unsigned char>(page[3]);
  size_t avail = page.size() - 4;
  if (length > avail) length = avail;
  return IdentityText(page.substr(4, length));
}

// out is reset first, so a failure leaves no old texts behind. For a disk, true means only that
// its sysfs entry exists; attributes that cannot be read leave their fields at the defaults.
bool QueryDriveIdentity(const DriveEntry& entry, DriveIdentity* out) {
  *out = DriveIdentity{};
  switch (entry.kind) {
    case DriveKind::Unopenable:
      return false;
    case DriveKind::Fake:
      return entry.fakeIdentity ? entry.fakeIdentity(out) : false;
    case DriveKind::File: {
      struct stat st;
      if (entry.path.empty() || ::stat(entry.path.c_str(), &st) != 0) return false;
      out->product = IdentityText(BaseName(entry.path));
      return true;
    }
    case DriveKind::Block:
      break;
  }

  const std::string root = SysfsRoot();
  const std::string blockPath = root + "/block/" + entry.sysName;
  std::string resolved = RealPath(blockPath);
  if (resolved.empty()) return false;

  // A loop device has no hardware identity, so it is presented by the name of the file behind it.
  if (entry.sysName.rfind("loop", 0) == 0) {
    std::string backing;
    if (ReadAttr(blockPath + "/loop/backing_file", &backing))
      out->product = IdentityText(BaseName(backing));
    return true;
  }

  // The bus is read from the path below the sysfs root, so the root's own name cannot match.
  std::string rootResolved = RealPath(root);
  std::string rel = resolved;
  if (!rootResolved.empty() && rel.compare(0, rootResolved.size(), rootResolved) == 0)
    rel = rel.substr(rootResolved.size());
  out->busType = BusTypeFromSysfsPath(rel);

  const std::string dev = blockPath + "/device";
  ReadAttr(dev + "/vendor", &out->vendor);
  // The second name is tried only when the first attribute cannot be read; one that is present but
  // empty is kept as it is. The same holds for the revision.
  if (!ReadAttr(dev + "/model", &out->product)) ReadAttr(dev + "/name", &out->product);
  if (!ReadAttr(dev + "/rev", &out->revision)) ReadAttr(dev + "/firmware_rev", &out->revision);

  std::string page;
  // The sources go from direct to indirect: the plain attribute, then the raw VPD page, then a
  // search up the device tree.
  if (ReadAttr(dev + "/serial", &out->serial)) {
  } else if (ReadSmallFile(dev + "/vpd_pg80", &page)) {
    out->serial = SerialFromVpdPage80(page);
  } else {
    // A USB disk: the serial is an attribute of the USB device some levels up.
    std::string dir = RealPath(dev);
    // Climbs one directory at a time and stops at the sysfs root. From
    // ".../1-2/1-2:1.0/host4/target4:0:0/4:0:0:0" four steps lead to "1-2", where idVendor marks
    // the USB device. If nothing is found the serial stays empty.
    while (!dir.empty() && dir.size() > rootResolved.size()) {
      std::string serial;
      struct stat st;
      if (::stat((dir + "/idVendor").c_str(), &st) == 0 && ReadAttr(dir + "/serial", &serial)) {
        out->serial = serial;
        break;
      }
      size_t slash = dir.find_last_of('/');
      if (slash == std::string::npos || slash == 0) break;
      dir.resize(slash);
    }
  }
  return true;
}
