#include "platform/ExportFolder.h"

#include <dirent.h>
#include <fcntl.h>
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

int ProbeByUniqueName(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof name, "/.selvo-probe-%d-%u-%08x", static_cast<int>(::getpid()),
                  counter.fetch_add(1), static_cast<unsigned>(random()));
    const std::string path = (folder == "/" ? std::string() : folder) + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(path.c_str());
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

bool StatFolder(const std::string& folder, struct stat& st) {
  std::string path = folder.empty() ? "." : folder;
  for (int depth = 0; depth < 4096; ++depth) {
    if (::stat(path.c_str(), &st) == 0) return true;
    if (path == "." || path == "/") return false;
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  return false;
}

}  // namespace

int ProbeFolderWritable(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return EINVAL;
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // File systems without unnamed files answer one of these; anything else is the folder's
  // own refusal (read-only, no permission, full).
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return ProbeByUniqueName(folder);
  return errno;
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

// One judgement: a walk over the devices and files that hold the destination, down to what they
// are built on, each visited once.
class DestinationWalk {
 public:
  explicit DestinationWalk(const ScannedDisk& disk) : disk_(disk), isImage_(!disk.ImagePath.empty()) {}

  DestinationJudgement Run(const std::string& folder) {
    struct stat dst;
    if (!StatFolder(folder, dst)) return Unsure("the folder " + folder + " cannot be examined");
    start_ = disk_.StartByte;
    end_ = disk_.ByteCount ? disk_.StartByte + disk_.ByteCount : UINT64_MAX;
    if (end_ < start_) end_ = UINT64_MAX;
    if (isImage_) {
      if (::stat(disk_.ImagePath.c_str(), &image_) != 0) return Unsure("the image " + disk_.ImagePath + " cannot be examined");
    } else {
      targetDisk_ = DeviceDir(disk_.Major, disk_.Minor);
      if (!targetDisk_.empty() && IsPartitionDir(targetDisk_)) {
        // A partition drive: the same bytes, seen from its disk.
        uint64_t partStart = 0, partSize = 0;
        if (ReadU64(targetDisk_ + "/start", partStart) && partStart < (UINT64_MAX >> 9)) {
          start_ += partStart * 512;
          if (end_ == UINT64_MAX && ReadU64(targetDisk_ + "/size", partSize) && partSize < (UINT64_MAX >> 10))
            end_ = start_ + partSize * 512;
          else if (end_ != UINT64_MAX)
            end_ += partStart * 512;
          targetDisk_ = ParentDir(targetDisk_);
        }
      }
    }
    devices_.push_back(dst.st_dev);
    constexpr size_t kMaxSteps = 256;
    size_t steps = 0;
    while (!dirs_.empty() || !devices_.empty()) {
      if (++steps > kMaxSteps) {
        NoteUnsure("more devices than can be followed");
        break;
      }
      bool on;
      if (!dirs_.empty()) {
        const std::string dir = dirs_.back();
        dirs_.pop_back();
        on = VisitDeviceDir(dir);
      } else {
        const dev_t dev = devices_.back();
        devices_.pop_back();
        on = VisitDevice(dev);
      }
      if (on) return {DestinationVerdict::OnScannedDisk, {}};
    }
    if (!unsureWhy_.empty()) return {DestinationVerdict::Unsure, unsureWhy_};
    return {};
  }

 private:
  static DestinationJudgement Unsure(std::string why) { return {DestinationVerdict::Unsure, std::move(why)}; }
  void NoteUnsure(const std::string& why) {
    if (unsureWhy_.empty()) unsureWhy_ = why;
  }

  // A file system's device number: its sysfs folder when it is a block device, else its mount.
  bool VisitDevice(dev_t dev) {
    if (std::find(seenDevices_.begin(), seenDevices_.end(), dev) != seenDevices_.end()) return false;
    seenDevices_.push_back(dev);
    const std::string dir = DeviceDir(major(dev), minor(dev));
    if (!dir.empty()) {
      dirs_.push_back(dir);
      return false;
    }
    // The scanned device itself, where sysfs does not know it.
    if (!isImage_ && targetDisk_.empty() && dev == makedev(disk_.Major, disk_.Minor)) return true;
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
        if (isImage_ && st.st_dev == image_.st_dev && st.st_ino == image_.st_ino) return true;
        devices_.push_back(st.st_dev);  // the served file lies there
      } else if (S_ISBLK(st.st_mode)) {
        devices_.push_back(st.st_rdev);
      } else if (S_ISDIR(st.st_mode)) {
        devices_.push_back(st.st_dev);  // a folder shown again elsewhere (bindfs and the like)
      } else {
        NoteUnsure(why);
      }
    }
    if (!any) NoteUnsure("no mount of device " + DevText(dev) + " is listed");
    return false;
  }

  // A block device's sysfs folder: the scanned disk itself, its partitions, and what the device
  // is built on.
  bool VisitDeviceDir(const std::string& dir) {
    if (std::find(seenDirs_.begin(), seenDirs_.end(), dir) != seenDirs_.end()) return false;
    seenDirs_.push_back(dir);
    if (!isImage_ && dir == targetDisk_) return true;
    if (IsPartitionDir(dir)) {
      const std::string parent = ParentDir(dir);
      if (!isImage_ && parent == targetDisk_) {
        uint64_t ps = 0, pl = 0;
        if (!ReadU64(dir + "/start", ps) || !ReadU64(dir + "/size", pl) || ps >= (UINT64_MAX >> 10) ||
            pl >= (UINT64_MAX >> 10))
          return true;  // a partition of the scanned disk whose place is unknown: assume the worst
        return ps * 512 < end_ && start_ < (ps + pl) * 512;
      }
      if (!parent.empty()) dirs_.push_back(parent);
    }
    for (const std::string& slave : SlaveDirs(dir)) dirs_.push_back(slave);
    std::string backing;
    if (ReadLine(dir + "/loop/backing_file", backing) && !backing.empty()) {
      const std::string deleted = " (deleted)";
      if (backing.size() > deleted.size() &&
          backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
        backing.resize(backing.size() - deleted.size());
      // What is written through the loop lands in its file, on the file system that holds it.
      struct stat file;
      if (::stat(backing.c_str(), &file) != 0) {
        NoteUnsure("the file of loop device " + dir.substr(dir.find_last_of('/') + 1) + ", " + backing +
                   ", cannot be examined");
      } else {
        if (isImage_ && file.st_dev == image_.st_dev && file.st_ino == image_.st_ino) return true;
        devices_.push_back(file.st_dev);
      }
    }
    return false;
  }

  const ScannedDisk& disk_;
  const bool isImage_;
  struct stat image_ {};
  std::string targetDisk_;
  uint64_t start_ = 0, end_ = UINT64_MAX;
  std::vector<dev_t> devices_, seenDevices_;
  std::vector<std::string> dirs_, seenDirs_;
  bool mountsRead_ = false;
  std::vector<MountInfoEntry> mounts_;
  std::string unsureWhy_;
};

}  // namespace

DestinationJudgement JudgeDestination(const std::string& folder, const ScannedDisk& disk) {
  return DestinationWalk(disk).Run(folder);
}

DestinationJudgement JudgeDestination(const std::string& folder, const std::vector<ScannedDisk>& areas) {
  DestinationJudgement out;
  for (const ScannedDisk& area : areas) {
    DestinationJudgement one = JudgeDestination(folder, area);
    if (one.verdict == DestinationVerdict::OnScannedDisk) return one;
    if (one.verdict == DestinationVerdict::Unsure && out.verdict != DestinationVerdict::Unsure) out = std::move(one);
  }
  return out;
}
