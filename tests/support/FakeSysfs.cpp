/*
 * Writes small files and relative links into a temporary tree whose root stays installed until the
 * destructor clears it. The Add methods go through Write, which creates the parent folders, and
 * then link to the folder that now exists.
 */
#include "tests/support/FakeSysfs.h"

#include <filesystem>
#include <fstream>

#include "platform/DriveTable.h"

namespace fs = std::filesystem;

namespace testsupport {

FakeSysfs::FakeSysfs() : root_(dir_.path() + "/sys") {
  fs::create_directories(root_ + "/block");
  SetSysfsRootForTesting(root_);
}

FakeSysfs::~FakeSysfs() { SetSysfsRootForTesting(""); }

void FakeSysfs::Write(const std::string& relPath, const std::string& content) {
  fs::path p = fs::path(root_) / relPath;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void FakeSysfs::Remove(const std::string& relPath) {
  // With an error code the call doesn't throw, and a missing path is no error. A link is removed
  // itself, not what it points to.
  std::error_code ec;
  fs::remove_all(fs::path(root_) / relPath, ec);
}

void FakeSysfs::AddDisk(const std::string& name, const std::string& devicePath, uint64_t sizeSectors) {
  const std::string blockDir = devicePath + "/block/" + name;
  Write(blockDir + "/size", std::to_string(sizeSectors) + "\n");
  fs::create_directory_symlink("../" + blockDir, fs::path(root_) / "block" / name);
  // From <device>/block/<name>, two steps up is <device>, whereas the link above starts in block/
  // and needs one step to reach the root.
  fs::create_directory_symlink("../..", fs::path(root_) / blockDir / "device");
}

void FakeSysfs::AddVirtual(const std::string& name, uint64_t sizeSectors) {
  const std::string blockDir = "devices/virtual/block/" + name;
  Write(blockDir + "/size", std::to_string(sizeSectors) + "\n");
  fs::create_directory_symlink("../" + blockDir, fs::path(root_) / "block" / name);
}

}  // namespace testsupport
