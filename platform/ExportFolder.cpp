#include "platform/ExportFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// One judgement. Both sides are resolved to what finally holds their bytes: whole disks (their
// sysfs folders) with a byte range, device numbers sysfs does not know, and files by device and
// inode with a byte range. The scanned area's set is built first; the destination's is walked
// from its file system's device down to what it is built on, each piece visited once, until it
// meets the scanned set.
class DestinationWalk {
 public:
  explicit DestinationWalk(const ScannedDisk& disk) : disk_(disk) {}

  DestinationJudgement Run(dev_t destination) {
    if (!ResolveScanned()) return {DestinationVerdict::Unsure, unsureWhy_};
    Push(Piece::kDevice, destination, {}, {});
    constexpr size_t kMaxSteps = 256;
    for (size_t steps = 0; !queue_.empty(); ++steps) {
      if (steps >= kMaxSteps) {
        NoteUnsure("more devices than can be followed");
        break;
      }
      const Piece piece = queue_.back();
      queue_.pop_back();
      if (piece.kind == Piece::kDir ? VisitDeviceDir(piece.dir, piece.range) : VisitDevice(piece.dev, piece.range))
        return {DestinationVerdict::OnScannedDisk, {}};
    }
    if (!unsureWhy_.empty()) return {DestinationVerdict::Unsure, unsureWhy_};
    return {};
  }

 private:
  // Something that holds bytes: a whole disk by its sysfs folder, a device by number, a file.
  struct Piece {
    enum Kind { kDir, kDevice, kFile } kind = kDevice;
    std::string dir;
    dev_t dev = 0;
    ino_t ino = 0;
    ByteRange range;
    bool operator==(const Piece&) const = default;
  };

  void NoteUnsure(const std::string& why) {
    if (unsureWhy_.empty()) unsureWhy_ = why;
  }

  // The scanned area's pieces: for a block device its disk and the bytes of it, and, while that
  // disk is a loop device, the loop's file (and the device under it, when that is a device node).
  // False when the scanned area itself cannot be examined.
  bool ResolveScanned() {
    ByteRange range{disk_.StartByte, disk_.ByteCount ? AddCapped(disk_.StartByte, disk_.ByteCount) : kToEnd};
    if (!disk_.ImagePath.empty()) {
      struct stat st;
      if (::stat(disk_.ImagePath.c_str(), &st) != 0) {
        NoteUnsure("the image " + disk_.ImagePath + " cannot be examined");
        return false;
      }
      scanned_.push_back({Piece::kFile, {}, st.st_dev, st.st_ino, range});
      return true;
    }
    dev_t dev = makedev(disk_.Major, disk_.Minor);
    // A loop over a loop over ... ends at a file or a disk; a cycle is not possible but is bounded.
    for (int depth = 0; depth < 16; ++depth) {
      std::string dir = DeviceDir(major(dev), minor(dev));
      if (dir.empty()) {
        scanned_.push_back({Piece::kDevice, {}, dev, 0, range});
        return true;
      }
      if (IsPartitionDir(dir)) {
        // A partition drive: the same bytes, seen from its disk.
        uint64_t start = 0, size = 0;
        range = PartitionPlace(dir, start, size) ? InHolder(range, start, size) : ByteRange{};
        dir = ParentDir(dir);
      }
      scanned_.push_back({Piece::kDir, dir, 0, 0, range});
      LoopFile loop;
      if (!ReadLoopFile(dir, loop)) return true;
      if (!loop.known) {
        // Any other road to that file would go unseen.
        NoteUnsure(LoopUnknown(dir, loop));
        return true;
      }
      range = InHolder(range, loop.offset, loop.sizeLimit);
      scanned_.push_back({Piece::kFile, {}, loop.dev, loop.ino, range});
      if (!loop.rdev) return true;
      dev = loop.rdev;
    }
    return true;
  }

  bool Meets(const Piece& piece) const {
    for (const Piece& s : scanned_) {
      if (s.kind != piece.kind || !Overlap(s.range, piece.range)) continue;
      if (piece.kind == Piece::kDir ? s.dir == piece.dir
                                    : s.dev == piece.dev && (piece.kind == Piece::kDevice || s.ino == piece.ino))
        return true;
    }
    return false;
  }

  void Push(Piece::Kind kind, dev_t dev, std::string dir, ByteRange range) {
    Piece piece{kind, std::move(dir), dev, 0, range};
    if (std::find(seen_.begin(), seen_.end(), piece) != seen_.end()) return;
    seen_.push_back(piece);
    queue_.push_back(std::move(piece));
  }

  // What is written into a file lands in its range of bytes; a device node passes it on to its
  // device, a regular file to the file system that holds it (somewhere: all of it counts).
  bool ReachFile(dev_t dev, ino_t ino, dev_t rdev, const ByteRange& range) {
    if (Meets({Piece::kFile, {}, dev, ino, range})) return true;
    if (rdev)
      Push(Piece::kDevice, rdev, {}, range);
    else
      Push(Piece::kDevice, dev, {}, {});
    return false;
  }

  // A file system's device number: its sysfs folder when it is a block device, else its mount.
  bool VisitDevice(dev_t dev, const ByteRange& range) {
    const std::string dir = DeviceDir(major(dev), minor(dev));
    if (!dir.empty()) {
      Push(Piece::kDir, 0, dir, range);
      return false;
    }
    // The scanned device itself, where sysfs does not know it.
    if (Meets({Piece::kDevice, {}, dev, 0, range})) return true;
    return VisitMounts(dev);
  }

  // A file system with no block device of its own: what its mounts are made from.
  bool VisitMounts(dev_t dev) {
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
      }
      const std::string why = m.FsType + " mount of " + source + " at " + m.MountPoint;
      struct stat st;
      if (source.empty() || source.front() != '/' || ::stat(source.c_str(), &st) != 0) {
        NoteUnsure(why);
        continue;
      }
      if (S_ISREG(st.st_mode)) {
        if (ReachFile(st.st_dev, st.st_ino, 0, {})) return true;  // the file a FUSE daemon serves
      } else if (S_ISBLK(st.st_mode)) {
        Push(Piece::kDevice, st.st_rdev, {}, {});
      } else if (S_ISDIR(st.st_mode)) {
        Push(Piece::kDevice, st.st_dev, {}, {});  // a folder shown again elsewhere (bindfs and the like)
      } else {
        NoteUnsure(why);
      }
    }
    if (!any) NoteUnsure("no mount of device " + DevText(dev) + " is listed");
    return false;
  }

  // A block device's sysfs folder: the scanned disk itself, a partition (its bytes of its disk),
  // and what the device is built on.
  bool VisitDeviceDir(const std::string& dir, const ByteRange& range) {
    if (IsPartitionDir(dir)) {
      const std::string parent = ParentDir(dir);
      if (parent.empty()) return false;
      uint64_t start = 0, size = 0;
      if (PartitionPlace(dir, start, size))
        Push(Piece::kDir, 0, parent, InHolder(range, start, size));
      else
        Push(Piece::kDir, 0, parent, {});  // its place is unknown: all of its disk
      return false;
    }
    if (Meets({Piece::kDir, dir, 0, 0, range})) return true;
    // Stacked devices map their bytes their own way: all of each slave counts.
    for (const std::string& slave : SlaveDirs(dir)) Push(Piece::kDir, 0, slave, {});
    LoopFile loop;
    if (!ReadLoopFile(dir, loop)) return false;
    if (!loop.known) {
      NoteUnsure(LoopUnknown(dir, loop));
      return false;
    }
    return ReachFile(loop.dev, loop.ino, loop.rdev, InHolder(range, loop.offset, loop.sizeLimit));
  }

  const ScannedDisk& disk_;
  std::vector<Piece> scanned_, queue_, seen_;
  bool mountsRead_ = false;
  std::vector<MountInfoEntry> mounts_;
  std::string unsureWhy_;
};

}  // namespace

DestinationJudgement JudgeDestinationAt(int dirFd, const ScannedDisk& disk) {
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return {DestinationVerdict::Unsure, "the folder cannot be examined"};
  return DestinationWalk(disk).Run(st.st_dev);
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
