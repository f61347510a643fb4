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

// n bytes at offset of the block device of, read through the node by the name sysfs gives it,
// checked to be that device. The walk reads only devices it already knows to lie off the scanned
// area (a loop device's reads are reads of its file, whose access time they change).
bool ReadDeviceBytes(dev_t of, uint64_t offset, uint8_t* out, size_t n) {
  const std::string dir = DeviceDir(major(of), minor(of));
  if (dir.empty()) return false;
  const std::string node = "/dev/" + dir.substr(dir.find_last_of('/') + 1);
  int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == of &&
                  ::pread(fd, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
  ::close(fd);
  return ok;
}

// The ext2/3/4 superblock of the block device of (its bytes 1024-2047); false when it cannot be
// read or holds no such file system.
bool ReadExtSuperblock(dev_t of, uint8_t (&out)[1024]) {
  return ReadDeviceBytes(of, 1024, out, sizeof out) && out[0x38] == 0x53 && out[0x39] == 0xEF;
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The external journal an ext3/ext4 file system on the block device dev names in its superblock:
//   0x5C feature_compat (0x4: has a journal)   0xE0 journal inode (0: none of its own)
//   0xE4 journal device number                  0xD0 journal uuid (16 bytes)
// A journal device's own superblock carries that uuid at 0x68.
struct ExtJournal {
  enum { kNone, kNamed, kUnnamed } state = kNone;  // kNone also: not readable here, or no ext2/3/4
  dev_t device = 0;
  uint8_t uuid[16] = {};
};

ExtJournal ReadExtJournal(dev_t dev) {
  ExtJournal out;
  uint8_t sb[1024];
  if (!ReadExtSuperblock(dev, sb)) return out;
  constexpr uint32_t kHasJournal = 0x4;
  if (!(Le32(sb + 0x5C) & kHasJournal) || Le32(sb + 0xE0) != 0) return out;
  const uint32_t number = Le32(sb + 0xE4);
  if (number == 0) {
    out.state = ExtJournal::kUnnamed;
    return out;
  }
  out.state = ExtJournal::kNamed;
  // The number as the kernel encodes it (new_encode_dev).
  out.device = makedev((number & 0xfff00) >> 8, (number & 0xff) | ((number >> 12) & 0xfff00));
  std::memcpy(out.uuid, sb + 0xD0, sizeof out.uuid);
  return out;
}

// Whether the device journal is the journal device of uuid.
bool IsExtJournalOf(dev_t journal, const uint8_t (&uuid)[16]) {
  uint8_t sb[1024];
  return ReadExtSuperblock(journal, sb) && std::memcmp(sb + 0x68, uuid, 16) == 0;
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

// The type, device and inode of path (or of the open fd, for an empty path) as the kernel holds
// them, without asking a FUSE program for fresh attributes (which it may read its image for);
// false when it cannot be examined.
bool StatHeld(int fd, const std::string& path, struct stat& st) {
  struct statx sx {};
  const int flags = AT_STATX_DONT_SYNC | (path.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(fd, path.c_str(), flags, STATX_TYPE | STATX_INO, &sx) != 0)
    return errno == ENOSYS && (path.empty() ? ::fstat(fd, &st) : ::stat(path.c_str(), &st)) == 0;
  st = {};
  st.st_mode = sx.stx_mode;
  st.st_ino = sx.stx_ino;
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  return true;
}

bool StatHeld(const std::string& path, struct stat& st) { return !path.empty() && StatHeld(AT_FDCWD, path, st); }
bool StatHeld(int fd, struct stat& st) { return StatHeld(fd, std::string(), st); }

// A file handle (name_to_handle_at) of the open object fd: the file system's own name of its
// inode, which a copy of it does not share. flags: AT_HANDLE_FID or 0.
constexpr int kHandleFid = 0x200;  // AT_HANDLE_FID (Linux 6.5), spelled out for older headers
constexpr size_t kMaxHandleBytes = 128;

bool HandleOf(int fd, int flags, int& type, std::vector<uint8_t>& bytes) {
  alignas(file_handle) uint8_t buffer[sizeof(file_handle) + kMaxHandleBytes];
  auto* handle = reinterpret_cast<file_handle*>(buffer);
  handle->handle_bytes = kMaxHandleBytes;
  int mountId = 0;
  if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH | flags) != 0 ||
      handle->handle_bytes > kMaxHandleBytes)
    return false;
  type = handle->handle_type;
  bytes.assign(handle->f_handle, handle->f_handle + handle->handle_bytes);
  return true;
}

// The root folder of the mount that holds the open folder fd (climbed to through "..", which
// asks no file system), opened O_PATH; -1 when it cannot be found.
int MountRootOf(int fd) {
  int here = ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int depth = 0; here >= 0 && depth < 4096; ++depth) {
    struct stat self, parent;
    const int up = ::openat(here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (up < 0 || !StatHeld(here, self) || !StatHeld(up, parent)) {
      if (up >= 0) ::close(up);
      break;
    }
    if (parent.st_dev != self.st_dev || parent.st_ino == self.st_ino) {
      ::close(up);
      return here;
    }
    ::close(here);
    here = up;
  }
  if (here >= 0) ::close(here);
  return -1;
}

// Whether the open folder upperFd lies on the upper file system of the overlay that holds the
// open folder overlayFd. The mount table names the upper folder by the text given at mount time,
// which a symlink re-pointed or a folder renamed or copied since makes name another, and a stamp
// the overlay keeps in its upper folder (its uuid) is copied with it. So the overlay is asked: the
// handle it gives for its root folder holds its upper folder's own handle (of that inode, with
// its generation, and the upper file system's uuid), which the folder named now must give too.
// An overlay's handle (fs/overlayfs):
//   type 0xf8: 3 bytes of padding, then the record; type 0xfb: the record alone
//   record: 0 version, 1 magic 0xfb, 2 length (of the record), 3 flags (0x4: the inode is the
//           upper folder's), 4 the real handle's type, 5 uuid (16 bytes), 21 the real handle
bool IsOverlayUpper(int overlayFd, int upperFd) {
  const int root = MountRootOf(overlayFd);
  if (root < 0) return false;
  int type = 0;
  std::vector<uint8_t> handle;
  const bool asked = HandleOf(root, kHandleFid, type, handle) || HandleOf(root, 0, type, handle);
  ::close(root);
  if (!asked) return false;
  const size_t at = type == 0xf8 ? 3 : type == 0xfb ? 0 : SIZE_MAX;
  constexpr size_t kFid = 21;
  constexpr uint8_t kUpper = 0x4;
  if (at == SIZE_MAX || handle.size() < at + kFid || handle[at + 1] != 0xfb || handle[at + 2] != handle.size() - at ||
      !(handle[at + 3] & kUpper))
    return false;
  const std::vector<uint8_t> real(handle.begin() + static_cast<long>(at + kFid), handle.end());
  bool same = false;
  for (int flags : {kHandleFid, 0}) {
    int upperType = 0;
    std::vector<uint8_t> upper;
    if (HandleOf(upperFd, flags, upperType, upper) && upperType == handle[at + 4] && upper == real) same = true;
  }
  if (!same) return false;
  // A copy made block by block (dd) holds the same inode: the file system's uuid must agree too,
  // where both tell it.
  const uint8_t* uuid = &handle[at + 5];
  if (std::all_of(uuid, uuid + 16, [](uint8_t b) { return b == 0; })) return true;
  struct FsUuid {
    uint8_t len;
    uint8_t uuid[16];
  } id{};
  constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);  // FS_IOC_GETFSUUID (Linux 6.5)
  const int fd = ::openat(upperFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool told = fd >= 0 && ::ioctl(fd, kGetFsUuid, &id) == 0 && id.len == 16;
  if (fd >= 0) ::close(fd);
  return !told || std::memcmp(id.uuid, uuid, 16) == 0;
}

// The number the kernel gives a FUSE connection (new_encode_dev of its file system's device).
unsigned FuseConnectionOf(dev_t dev) {
  const unsigned maj = major(dev), min = minor(dev);
  return (min & 0xff) | (maj << 8) | ((min & ~0xffu) << 12);
}

bool IsFuse(const std::string& type) { return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0; }

// One judgement. Both sides are resolved the same way to what finally holds their bytes, every
// piece on the way kept: block devices by their sysfs folders with a byte range of each, device
// numbers sysfs does not know, and files by device and inode with a byte range. The scanned
// area's pieces are all gathered first; the destination's are walked from its file system's
// device down to what it is built on, each piece visited once, until one meets a scanned piece.
// Only stats and the kernel's own records are used on the way; a device is read (a superblock
// naming the devices its file system writes besides) once every piece found so far lies off the
// scanned area, so that no read goes through the scanned disk.
class DestinationWalk {
 public:
  explicit DestinationWalk(const ScannedDisk& disk) : disk_(disk) {}
  ~DestinationWalk() {
    for (int fd : ownedFds_) ::close(fd);
  }
  DestinationWalk(const DestinationWalk&) = delete;
  DestinationWalk& operator=(const DestinationWalk&) = delete;

  // The folder dirFd, open.
  DestinationJudgement Run(int dirFd) {
    struct stat st;
    if (!StatHeld(dirFd, st)) return {DestinationVerdict::Unsure, "the folder cannot be examined", {}};
    if (!ResolveScanned()) return {DestinationVerdict::Unsure, unsureWhy_, {}};
    heldFolders_.push_back({st.st_dev, dirFd});
    VisitFileSystem(dirFd, st.st_dev);
    for (;;) {
      if (Drain()) return {DestinationVerdict::OnScannedDisk, {}, {}};
      if (reads_.empty()) break;
      const PendingRead read = reads_.front();
      reads_.erase(reads_.begin());
      Read(read);
    }
    if (!unsureWhy_.empty()) return {DestinationVerdict::Unsure, unsureWhy_, {}};
    std::string shared = SharedHolder();
    if (!shared.empty()) return {DestinationVerdict::SameDisk, {}, std::move(shared)};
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
    dev_t rdev = 0;    // a file that is a block device node: its device
    std::string name;  // a file's, for messages only
    bool operator==(const Piece& o) const {
      return kind == o.kind && dir == o.dir && dev == o.dev && ino == o.ino && range == o.range && rdev == o.rdev;
    }
    // The same device, folder or file, whatever bytes of it.
    bool SameHolder(const Piece& o) const {
      return kind == o.kind && (kind == kDir ? dir == o.dir : dev == o.dev && (kind == kDevice || ino == o.ino));
    }
  };

  // A device to read once nothing found so far meets the scanned area.
  struct PendingRead {
    enum Kind { kFileSystem, kExtJournal, kXfsLog } kind = kFileSystem;
    dev_t dev = 0;       // the device read
    dev_t of = 0;        // kExtJournal, kXfsLog: the device of the file system that names it
    uint8_t uuid[16] = {};
    std::string named;   // kXfsLog: the name the mount options give it
  };

  // A program that serves FUSE mounts (it holds /dev/fuse open) and what else it holds open.
  struct FuseProgram {
    bool connectionsKnown = false;   // the kernel names the connections of its /dev/fuse
    std::vector<unsigned> connections;
    std::vector<Piece> held;         // regular files and block devices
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
                          range, 0, disk_.ImagePath});
      return true;
    }
    if (!disk_.ImagePath.empty()) {
      struct stat st;
      if (::stat(disk_.ImagePath.c_str(), &st) != 0) {
        NoteUnsure("the image " + disk_.ImagePath + " cannot be examined");
        return false;
      }
      scanned_.push_back({Piece::kFile, {}, st.st_dev, st.st_ino, range, 0, disk_.ImagePath});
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
    queue_.clear();
    seen_.clear();
    return true;
  }

  // Walks the destination's pieces queued so far; true when one meets the scanned area.
  bool Drain() {
    while (!queue_.empty()) {
      if (steps_++ >= kMaxSteps) {
        NoteUnsure("more devices than can be followed");
        queue_.clear();
        return false;
      }
      const Piece piece = queue_.back();
      queue_.pop_back();
      if (Meets(piece)) return true;
      Expand(piece, false);
    }
    return false;
  }

  // Whether piece shares bytes with a scanned piece: the same folder, device number or file
  // (by device and inode), and overlapping ranges of it.
  bool Meets(const Piece& piece) const {
    for (const Piece& s : scanned_)
      if (s.SameHolder(piece) && Overlap(s.range, piece.range)) return true;
    return false;
  }

  // A holder the destination is built on that the scanned area is built on too, at other bytes
  // (another partition of its disk, another part of its image file), named; empty when none.
  std::string SharedHolder() const {
    for (const Piece& d : seen_)
      for (const Piece& s : scanned_) {
        if (!s.SameHolder(d)) continue;
        if (s.kind == Piece::kDir) return "/dev/" + s.dir.substr(s.dir.find_last_of('/') + 1);
        if (s.kind == Piece::kFile && !s.name.empty()) return s.name;
        return "device " + DevText(s.dev);
      }
    return {};
  }

  void Push(Piece::Kind kind, dev_t dev, std::string dir, ByteRange range, ino_t ino = 0, dev_t rdev = 0,
            std::string name = {}) {
    Piece piece{kind, std::move(dir), dev, ino, range, rdev, std::move(name)};
    if (std::find(seen_.begin(), seen_.end(), piece) != seen_.end()) return;
    seen_.push_back(piece);
    queue_.push_back(std::move(piece));
  }

  void AddRead(PendingRead read) {
    for (const PendingRead& r : reads_)
      if (r.kind == read.kind && r.dev == read.dev && r.of == read.of) return;
    reads_.push_back(std::move(read));
  }

  // What a piece is built on, one step down. A file that is a device node passes its bytes on to
  // its device; on the destination's side a regular file's bytes land somewhere in the file
  // system that holds it (all of it counts), a device sysfs does not know leads to the sources of
  // its mounts, and a block device is read later for the devices its file system writes besides.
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
        if (!scannedSide && !dir.empty()) AddRead({PendingRead::kFileSystem, piece.dev, 0, {}, {}});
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
    Push(Piece::kFile, loop.dev, {}, InHolder(range, loop.offset, loop.sizeLimit), loop.ino, loop.rdev, loop.path);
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

  const std::vector<MountInfoEntry>& Mounts() {
    if (!mountsRead_) {
      mounts_ = ReadMountInfo();
      mountsRead_ = true;
    }
    return mounts_;
  }

  // A file system with no block device of its own: what its mounts are made from.
  void VisitMounts(dev_t dev) {
    bool any = false;
    for (const MountInfoEntry& m : Mounts()) {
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
      // What is written to a FUSE mount lands where the program that serves it writes: what it
      // holds open, as the kernel tells. The mount table's source is only text from the mount's
      // start, followed where the program cannot be told.
      if (IsFuse(m.FsType) && VisitFuseServer(dev)) continue;
      const std::string why = m.FsType + " mount of " + source + " at " + m.MountPoint;
      struct stat st;
      if (source.empty() || source.front() != '/' || !StatHeld(source, st)) {
        NoteUnsure(why);
        continue;
      }
      if (IsFuse(m.FsType) && UntoldFuseProgramHoldsScanned())
        // The file named may have been renamed since and another put at its name, while the
        // program holds the scanned bytes open and which mount it serves cannot be told.
        NoteUnsure(why + ", while a FUSE program holds the scanned disk open");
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

  // A device read once nothing found so far meets the scanned area: a file system's superblock
  // for the devices it writes besides (an ext3/ext4 external journal, an XFS log or realtime
  // device), pushed and judged before they are read in turn to check they are what is named.
  void Read(const PendingRead& read) {
    switch (read.kind) {
      case PendingRead::kFileSystem: {
        const ExtJournal journal = ReadExtJournal(read.dev);
        if (journal.state == ExtJournal::kUnnamed) NoteUnsure(JournalUnknown(read.dev));
        if (journal.state == ExtJournal::kNamed) {
          Push(Piece::kDevice, journal.device, {}, {});
          PendingRead check{PendingRead::kExtJournal, journal.device, read.dev, {}, {}};
          std::memcpy(check.uuid, journal.uuid, sizeof check.uuid);
          AddRead(std::move(check));
        }
        VisitXfsDevices(read.dev);
        return;
      }
      case PendingRead::kExtJournal:
        if (!IsExtJournalOf(read.dev, read.uuid)) NoteUnsure(JournalUnknown(read.of));
        return;
      case PendingRead::kXfsLog:
        if (!IsXfsLogOf(read.dev, read.uuid))
          NoteUnsure("the XFS on device " + DevText(read.of) + " names " + read.named +
                     " its log, whose records are not that file system's");
        return;
    }
  }

  static std::string JournalUnknown(dev_t dev) {
    return "the external journal of the file system on device " + DevText(dev) + " cannot be found";
  }

  // An XFS on the block device dev writes its log (and realtime data) on devices of their own,
  // which only the mount's options name (logdev=, rtdev=: text from the mount's start). A named
  // log is taken once its records carry the file system's uuid; a realtime device cannot be
  // checked so, and a name that cannot be checked is judged and leaves the answer unsure.
  void VisitXfsDevices(dev_t dev) {
    const XfsSuper sb = ReadXfsSuper(dev);
    if (!sb.isXfs || (!sb.externalLog && !sb.realtime)) return;
    const std::string what = "the XFS on device " + DevText(dev);
    bool logFound = !sb.externalLog, rtFound = !sb.realtime;
    for (const MountInfoEntry& m : Mounts()) {
      if (makedev(m.Major, m.Minor) != dev || m.FsType != "xfs") continue;
      for (const char* option : {"logdev", "rtdev"}) {
        const bool log = std::strcmp(option, "logdev") == 0;
        if (log ? !sb.externalLog : !sb.realtime) continue;
        const std::string named = OptionValue(m.SuperOptions, option);
        struct stat st;
        if (named.empty() || ::stat(named.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        Push(Piece::kDevice, st.st_rdev, {}, {});
        if (!log) {
          NoteUnsure(what + " writes a realtime device, named " + named + " when it was mounted");
        } else {
          PendingRead check{PendingRead::kXfsLog, st.st_rdev, dev, {}, named};
          std::memcpy(check.uuid, sb.uuid, sizeof check.uuid);
          AddRead(std::move(check));
        }
        (log ? logFound : rtFound) = true;
      }
    }
    if (!logFound) NoteUnsure("the external log of " + what + " cannot be found");
    if (!rtFound) NoteUnsure("the realtime device of " + what + " cannot be found");
  }

  // The upper folder of the overlay numbered dev, named upper in the mount table: judged only once
  // it is known to lie on that overlay's upper file system (asked through a folder of the overlay
  // held open), since the name may lead elsewhere by now.
  void VisitOverlayUpper(dev_t dev, const std::string& upper, const std::string& why) {
    const auto held = std::find_if(heldFolders_.begin(), heldFolders_.end(),
                                   [dev](const std::pair<dev_t, int>& h) { return h.first == dev; });
    const int fd = upper.empty() || upper.front() != '/' ? -1 : ::open(upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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
    if (!StatHeld(fd, st)) {
      NoteUnsure("a folder cannot be examined");
      return;
    }
    heldFolders_.push_back({st.st_dev, fd});
    VisitFileSystem(fd, st.st_dev);
  }

  // The file system numbered dev that holds the open folder fd: its device, or the block devices
  // it names itself (a btrfs). A FUSE file system is not asked (its program would read for it).
  void VisitFileSystem(int fd, dev_t dev) {
    bool fuse = false;
    for (const MountInfoEntry& m : Mounts()) fuse = fuse || (makedev(m.Major, m.Minor) == dev && IsFuse(m.FsType));
    const std::vector<std::string> members = fuse ? std::vector<std::string>() : BtrfsDevices(fd);
    if (members.empty()) Push(Piece::kDevice, dev, {}, {});
    for (const std::string& member : members) Push(Piece::kDir, 0, member, {});
  }

  // The programs that serve the FUSE file system numbered dev (the kernel names the connection
  // of each /dev/fuse a program holds): what they hold open is where what is written there can
  // land. False when no program is known to serve it, or they hold nothing that can be judged.
  bool VisitFuseServer(dev_t dev) {
    bool pushed = false;
    const unsigned connection = FuseConnectionOf(dev);
    for (const FuseProgram& program : FusePrograms()) {
      if (std::find(program.connections.begin(), program.connections.end(), connection) == program.connections.end())
        continue;
      for (const Piece& held : program.held) {
        Push(held.kind, held.dev, {}, {}, held.ino, held.rdev, held.name);
        pushed = true;
      }
    }
    return pushed;
  }

  // Whether a program that serves FUSE mounts, and whose connections the kernel does not name,
  // holds open something that reaches the scanned area (a file of it, or a device built on it):
  // it may serve any FUSE mount.
  bool UntoldFuseProgramHoldsScanned() {
    if (inReach_) return false;
    for (const FuseProgram& program : FusePrograms())
      if (!program.connectionsKnown)
        for (const Piece& held : program.held)
          if (Reaches(held)) return true;
    return false;
  }

  // Whether the destination's walk from piece alone would meet the scanned area (no device read).
  bool Reaches(const Piece& start) {
    std::vector<Piece> queue, seen;
    std::vector<PendingRead> reads;
    std::string why;
    std::swap(queue, queue_);
    std::swap(seen, seen_);
    std::swap(reads, reads_);
    std::swap(why, unsureWhy_);
    const size_t steps = steps_;
    inReach_ = true;
    Push(start.kind, start.dev, start.dir, start.range, start.ino, start.rdev);
    const bool met = Drain();
    inReach_ = false;
    steps_ = steps;
    queue_ = std::move(queue);
    seen_ = std::move(seen);
    reads_ = std::move(reads);
    unsureWhy_ = std::move(why);
    return met;
  }

  // The processes that hold /dev/fuse open, asked of the kernel (/proc/PID/fd and fdinfo), never
  // of names: the connections they serve and the files and block devices they hold.
  const std::vector<FuseProgram>& FusePrograms() {
    if (programsRead_) return programs_;
    programsRead_ = true;
    DIR* proc = ::opendir("/proc");
    if (!proc) return programs_;
    while (dirent* p = ::readdir(proc)) {
      if (p->d_name[0] < '1' || p->d_name[0] > '9') continue;
      const std::string base = std::string("/proc/") + p->d_name;
      DIR* d = ::opendir((base + "/fd").c_str());
      if (!d) continue;
      FuseProgram program;
      bool fuse = false;
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string fd = base + "/fd/" + e->d_name;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0 || target[0] != '/') continue;
        target[n] = '\0';
        if (std::strcmp(target, "/dev/fuse") == 0) {
          fuse = true;
          ReadFuseConnection(base + "/fdinfo/" + e->d_name, program);
          continue;
        }
        if (std::strncmp(target, "/memfd:", 7) == 0) continue;  // memory, on no disk
        struct stat st;
        if (!StatHeld(fd, st)) continue;
        if (S_ISREG(st.st_mode))
          program.held.push_back({Piece::kFile, {}, st.st_dev, st.st_ino, {}, 0, target});
        else if (S_ISBLK(st.st_mode))
          program.held.push_back({Piece::kDevice, {}, st.st_rdev, 0, {}, 0, target});
      }
      ::closedir(d);
      if (fuse) programs_.push_back(std::move(program));
    }
    ::closedir(proc);
    return programs_;
  }

  // The "fuse_connection:" line of a /dev/fuse descriptor's fdinfo (Linux 6.x): the number of the
  // connection, as its file system's device (new_encode_dev).
  static void ReadFuseConnection(const std::string& fdinfo, FuseProgram& program) {
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
      unsigned connection = 0;
      if (std::sscanf(line.c_str(), "fuse_connection: %u", &connection) != 1) continue;
      program.connectionsKnown = true;
      program.connections.push_back(connection);
    }
  }

  const ScannedDisk& disk_;
  // Open folders by the device number of their file system (the destination, overlays' upper
  // folders): what can be asked of a file system through a folder of it.
  std::vector<std::pair<dev_t, int>> heldFolders_;
  std::vector<int> ownedFds_;
  std::vector<Piece> scanned_, queue_, seen_;
  std::vector<PendingRead> reads_;
  size_t steps_ = 0;
  bool inReach_ = false;
  bool programsRead_ = false;
  std::vector<FuseProgram> programs_;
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

DestinationJudgement JudgeDestinationAt(int dirFd, const ScannedDisk& disk) { return DestinationWalk(disk).Run(dirFd); }

DestinationJudgement JudgeDestinationAt(int dirFd, const std::vector<ScannedDisk>& areas) {
  DestinationJudgement out;
  for (const ScannedDisk& area : areas) {
    DestinationJudgement one = JudgeDestinationAt(dirFd, area);
    if (one.verdict == DestinationVerdict::OnScannedDisk) return one;
    if (one.verdict == DestinationVerdict::Unsure && out.verdict != DestinationVerdict::Unsure) out = std::move(one);
    if (one.verdict == DestinationVerdict::SameDisk && out.verdict == DestinationVerdict::Elsewhere) out = std::move(one);
  }
  return out;
}

void SetDeviceMapReaderForTesting(DeviceMapReader reader) { MapReader() = std::move(reader); }
