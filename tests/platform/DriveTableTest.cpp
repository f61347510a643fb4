// The drive table and the real drive layer: which drives exist, in which order, how they open
// (read-only, never blocking), their sizes and their identity.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DriveIo.h"
#include "platform/DriveTable.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

namespace {

// An entry without a sysName, such as an image file, is listed by its path, so one comparison can
// check which drives are there and in which order for both kinds.
std::vector<std::string> Names(const std::vector<DriveEntry>& table) {
  std::vector<std::string> names;
  for (const DriveEntry& e : table) names.push_back(e.sysName.empty() ? e.path : e.sysName);
  return names;
}

// Sets or unsets one environment variable for the length of a scope and puts the earlier state
// back in the destructor, so a test neither depends on the caller's environment nor changes it for
// later tests.
class EnvVar {
 public:
  // A nullptr value removes the variable, while "" sets it to an empty text. The drive table
  // treats the two differently, so they must not be merged.
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old text is copied before setenv runs, because the pointer from getenv may not survive a
    // change of the environment. The comma keeps both assignments under the if.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~EnvVar() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }
 private:
  // Only the pointer is kept, so the name must outlive this object; a string literal does.
  const char* name_;
  std::string old_;
  // Tells a variable that was unset from one that was set to "", which old_ alone cannot do.
  bool had_ = false;
};

}  // namespace

// The disks are added out of order, sdb before sda, so the expected list also proves the sorting.
// Boot and rpmb areas, the optical drive and the device-mapper node must drop out.
TEST(DriveTable, SysBlockKeepsWholeDisksInByteOrder) {
  FakeSysfs fs;
  const std::string ata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  fs.AddDisk("sdb", "devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0");
  fs.AddDisk("sda", ata);
  fs.AddDisk("nvme0n1", "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0");
  fs.AddDisk("mmcblk0", "devices/platform/sdhci/mmc_host/mmc0/mmc0:0001");
  fs.AddDisk("mmcblk0boot0", "devices/platform/sdhci/mmc_host/mmc0/mmc0:0001");
  fs.AddDisk("mmcblk0rpmb", "devices/platform/sdhci/mmc_host/mmc0/mmc0:0001");
  fs.AddVirtual("loop0");
  fs.AddVirtual("loop1");
  // The backing file is the only difference between the two loops: loop1 has one and is listed,
  // loop0 has none and is left out.
  fs.Write("devices/virtual/block/loop1/loop/backing_file", "/srv/disk.img\n");
  fs.AddDisk("sr0", "devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0");
  fs.AddVirtual("dm-0");

  EXPECT_EQ(Names(ScanSysBlock()),
            (std::vector<std::string>{"loop1", "mmcblk0", "nvme0n1", "sda", "sdb"}));
  std::vector<DriveEntry> table = ScanSysBlock();
  EXPECT_EQ(table[3].path, "/dev/sda");
  EXPECT_EQ(table[3].kind, DriveKind::Block);
}

// This judges the name alone. loop7 passes here although a scan still drops a loop that has no
// backing file, and the empty name must simply give false.
TEST(DriveTable, WholeDiskNames) {
  struct Case { const char* name; bool whole; };
  const Case cases[] = {
      {"sda", true},        {"sdaa", true},    {"hdb", true},        {"vda", true},
      {"xvdc", true},       {"nvme0n1", true}, {"nvme12n3", true},   {"nvme0c0n1", false},
      {"nvme0n1p1", false}, {"nvme0", false},  {"mmcblk1", true},    {"mmcblk1boot1", false},
      {"mmcblk1rpmb", false}, {"sr0", false},  {"dm-0", false},      {"md0", false},
      {"zram0", false},     {"loop7", true},   {"loop-control", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWholeDiskName(c.name), c.whole) << c.name;
}

// The 25 disks are vda to vdy. The limit cuts after sorting order, so the first twenty stay and
// the last one kept is vdt, t being the twentieth letter.
TEST(DriveTable, SysBlockKeepsAtMostTwentyDrives) {
  FakeSysfs fs;
  for (int i = 0; i < 25; ++i) fs.AddDisk("vd" + std::string(1, static_cast<char>('a' + i)), "devices/virtio" + std::to_string(i));
  std::vector<DriveEntry> table = ScanSysBlock();
  ASSERT_EQ(table.size(), 20u);
  EXPECT_EQ(table.back().sysName, "vdt");
}

// A refused sector size does not remove the drive: the entry stays in its place as Unopenable, so
// the indexes of the drives after it do not shift. In the third row c.img is still index 2. The
// same row shows the limits: 256 and 131072 are refused, 65536 is taken.
TEST(DriveTable, DriveListGivesIndexesAndSectorSizes) {
  // Must be in place before the first parse, since the log checked at the end is read from this
  // folder.
  ProgramDirOverride program;
  struct Case {
    const char* value;
    std::vector<std::pair<DriveKind, uint32_t>> expected;
  };
  const Case cases[] = {
      {"a.img:b.img@4096", {{DriveKind::File, 512}, {DriveKind::File, 4096}}},
      {"a.img:b.img@1000", {{DriveKind::File, 512}, {DriveKind::Unopenable, 0}}},
      {"a.img@256:b.img@131072:c.img@65536",
       {{DriveKind::Unopenable, 0}, {DriveKind::Unopenable, 0}, {DriveKind::File, 65536}}},
      {"", {}},
      {"x@y.img", {{DriveKind::File, 512}}},  // not a size suffix: part of the name
  };
  for (const Case& c : cases) {
    std::vector<DriveEntry> table = ParseDriveList(c.value);
    ASSERT_EQ(table.size(), c.expected.size()) << c.value;
    for (size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(table[i].kind, c.expected[i].first) << c.value << " #" << i;
      // The size is compared for File entries only; the 0 in the Unopenable rows is a filler that
      // nothing checks.
      if (table[i].kind == DriveKind::File) {
        EXPECT_EQ(table[i].sectorSize, c.expected[i].second) << c.value;
      }
    }
  }
  EXPECT_EQ(ParseDriveList("a.img:b.img@4096")[1].path, "b.img");
  EXPECT_EQ(ParseDriveList("x@y.img")[0].path, "x@y.img");
  std::string log = ReadFileText(program.file("Kestrix.log"));
  EXPECT_NE(log.find("b.img"), std::string::npos) << "the refused size is logged";
}

// Three sources are checked by rank: an installed table hides the environment's list, which hides
// /sys/block. Each change of the variable is followed by RefreshDriveTable, while installing or
// clearing a table shows at once without it.
TEST(DriveTable, EnvironmentReplacesSysBlockAndInstalledTableReplacesBoth) {
  FakeSysfs fs;
  fs.AddDisk("sda", "devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0");
  {
    EnvVar env("SELVO_DRIVES", "one.img:two.img@4096");
    RefreshDriveTable();
    EXPECT_EQ(Names(GetDriveTable()), (std::vector<std::string>{"one.img", "two.img"}));
    EXPECT_EQ(GetDriveEntry(1).sectorSize, 4096u);
    // The list has entries 0 and 1, so 2 is just past the end and -1 just before it. Both give an
    // Unopenable entry instead of reading outside the table.
    EXPECT_EQ(GetDriveEntry(2).kind, DriveKind::Unopenable);
    EXPECT_EQ(GetDriveEntry(-1).kind, DriveKind::Unopenable);

    DriveEntry mine;
    mine.kind = DriveKind::File;
    mine.path = "mine.img";
    InstallDriveTable({mine});
    EXPECT_EQ(Names(GetDriveTable()), (std::vector<std::string>{"mine.img"}));
    ClearInstalledDriveTable();
    EXPECT_EQ(Names(GetDriveTable()), (std::vector<std::string>{"one.img", "two.img"}));
  }
  {
    EnvVar empty("SELVO_DRIVES", "");
    RefreshDriveTable();
    // sda is still in the fake sysfs here, so an empty table proves that an empty value does not
    // fall back to the scan.
    EXPECT_TRUE(GetDriveTable().empty()) << "set but empty: no drives at all";
  }
  EnvVar unset("SELVO_DRIVES", nullptr);
  RefreshDriveTable();
  EXPECT_EQ(Names(GetDriveTable()), (std::vector<std::string>{"sda"}));
}

TEST(DriveIo, OnlyRegularFilesAndBlockDevicesOpen) {
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  WriteStampedFile(dir.file("disk.img"), 4096);

  // Each path gets the same File kind, so a refusal below comes from what stands at the path and
  // not from the entry's kind.
  auto entry = [](const std::string& path) {
    DriveEntry e;
    e.kind = DriveKind::File;
    e.path = path;
    e.sectorSize = 512;
    return e;
  };
  // A FIFO without a writer would block a plain open for ever.
  EXPECT_EQ(OpenDrive(entry(fifo)), nullptr);
  EXPECT_EQ(OpenDrive(entry(dir.file("folder"))), nullptr);
  // A character device opens without trouble, so this refusal has to come from a check of the file
  // type after the open.
  EXPECT_EQ(OpenDrive(entry("/dev/null")), nullptr);
  EXPECT_EQ(OpenDrive(entry(dir.file("missing.img"))), nullptr);
  EXPECT_EQ(OpenDrive(DriveEntry{}), nullptr);
  std::unique_ptr<IDrive> drive = OpenDrive(entry(dir.file("disk.img")));
  ASSERT_NE(drive, nullptr);
  // The descriptor is blocking again once we know what it is.
  EXPECT_EQ(fcntl(drive->HandleValue(), F_GETFL) & O_NONBLOCK, 0);
  // Close-on-exec is a descriptor flag read with F_GETFD, apart from the status flags above. It
  // keeps the drive from leaking into programs started by exec.
  EXPECT_EQ(fcntl(drive->HandleValue(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(DriveIo, FileDriveSizeAndGeometry) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  WriteStampedFile(path, 0);
  // Growing the empty file makes it sparse, so the test gets a 100 MiB length without writing that
  // much data.
  ASSERT_EQ(truncate(path.c_str(), 100LL << 20), 0);
  for (uint32_t sectorSize : {512u, 4096u}) {
    DriveEntry e;
    e.kind = DriveKind::File;
    e.path = path;
    e.sectorSize = sectorSize;
    std::unique_ptr<IDrive> drive = OpenDrive(e);
    ASSERT_NE(drive, nullptr);
    DISK_GEOMETRY g;
    ASSERT_TRUE(drive->GetGeometry(&g));
    EXPECT_EQ(g.BytesPerSector, sectorSize);
    EXPECT_EQ(g.TracksPerCylinder, 255u);
    EXPECT_EQ(g.SectorsPerTrack, 63u);
    // A cylinder is 255 * 63 = 16065 sectors and a partial one is dropped. 100 MiB is 204800
    // sectors of 512 bytes, giving 12, or 25600 sectors of 4096 bytes, giving 1. The exact length
    // must therefore come from GetLengthBytes, not from the geometry.
    EXPECT_EQ(g.Cylinders, sectorSize == 512 ? 12 : 1);
    uint64_t length = 0;
    ASSERT_TRUE(drive->GetLengthBytes(&length));
    EXPECT_EQ(length, 100ull << 20);
    uint64_t capacity = 0;
    EXPECT_FALSE(drive->ReadCapacity(0, &capacity)) << "files have no SCSI target";
  }
}

// A GPT header as sgdisk writes one: the signature, the header size 92 and its own address.
void PutGptHeader(std::vector<uint8_t>& disk, size_t offset, uint64_t self) {
  std::memcpy(disk.data() + offset, "EFI PART", 8);
  // Only the low byte of the little-endian size field is written, so the buffer must be zeroed
  // beforehand.
  disk[offset + 12] = 92;
  // The address is stored as eight bytes, lowest first, whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i) disk[offset + 24 + i] = static_cast<uint8_t>(self >> (8 * i));
}

// A primary header must call itself sector 1, so its byte offset is the sector size. A backup must
// name the last sector: with 4096-byte sectors the 1 MiB image has 256 of them, and the header at
// 255 * 4096 must say 255. Address 2 at byte 4096 would fit 2048-byte sectors by arithmetic, yet
// it gives 0.
TEST(DriveIo, AnImageTellsItsSectorSizeByWhereItsGptStands) {
  constexpr uint64_t kLength = 1 << 20;
  struct Case {
    const char* what;
    size_t offset;     // where the header stands
    uint64_t self;     // the address it gives itself
    uint32_t expected;
  };
  const Case cases[] = {
      {"primary at byte 512", 512, 1, 512},
      {"primary at byte 4096 (a 4Kn disk)", 4096, 1, 4096},
      {"primary at byte 65536", 65536, 1, 65536},
      {"backup in the last 4096-byte sector", kLength - 4096, kLength / 4096 - 1, 4096},
      {"backup in the last 512-byte sector", kLength - 512, kLength / 512 - 1, 512},
      {"a header whose address is not its place", 4096, 2, 0},
      {"a backup whose address is not the last sector", kLength - 4096, kLength / 4096 - 2, 0},
      {"no header", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> disk(kLength, 0);
    // Offset 0 marks the row without a header, which leaves the image all zero.
    if (c.offset) PutGptHeader(disk, c.offset, c.self);
    // The function sees a window at each end of the image, not the whole of it, so it needs the
    // full length to know where the tail window lies.
    EXPECT_EQ(SectorSizeFromGptPlace(disk.data(), kGptPlaceHeadBytes, disk.data() + kLength - kGptPlaceTailBytes,
                                     kGptPlaceTailBytes, kLength),
              c.expected)
        << c.what;
  }
  // A header too large for its sector is not one.
  std::vector<uint8_t> disk(kLength, 0);
  PutGptHeader(disk, 512, 1);
  disk[512 + 12] = 0;
  // The size is little-endian, so bytes 0 and 4 make 0x0400 = 1024, more than the 512-byte sector
  // the header stands in. The call below also shows that a missing tail window is accepted.
  disk[512 + 13] = 4;  // 1024 bytes
  EXPECT_EQ(SectorSizeFromGptPlace(disk.data(), kGptPlaceHeadBytes, nullptr, 0, kLength), 0u);

  // Through the drive table: a name without "@" takes the image's own size, one with "@" keeps
  // what it says.
  TempDir dir;
  const std::string path = dir.file("gpt4k.img");
  std::vector<uint8_t> image(kLength, 0);
  PutGptHeader(image, 4096, 1);
  WriteFileBytes(path, image);
  for (const auto& [name, expected] : {std::pair<std::string, uint32_t>{path, 4096}, {path + "@512", 512}}) {
    // The drive list is split at colons, so the temporary path must not contain one. For "@512"
    // the stated size wins although the image's header stands at byte 4096.
    std::unique_ptr<IDrive> drive = OpenDrive(ParseDriveList(name).at(0));
    ASSERT_NE(drive, nullptr);
    DISK_GEOMETRY g;
    ASSERT_TRUE(drive->GetGeometry(&g));
    EXPECT_EQ(g.BytesPerSector, expected) << name;
  }
}

TEST(DriveIo, GeometryFailsOnceTheDriveIsGone) {
  TempDir dir;
  WriteStampedFile(dir.file("disk.img"), 1 << 20);
  DriveEntry e;
  e.kind = DriveKind::File;
  e.path = dir.file("disk.img");
  e.sectorSize = 512;
  std::unique_ptr<IDrive> drive = OpenDrive(e);
  ASSERT_NE(drive, nullptr);
  DISK_GEOMETRY g;
  EXPECT_TRUE(drive->GetGeometry(&g));
  // Another file now answers to the path.
  ASSERT_EQ(std::rename(dir.file("disk.img").c_str(), dir.file("old.img").c_str()), 0);
  // The new file has the same size as the old one, and the old one is still open and readable. The
  // failure can therefore only come from noticing that the path now names a different file.
  WriteStampedFile(dir.file("disk.img"), 1 << 20);
  EXPECT_FALSE(drive->GetGeometry(&g));

  // A whole disk is gone when its /sys/block entry is, or its size is 0.
  FakeSysfs fs;
  fs.AddDisk("sdz", "devices/pci0000:00/ata9/host9/target9:0:0/9:0:0:0");
  DriveEntry disk;
  disk.kind = DriveKind::Block;
  disk.sysName = "sdz";
  disk.path = dir.file("old.img");  // any readable file stands in for the device node
  std::unique_ptr<IDrive> sdz = OpenDrive(disk);
  ASSERT_NE(sdz, nullptr);
  EXPECT_TRUE(sdz->GetGeometry(&g));
  // The file behind the drive stays readable, so only sysfs can report the loss. Size 0 is tested
  // while the entry still exists, hence before the entry is removed.
  fs.Write("devices/pci0000:00/ata9/host9/target9:0:0/9:0:0:0/block/sdz/size", "0\n");
  EXPECT_FALSE(sdz->GetGeometry(&g));
  fs.Remove("block/sdz");
  EXPECT_FALSE(sdz->GetGeometry(&g));
}

TEST(DriveIo, PositionedReadsAndErrorCodes) {
  TempDir dir;
  WriteStampedFile(dir.file("disk.img"), 8 * 512);
  DriveEntry e;
  e.kind = DriveKind::File;
  e.path = dir.file("disk.img");
  std::unique_ptr<IDrive> drive = OpenDrive(e);
  ASSERT_NE(drive, nullptr);
  std::vector<uint8_t> buf(3 * 512);
  // Starts at a value that is no success code, so the check for 0 proves that a good read writes
  // it.
  uint32_t error = 99;
  EXPECT_EQ(drive->ReadAt(buf.data(), 2 * 512, buf.size(), &error), 3 * 512);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), 2));
  // The file has 8 sectors, so a read of three from sector 7 gets the one that is left. A start
  // past the end returns 0 bytes.
  EXPECT_EQ(drive->ReadAt(buf.data(), 7 * 512, buf.size(), &error), 512) << "short at the end";
  EXPECT_EQ(drive->ReadAt(buf.data(), 100 * 512, buf.size(), &error), 0);

  EXPECT_EQ(DriveErrorFromErrno(ENOMEDIUM), kDriveErrorNotReady);
  EXPECT_EQ(DriveErrorFromErrno(ENODEV), kDriveErrorGone);
  EXPECT_EQ(DriveErrorFromErrno(ENXIO), kDriveErrorGone);
  EXPECT_EQ(DriveErrorFromErrno(ESHUTDOWN), kDriveErrorGone);
  EXPECT_EQ(DriveErrorFromErrno(EIO), kDriveErrorReadFault);
  EXPECT_EQ(DriveErrorFromErrno(0), kDriveErrorNone);
}

// One path can match several patterns: the ata and usb rows also hold a host and target folder,
// which alone gives 1. The more specific part must win, or those disks would be reported as 1
// instead of 3 and 7.
TEST(DriveIdentity, BusTypeFromResolvedPath) {
  struct Case { const char* path; int bus; };
  const Case cases[] = {
      {"/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 3},
      {"/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 7},
      {"/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", 17},
      {"/devices/platform/sdhci/mmc_host/mmc0/mmc0:0001/block/mmcblk0", 12},
      {"/devices/pci0000:00/0000:00:10.0/host2/target2:0:0/2:0:0:0/block/sdc", 1},
      {"/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", 0},
      {"/devices/virtual/block/loop0", 0},
      {"/devices/platform/hostname-like/block/sdd", 0},  // "host" with no number is no SCSI host
  };
  for (const Case& c : cases) EXPECT_EQ(BusTypeFromSysfsPath(c.path), c.bus) << c.path;
}

TEST(DriveIdentity, TextsFromSysfs) {
  FakeSysfs fs;
  const std::string ata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  fs.AddDisk("sda", ata);
  fs.Write(ata + "/vendor", "ATA     \n");
  fs.Write(ata + "/model", std::string(300, 'M') + "\n");
  fs.Write(ata + "/rev", "1B6Q\n");
  // VPD page 0x80: 4-byte header, serial length in bytes 2-3.
  fs.Write(ata + "/vpd_pg80", std::string("\x00\x80\x00\x08", 4) + "S3Z9NB0K" + "junk");

  // For NVMe the texts lie in the controller's folder, and firmware_rev fills the revision field.
  const std::string nvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
  fs.AddDisk("nvme0n1", nvme);
  fs.Write(nvme + "/model", "Samsung SSD 970 EVO 1TB                 \n");
  fs.Write(nvme + "/serial", "S467NX0M123456\n");
  fs.Write(nvme + "/firmware_rev", "2B2QEXE7\n");

  // The USB serial lies in the folder of the USB device, several levels above the SCSI device that
  // holds vendor and model, so the lookup has to climb from the disk.
  const std::string usbDev = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
  const std::string usb = usbDev + "/2-1:1.0/host6/target6:0:0/6:0:0:0";
  fs.AddDisk("sdb", usb);
  fs.Write(usbDev + "/idVendor", "0781\n");
  fs.Write(usbDev + "/serial", "4C530001230918112073\n");
  fs.Write(usb + "/vendor", "SanDisk \n");
  fs.Write(usb + "/model", "Cruzer Blade    \n");

  fs.AddVirtual("loop1");
  fs.Write("devices/virtual/block/loop1/loop/backing_file", "/srv/images/disk one.img\n");

  // EXPECT is used because ASSERT returns without a value, which a lambda returning an identity
  // cannot do.
  auto identity = [](const char* name) {
    DriveEntry e;
    e.kind = DriveKind::Block;
    e.sysName = name;
    DriveIdentity id;
    EXPECT_TRUE(QueryDriveIdentity(e, &id)) << name;
    return id;
  };
  DriveIdentity sda = identity("sda");
  EXPECT_EQ(sda.busType, 3);
  EXPECT_EQ(sda.vendor, "ATA     ");  // trimming is the disk device's business
  // The 300 characters written are cut to 259.
  EXPECT_EQ(sda.product, std::string(259, 'M'));
  EXPECT_EQ(sda.revision, "1B6Q");
  // The page's length field says 8, so the "junk" after the serial is left out.
  EXPECT_EQ(sda.serial, "S3Z9NB0K");

  DriveIdentity nv = identity("nvme0n1");
  EXPECT_EQ(nv.busType, 17);
  EXPECT_EQ(nv.serial, "S467NX0M123456");
  EXPECT_EQ(nv.revision, "2B2QEXE7");

  DriveIdentity sdb = identity("sdb");
  EXPECT_EQ(sdb.busType, 7);
  EXPECT_EQ(sdb.serial, "4C530001230918112073");

  DriveIdentity loop = identity("loop1");
  EXPECT_EQ(loop.busType, 0);
  // A loop device is named by the last part of its backing file's path, with the space kept.
  EXPECT_EQ(loop.product, "disk one.img");
  EXPECT_EQ(loop.vendor, "");

  DriveEntry missing;
  missing.kind = DriveKind::Block;
  missing.sysName = "sdq";
  DriveIdentity id;
  // A disk without a sysfs entry is a failure, not a success with empty texts.
  EXPECT_FALSE(QueryDriveIdentity(missing, &id));
}

TEST(DriveIdentity, VpdPage80IsBoundedByItsOwnLength) {
  // The literal is split because the hex escape would otherwise swallow the letters A to F as more
  // digits. The explicit size of 11 keeps the leading NUL from ending the string; length 4 then
  // takes ABCD out of seven letters.
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x00\x04" "ABCDEFG", 11)), "ABCD");
  // Length bytes 01 00 claim 256 characters, but two are present and just those are returned.
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x01\x00" "AB", 6)), "AB") << "length past the data";
  // Two bytes are less than the 4-byte header, so there is no length to read and the serial is
  // empty.
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80", 2)), "");
  // All five characters lie within the stated length, yet the serial ends at the NUL among them.
  EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x00\x05" "AB\0CD", 9)), "AB");
}
