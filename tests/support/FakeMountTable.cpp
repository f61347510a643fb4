/*
 * Builds a mountinfo file and a sysfs tree in a temporary folder and points the platform's drive
 * code at them through three test hooks. The constructor lays out the empty tree and file before
 * the hooks name them, and the destructor resets the hooks, so two overlapping objects would undo
 * each other. Disks and partitions become folders of small text files plus a link named by device
 * number. Mount lines gather in one string that is written out whole after each addition, while
 * space answers stay in a map that the mutex guards.
 */
#include "tests/support/FakeMountTable.h"

#include <unistd.h>

#include <filesystem>

#include "platform/DriveTable.h"
#include "tests/support/Files.h"

namespace testsupport {
namespace {

std::string DevText(uint32_t major, uint32_t minor) {
  return std::to_string(major) + ":" + std::to_string(minor);
}

}  // namespace

FakeMountTable::FakeMountTable() {
  std::filesystem::create_directories(dir_.file("sys/class/block"));
  std::filesystem::create_directories(dir_.file("sys/dev/block"));
  WriteMountInfo();
  SetMountInfoPathForTesting(dir_.file("mountinfo").c_str());
  SetSysfsRootForTesting(SysfsRoot());
  // The callback holds this object's address, which is why the destructor replaces it with an
  // empty function before the map and mutex go. A path without an entry returns false and leaves
  // out untouched.
  SetFsSpaceQueryForTesting([this](const std::string& path, FsSpace& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = space_.find(path);
    if (it == space_.end()) return false;
    out = it->second;
    return true;
  });
}

FakeMountTable::~FakeMountTable() {
  SetMountInfoPathForTesting(nullptr);
  SetSysfsRootForTesting("");
  SetFsSpaceQueryForTesting({});
}

void FakeMountTable::AddDisk(const std::string& name, uint32_t major, uint32_t minor,
                             uint64_t size512) {
  const std::string d = dir_.file("sys/class/block/" + name);
  std::filesystem::create_directories(d);
  WriteFileText(d + "/dev", DevText(major, minor) + "\n");
  WriteFileText(d + "/size", std::to_string(size512) + "\n");
  // A relative target is resolved from the link's own folder, so dev/block/8:0 reaches
  // class/block/sda through ../../. Creating a link that exists throws, so each major:minor pair
  // can be added once, across disks and partitions.
  std::filesystem::create_symlink("../../class/block/" + name,
                                  dir_.file("sys/dev/block/" + DevText(major, minor)));
}

void FakeMountTable::AddPartition(const std::string& disk, const std::string& name, int number,
                                  uint32_t major, uint32_t minor, uint64_t start512,
                                  uint64_t size512) {
  // A missing disk folder is created here too, but without its dev and size files, so AddDisk is
  // still needed for a complete disk.
  const std::string d = dir_.file("sys/class/block/" + disk + "/" + name);
  std::filesystem::create_directories(d);
  WriteFileText(d + "/dev", DevText(major, minor) + "\n");
  WriteFileText(d + "/partition", std::to_string(number) + "\n");
  WriteFileText(d + "/start", std::to_string(start512) + "\n");
  WriteFileText(d + "/size", std::to_string(size512) + "\n");
  std::filesystem::create_symlink("../../class/block/" + disk + "/" + name,
                                  dir_.file("sys/dev/block/" + DevText(major, minor)));
}

void FakeMountTable::AddMountLine(const std::string& line) {
  mountText_ += line + "\n";
  WriteMountInfo();
}

void FakeMountTable::SetSpace(const std::string& path, uint64_t total, uint64_t free,
                              uint64_t avail) {
  std::lock_guard<std::mutex> lock(mutex_);
  space_[path] = FsSpace{total, free, avail};
}

void FakeMountTable::WriteMountInfo() { WriteFileText(dir_.file("mountinfo"), mountText_); }

}  // namespace testsupport
