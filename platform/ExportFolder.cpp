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

bool SameFile(const std::string& a, const struct stat& b) {
  struct stat st;
  return ::stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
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

bool FolderIsOnScannedDisk(const std::string& folder, const ScannedDisk& disk) {
  struct stat dst;
  if (!StatFolder(folder, dst)) return false;

  struct stat image{};
  const bool isImage = !disk.ImagePath.empty();
  std::string targetDisk;
  uint64_t start = disk.StartByte;
  uint64_t end = disk.ByteCount ? disk.StartByte + disk.ByteCount : UINT64_MAX;
  if (end < start) end = UINT64_MAX;
  if (isImage) {
    if (::stat(disk.ImagePath.c_str(), &image) != 0) return false;
    // A file system mounted straight from the image (FUSE takes the file as its source).
    for (const MountInfoEntry& m : ReadMountInfo())
      if (makedev(m.Major, m.Minor) == dst.st_dev && !m.Source.empty() && m.Source.front() == '/' &&
          SameFile(m.Source, image))
        return true;
  } else {
    targetDisk = DeviceDir(disk.Major, disk.Minor);
    if (targetDisk.empty()) return makedev(disk.Major, disk.Minor) == dst.st_dev;
    if (IsPartitionDir(targetDisk)) {
      // A partition drive: the same bytes, seen from its disk.
      uint64_t partStart = 0, partSize = 0;
      if (ReadU64(targetDisk + "/start", partStart) && partStart < (UINT64_MAX >> 9)) {
        start += partStart * 512;
        if (end == UINT64_MAX && ReadU64(targetDisk + "/size", partSize) && partSize < (UINT64_MAX >> 10))
          end = start + partSize * 512;
        else if (end != UINT64_MAX)
          end += partStart * 512;
        targetDisk = ParentDir(targetDisk);
      }
    }
  }

  std::vector<std::string> pending;
  const std::string first = DeviceDir(major(dst.st_dev), minor(dst.st_dev));
  if (first.empty()) return false;
  pending.push_back(first);
  std::vector<std::string> seen;
  constexpr size_t kMaxDevices = 256;
  while (!pending.empty() && seen.size() < kMaxDevices) {
    const std::string dir = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), dir) != seen.end()) continue;
    seen.push_back(dir);
    if (!isImage && dir == targetDisk) return true;
    if (IsPartitionDir(dir)) {
      const std::string parent = ParentDir(dir);
      if (!isImage && parent == targetDisk) {
        uint64_t ps = 0, pl = 0;
        if (!ReadU64(dir + "/start", ps) || !ReadU64(dir + "/size", pl) || ps >= (UINT64_MAX >> 10) ||
            pl >= (UINT64_MAX >> 10))
          return true;  // a partition of the scanned disk whose place is unknown: assume the worst
        if (ps * 512 < end && start < (ps + pl) * 512) return true;
        continue;
      }
      if (!parent.empty()) pending.push_back(parent);
    }
    for (const std::string& slave : SlaveDirs(dir)) pending.push_back(slave);
    std::string backing;
    if (ReadLine(dir + "/loop/backing_file", backing) && !backing.empty()) {
      const std::string deleted = " (deleted)";
      if (backing.size() > deleted.size() &&
          backing.compare(backing.size() - deleted.size(), deleted.size(), deleted) == 0)
        backing.resize(backing.size() - deleted.size());
      if (isImage) {
        if (SameFile(backing, image)) return true;
      } else {
        // The loop's file lives on some file system: what is written through the loop lands there.
        struct stat file;
        if (::stat(backing.c_str(), &file) == 0) {
          const std::string holder = DeviceDir(major(file.st_dev), minor(file.st_dev));
          if (!holder.empty()) pending.push_back(holder);
        }
      }
    }
  }
  return false;
}
