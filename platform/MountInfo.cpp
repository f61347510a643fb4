/*
 * Answers questions about mounts, block devices and free space from the kernel's mount table,
 * sysfs and statvfs. Mount table text is split into lines and fields, and only then are the
 * escapes in the fields decoded. A mount line or partition that cannot be read in full is skipped,
 * so one bad entry does not cost the others. The two test overrides are copied out under g_mutex,
 * and file access and queries run after it is released.
 */
#include "platform/MountInfo.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/DriveTable.h"

namespace {

std::mutex g_mutex;  // guards the two test overrides below
std::string g_mountInfoPath = "/proc/self/mountinfo";
FsSpaceQuery g_fsSpaceQuery;

std::string MountInfoPath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_mountInfoPath;
}

// Small text files only (proc and sysfs attributes); at most maxBytes are kept.
bool ReadSmallFile(const std::string& path, std::string& out, size_t maxBytes) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // A file longer than maxBytes is cut and still counts as success. out never exceeds maxBytes,
    // so the subtraction below cannot wrap.
    if (out.size() + n > maxBytes) {
      out.append(buf, maxBytes - out.size());
      break;
    }
    out.append(buf, n);
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool ParseU64(std::string_view text, uint64_t& v) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty() || text.size() > 20) return false;
  uint64_t r = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before it happens: after 1844674407370955161 a digit 5 gives exactly
    // UINT64_MAX and passes, while a 6 is refused. On failure v keeps its old value.
    if (r > (UINT64_MAX - d) / 10) return false;
    r = r * 10 + d;
  }
  v = r;
  return true;
}

// "8:1\n" -> 8, 1.
bool ParseDevNumber(std::string_view text, uint32_t& major, uint32_t& minor) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  uint64_t ma, mi;
  if (!ParseU64(text.substr(0, colon), ma) || !ParseU64(text.substr(colon + 1), mi)) return false;
  if (ma > UINT32_MAX || mi > UINT32_MAX) return false;
  major = static_cast<uint32_t>(ma);
  minor = static_cast<uint32_t>(mi);
  return true;
}

bool ReadU64Attr(const std::string& path, uint64_t& v) {
  std::string text;
  return ReadSmallFile(path, text, 64) && ParseU64(text, v);
}

// The fields are views into line and are valid only as long as its text. A run of spaces counts as
// one separator, so no field is empty.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Entry names of a folder, without "." and ".."; empty when it cannot be opened.
std::vector<std::string> ListFolderNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  // A product too large for 64 bits becomes UINT64_MAX instead of wrapping to a small size.
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

bool StatvfsQuery(const std::string& path, FsSpace& out) {
  struct statvfs st {};
  int rc;
  do {
    rc = statvfs(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  // statvfs counts blocks in units of f_frsize; f_bsize stands in only when that is zero.
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  out.TotalBytes = SaturatingMul(st.f_blocks, unit);
  out.FreeBytes = SaturatingMul(st.f_bfree, unit);
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree includes.
  out.AvailBytes = SaturatingMul(st.f_bavail, unit);
  return true;
}

}  // namespace

std::string UnescapeMountField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // The kernel writes a space inside a field as \040, which gives 0 * 64 + 4 * 8 + 0 = 32. More
    // than three bytes must remain for the backslash and its digits, and a first digit up to 3
    // keeps the value within one byte. Anything else is copied as it stands.
    if (field[i] == '\\' && field.size() - i > 3) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountInfoEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountInfoEntry> entries;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    const std::vector<std::string_view> f = SplitFields(line);
    // Six fields before the optional ones, the "-" and three after it make ten.
    if (f.size() < 10) continue;
    // The number of optional fields varies, so the later ones are found from the "-". In "25 1 8:2
    // / / rw shared:1 - ext4 /dev/sda2 rw" sep becomes 7, the type is field 8 and the source field
    // 9.
    size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) continue;
    MountInfoEntry e;
    if (!ParseDevNumber(f[2], e.Major, e.Minor)) continue;
    e.Root = UnescapeMountField(f[3]);
    e.MountPoint = UnescapeMountField(f[4]);
    e.FsType = UnescapeMountField(f[sep + 1]);
    e.Source = UnescapeMountField(f[sep + 2]);
    // Compares whole options, so "errors=remount-ro" does not count as "ro".
    auto hasRo = [](std::string_view options) {
      while (!options.empty()) {
        const size_t comma = options.find(',');
        if (options.substr(0, comma) == "ro") return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
      }
      return false;
    };
    // Either the mount itself or its file system can be read-only; each has its own option list.
    e.ReadOnly = hasRo(f[5]) || (sep + 3 < f.size() && hasRo(f[sep + 3]));
    if (sep + 3 < f.size()) e.SuperOptions = UnescapeMountField(f[sep + 3]);
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<MountInfoEntry> ReadMountInfo() {
  std::string text;
  // The table of a busy machine is a few hundred KB at most; the cap only bounds a bad file.
  if (!ReadSmallFile(MountInfoPath(), text, 16u << 20)) return {};
  return ParseMountInfo(text);
}

void SetMountInfoPathForTesting(const char* path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_mountInfoPath = path ? path : "/proc/self/mountinfo";
}

bool ReadBlockDiskInfo(const std::string& diskName, BlockDiskInfo& out) {
  out = BlockDiskInfo{};
  // The name must be a single path component, or the path built below would leave the class/block
  // folder.
  if (diskName.empty() || diskName.find('/') != std::string::npos || diskName[0] == '.')
    return false;
  const std::string dir = SysfsRoot() + "/class/block/" + diskName;
  std::string dev;
  if (!ReadSmallFile(dir + "/dev", dev, 64) || !ParseDevNumber(dev, out.Major, out.Minor))
    return false;
  out.Name = diskName;
  // The size is optional: if it cannot be read, out.Size keeps its initial value and the disk is
  // still reported.
  ReadU64Attr(dir + "/size", out.Size);

  // Partitions are the subfolders with a "partition" attribute; their names start with the
  // disk's name ("sda1", "nvme0n1p1").
  const std::vector<std::string> names = ListFolderNames(dir);
  for (const std::string& name : names) {
    if (name.compare(0, diskName.size(), diskName) != 0) continue;
    const std::string pdir = dir + "/" + name;
    BlockPartitionInfo p;
    uint64_t number;
    std::string pdev;
    // number is set only when the read succeeds, so the range test has to come second; it keeps
    // the cast to int below exact.
    if (!ReadU64Attr(pdir + "/partition", number) || number > INT_MAX) continue;
    if (!ReadSmallFile(pdir + "/dev", pdev, 64) || !ParseDevNumber(pdev, p.Major, p.Minor))
      continue;
    // A partition lacking either value is left out whole, for instance when it disappears during
    // the read.
    if (!ReadU64Attr(pdir + "/start", p.Start) || !ReadU64Attr(pdir + "/size", p.Size)) continue;
    p.Name = name;
    p.Number = static_cast<int>(number);
    out.Partitions.push_back(std::move(p));
  }
  // Orders by position on the disk, since by name "sda10" comes before "sda2"; equal starts fall
  // back to the partition number.
  std::sort(out.Partitions.begin(), out.Partitions.end(),
            [](const BlockPartitionInfo& a, const BlockPartitionInfo& b) {
              return a.Start < b.Start || (a.Start == b.Start && a.Number < b.Number);
            });
  return true;
}

std::string BlockDeviceNameOf(uint32_t major, uint32_t minor) {
  const std::string link =
      SysfsRoot() + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char target[4096];
  // readlink adds no terminator, so the string is built from the returned length. The last
  // component of the link's target is the device name, such as "sda1".
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "";
  std::string t(target, static_cast<size_t>(n));
  const size_t slash = t.find_last_of('/');
  return slash == std::string::npos ? t : t.substr(slash + 1);
}

bool QueryFsSpace(const std::string& path, FsSpace& out) {
  out = FsSpace{};
  // The query is copied and called without the lock, so a slow file system does not hold up other
  // users of g_mutex, and a test's query may itself call the setters.
  FsSpaceQuery query;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    query = g_fsSpaceQuery;
  }
  if (query) return query(path, out);
  return StatvfsQuery(path, out);
}

void SetFsSpaceQueryForTesting(FsSpaceQuery query) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An empty function brings statvfs back.
  g_fsSpaceQuery = std::move(query);
}
