#pragma once
// The drive table: which drive "physical drive N" is.
//
// By default the whole disks of /sys/block, in byte order of their names: sd*, hd*, vd*, xvd*,
// nvme<c>n<n>, mmcblk<n> (not its boot and rpmb areas) and loop devices with a backing file;
// at most kMaxDrives. The environment variable SELVO_DRIVES, when set (even empty), replaces
// it: colon-separated image paths, each with an optional "@<sector size>" suffix. A table
// installed from code replaces both. The table is a snapshot, taken again on request.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IDrive;

inline constexpr int kMaxDrives = 20;

enum class DriveKind {
  Unopenable,  // the index is taken but nothing opens (a bad "@" size, an empty name)
  Block,       // a whole disk of /sys/block: path "/dev/<name>", sysfs name
  File,        // an image file (or a block device named in SELVO_DRIVES)
  Fake,        // a drive made by tests
};

struct DriveEntry {
  DriveKind kind = DriveKind::Unopenable;
  std::string path;         // device or file path; a fake drive's name
  std::string sysName;      // "sda" for Block entries
  uint32_t sectorSize = 0;  // File entries: 512 or the "@" size
  // File entries named without an "@" size (and those whose size is 0): the drive's own size
  // counts, a block device's logical sector size or the size an image's GPT header tells by
  // where it stands (DriveIo.h); sectorSize is what is taken when an image tells none.
  bool sectorSizeOwn = false;
  // Fake entries: opens a new handle on the fake drive (null = cannot open), and its identity.
  std::function<std::unique_ptr<IDrive>()> openFake;
  std::function<bool(struct DriveIdentity*)> fakeIdentity;
};

// Takes a new snapshot of the table (from code, SELVO_DRIVES or /sys/block).
void RefreshDriveTable();
// The current snapshot (taken on first use).
std::vector<DriveEntry> GetDriveTable();
// The entry for an index; an Unopenable entry when the index is outside the table.
DriveEntry GetDriveEntry(int index);

// Parses a SELVO_DRIVES value. An "@N" that is not a power of two from 512 to 65536 leaves its
// index taken but unopenable, with a log line.
std::vector<DriveEntry> ParseDriveList(const std::string& value);
// The whole disks below <sysfs root>/block, filtered and ordered as above.
std::vector<DriveEntry> ScanSysBlock();
// True for the names the table keeps (loop devices are checked for a backing file separately).
bool IsWholeDiskName(const std::string& name);

// Installs a table from code (replaces SELVO_DRIVES and /sys/block) and takes a snapshot of it.
// ClearInstalledDriveTable() returns to the normal sources and takes a new snapshot.
void InstallDriveTable(std::vector<DriveEntry> table);
void ClearInstalledDriveTable();

// The sysfs root (default "/sys"); tests point it at a fake tree. Empty restores the default.
void SetSysfsRootForTesting(const std::string& root);
std::string SysfsRoot();
