#pragma once
// A fake mount table for tests: a mountinfo file, a sysfs tree of block devices with their
// partitions, and statvfs answers by path. Installed while the object lives.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/MountInfo.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class FakeMountTable {
 public:
  FakeMountTable();
  ~FakeMountTable();
  FakeMountTable(const FakeMountTable&) = delete;
  FakeMountTable& operator=(const FakeMountTable&) = delete;

  // A whole disk (<sysfs>/class/block/<name>, <sysfs>/dev/block/M:m); size in 512-byte units.
  void AddDisk(const std::string& name, uint32_t major, uint32_t minor, uint64_t size512);
  // A partition folder below its disk; start and size in 512-byte units.
  void AddPartition(const std::string& disk, const std::string& name, int number,
                    uint32_t major, uint32_t minor, uint64_t start512, uint64_t size512);
  // One mountinfo line, written as given (escapes included).
  void AddMountLine(const std::string& line);
  // What statvfs answers for a path; paths without an answer fail.
  void SetSpace(const std::string& path, uint64_t total, uint64_t free, uint64_t avail);

  std::string SysfsRoot() const { return dir_.file("sys"); }

 private:
  void WriteMountInfo();

  TempDir dir_;
  std::string mountText_;
  std::mutex mutex_;
  std::map<std::string, FsSpace> space_;
};

}  // namespace testsupport
