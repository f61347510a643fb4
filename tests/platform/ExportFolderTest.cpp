// The checks on a chosen destination folder: the write probe leaves every existing name alone,
// and a folder on the scanned area is found through partitions, stacked devices, loops and the
// sources of mounts that have no block device of their own; where a road ends out of sight the
// answer is unsure.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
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

// The destination is opened once; what is missing of it is made below that open folder, never
// through a symlink planted or swapped after the open, and never onto another file system.
TEST(ExportFolder, MissingFoldersAreMadeBelowTheOpenedOneOnly) {
  TempDir dir;
  TempDir outside;
  fs::create_directory(dir.file("have"));
  fs::create_symlink(dir.file("have"), dir.file("chosen"));
  testsupport::WriteFileText(dir.file("file"), "x");
  struct Case {
    const char* what;
    std::string path;
    int error;
    std::vector<std::string> missing;
  } cases[] = {
      {"an existing folder through the user's link", dir.file("chosen"), 0, {}},
      {"missing folders below it", dir.file("chosen/a//b/"), 0, {"a", "b"}},
      {"below a regular file", dir.file("file/a"), ENOTDIR, {}},
      {"empty", "", ENOENT, {}},
  };
  for (const Case& c : cases) {
    DirHandle base;
    std::vector<std::string> missing;
    EXPECT_EQ(OpenNearestFolder(c.path, &base, &missing), c.error) << c.what;
    EXPECT_EQ(missing, c.missing) << c.what;
  }

  DirHandle base, made;
  std::vector<std::string> missing;
  ASSERT_EQ(OpenNearestFolder(dir.file("chosen/new/deep"), &base, &missing), 0);
  // Planted after the open at a name still to be made: refused, not followed.
  fs::create_symlink(outside.path(), dir.file("have/new"));
  EXPECT_NE(MakeFoldersAt(base.fd(), missing, &made), 0);
  EXPECT_TRUE(Entries(outside.path()).empty());
  fs::remove(dir.file("have/new"));
  // The chosen link swapped after the open: the folders are made where it pointed when opened.
  fs::remove(dir.file("chosen"));
  fs::create_symlink(outside.path(), dir.file("chosen"));
  ASSERT_EQ(MakeFoldersAt(base.fd(), missing, &made), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("have/new/deep")));
  EXPECT_TRUE(Entries(outside.path()).empty());
  EXPECT_EQ(MakeFoldersAt(base.fd(), {"x", ".."}, &made), EINVAL);
  EXPECT_FALSE(fs::exists(dir.file("have/x")));

  if (::geteuid() != 0) return;
  // A file system mounted over a folder to be taken: not the file system that was judged.
  fs::create_directory(dir.file("have/mounted"));
  if (::mount("tmpfs", dir.file("have/mounted").c_str(), "tmpfs", 0, "size=64k") != 0) return;
  EXPECT_EQ(MakeFoldersAt(base.fd(), {"mounted"}, &made), EXDEV);
  ::umount(dir.file("have/mounted").c_str());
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
    sdt2 = n;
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
  std::pair<uint32_t, uint32_t> sdt, sdt1, sdt2;
};

// The judgement of a folder as the callers make it: opened once (the nearest existing folder
// while it is missing), and that open folder judged.
template <typename Scanned>
DestinationJudgement JudgeFolder(const std::string& folder, const Scanned& scanned) {
  DirHandle opened;
  std::vector<std::string> missing;
  if (OpenNearestFolder(folder, &opened, &missing) != 0) return {DestinationVerdict::Unsure, "cannot be opened", {}};
  return JudgeDestinationAt(opened.fd(), scanned);
}

constexpr DestinationVerdict kElsewhere = DestinationVerdict::Elsewhere;
constexpr DestinationVerdict kRefused = DestinationVerdict::OnScannedDisk;
constexpr DestinationVerdict kUnsure = DestinationVerdict::Unsure;
constexpr DestinationVerdict kSameDisk = DestinationVerdict::SameDisk;

std::string MountLine(std::pair<uint32_t, uint32_t> dev, const std::string& type, const std::string& source,
                      const std::string& superOptions = "rw") {
  return "40 1 " + std::to_string(dev.first) + ":" + std::to_string(dev.second) + " / /mnt/x rw - " + type + " " +
         source + " " + superOptions;
}

TEST_F(ScannedDiskTest, BlockDriveIsFoundThroughPartitionsStackedDevicesAndMounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "the mount sources are device nodes made with mknod";
  TempDir nodes;
  struct Case {
    const char* what;
    const char* holder;    // the device holding the destination
    const char* stacked;   // a dm device built on this folder (below class/block), or ""
    bool partitionTarget;  // the scan target is sdt1 itself instead of the sdt bytes 1.5-2.5 MiB
    const char* mount;     // the destination's mount: "" none, else "type source" (a source
                           // "@name" is a device node of that fake device)
    DestinationVerdict verdict;
  } cases[] = {
      {"the whole scanned disk", "sdt", "", false, "", kRefused},
      {"an overlapping partition", "sdt1", "", false, "", kRefused},
      {"another partition of that disk", "sdt2", "", false, "", kSameDisk},
      {"another disk", "sdu", "", false, "", kElsewhere},
      {"a dm device over the disk", "dm-0", "sdt", false, "", kRefused},
      {"a dm device over the overlapping partition", "dm-0", "sdt/sdt1", false, "", kRefused},
      {"a dm device over the other partition", "dm-0", "sdt/sdt2", false, "", kSameDisk},
      {"the scanned partition itself", "sdt1", "", true, "", kRefused},
      {"a partition beside the scanned one", "sdt2", "", true, "", kSameDisk},
      // File systems with no block device of their own (FUSE, btrfs): their mount's source.
      {"a FUSE mount of the scanned partition", "anon", "", false, "fuse @sdt1", kRefused},
      {"a btrfs subvolume on the other partition", "anon", "", false, "btrfs @sdt2", kSameDisk},
      {"a FUSE mount whose source is no path", "anon", "", false, "fuse.ext4 e.img", kUnsure},
      {"a FUSE mount of a missing file", "anon", "", false, "fuse /no/such/file.img", kUnsure},
      {"a FUSE mount whose source is a character device", "anon", "", false, "fuse.lxcfs /dev/null", kUnsure},
      {"tmpfs", "anon", "", false, "tmpfs tmpfs", kElsewhere},
      {"a network file system", "anon", "", false, "nfs4 server:/export", kElsewhere},
      {"an overlay without an upper folder", "anon", "", false, "overlay overlay", kElsewhere},
      {"a device nobody knows", "none", "", false, "", kUnsure},
  };
  for (const Case& c : cases) {
    FakeMountTable table;
    next = 100;
    Build(table, c.holder);
    if (*c.stacked) AddStacked(table, "dm-0", c.stacked, c.holder);
    if (*c.mount) {
      std::string type = c.mount, source;
      type = type.substr(0, type.find(' '));
      source = std::string(c.mount).substr(type.size() + 1);
      if (source[0] == '@') {
        const auto n = source == "@sdt1" ? sdt1 : sdt2;
        const std::string node = nodes.file(source.substr(1) + "-" + std::to_string(next++));
        ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, makedev(n.first, n.second)), 0) << node;
        source = node;
      }
      table.AddMountLine(MountLine({destMajor, destMinor}, type, source));
    }
    ScannedDisk disk;
    if (c.partitionTarget) {
      disk.Major = sdt1.first, disk.Minor = sdt1.second;
    } else {
      disk.Major = sdt.first, disk.Minor = sdt.second;
      disk.StartByte = 1536 * 1024;
      disk.ByteCount = 1024 * 1024;
    }
    const DestinationJudgement judged = JudgeFolder(dest.file("out/not/yet"), disk);
    EXPECT_EQ(judged.verdict, c.verdict) << c.what;
    EXPECT_EQ(judged.unsureWhy.empty(), c.verdict != kUnsure) << c.what;
    // The disk the user is asked about, named.
    EXPECT_EQ(judged.sameDisk, c.verdict == kSameDisk ? "/dev/sdt" : "") << c.what;
  }
}

// Device-mapper and md devices are followed down to the disks on both sides: scanning a map or an
// array meets a destination on what it is built on or on another map of the same bytes, and the
// other way round. A map whose targets each lie in one run (linear, crypt) is followed by byte
// ranges; any other, or one whose table cannot be read, counts all of each slave.
TEST_F(ScannedDiskTest, StackedDevicesAreFollowedToTheirDisksOnBothSides) {
  // sdt1 is 4096 sectors at 2048; sdt2 4096 at 8192 (Build).
  auto linear = [](uint64_t start, uint64_t length, std::pair<uint32_t, uint32_t> dev, uint64_t offset) {
    return DeviceMapTarget{start, length, "linear",
                           std::to_string(dev.first) + ":" + std::to_string(dev.second) + " " + std::to_string(offset)};
  };
  struct Case {
    const char* what;
    const char* scanned;  // the scanned device
    const char* holder;   // the device holding the destination
    bool tables;          // the maps' tables can be read
    DestinationVerdict verdict;
  } cases[] = {
      {"a map, written on the partition it maps", "dm-0", "sdt1", true, kRefused},
      {"a map, written on its disk", "dm-0", "sdt", true, kRefused},
      {"a map, written on a partition beside it", "dm-0", "sdt2", true, kSameDisk},
      {"a map, written on a second map of the same bytes", "dm-0", "dm-1", true, kRefused},
      {"a map, written on a map of other bytes of the same partition", "dm-2", "dm-3", true, kSameDisk},
      {"the same without the tables: all of the partition counts", "dm-2", "dm-3", false, kRefused},
      {"a map over a map (LVM on LUKS), written on the partition", "dm-4", "sdt1", true, kRefused},
      {"a crypt map, written on its partition", "dm-5", "sdt2", true, kRefused},
      {"a crypt map, written on the other partition", "dm-5", "sdt1", true, kSameDisk},
      {"a striped map, written on a partition it does not use", "dm-6", "sdt2", true, kSameDisk},
      {"a striped map, written on a partition it uses", "dm-6", "sdt1", true, kRefused},
      {"an array, written on a member", "md0", "sdt2", true, kRefused},
      {"an array, written on the disk of a member", "md0", "sdu", true, kRefused},
      {"an array, written on a partition that is no member", "md0", "sdt1", true, kSameDisk},
      {"a member, written on its array", "sdt2", "md0", true, kRefused},
      {"a partition, written on a map of it", "sdt1", "dm-0", true, kRefused},
      {"a partition, written on a map of the other one", "sdt2", "dm-0", true, kSameDisk},
      {"a disk, written on a map over a map over it", "sdt", "dm-4", true, kRefused},
  };
  for (const Case& c : cases) {
    FakeMountTable table;
    next = 100;
    Build(table, c.holder);
    std::map<std::string, std::pair<uint32_t, uint32_t>> numbers{{"sdt", sdt}, {"sdt1", sdt1}, {"sdt2", sdt2}};
    numbers["sdu"] = {std::string(c.holder) == "sdu" ? std::make_pair(destMajor, destMinor) : std::make_pair(240u, 103u)};
    // sdu's number as Build made it.
    for (const auto& dir : fs::directory_iterator(table.SysfsRoot() + "/dev/block"))
      if (fs::read_symlink(dir.path()).filename() == "sdu") {
        unsigned maj = 0, min = 0;
        std::sscanf(dir.path().filename().c_str(), "%u:%u", &maj, &min);
        numbers["sdu"] = {maj, min};
      }
    std::map<std::pair<uint32_t, uint32_t>, std::vector<DeviceMapTarget>> maps;
    auto device = [&](const std::string& name, std::vector<std::string> slaves, bool dm,
                      std::vector<DeviceMapTarget> targets) {
      AddStacked(table, name, slaves[0], c.holder);
      const std::string dir = table.SysfsRoot() + "/class/block/" + name;
      for (size_t i = 1; i < slaves.size(); ++i)
        fs::create_symlink("../../" + slaves[i], dir + "/slaves/" + slaves[i].substr(slaves[i].find_last_of('/') + 1));
      if (dm) fs::create_directories(dir + "/dm");
      std::string number = testsupport::ReadFileText(dir + "/dev");
      unsigned maj = 0, min = 0;
      std::sscanf(number.c_str(), "%u:%u", &maj, &min);
      numbers[name] = {maj, min};
      maps[{maj, min}] = std::move(targets);
    };
    device("dm-0", {"sdt/sdt1"}, true, {linear(0, 4096, sdt1, 0)});
    device("dm-1", {"sdt/sdt1"}, true, {linear(0, 4096, sdt1, 0)});
    device("dm-2", {"sdt/sdt1"}, true, {linear(0, 1024, sdt1, 0)});
    device("dm-3", {"sdt/sdt1"}, true, {linear(0, 1024, sdt1, 2048)});
    device("dm-4", {"dm-0"}, true, {linear(0, 2048, numbers["dm-0"], 1024)});
    const std::string sdt2Text = std::to_string(sdt2.first) + ":" + std::to_string(sdt2.second);
    device("dm-5", {"sdt/sdt2"}, true, {{0, 4064, "crypt", "aes-xts-plain64 :64:logon:cryptsetup:x 0 " + sdt2Text + " 32"}});
    device("dm-6", {"sdt/sdt1", "sdu"}, true, {{0, 4096, "striped", "2 128 8:1 0 8:17 0"}});
    device("md0", {"sdt/sdt2", "sdu"}, false, {});
    SetDeviceMapReaderForTesting([&](uint32_t maj, uint32_t min, std::vector<DeviceMapTarget>& out) {
      const auto it = maps.find({maj, min});
      if (!c.tables || it == maps.end()) return false;
      out = it->second;
      return true;
    });
    ScannedDisk disk;
    disk.Major = numbers[c.scanned].first;
    disk.Minor = numbers[c.scanned].second;
    const DestinationJudgement judged = JudgeFolder(dest.path(), disk);
    SetDeviceMapReaderForTesting({});
    EXPECT_EQ(judged.verdict, c.verdict) << c.what << ": " << judged.unsureWhy;
  }
}

TEST_F(ScannedDiskTest, ImageDriveIsFoundThroughItsLoopOrAMountOfIt) {
  TempDir images;
  const std::string image = images.file("disk.img");
  const std::string other = images.file("other.img");
  testsupport::WriteFileText(image, "image");
  testsupport::WriteFileText(other, "other");
  ASSERT_EQ(::link(image.c_str(), images.file("same.img").c_str()), 0);
  struct Case {
    const char* what;
    const char* holder;   // loop7, loop7p1, dm-3, sdu, or anon (no block device)
    const char* backing;  // of loop7
    const char* mount;    // the destination's mount when it has no block device: "type source"
    DestinationVerdict verdict;
  } cases[] = {
      {"a loop device of the image", "loop7", "disk.img", "", kRefused},
      {"a partition of that loop", "loop7p1", "disk.img", "", kRefused},
      {"a dm device over that partition", "dm-3", "disk.img", "", kRefused},
      {"a loop of another image", "loop7", "other.img", "", kElsewhere},
      {"a loop whose file is gone", "loop7", "gone.img", "", kUnsure},
      {"a disk", "sdu", "disk.img", "", kElsewhere},
      {"a FUSE mount of the image", "anon", "other.img", "fuse @disk.img", kRefused},
      {"a FUSE mount of a hard link to the image", "anon", "other.img", "fuse @same.img", kRefused},
      {"a FUSE mount of another image", "anon", "other.img", "fuse @other.img", kElsewhere},
      {"a FUSE mount named by a relative path", "anon", "other.img", "fuse.ext4 disk.img", kUnsure},
      {"an overlay whose upper folder cannot be seen", "anon", "other.img",
       "overlay overlay upperdir=/no/such/upper,workdir=/no/such/work", kUnsure},
      {"no mount of the device is listed", "anon", "other.img", "", kUnsure},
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
    AddStacked(table, "dm-3", "loop7/loop7p1", c.holder);
    n = Number("sdu", c.holder);
    table.AddDisk("sdu", n.first, n.second, 4096);
    if (*c.mount) {
      const std::string mount = c.mount;
      const std::string type = mount.substr(0, mount.find(' '));
      std::string rest = mount.substr(type.size() + 1), source = rest, options = "rw";
      if (type == "overlay") {
        source = "overlay";
        options = rest.substr(rest.find(' ') + 1);
      }
      if (source[0] == '@') source = images.file(source.substr(1));
      table.AddMountLine(MountLine({destMajor, destMinor}, type, source, options));
    }
    ScannedDisk disk;
    ASSERT_TRUE(ScannedDiskFromPath(image, 0, 0, disk));
    EXPECT_EQ(JudgeFolder(dest.path(), disk).verdict, c.verdict) << c.what;
  }
}

// A drive the scan holds open is judged as it was opened: an image renamed or moved since is
// still met (by the device and inode of its descriptor), whatever its old name now names; a
// drive that cannot be examined leaves the answer unsure, never "elsewhere". The destination lies
// on loop7, whose file the fake sysfs names.
TEST_F(ScannedDiskTest, AnOpenedImageIsJudgedByWhatTheScanHolds) {
  TempDir images;
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    const char* loopFile;  // loop7's file, after the image (opened as disk.img) moved to moved.img
    uint64_t loopOffset;
    bool unknown;          // the drive answered no identity when it was opened
    DestinationVerdict verdict;
    const char* sameDisk;  // the name the user is told, for kSameDisk
  } cases[] = {
      {"the image moved, a loop of it", "moved.img", 0, false, kRefused, ""},
      {"the image moved, a loop of what its old name names now", "disk.img", 0, false, kElsewhere, ""},
      {"the image moved, a loop past the scanned bytes", "moved.img", 2 * kMiB, false, kSameDisk, "disk.img"},
      {"a drive that cannot be examined", "other.img", 0, true, kUnsure, ""},
  };
  for (const Case& c : cases) {
    testsupport::WriteFileText(images.file("disk.img"), "image");
    testsupport::WriteFileText(images.file("other.img"), "other");
    const int fd = ::open(images.file("disk.img").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    DriveFileId id{2, st.st_dev, st.st_ino};
    if (c.unknown) id = DriveFileId{};
    const ScannedDisk scanned = ScannedDiskFromFileId(id, images.file("disk.img"), 0, kMiB);
    fs::rename(images.file("disk.img"), images.file("moved.img"));
    testsupport::WriteFileText(images.file("disk.img"), "another file at the old name");

    FakeMountTable table;
    next = 100;
    const auto n = Number("loop7", "loop7");
    table.AddDisk("loop7", n.first, n.second, 4096);
    const std::string dir = table.SysfsRoot() + "/class/block/loop7/loop";
    fs::create_directories(dir);
    testsupport::WriteFileText(dir + "/backing_file", images.file(c.loopFile) + "\n");
    testsupport::WriteFileText(dir + "/offset", std::to_string(c.loopOffset) + "\n");
    const DestinationJudgement judged = JudgeFolder(dest.path(), scanned);
    EXPECT_EQ(judged.verdict, c.verdict) << c.what << ": " << judged.unsureWhy;
    EXPECT_EQ(judged.sameDisk, *c.sameDisk ? images.file(c.sameDisk) : "") << c.what;
    fs::remove(images.file("moved.img"));
  }
}

// A loop device (or a partition of one) being scanned holds its bytes in its file: any other road
// to that file meets it, where the bytes overlap. And a loop over a loop leads to the inner
// loop's file.
TEST_F(ScannedDiskTest, ScannedLoopDeviceIsMetByEveryRoadToItsFile) {
  TempDir images;
  testsupport::WriteFileText(images.file("disk.img"), "image");
  testsupport::WriteFileText(images.file("other.img"), "other");
  ASSERT_EQ(::link(images.file("disk.img").c_str(), images.file("same.img").c_str()), 0);
  constexpr uint64_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    const char* scanned;       // loop7, loop7p1 (1-2 MiB of it) or image (disk.img)
    uint64_t scannedOffset;    // loop7's offset into its file
    const char* scannedFile;   // loop7's file
    const char* holder;        // the device holding the destination: loop8, loop8p1 (1-2 MiB of it),
                               // loop8p2 (2-3 MiB), loop7p2 (2-3 MiB), sdu, or anon (FUSE)
    const char* file;          // loop8's: a file, or "@dev" a device node of that fake device
    uint64_t offset;           // loop8's offset into it
    const char* mount;         // anon's FUSE mount source
    DestinationVerdict verdict;
  } cases[] = {
      {"a second loop of its file", "loop7", 0, "disk.img", "loop8", "disk.img", 0, "", kRefused},
      {"a second loop of another file", "loop7", 0, "disk.img", "loop8", "other.img", 0, "", kElsewhere},
      {"a FUSE mount of its file", "loop7", 0, "disk.img", "anon", "other.img", 0, "disk.img", kRefused},
      {"a FUSE mount of a hard link to it", "loop7", 0, "disk.img", "anon", "other.img", 0, "same.img", kRefused},
      {"a FUSE mount of another file", "loop7", 0, "disk.img", "anon", "other.img", 0, "other.img", kElsewhere},
      {"a partition over the same bytes", "loop7p1", 0, "disk.img", "loop8p1", "disk.img", 0, "", kRefused},
      {"a partition beside them", "loop7p1", 0, "disk.img", "loop8p2", "disk.img", 0, "", kSameDisk},
      {"a partition moved past them by its loop's offset", "loop7p1", 0, "disk.img", "loop8p1", "disk.img", kMiB, "",
       kSameDisk},
      {"a partition the scanned loop's offset moves them onto", "loop7p1", kMiB, "disk.img", "loop8p2", "disk.img", 0,
       "", kRefused},
      {"the whole file from an offset", "loop7p1", 0, "disk.img", "loop8", "disk.img", kMiB, "", kRefused},
      {"another partition of the scanned loop", "loop7p1", 0, "disk.img", "loop7p2", "other.img", 0, "", kSameDisk},
      {"its file cannot be examined", "loop7", 0, "gone.img", "sdu", "other.img", 0, "", kUnsure},
      {"a loop over it", "loop7", 0, "disk.img", "loop8", "@loop7", 0, "", kRefused},
      {"a loop over its other partition", "loop7p1", 0, "disk.img", "loop8", "@loop7p2", 0, "", kSameDisk},
      {"a loop over a loop of the scanned image", "image", 0, "disk.img", "loop8", "@loop7", 0, "", kRefused},
      {"a loop over a loop of another image", "image", 0, "other.img", "loop8", "@loop7", 0, "", kElsewhere},
  };
  TempDir nodes;
  int nodeCount = 0;
  for (const Case& c : cases) {
    if (c.file[0] == '@' && ::geteuid() != 0) {
      std::printf("skipped without root (a device node is made with mknod): %s\n", c.what);
      continue;
    }
    FakeMountTable table;
    next = 100;
    std::map<std::string, std::pair<uint32_t, uint32_t>> numbers;
    auto disk = [&](const std::string& name) {
      numbers[name] = Number(name, c.holder);
      table.AddDisk(name, numbers[name].first, numbers[name].second, 8192);
    };
    auto loop = [&](const std::string& name, const std::string& file, uint64_t offset) {
      const std::string dir = table.SysfsRoot() + "/class/block/" + name + "/loop";
      fs::create_directories(dir);
      testsupport::WriteFileText(dir + "/backing_file", file + "\n");
      testsupport::WriteFileText(dir + "/offset", std::to_string(offset) + "\n");
      for (int p = 1; p <= 2; ++p) {
        const std::string part = name + "p" + std::to_string(p);
        numbers[part] = Number(part, c.holder);
        table.AddPartition(name, part, p, numbers[part].first, numbers[part].second, 2048u * p, 2048);
      }
    };
    disk("loop7");
    loop("loop7", images.file(c.scannedFile), c.scannedOffset);
    disk("loop8");
    disk("sdu");
    std::string file = images.file(c.file);
    if (c.file[0] == '@') {
      const auto n = numbers[c.file + 1];
      file = nodes.file(std::string(c.file + 1) + "-" + std::to_string(nodeCount++));
      ASSERT_EQ(::mknod(file.c_str(), S_IFBLK | 0600, makedev(n.first, n.second)), 0) << file;
    }
    loop("loop8", file, c.offset);
    if (*c.mount) table.AddMountLine(MountLine({destMajor, destMinor}, "fuse", images.file(c.mount)));
    ScannedDisk scanned;
    if (std::string(c.scanned) == "image") {
      ASSERT_TRUE(ScannedDiskFromPath(images.file("disk.img"), 0, 0, scanned));
    } else {
      scanned.Major = numbers[c.scanned].first;
      scanned.Minor = numbers[c.scanned].second;
    }
    const DestinationJudgement judged = JudgeFolder(dest.path(), scanned);
    EXPECT_EQ(judged.verdict, c.verdict) << c.what << ": " << judged.unsureWhy;
  }
}

// An overlay writes into its upper folder, which the mount table names by the text given at
// mount time: a symlink re-pointed or the folder renamed or copied since makes that text name
// another folder. The folder it names is judged only once known to be the overlay's own; else the
// user is asked. Real mounts: two tmpfs file systems, "a" and "b", the scan target one of them.
TEST(OverlayDestination, UpperFolderIsJudgedOnlyWhenItIsTheOverlaysOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  struct Case {
    const char* what;
    const char* upper;  // as given to the mount, below the test folder
    const char* after;  // done after the mount: "" nothing, "repoint" the link to b/upper,
                        // "rename" a/upper away and a new folder made at its name, "copy" the
                        // link re-pointed to a copy of a/upper on b, with the overlay's stamp
    char scanned;       // the file system scanned: 'a' or 'b'
    const char* uuid;   // the overlay's uuid option: "on" keeps one in the upper folder, "off"
                        // passes the upper file system's statfs through
    DestinationVerdict verdict;
  } cases[] = {
      {"the upper folder on the scanned file system", "a/upper", "", 'a', "on", kRefused},
      {"the upper folder on another file system", "a/upper", "", 'b', "on", kElsewhere},
      {"named through a symlink", "link", "", 'a', "on", kRefused},
      {"the symlink re-pointed to the other file system", "link", "repoint", 'a', "on", kUnsure},
      {"the symlink re-pointed to the scanned file system", "link", "repoint", 'b', "on", kUnsure},
      {"the folder renamed, a new one at its name", "a/upper", "rename", 'a', "on", kUnsure},
      {"the symlink re-pointed to a copy of the folder", "link", "copy", 'a', "on", kUnsure},
      {"no uuid kept: on the scanned file system", "link", "", 'a', "off", kRefused},
      {"no uuid kept: on another file system", "link", "", 'b', "off", kElsewhere},
      {"no uuid kept: the symlink re-pointed", "link", "repoint", 'a', "off", kUnsure},
  };
  for (const Case& c : cases) {
    TempDir base;
    for (const char* d : {"a", "b", "lower", "merged"}) fs::create_directory(base.file(d));
    if (::mount("tmpfs", base.file("a").c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount here: errno " << errno;
    ASSERT_EQ(::mount("tmpfs", base.file("b").c_str(), "tmpfs", 0, "size=1m"), 0);
    for (const char* d : {"a/upper", "a/work", "b/upper"}) fs::create_directory(base.file(d));
    fs::create_symlink(base.file("a/upper"), base.file("link"));
    const std::string options = "lowerdir=" + base.file("lower") + ",upperdir=" + base.file(c.upper) +
                                ",workdir=" + base.file("a/work") + ",uuid=" + c.uuid;
    if (::mount("overlay", base.file("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
      const int err = errno;
      ::umount(base.file("b").c_str());
      ::umount(base.file("a").c_str());
      GTEST_SKIP() << "no overlay here: errno " << err;
    }
    if (std::string(c.after) == "repoint") {
      fs::remove(base.file("link"));
      fs::create_symlink(base.file("b/upper"), base.file("link"));
    } else if (std::string(c.after) == "copy") {
      // As `cp -a` copies it: the uuid the overlay stamped on its upper folder comes along.
      char stamp[64];
      const ssize_t n = ::getxattr(base.file("a/upper").c_str(), "trusted.overlay.uuid", stamp, sizeof stamp);
      fs::create_directory(base.file("b/copy"));
      if (n > 0) {
        ASSERT_EQ(::setxattr(base.file("b/copy").c_str(), "trusted.overlay.uuid", stamp, n, 0), 0);
      }
      fs::remove(base.file("link"));
      fs::create_symlink(base.file("b/copy"), base.file("link"));
    } else if (std::string(c.after) == "rename") {
      fs::rename(base.file("a/upper"), base.file("a/moved"));
      fs::create_directory(base.file("a/upper"));
    }
    struct stat st;
    ASSERT_EQ(::stat(base.file(std::string(1, c.scanned)).c_str(), &st), 0);
    ScannedDisk disk;
    disk.Major = major(st.st_dev), disk.Minor = minor(st.st_dev);
    const DestinationJudgement judged = JudgeFolder(base.file("merged"), disk);
    EXPECT_EQ(judged.verdict, c.verdict) << c.what << ": " << judged.unsureWhy;
    ::umount(base.file("merged").c_str());
    ::umount(base.file("b").c_str());
    ::umount(base.file("a").c_str());
  }
}

TEST_F(ScannedDiskTest, AnyRefusingAreaRefusesAndAnUnsureOneAsks) {
  TempDir images;
  const std::string image = images.file("disk.img");
  testsupport::WriteFileText(image, "image");
  FakeMountTable table;
  // The destination's device is a FUSE mount of the image.
  table.AddMountLine(MountLine({destMajor, destMinor}, "fuse", image));
  ScannedDisk onIt, elsewhere;
  ASSERT_TRUE(ScannedDiskFromPath(image, 0, 0, onIt));
  elsewhere.Major = 240, elsewhere.Minor = 1;
  EXPECT_EQ(JudgeFolder(dest.path(), std::vector<ScannedDisk>{elsewhere, onIt}).verdict, kRefused);
  EXPECT_EQ(JudgeFolder(dest.path(), std::vector<ScannedDisk>{}).verdict, kElsewhere);
}

}  // namespace
