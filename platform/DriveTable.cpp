/*
 * Keeps one cached list of drives behind a mutex and hands out copies, so an index names the same
 * drive until the next snapshot. A snapshot comes from the first source present: the table
 * installed from code, then SELVO_DRIVES, then a scan of the sysfs block folder. Lookups fill the
 * cache on first use; refreshing, installing and clearing replace it at once. Scanning and parsing
 * build fresh lists and leave the cache alone.
 */
#include "platform/DriveTable.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/DriveIo.h"
#include "platform/Log.h"

namespace {

std::mutex g_tableMutex;
bool g_haveSnapshot = false;
std::vector<DriveEntry> g_snapshot;
// An optional, since an installed table may be empty and must still hide the other sources.
std::optional<std::vector<DriveEntry>> g_installed;
// The root has a lock of its own: SysfsRoot() is called while the table lock is held.
std::mutex g_rootMutex;
std::string g_sysfsRoot;  // empty: "/sys"

// Tests the half-open range [from, to). An empty range fails, so bare names such as "loop" or
// "nvme0n" are not taken for disks.
bool AllDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Called with g_tableMutex held.
std::vector<DriveEntry> TakeSnapshotLocked() {
  if (g_installed) return *g_installed;
  // A variable that is set but empty still gives a non-null pointer, so the result is an empty
  // table and no scan.
  if (const char* list = std::getenv("SELVO_DRIVES")) return ParseDriveList(list);
  return ScanSysBlock();
}

}  // namespace

bool IsWholeDiskName(const std::string& name) {
  if (name.empty()) return false;
  // sd*, hd*, vd*, xvd*: partitions never appear in /sys/block, so the prefix is enough.
  if (StartsWith(name, "sd") || StartsWith(name, "hd") || StartsWith(name, "vd") ||
      StartsWith(name, "xvd"))
    return true;
  // nvme<c>n<n>: not the hidden per-path nodes (nvme0c0n1) and not partitions (nvme0n1p1).
  if (StartsWith(name, "nvme")) {
    // The search starts at 4 to pass the n of "nvme" itself. For nvme0n1 it finds 5, with digits
    // on both sides; nvme0c0n1 fails on "0c0" and nvme0n1p1 on "1p1".
    size_t n = name.find('n', 4);
    return n != std::string::npos && AllDigits(name, 4, n) && AllDigits(name, n + 1, name.size());
  }
  // mmcblk<n>, not mmcblk<n>boot<k> or mmcblk<n>rpmb.
  if (StartsWith(name, "mmcblk")) return AllDigits(name, 6, name.size());
  if (StartsWith(name, "loop")) return AllDigits(name, 4, name.size());
  return false;
}

std::vector<DriveEntry> ScanSysBlock() {
  std::string blockDir = SysfsRoot() + "/block";
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(blockDir.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!IsWholeDiskName(name)) continue;
      if (StartsWith(name, "loop") && !PathExists(blockDir + "/" + name + "/loop/backing_file"))
        continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  // Byte order, as strcmp sees it.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; });
  // Cut only after sorting, so the names kept do not depend on readdir's order. Byte order puts
  // sdaa before sdb.
  if (names.size() > static_cast<size_t>(kMaxDrives)) names.resize(kMaxDrives);

  std::vector<DriveEntry> table;
  for (const std::string& name : names) {
    DriveEntry entry;
    entry.kind = DriveKind::Block;
    entry.path = "/dev/" + name;
    entry.sysName = name;
    table.push_back(std::move(entry));
  }
  return table;
}

std::vector<DriveEntry> ParseDriveList(const std::string& value) {
  std::vector<DriveEntry> table;
  if (value.empty()) return table;
  size_t start = 0;
  // The <= lets a trailing colon count: in "a:" start reaches 2, the size, and yields a second,
  // empty item that takes index 1.
  while (start <= value.size() && table.size() < static_cast<size_t>(kMaxDrives)) {
    size_t end = value.find(':', start);
    if (end == std::string::npos) end = value.size();
    std::string item = value.substr(start, end - start);
    start = end + 1;

    DriveEntry entry;
    entry.kind = DriveKind::File;
    entry.sectorSize = 512;
    entry.sectorSizeOwn = true;
    size_t at = item.rfind('@');
    if (at != std::string::npos && AllDigits(item, at + 1, item.size())) {
      entry.sectorSizeOwn = false;
      std::string digits = item.substr(at + 1);
      item.resize(at);
      // More than six digits become 0, and so are refused, before strtoul could overflow. The
      // power test clears the lowest set bit: 4096 & 4095 is 0, while 1536 & 1535 leaves 1024.
      unsigned long size = digits.size() > 6 ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
      bool power = size != 0 && (size & (size - 1)) == 0;
      if (!power || size < 512 || size > 65536) {
        LogInfo("SELVO_DRIVES: drive %zu (%s) has sector size %s; a sector size is a power of two "
                "from 512 to 65536, so the drive cannot be opened",
                table.size(), item.c_str(), digits.c_str());
        entry.kind = DriveKind::Unopenable;
      } else {
        entry.sectorSize = static_cast<uint32_t>(size);
      }
    }
    if (item.empty()) {
      if (entry.kind != DriveKind::Unopenable)
        LogInfo("SELVO_DRIVES: drive %zu has an empty path and cannot be opened", table.size());
      entry.kind = DriveKind::Unopenable;
    }
    entry.path = item;
    table.push_back(std::move(entry));
    if (end == value.size()) break;
  }
  return table;
}

void RefreshDriveTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_snapshot = TakeSnapshotLocked();
  g_haveSnapshot = true;
}

std::vector<DriveEntry> GetDriveTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (!g_haveSnapshot) {
    g_snapshot = TakeSnapshotLocked();
    g_haveSnapshot = true;
  }
  return g_snapshot;
}

DriveEntry GetDriveEntry(int index) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (!g_haveSnapshot) {
    g_snapshot = TakeSnapshotLocked();
    g_haveSnapshot = true;
  }
  if (index < 0 || static_cast<size_t>(index) >= g_snapshot.size()) return DriveEntry{};
  return g_snapshot[static_cast<size_t>(index)];
}

void InstallDriveTable(std::vector<DriveEntry> table) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  if (table.size() > static_cast<size_t>(kMaxDrives)) table.resize(kMaxDrives);
  g_installed = std::move(table);
  // The installed copy is kept beside the snapshot, so a later refresh finds it again.
  g_snapshot = *g_installed;
  g_haveSnapshot = true;
}

void ClearInstalledDriveTable() {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  g_installed.reset();
  g_snapshot = TakeSnapshotLocked();
  g_haveSnapshot = true;
}

// The cached snapshot stays as it was; a changed root shows in the table only after the next scan.
void SetSysfsRootForTesting(const std::string& root) {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  g_sysfsRoot = root;
}

std::string SysfsRoot() {
  std::lock_guard<std::mutex> lock(g_rootMutex);
  return g_sysfsRoot.empty() ? std::string("/sys") : g_sysfsRoot;
}
