// The checks on a chosen destination folder: the write probe leaves every existing name alone,
// and a folder on the scanned area is found through partitions, stacked devices and loops.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ExportFolder.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::FakeMountTable;
using testsupport::TempDir;

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExportFolder, ProbeLeavesExistingNamesAndNothingBehind) {
  TempDir dir;
  testsupport::WriteFileText(dir.file("CantShow.DAT"), "keep me");
  testsupport::WriteFileText(dir.file("target"), "link target");
  fs::create_symlink(dir.file("target"), dir.file("link"));
  const auto before = Entries(dir.path());
  EXPECT_EQ(ProbeFolderWritable(dir.path()), 0);
  EXPECT_EQ(Entries(dir.path()), before);
  EXPECT_EQ(testsupport::ReadFileText(dir.file("CantShow.DAT")), "keep me");
  EXPECT_EQ(testsupport::ReadFileText(dir.file("target")), "link target");

  // The old probe's own name as a symlink: neither it nor what it points at is touched.
  TempDir other;
  fs::create_symlink(dir.file("target"), other.file("CantShow.DAT"));
  EXPECT_EQ(ProbeFolderWritable(other.path()), 0);
  EXPECT_TRUE(fs::is_symlink(other.file("CantShow.DAT")));
  EXPECT_EQ(Entries(other.path()), std::vector<std::string>{"CantShow.DAT"});
  EXPECT_EQ(testsupport::ReadFileText(dir.file("target")), "link target");
}

TEST(ExportFolder, ProbeRefusesWhatIsNoWritableFolder) {
  TempDir dir;
  testsupport::WriteFileText(dir.file("file"), "x");
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty", ""},
      {"relative", "a"},
      {"missing", dir.file("missing")},
      {"under a regular file", dir.file("file/sub")},
      {"a regular file", dir.file("file")},
  };
  for (const Case& c : cases) EXPECT_NE(ProbeFolderWritable(c.path), 0) << c.what;
}

TEST(ExportFolder, ProbeRefusesAReadOnlyMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  fs::create_directory(dir.file("ro"));
  if (::mount("tmpfs", dir.file("ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount here: errno " << errno;
  EXPECT_EQ(ProbeFolderWritable(dir.file("ro")), EROFS);
  ::umount(dir.file("ro").c_str());
}

// The destination is a real folder; the fake sysfs says which device holds its file system
// (the device numbered like the folder's st_dev) and what that device is built on.
class ScannedDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st;
    ASSERT_EQ(::stat(dest.path().c_str(), &st), 0);
    destMajor = major(st.st_dev);
    destMinor = minor(st.st_dev);
  }
  // A numbered device: the destination's when name is the holder, else a free number.
  std::pair<uint32_t, uint32_t> Number(const std::string& name, const std::string& holder) {
    if (name == holder) return {destMajor, destMinor};
    return {240, next++};
  }
  // Disk sdt (8 MiB): sdt1 at 1 MiB (2 MiB), sdt2 at 4 MiB (2 MiB); disk sdu (8 MiB).
  void Build(FakeMountTable& t, const std::string& holder) {
    auto n = Number("sdt", holder);
    t.AddDisk("sdt", n.first, n.second, 16384);
    sdt = n;
    n = Number("sdt1", holder);
    t.AddPartition("sdt", "sdt1", 1, n.first, n.second, 2048, 4096);
    sdt1 = n;
    n = Number("sdt2", holder);
    t.AddPartition("sdt", "sdt2", 2, n.first, n.second, 8192, 4096);
    n = Number("sdu", holder);
    t.AddDisk("sdu", n.first, n.second, 16384);
  }
  // A stacked device named name whose slave is the device folder slaveRel (below class/block).
  void AddStacked(FakeMountTable& t, const std::string& name, const std::string& slaveRel,
                  const std::string& holder) {
    const auto n = Number(name, holder);
    t.AddDisk(name, n.first, n.second, 4096);
    const std::string dir = t.SysfsRoot() + "/class/block/" + name;
    fs::create_directories(dir + "/slaves");
    const std::string leaf = slaveRel.substr(slaveRel.find_last_of('/') + 1);
    fs::create_symlink("../../" + slaveRel, dir + "/slaves/" + leaf);
  }

  TempDir dest;
  uint32_t destMajor = 0, destMinor = 0;
  uint32_t next = 100;
  std::pair<uint32_t, uint32_t> sdt, sdt1;
};

TEST_F(ScannedDiskTest, BlockDriveIsFoundThroughPartitionsAndStackedDevices) {
  struct Case {
    const char* what;
    const char* holder;    // the device holding the destination
    const char* stacked;   // a dm device built on this folder (below class/block), or ""
    bool partitionTarget;  // the scan target is sdt1 itself instead of the sdt bytes 1.5-2.5 MiB
    bool refused;
  } cases[] = {
      {"the whole scanned disk", "sdt", "", false, true},
      {"an overlapping partition", "sdt1", "", false, true},
      {"another partition of that disk", "sdt2", "", false, false},
      {"another disk", "sdu", "", false, false},
      {"a dm device over the disk", "dm-0", "sdt", false, true},
      {"a dm device over the overlapping partition", "dm-0", "sdt/sdt1", false, true},
      {"a dm device over the other partition", "dm-0", "sdt/sdt2", false, false},
      {"the scanned partition itself", "sdt1", "", true, true},
      {"a partition beside the scanned one", "sdt2", "", true, false},
      {"a device nobody knows", "none", "", false, false},
  };
  for (const Case& c : cases) {
    FakeMountTable table;
    next = 100;
    Build(table, c.holder);
    if (*c.stacked) AddStacked(table, "dm-0", c.stacked, c.holder);
    ScannedDisk disk;
    if (c.partitionTarget) {
      disk.Major = sdt1.first, disk.Minor = sdt1.second;
    } else {
      disk.Major = sdt.first, disk.Minor = sdt.second;
      disk.StartByte = 1536 * 1024;
      disk.ByteCount = 1024 * 1024;
    }
    EXPECT_EQ(FolderIsOnScannedDisk(dest.file("out/not/yet"), disk), c.refused) << c.what;
  }
}

TEST_F(ScannedDiskTest, ImageDriveIsFoundThroughItsLoopOrAMountOfIt) {
  TempDir images;
  const std::string image = images.file("disk.img");
  const std::string other = images.file("other.img");
  testsupport::WriteFileText(image, "image");
  testsupport::WriteFileText(other, "other");
  struct Case {
    const char* what;
    const char* holder;   // loop7, loop7p1 or sdu
    const char* backing;  // of loop7
    bool mountedImage;    // a mount of the image (FUSE) is the destination's file system
    bool refused;
  } cases[] = {
      {"a loop device of the image", "loop7", "disk.img", false, true},
      {"a partition of that loop", "loop7p1", "disk.img", false, true},
      {"a loop of another image", "loop7", "other.img", false, false},
      {"a disk", "sdu", "disk.img", false, false},
      {"a FUSE mount of the image", "fuse", "other.img", true, true},
  };
  for (const Case& c : cases) {
    FakeMountTable table;
    next = 100;
    auto n = Number("loop7", c.holder);
    table.AddDisk("loop7", n.first, n.second, 4096);
    fs::create_directories(table.SysfsRoot() + "/class/block/loop7/loop");
    testsupport::WriteFileText(table.SysfsRoot() + "/class/block/loop7/loop/backing_file",
                               images.file(c.backing) + "\n");
    n = Number("loop7p1", c.holder);
    table.AddPartition("loop7", "loop7p1", 1, n.first, n.second, 2048, 2048);
    n = Number("sdu", c.holder);
    table.AddDisk("sdu", n.first, n.second, 4096);
    n = Number("fuse", c.holder);
    table.AddMountLine("40 1 " + std::to_string(n.first) + ":" + std::to_string(n.second) + " / /mnt/img rw - fuseblk " +
                       (c.mountedImage ? image : std::string("/dev/fuse")) + " rw");
    ScannedDisk disk;
    ASSERT_TRUE(ScannedDiskFromPath(image, 0, 0, disk));
    EXPECT_EQ(FolderIsOnScannedDisk(dest.path(), disk), c.refused) << c.what;
  }
}

}  // namespace
