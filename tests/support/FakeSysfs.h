#pragma once
// A fake sysfs tree in a private temporary folder, installed as the drive layer's sysfs root
// for the object's lifetime.
//
//   FakeSysfs fs;
//   fs.AddDisk("sda", "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0");
//   fs.Write("devices/.../0:0:0:0/model", "Samsung SSD\n");
//
// AddDisk makes <device>/block/<name> with a "size" file, the link block/<name> to it and the
// link <device>/block/<name>/device back to <device>, as the kernel lays them out.

#include <cstdint>
#include <string>

#include "tests/support/TempDir.h"

namespace testsupport {

class FakeSysfs {
 public:
  FakeSysfs();
  ~FakeSysfs();

  const std::string& root() const { return root_; }
  // A disk whose device directory is devicePath (relative to the root).
  void AddDisk(const std::string& name, const std::string& devicePath, uint64_t sizeSectors = 2048);
  // A block device without a device directory (loop, dm, zram): devices/virtual/block/<name>.
  void AddVirtual(const std::string& name, uint64_t sizeSectors = 2048);
  // Writes a file (relative to the root), creating its folders.
  void Write(const std::string& relPath, const std::string& content);
  void Remove(const std::string& relPath);

 private:
  TempDir dir_;
  std::string root_;
};

}  // namespace testsupport
