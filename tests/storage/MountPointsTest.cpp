/*
 * Checks how mount-table text is parsed and how mounts are matched to partition records and table
 * drives. The parser test works on a literal string. The others first fill a FakeMountTable with
 * disks, partitions and mount lines, then call the storage functions, which take no reference to
 * the fake, so it must be filled before the call.
 */
#include "storage/MountPoints.h"

#include <gtest/gtest.h>

#include "platform/MountInfo.h"

#include "tests/support/PartitionTestKit.h"
#include "tests/support/FakeMountTable.h"

using testsupport::FakeMountTable;

TEST(MountInfo, ParsesFieldsAndEscapes) {
  const std::string text =
      "22 1 8:1 / /mnt/my\\040disk rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 1 8:2 / /boot rw - vfat /dev/sda2 rw,fmask=0022\n"
      "garbage line\n"
      "24 1 8:x / /bad rw - ext4 /dev/sda3 rw\n"
      "25 22 8:1 /sub /srv/bind rw master:3 unbindable - ext4 /dev/sda1 rw\n"
      "26 1 11:0 / /media/cd ro,nosuid - iso9660 /dev/sr0 ro\n"
      "27 1 8:3 / /mnt/x rw,relatime - ext4 /dev/sda3 rw,errors=remount-ro\n"
      "28 1 8:4 / /mnt/y rw - ext4 /dev/sda4 ro,data=ordered";
  const auto m = ParseMountInfo(text);
  // Eight lines give six mounts: the garbage line and the one numbered 8:x are dropped without
  // ending the parse, so m[2] is mount 25 and m[5] is mount 28, whose line has no newline.
  ASSERT_EQ(m.size(), 6u);
  // Read-only by the mount's options or the file system's, never by a longer option.
  EXPECT_FALSE(m[0].ReadOnly);
  EXPECT_TRUE(m[3].ReadOnly);
  EXPECT_FALSE(m[4].ReadOnly);
  EXPECT_TRUE(m[5].ReadOnly);
  EXPECT_EQ(m[0].Major, 8u);
  EXPECT_EQ(m[0].Minor, 1u);
  EXPECT_EQ(m[0].MountPoint, "/mnt/my disk");
  // Mount 22 has shared:1 before the lone dash and mount 23 has nothing there, so the type must be
  // found from the dash, not at a fixed position.
  EXPECT_EQ(m[0].FsType, "ext4");
  EXPECT_EQ(m[0].Source, "/dev/sda1");
  EXPECT_EQ(m[1].FsType, "vfat");
  EXPECT_EQ(m[1].SuperOptions, "rw,fmask=0022");
  EXPECT_EQ(m[2].Root, "/sub");
  EXPECT_EQ(m[2].MountPoint, "/srv/bind");

  // Escapes are three octal digits: 134 is 64 + 24 + 4 = 92, the backslash.
  EXPECT_EQ(UnescapeMountField("a\\011b\\012c\\134d"), "a\tb\nc\\d");
  EXPECT_EQ(UnescapeMountField("end\\04"), "end\\04");  // a cut escape stays as it is
  EXPECT_EQ(UnescapeMountField("\\999"), "\\999");
}

TEST(MountPoints, RecordsFindTheirPartitionsAndWholeMounts) {
  FakeMountTable t;
  // A 4096-byte-sector disk: sysfs counts 512-byte units, so 2048 is disk sector 256.
  t.AddDisk("sdb", 8, 16, 8000000);
  t.AddPartition("sdb", "sdb1", 1, 8, 17, 2048, 409600);
  t.AddPartition("sdb", "sdb2", 2, 8, 18, 411648, 409600);
  t.AddPartition("sdb", "sdb3", 3, 8, 19, 821248, 409600);
  // sdb2 is bind-mounted from a subfolder first, then mounted whole; sdb3 is not mounted.
  t.AddMountLine("30 1 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw");
  t.AddMountLine("31 1 8:18 /photos /srv/photos rw - ext4 /dev/sdb2 rw");
  t.AddMountLine("32 1 8:18 / /mnt/data rw - ext4 /dev/sdb2 rw");

  PartitionList list;
  // In 4096-byte sectors sdb2 starts at 411648 / 8 = 51456 and sdb3 at 821248 / 8 = 102656.
  for (uint64_t start : {256ull, 51456ull, 102656ull, 7777ull}) {
    auto r = std::make_unique<CBasicPartitionInfo>();
    r->StartSector = start;
    list.push_back(std::move(r));
  }
  AssignBasicDriveLetters("sdb", 4096, list);
  EXPECT_EQ(list[0]->MountPoint, "/media/usb stick");
  EXPECT_EQ(list[0]->DevicePath, "/dev/sdb1");
  EXPECT_EQ(list[0]->MountFsType, "vfat");
  EXPECT_EQ(list[1]->MountPoint, "/mnt/data");  // not the subfolder bind mount
  EXPECT_EQ(list[2]->MountPoint, "");
  EXPECT_EQ(list[2]->DevicePath, "/dev/sdb3");
  EXPECT_EQ(list[3]->DevicePath, "");  // no partition starts there
  for (const auto& r : list) EXPECT_EQ(r->DriveLetter, 0);
}

TEST(MountPoints, WholeDiskRecordMatchesTheDisk) {
  FakeMountTable t;
  t.AddDisk("sdc", 8, 32, 100000);
  t.AddMountLine("40 1 8:32 / /media/floppy rw - vfat /dev/sdc rw");
  PartitionList list;
  // The record keeps its default start and the disk has no partitions, so the mount is matched by
  // the disk's own number, 8:32.
  list.push_back(std::make_unique<CBasicPartitionInfo>());
  AssignBasicDriveLetters("sdc", 512, list);
  EXPECT_EQ(list[0]->MountPoint, "/media/floppy");
  EXPECT_EQ(list[0]->DevicePath, "/dev/sdc");
  // Image files have no sysfs name and get nothing.
  PartitionList other;
  other.push_back(std::make_unique<CBasicPartitionInfo>());
  AssignBasicDriveLetters("", 512, other);
  EXPECT_EQ(other[0]->DevicePath, "");
}

TEST(MountedVolumes, OnlyMountsOfTableDrivesWithTheirSpace) {
  FakeMountTable t;
  t.AddDisk("sda", 8, 0, 2000000);
  t.AddPartition("sda", "sda1", 1, 8, 1, 2048, 1048576);
  t.AddPartition("sda", "sda2", 2, 8, 2, 1050624, 409600);
  t.AddDisk("sdz", 8, 240, 2000000);  // not a table drive
  t.AddPartition("sdz", "sdz1", 1, 8, 241, 2048, 4096);
  t.AddMountLine("1 0 8:1 / / rw - ext4 /dev/sda1 rw");
  t.AddMountLine("2 1 8:2 / /data rw - ntfs3 /dev/sda2 rw");
  t.AddMountLine("3 1 8:241 / /other rw - ext4 /dev/sdz1 rw");
  t.AddMountLine("4 1 0:50 / /net rw - nfs4 server:/export rw");
  t.SetSpace("/", 1000, 600, 500);
  // /data has no statvfs answer: no record.
  t.SetSpace("/other", 1, 1, 1);
  t.SetSpace("/net", 1, 1, 1);

  std::vector<TableDrive> drives = {{3, "sda", 4096, 250000}, {4, "", 512, 1000}};
  const auto v = CollectMountedVolumeExtents(drives);
  // /other and /net do have space figures, so it is their devices, not a missing answer, that must
  // keep them out.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].DiskNumber, 3);
  // 2048 / 8 = 256, and the count below is 1048576 / 8 = 131072: sysfs units turned into the
  // drive's sectors.
  EXPECT_EQ(v[0].StartSector, 256u);
  EXPECT_EQ(v[0].SectorCount, 131072u);
  EXPECT_EQ(v[0].SectorSize, 4096);
  EXPECT_EQ(v[0].TotalBytes, 1000u);
  // The last space figure, 500, is the one reported as free, not the 600 before it.
  EXPECT_EQ(v[0].FreeBytes, 500u);
  EXPECT_EQ(v[0].Name, "/dev/sda1");
}
