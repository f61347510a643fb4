#include "platform/ExportFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/dm-ioctl.h>
#include <linux/magic.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "platform/DriveTable.h"
#include "platform/MountInfo.h"

namespace {

int ProbeByUniqueName(int dirFd) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof name, ".selvo-probe-%d-%u-%08x", static_cast<int>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned>(random()));
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlinkat(dirFd, name, 0);
      ::close(fd);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

bool ReadLine(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in || !std::getline(in, out)) return false;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return true;
}

bool ReadU64(const std::string& path, uint64_t& value) {
  std::string text;
  if (!ReadLine(path, text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno || end == text.c_str()) return false;
  value = v;
  return true;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string DeviceDir(uint32_t major, uint32_t minor) {
  return RealPath(SysfsRoot() + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
}

std::string ParentDir(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : dir.substr(0, slash);
}

bool IsPartitionDir(const std::string& dir) { return ::access((dir + "/partition").c_str(), F_OK) == 0; }

std::vector<std::string> SlaveDirs(const std::string& dir) {
  std::vector<std::string> out;
  const std::string slaves = dir + "/slaves";
  for (const std::string& name : [&] {
         std::vector<std::string> names;
         if (DIR* d = ::opendir(slaves.c_str())) {
           while (dirent* e = ::readdir(d))
             if (e->d_name[0] != '.') names.emplace_back(e->d_name);
           ::closedir(d);
         }
         return names;
       }()) {
    const std::string real = RealPath(slaves + "/" + name);
    if (!real.empty()) out.push_back(real);
  }
  return out;
}

}  // namespace

int ProbeFolderWritable(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return EINVAL;
  // O_PATH: a folder that may be written but not listed is still a folder to write into.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ProbeFolderWritableAt(fd);
  ::close(fd);
  return err;
}

int ProbeFolderWritableAt(int dirFd) {
  const int fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // File systems without unnamed files answer one of these; anything else is the folder's
  // own refusal (read-only, no permission, full).
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return ProbeByUniqueName(dirFd);
  return errno;
}

int OpenChosenFolder(const std::string& folder, DirHandle* out) {
  if (folder.empty() || folder.front() != '/') return EINVAL;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  *out = DirHandle(fd);
  return 0;
}

bool ScannedDiskFromPath(const std::string& drivePath, uint64_t startByte, uint64_t byteCount,
                         ScannedDisk& out) {
  struct stat st;
  if (::stat(drivePath.c_str(), &st) != 0) return false;
  out = ScannedDisk{};
  out.StartByte = startByte;
  out.ByteCount = byteCount;
  if (S_ISBLK(st.st_mode)) {
    out.Major = major(st.st_rdev);
    out.Minor = minor(st.st_rdev);
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    out.ImagePath = drivePath;
    return true;
  }
  return false;
}

ScannedDisk ScannedDiskFromFileId(const DriveFileId& id, const std::string& name, uint64_t startByte,
                                  uint64_t byteCount) {
  ScannedDisk out;
  out.StartByte = startByte;
  out.ByteCount = byteCount;
  if (id.kind == 1) {
    out.Major = major(static_cast<dev_t>(id.a));
    out.Minor = minor(static_cast<dev_t>(id.a));
  } else {
    out.ImagePath = name;
    out.ImageHeld = id.kind == 2;
    out.ImageDev = id.a;
    out.ImageIno = id.b;
    out.Unknown = id.kind != 2;
  }
  return out;
}

namespace {

// Kept in memory or made up by the kernel: nothing written there reaches a disk.
bool IsMemoryFileSystem(const std::string& type) {
  static const char* const kTypes[] = {"tmpfs",     "ramfs",    "devtmpfs", "proc",     "sysfs",     "cgroup",
                                       "cgroup2",   "devpts",   "mqueue",   "hugetlbfs", "securityfs", "debugfs",
                                       "tracefs",   "configfs", "pstore",   "bpf",      "fusectl",   "binfmt_misc",
                                       "nsfs",      "rpc_pipefs", "autofs", "efivarfs", "selinuxfs"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// On another machine.
bool IsNetworkFileSystem(const std::string& type) {
  static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ceph", "afs", "glusterfs", "fuse.sshfs"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// The value of name=... among comma-separated options; empty when absent.
std::string OptionValue(const std::string& options, const std::string& name) {
  size_t at = 0;
  while (at <= options.size()) {
    size_t comma = options.find(',', at);
    if (comma == std::string::npos) comma = options.size();
    const std::string option = options.substr(at, comma - at);
    if (option.size() > name.size() && option.compare(0, name.size(), name) == 0 && option[name.size()] == '=')
      return option.substr(name.size() + 1);
    at = comma + 1;
  }
  return {};
}

std::string DevText(dev_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

constexpr uint64_t kToEnd = UINT64_MAX;

// Bytes of a device or file, [start, end).
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = kToEnd;
  bool operator==(const ByteRange&) const = default;
};

bool Overlap(const ByteRange& a, const ByteRange& b) { return a.start < b.end && b.start < a.end; }

uint64_t AddCapped(uint64_t a, uint64_t b) { return a > kToEnd - b ? kToEnd : a + b; }

// range of an object that lies at offset in what holds it, limit bytes long (0: to its end), as
// bytes of the holder.
ByteRange InHolder(const ByteRange& range, uint64_t offset, uint64_t limit) {
  ByteRange out{AddCapped(range.start, offset), range.end == kToEnd ? kToEnd : AddCapped(range.end, offset)};
  if (limit) out.end = std::min(out.end, AddCapped(offset, limit));
  return out;
}

// A partition's place on its disk in bytes; false when its attributes cannot be read.
bool PartitionPlace(const std::string& dir, uint64_t& start, uint64_t& size) {
  uint64_t ps = 0, pl = 0;
  if (!ReadU64(dir + "/start", ps) || !ReadU64(dir + "/size", pl) || ps >= (UINT64_MAX >> 10) ||
      pl >= (UINT64_MAX >> 10))
    return false;
  start = ps * 512;
  size = pl * 512;
  return true;
}

// What a loop device reads and writes: its file (a regular file or a device node), by device and
// inode, and where in it.
struct LoopFile {
  std::string path;        // as the kernel names it, for the log
  bool known = false;      // dev and ino (and rdev) are the file's
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;          // a block device node's device; 0 for a regular file
  uint64_t offset = 0;
  uint64_t sizeLimit = 0;  // 0: to the file's end
};

// The kernel's own record of the file, asked of the device node: right however the file was
// renamed, deleted or replaced by another of its name since.
bool AskLoopDevice(const std::string& dir, LoopFile& out) {
  std::string number;
  uint32_t maj = 0, min = 0;
  if (!ReadLine(dir + "/dev", number) || std::sscanf(number.c_str(), "%u:%u", &maj, &min) != 2) return false;
  const std::string node = "/dev/" + dir.substr(dir.find_last_of('/') + 1);
  const int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  loop_info64 info{};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == makedev(maj, min) &&
                  ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
  ::close(fd);
  if (!ok) return false;
  out.known = true;
  out.dev = static_cast<dev_t>(info.lo_device);
  out.ino = static_cast<ino_t>(info.lo_inode);
  out.rdev = static_cast<dev_t>(info.lo_rdevice);
  out.offset = info.lo_offset;
  out.sizeLimit = info.lo_sizelimit;
  return true;
}

// The file behind the loop device whose sysfs folder is dir; false when dir is no loop device.
bool ReadLoopFile(const std::string& dir, LoopFile& out) {
  out = LoopFile{};
  if (!ReadLine(dir + "/loop/backing_file", out.path) || out.path.empty()) return false;
  if (AskLoopDevice(dir, out)) return true;
  // Without the device node (no right to open it), the name the kernel gives, where it still
  // names a file of that kind.
  const std::string deleted = " (deleted)";
  if (out.path.size() > deleted.size() &&
      out.path.compare(out.path.size() - deleted.size(), deleted.size(), deleted) == 0)
    out.path.resize(out.path.size() - deleted.size());
  ReadU64(dir + "/loop/offset", out.offset);
  ReadU64(dir + "/loop/sizelimit", out.sizeLimit);
  struct stat st;
  if (::stat(out.path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    out.known = true;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.rdev = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
  }
  return true;
}

std::string LoopUnknown(const std::string& dir, const LoopFile& loop) {
  return "the file of loop device " + dir.substr(dir.find_last_of('/') + 1) + ", " + loop.path + ", cannot be examined";
}

// The device-mapper table of a device, from the kernel (DM_TABLE_STATUS on the control node);
// false when it cannot be read (no such device, no right to ask).
bool ReadKernelDeviceMap(uint32_t major, uint32_t minor, std::vector<DeviceMapTarget>& out) {
  const int control = ::open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
  if (control < 0) return false;
  constexpr size_t kBytes = 64 * 1024;
  std::vector<uint64_t> buffer(kBytes / sizeof(uint64_t));
  auto* io = reinterpret_cast<dm_ioctl*>(buffer.data());
  io->version[0] = DM_VERSION_MAJOR;
  io->version[1] = 0;
  io->version[2] = 0;
  io->data_size = kBytes;
  io->data_start = sizeof(dm_ioctl);
  io->dev = makedev(major, minor);
  io->flags = DM_STATUS_TABLE_FLAG;
  const bool ok = ::ioctl(control, DM_TABLE_STATUS, io) == 0 && !(io->flags & DM_BUFFER_FULL_FLAG);
  ::close(control);
  if (!ok) return false;
  out.clear();
  const char* base = reinterpret_cast<const char*>(buffer.data());
  size_t at = io->data_start;
  for (uint32_t i = 0; i < io->target_count; ++i) {
    if (at > kBytes - sizeof(dm_target_spec)) return false;
    dm_target_spec spec;
    std::memcpy(&spec, base + at, sizeof spec);
    const char* params = base + at + sizeof spec;
    const size_t room = kBytes - at - sizeof spec;
    DeviceMapTarget target;
    target.start = spec.sector_start;
    target.length = spec.length;
    target.type.assign(spec.target_type, strnlen(spec.target_type, sizeof spec.target_type));
    target.params.assign(params, strnlen(params, room));
    out.push_back(std::move(target));
    if (spec.next == 0) break;
    at += spec.next;
  }
  return true;
}

DeviceMapReader& MapReader() {
  static DeviceMapReader reader;
  return reader;
}

// Where a device-mapper target puts its sectors, when it puts them in one run on one device:
// linear ("M:m offset") and crypt ("cipher key iv_offset M:m offset ...": the same places,
// enciphered). False for any other kind (striped, mirrors, thin pools, snapshots).
bool LinearPlace(const DeviceMapTarget& target, dev_t& dev, uint64_t& offset) {
  const size_t skip = target.type == "linear" ? 0 : target.type == "crypt" ? 3 : SIZE_MAX;
  if (skip == SIZE_MAX) return false;
  std::vector<std::string> words;
  size_t at = 0;
  while (words.size() < skip + 2) {
    at = target.params.find_first_not_of(' ', at);
    if (at == std::string::npos) return false;
    const size_t end = std::min(target.params.find(' ', at), target.params.size());
    words.push_back(target.params.substr(at, end - at));
    at = end;
  }
  unsigned maj = 0, min = 0;
  char tail = 0;
  if (std::sscanf(words[skip].c_str(), "%u:%u%c", &maj, &min, &tail) != 2) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long sectors = std::strtoull(words[skip + 1].c_str(), &end, 10);
  if (errno || !end || *end || sectors >= (UINT64_MAX >> 9)) return false;
  dev = makedev(maj, min);
  offset = sectors * 512;
  return true;
}

// The external journal of an ext3/ext4 file system on the block device dev: its device number,
// read from the file system's superblock (and checked against the journal device's own), 0 when
// its journal is inside it or it is no such file system. False when it has an external journal
// that cannot be found: what the file system writes there cannot be judged.
// n bytes at offset of the block device of, read through the node by the name sysfs gives it,
// checked to be that device.
bool ReadDeviceBytes(dev_t of, uint64_t offset, uint8_t* out, size_t n) {
  const std::string dir = DeviceDir(major(of), minor(of));
  if (dir.empty()) return false;
  const int fd = ::open(("/dev/" + dir.substr(dir.find_last_of('/') + 1)).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == of &&
                  ::pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
  ::close(fd);
  return ok;
}

bool ExternalJournal(dev_t dev, dev_t& journal) {
  journal = 0;
  auto superblock = [](dev_t of, uint8_t (&out)[1024]) {
    return ReadDeviceBytes(of, 1024, out, sizeof out) && out[0x38] == 0x53 && out[0x39] == 0xEF;
  };
  uint8_t sb[1024];
  if (!superblock(dev, sb)) return true;  // not readable here, or no ext2/3/4
  auto u32 = [&sb](size_t at) {
    return static_cast<uint32_t>(sb[at]) | static_cast<uint32_t>(sb[at + 1]) << 8 |
           static_cast<uint32_t>(sb[at + 2]) << 16 | static_cast<uint32_t>(sb[at + 3]) << 24;
  };
  constexpr uint32_t kHasJournal = 0x4;
  if (!(u32(0x5C) & kHasJournal) || u32(0xE0) != 0) return true;  // no journal, or an inode of its own
  const uint32_t number = u32(0xE4);
  if (number == 0) return false;
  // The number as the kernel encodes it (new_encode_dev).
  const dev_t candidate = makedev((number & 0xfff00) >> 8, (number & 0xff) | ((number >> 12) & 0xfff00));
  uint8_t other[1024];
  // The journal device's superblock carries the uuid the file system names it by.
  if (!superblock(candidate, other) || std::memcmp(other + 0x68, sb + 0xD0, 16) != 0) return false;
  journal = candidate;
  return true;
}

std::vector<std::string> BtrfsDevices(int dirFd);

uint64_t BigEndian(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// The XFS superblock at the start of its data device:
//   0  magic "XFSB"      16 rblocks (u64): blocks of the realtime device, 0 without one
//   32 uuid (16 bytes)   48 logstart (u64): 0 when the log is on a device of its own
// A log record header, at the start of every record of the log:
//   0  magic 0xFEEDBABE  304 the uuid of the file system it belongs to
struct XfsSuper {
  bool isXfs = false;
  bool externalLog = false;
  bool realtime = false;
  uint8_t uuid[16] = {};
};

XfsSuper ReadXfsSuper(dev_t dev) {
  XfsSuper out;
  uint8_t sb[512];
  if (!ReadDeviceBytes(dev, 0, sb, sizeof sb) || std::memcmp(sb, "XFSB", 4) != 0) return out;
  out.isXfs = true;
  out.realtime = BigEndian(sb + 16, 8) != 0;
  out.externalLog = BigEndian(sb + 48, 8) == 0;
  std::memcpy(out.uuid, sb + 32, 16);
  return out;
}

// Whether the device log holds log records of the XFS with uuid. Records are written one after
// another around the log, one may wrap past its end into its start: a header is found within the
// first records' reach.
bool IsXfsLogOf(dev_t log, const uint8_t (&uuid)[16]) {
  constexpr size_t kReach = 1 << 20;
  std::vector<uint8_t> bytes(kReach);
  if (!ReadDeviceBytes(log, 0, bytes.data(), bytes.size())) return false;
  for (size_t at = 0; at + 512 <= bytes.size(); at += 512)
    if (BigEndian(&bytes[at], 4) == 0xFEEDBABE && std::memcmp(&bytes[at + 304], uuid, 16) == 0) return true;
  return false;
}

// Whether the folder upperFd is the upper folder of the overlay that holds the folder overlayFd.
// The mount table names the upper folder by the text given at mount time, which a symlink
// re-pointed or a folder renamed since makes name another; so the folder is asked itself. An
// overlay stamps its upper folder with its own uuid (an xattr) and answers that uuid for its
// folders; where it keeps none, it passes the upper file system's statfs through, fsid included.
bool IsOverlayUpper(int overlayFd, int upperFd) {
  // The kernel's FS_IOC_GETFSUUID (Linux 6.5), spelled out for older headers.
  struct FsUuid {
    uint8_t len;
    uint8_t uuid[16];
  } id{};
  constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);
  // Asked of the folder opened for reading: overlayFd may be an O_PATH descriptor.
  const int fd = ::openat(overlayFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool asked = fd >= 0 && ::ioctl(fd, kGetFsUuid, &id) == 0;
  if (fd >= 0) ::close(fd);
  if (asked && id.len == 16) {
    uint8_t zero[16] = {};
    if (std::memcmp(id.uuid, zero, 16) != 0) {
      uint8_t stamp[16];
      return ::fgetxattr(upperFd, "trusted.overlay.uuid", stamp, sizeof stamp) == 16 &&
             std::memcmp(stamp, id.uuid, 16) == 0;
    }
  }
  struct statfs over, upper;
  if (::fstatfs(overlayFd, &over) != 0 || ::fstatfs(upperFd, &upper) != 0) return false;
  const bool zeroId = over.f_fsid.__val[0] == 0 && over.f_fsid.__val[1] == 0;
  return !zeroId && std::memcmp(&over.f_fsid, &upper.f_fsid, sizeof over.f_fsid) == 0 &&
         over.f_blocks == upper.f_blocks && over.f_files == upper.f_files && over.f_bsize == upper.f_bsize;
}

// One judgement. Both sides are resolved the same way to what finally holds their bytes, every
// piece on the way kept: block devices by their sysfs folders with a byte range of each, device
// numbers sysfs does not know, and files by device and inode with a byte range. The scanned
// area's pieces are all gathered first; the destination's are walked from its file system's
// device down to what it is built on, each piece visited once, until one meets a scanned piece.
class DestinationWalk {
 public:
  explicit DestinationWalk(const ScannedDisk& disk) : disk_(disk) {}
  ~DestinationWalk() {
    for (int fd : ownedFds_) ::close(fd);
  }
  DestinationWalk(const DestinationWalk&) = delete;
  DestinationWalk& operator=(const DestinationWalk&) = delete;

  // destination: the open folder dirFd's device number; members: the block devices its file
  // system writes besides (sysfs folders), when the file system names them itself.
  DestinationJudgement Run(int dirFd, dev_t destination, const std::vector<std::string>& members = {}) {
    if (!ResolveScanned()) return {DestinationVerdict::Unsure, unsureWhy_};
    heldFolders_.push_back({destination, dirFd});
    if (members.empty()) Push(Piece::kDevice, destination, {}, {});
    for (const std::string& member : members) Push(Piece::kDir, 0, member, {});
    for (size_t steps = 0; !queue_.empty(); ++steps) {
      if (steps >= kMaxSteps) {
        NoteUnsure("more devices than can be followed");
        break;
      }
      const Piece piece = queue_.back();
      queue_.pop_back();
      if (Meets(piece)) return {DestinationVerdict::OnScannedDisk, {}};
      Expand(piece, false);
    }
    if (!unsureWhy_.empty()) return {DestinationVerdict::Unsure, unsureWhy_};
    return {};
  }

 private:
  static constexpr size_t kMaxSteps = 256;

  // Something that holds bytes: a block device by its sysfs folder, a device by number, a file.
  struct Piece {
    enum Kind { kDir, kDevice, kFile } kind = kDevice;
    std::string dir;
    dev_t dev = 0;
    ino_t ino = 0;
    ByteRange range;
    dev_t rdev = 0;  // a file that is a block device node: its device
    bool operator==(const Piece&) const = default;
  };

  void NoteUnsure(const std::string& why) {
    if (unsureWhy_.empty()) unsureWhy_ = why;
  }

  // The scanned area and everything it is built on, down to its disks and files (a loop's file,
  // not the file system that holds it: that is not read). False when the area itself cannot be
  // examined.
  bool ResolveScanned() {
    ByteRange range{disk_.StartByte, disk_.ByteCount ? AddCapped(disk_.StartByte, disk_.ByteCount) : kToEnd};
    if (disk_.Unknown) {
      NoteUnsure("the scanned drive " + disk_.ImagePath + " cannot be examined");
      return false;
    }
    if (disk_.ImageHeld) {
      // As the scan holds it open: its name now may be another file's, or none.
      scanned_.push_back({Piece::kFile, {}, static_cast<dev_t>(disk_.ImageDev), static_cast<ino_t>(disk_.ImageIno),
                          range, 0});
      return true;
    }
    if (!disk_.ImagePath.empty()) {
      struct stat st;
      if (::stat(disk_.ImagePath.c_str(), &st) != 0) {
        NoteUnsure("the image " + disk_.ImagePath + " cannot be examined");
        return false;
      }
      scanned_.push_back({Piece::kFile, {}, st.st_dev, st.st_ino, range, 0});
      return true;
    }
    Push(Piece::kDevice, makedev(disk_.Major, disk_.Minor), {}, range);
    for (size_t steps = 0; !queue_.empty(); ++steps) {
      if (steps >= kMaxSteps) {
        NoteUnsure("the scanned device is built on more devices than can be followed");
        break;
      }
      const Piece piece = queue_.back();
      queue_.pop_back();
      scanned_.push_back(piece);
      Expand(piece, true);
    }
    seen_.clear();
    return true;
  }

  // Whether piece shares bytes with a scanned piece: the same folder, device number or file
  // (by device and inode), and overlapping ranges of it.
  bool Meets(const Piece& piece) const {
    for (const Piece& s : scanned_) {
      if (s.kind != piece.kind || !Overlap(s.range, piece.range)) continue;
      if (piece.kind == Piece::kDir ? s.dir == piece.dir
                                    : s.dev == piece.dev && (piece.kind == Piece::kDevice || s.ino == piece.ino))
        return true;
    }
    return false;
  }

  void Push(Piece::Kind kind, dev_t dev, std::string dir, ByteRange range, ino_t ino = 0, dev_t rdev = 0) {
    Piece piece{kind, std::move(dir), dev, ino, range, rdev};
    if (std::find(seen_.begin(), seen_.end(), piece) != seen_.end()) return;
    seen_.push_back(piece);
    queue_.push_back(std::move(piece));
  }

  // What a piece is built on, one step down. A file that is a device node passes its bytes on to
  // its device; on the destination's side a regular file's bytes land somewhere in the file
  // system that holds it (all of it counts), and a device sysfs does not know leads to the
  // sources of its mounts.
  void Expand(const Piece& piece, bool scannedSide) {
    switch (piece.kind) {
      case Piece::kFile:
        if (piece.rdev)
          Push(Piece::kDevice, piece.rdev, {}, piece.range);
        else if (!scannedSide)
          Push(Piece::kDevice, piece.dev, {}, {});
        return;
      case Piece::kDevice: {
        const std::string dir = DeviceDir(major(piece.dev), minor(piece.dev));
        if (!dir.empty())
          Push(Piece::kDir, 0, dir, piece.range);
        else if (!scannedSide)
          VisitMounts(piece.dev);
        if (!scannedSide && !dir.empty()) {
          // A file system on it may write a journal on another device.
          dev_t journal = 0;
          if (!ExternalJournal(piece.dev, journal))
            NoteUnsure("the external journal of the file system on device " + DevText(piece.dev) + " cannot be found");
          else if (journal)
            Push(Piece::kDevice, journal, {}, {});
          VisitXfsDevices(piece.dev);
        }
        return;
      }
      case Piece::kDir: ExpandDeviceDir(piece.dir, piece.range); return;
    }
  }

  // A block device: a partition is its bytes of its disk; a device-mapper device whose targets
  // each lie in one run of one device maps its bytes there; other stacked devices (md arrays,
  // other maps) count all of each slave; a loop device leads to its file with the loop's offset
  // and limit.
  void ExpandDeviceDir(const std::string& dir, const ByteRange& range) {
    if (IsPartitionDir(dir)) {
      const std::string parent = ParentDir(dir);
      if (parent.empty()) return;
      uint64_t start = 0, size = 0;
      if (PartitionPlace(dir, start, size))
        Push(Piece::kDir, 0, parent, InHolder(range, start, size));
      else
        Push(Piece::kDir, 0, parent, {});  // its place is unknown: all of its disk
      return;
    }
    const std::vector<std::string> slaves = SlaveDirs(dir);
    if (!slaves.empty() && !ExpandDeviceMap(dir, range))
      for (const std::string& slave : slaves) Push(Piece::kDir, 0, slave, {});
    LoopFile loop;
    if (!ReadLoopFile(dir, loop)) return;
    if (!loop.known) {
      // Any other road to that file would go unseen.
      NoteUnsure(LoopUnknown(dir, loop));
      return;
    }
    Push(Piece::kFile, loop.dev, {}, InHolder(range, loop.offset, loop.sizeLimit), loop.ino, loop.rdev);
  }

  // range of a device-mapper device, mapped through its table; false when it has none that can
  // be read or a target the range touches is not one run on one device.
  bool ExpandDeviceMap(const std::string& dir, const ByteRange& range) {
    if (::access((dir + "/dm").c_str(), F_OK) != 0) return false;
    std::string number;
    uint32_t maj = 0, min = 0;
    if (!ReadLine(dir + "/dev", number) || std::sscanf(number.c_str(), "%u:%u", &maj, &min) != 2) return false;
    std::vector<DeviceMapTarget> targets;
    const DeviceMapReader& reader = MapReader();
    if (!(reader ? reader(maj, min, targets) : ReadKernelDeviceMap(maj, min, targets))) return false;
    struct Mapped {
      dev_t dev;
      ByteRange range;
    };
    std::vector<Mapped> mapped;
    for (const DeviceMapTarget& target : targets) {
      if (target.start >= (UINT64_MAX >> 9) || target.length >= (UINT64_MAX >> 9)) return false;
      const uint64_t start = target.start * 512, end = AddCapped(start, target.length * 512);
      const ByteRange part{std::max(start, range.start), std::min(end, range.end)};
      if (part.start >= part.end) continue;
      dev_t dev = 0;
      uint64_t offset = 0;
      if (!LinearPlace(target, dev, offset)) return false;
      mapped.push_back({dev, {AddCapped(offset, part.start - start), AddCapped(offset, part.end - start)}});
    }
    for (const Mapped& m : mapped) Push(Piece::kDevice, m.dev, {}, m.range);
    return true;
  }

  // A file system with no block device of its own: what its mounts are made from.
  void VisitMounts(dev_t dev) {
    if (!mountsRead_) {
      mounts_ = ReadMountInfo();
      mountsRead_ = true;
    }
    bool any = false;
    for (const MountInfoEntry& m : mounts_) {
      if (makedev(m.Major, m.Minor) != dev) continue;
      any = true;
      if (IsMemoryFileSystem(m.FsType) || IsNetworkFileSystem(m.FsType)) continue;
      std::string source = m.Source;
      if (m.FsType == "overlay") {
        // What is written lands in the upper folder; without one nothing can be written.
        source = OptionValue(m.SuperOptions, "upperdir");
        if (source.empty()) continue;
        VisitOverlayUpper(dev, source, m.FsType + " mount of " + source + " at " + m.MountPoint);
        continue;
      }
      const std::string why = m.FsType + " mount of " + source + " at " + m.MountPoint;
      struct stat st;
      if (source.empty() || source.front() != '/' || ::stat(source.c_str(), &st) != 0) {
        NoteUnsure(why);
        continue;
      }
      if (m.FsType.rfind("fuse", 0) == 0 && FuseDaemonHoldsScanned())
        // The name in the mount table is text from the mount's start: the file may have been
        // renamed since and another put at its name. A FUSE daemon holds a scanned file open, and
        // which mount it serves cannot be told.
        NoteUnsure(why + ", while a FUSE program holds the scanned image open");
      if (S_ISREG(st.st_mode)) {
        Push(Piece::kFile, st.st_dev, {}, {}, st.st_ino);  // the file a FUSE daemon serves
      } else if (S_ISBLK(st.st_mode)) {
        Push(Piece::kDevice, st.st_rdev, {}, {});
      } else if (S_ISDIR(st.st_mode)) {
        Push(Piece::kDevice, st.st_dev, {}, {});  // a folder shown again elsewhere (bindfs and the like)
      } else {
        NoteUnsure(why);
      }
    }
    if (!any) NoteUnsure("no mount of device " + DevText(dev) + " is listed");
  }

  // An XFS on the block device dev writes its log (and realtime data) on devices of their own,
  // which only the mount's options name (logdev=, rtdev=: text from the mount's start). A named
  // log is taken once its records carry the file system's uuid; a realtime device cannot be
  // checked so, and a name that cannot be checked is judged and leaves the answer unsure.
  void VisitXfsDevices(dev_t dev) {
    const XfsSuper sb = ReadXfsSuper(dev);
    if (!sb.isXfs || (!sb.externalLog && !sb.realtime)) return;
    if (!mountsRead_) {
      mounts_ = ReadMountInfo();
      mountsRead_ = true;
    }
    const std::string what = "the XFS on device " + DevText(dev);
    bool logFound = !sb.externalLog, rtFound = !sb.realtime;
    for (const MountInfoEntry& m : mounts_) {
      if (makedev(m.Major, m.Minor) != dev || m.FsType != "xfs") continue;
      for (const char* option : {"logdev", "rtdev"}) {
        const bool log = std::strcmp(option, "logdev") == 0;
        if (log ? !sb.externalLog : !sb.realtime) continue;
        const std::string named = OptionValue(m.SuperOptions, option);
        struct stat st;
        if (named.empty() || ::stat(named.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        Push(Piece::kDevice, st.st_rdev, {}, {});
        if (!log)
          NoteUnsure(what + " writes a realtime device, named " + named + " when it was mounted");
        else if (!IsXfsLogOf(st.st_rdev, sb.uuid))
          NoteUnsure(what + " names " + named + " its log, whose records are not that file system's");
        (log ? logFound : rtFound) = true;
      }
    }
    if (!logFound) NoteUnsure("the external log of " + what + " cannot be found");
    if (!rtFound) NoteUnsure("the realtime device of " + what + " cannot be found");
  }

  // The upper folder of the overlay numbered dev, named upper in the mount table: judged only once
  // it is known to be that overlay's (asked through a folder of the overlay held open), since the
  // name may lead elsewhere by now.
  void VisitOverlayUpper(dev_t dev, const std::string& upper, const std::string& why) {
    const auto held = std::find_if(heldFolders_.begin(), heldFolders_.end(),
                                   [dev](const std::pair<dev_t, int>& h) { return h.first == dev; });
    const int fd = upper.empty() || upper.front() != '/' ? -1 : ::open(upper.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || held == heldFolders_.end() || !IsOverlayUpper(held->second, fd)) {
      if (fd >= 0) ::close(fd);
      NoteUnsure(why + ": that folder is not the overlay's upper folder, or cannot be told to be");
      return;
    }
    ownedFds_.push_back(fd);
    VisitFolder(fd);
  }

  // The file system of the open folder fd.
  void VisitFolder(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      NoteUnsure("a folder cannot be examined");
      return;
    }
    heldFolders_.push_back({st.st_dev, fd});
    const std::vector<std::string> members = BtrfsDevices(fd);
    if (members.empty()) Push(Piece::kDevice, st.st_dev, {}, {});
    for (const std::string& member : members) Push(Piece::kDir, 0, member, {});
  }

  // Whether a process that serves FUSE mounts (one holding /dev/fuse open) holds a scanned file
  // open: asked of the kernel (/proc/PID/fd), never of names.
  bool FuseDaemonHoldsScanned() {
    if (fuseAsked_) return fuseHolds_;
    fuseAsked_ = true;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    while (dirent* p = ::readdir(proc)) {
      if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
      const std::string fds = std::string("/proc/") + p->d_name + "/fd";
      DIR* d = ::opendir(fds.c_str());
      if (!d) continue;
      bool fuse = false;
      std::vector<Piece> files;
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string fd = fds + "/" + e->d_name;
        char target[64];
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (n == 9 && std::memcmp(target, "/dev/fuse", 9) == 0) fuse = true;
        struct stat st;
        if (n > 0 && target[0] == '/' && ::stat(fd.c_str(), &st) == 0 && S_ISREG(st.st_mode))
          files.push_back({Piece::kFile, {}, st.st_dev, st.st_ino, {}, 0});
      }
      ::closedir(d);
      for (const Piece& f : files)
        if (fuse && Meets(f)) fuseHolds_ = true;
      if (fuseHolds_) break;
    }
    ::closedir(proc);
    return fuseHolds_;
  }

  const ScannedDisk& disk_;
  // Open folders by the device number of their file system (the destination, overlays' upper
  // folders): what can be asked of a file system through a folder of it.
  std::vector<std::pair<dev_t, int>> heldFolders_;
  std::vector<int> ownedFds_;
  bool fuseAsked_ = false, fuseHolds_ = false;
  std::vector<Piece> scanned_, queue_, seen_;
  bool mountsRead_ = false;
  std::vector<MountInfoEntry> mounts_;
  std::string unsureWhy_;
};

// The devices of the btrfs that holds the open folder dirFd, as sysfs folders: a btrfs gives
// each subvolume a device number of no device, and may span several devices, all written.
// Empty when dirFd is on no btrfs or its devices cannot be listed.
std::vector<std::string> BtrfsDevices(int dirFd) {
  std::vector<std::string> out;
  struct statfs fs;
  if (::fstatfs(dirFd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != BTRFS_SUPER_MAGIC) return out;
  // Asked of the folder opened for reading (dirFd may be an O_PATH descriptor, which takes no
  // ioctl).
  btrfs_ioctl_fs_info_args info{};
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  const bool asked = ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) == 0;
  ::close(fd);
  if (!asked) return out;
  char fsid[40];
  const uint8_t* u = info.fsid;
  std::snprintf(fsid, sizeof fsid, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  const std::string devices = SysfsRoot() + "/fs/btrfs/" + fsid + "/devices";
  if (DIR* d = ::opendir(devices.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string real = RealPath(devices + "/" + e->d_name);
      if (!real.empty()) out.push_back(real);
    }
    ::closedir(d);
  }
  // Every member must be known, or one could be missed.
  if (info.num_devices == 0 || out.size() != info.num_devices) out.clear();
  return out;
}

}  // namespace

DestinationJudgement JudgeDestinationAt(int dirFd, const ScannedDisk& disk) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return {DestinationVerdict::Unsure, "the folder cannot be examined"};
  return DestinationWalk(disk).Run(dirFd, st.st_dev, BtrfsDevices(dirFd));
}

DestinationJudgement JudgeDestinationAt(int dirFd, const std::vector<ScannedDisk>& areas) {
  DestinationJudgement out;
  for (const ScannedDisk& area : areas) {
    DestinationJudgement one = JudgeDestinationAt(dirFd, area);
    if (one.verdict == DestinationVerdict::OnScannedDisk) return one;
    if (one.verdict == DestinationVerdict::Unsure && out.verdict != DestinationVerdict::Unsure) out = std::move(one);
  }
  return out;
}

void SetDeviceMapReaderForTesting(DeviceMapReader reader) { MapReader() = std::move(reader); }
