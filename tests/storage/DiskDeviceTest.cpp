// The physical disk device: sizes and their fallbacks, not-ready retries, the dynamic-disk
// test, identity, and that nothing ever opens a drive for writing.

#include <dirent.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DriveTable.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/DiskDevice.h"
#include "storage/ScanSettings.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

namespace {

DriveEntry FileEntry(const std::string& path, uint32_t sectorSize = 512) {
  DriveEntry e;
  e.kind = DriveKind::File;
  e.path = path;
  e.sectorSize = sectorSize;
  return e;
}

// Installs a table for the test's lifetime and restores the skip setting.
class DiskTest : public ::testing::Test {
 protected:
  // The drive table and the scan settings are shared by the whole process, so a change left behind
  // would reach the next test. The devices in a test body are already destroyed when this runs.
  void TearDown() override {
    ClearInstalledDriveTable();
    GetScanSettings().bSkipBadSectors = 1;
  }
  ProgramDirOverride program_;

  // Counts lines, not occurrences: a line that holds the text twice counts once.
  int CountLog(const std::string& text) {
    int n = 0;
    for (const std::string& line : ReadLines(program_.file("Kestrix.log")))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
};

// Returns an empty vector when the file cannot be opened. A read error ends the loop just like the
// end of the data and leaves what was read so far, so callers should check the size they expect.
std::vector<uint8_t> Gunzip(const std::string& path) {
  std::vector<uint8_t> out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(f);
  return out;
}

std::string Fixture(const std::string& name) {
  return std::string(SELVO_FIXTURES_DIR) + "/storage/" + name;
}

// One MBR partition entry: boot flag, CHS (ignored), type, 32-bit start and length.
void PutEntry(std::vector<uint8_t>& sector, int slot, uint8_t type, uint32_t start, uint32_t length) {
  // The four entries of 16 bytes start at offset 446, so slot 2 begins at 478. Slot 4 would land
  // on the signature at 510. The memcpy calls store the numbers in host order, which matches the
  // disk format on little-endian machines only.
  uint8_t* e = sector.data() + 446 + 16 * slot;
  e[4] = type;
  std::memcpy(e + 8, &start, 4);
  std::memcpy(e + 12, &length, 4);
}

// The bytes 55 AA at the end of the sector mark it as a partition table. All four entries start
// out empty.
std::vector<uint8_t> EmptyTable() {
  std::vector<uint8_t> s(512, 0);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

}  // namespace

TEST_F(DiskTest, FileDriveSizes) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  WriteStampedFile(path, 0);
  // Growing the empty file to 100 MiB makes it sparse, so it takes hardly any disk space. That is
  // 204800 sectors of 512 bytes or 25600 of 4096.
  ASSERT_EQ(truncate(path.c_str(), 100LL << 20), 0);
  InstallDriveTable({FileEntry(path), FileEntry(path, 4096)});

  CDiskDevice disk(0);
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetSectorSize(), 512);
  EXPECT_EQ(disk.GetTotalSectors(), 204800u);
  DISK_GEOMETRY g;
  ASSERT_EQ(disk.GetDriveGeometry(&g), 1);
  // Whole cylinders only: 204800 / (255 * 63) = 12.7, rounded down.
  EXPECT_EQ(g.Cylinders, 12);
  EXPECT_EQ(g.TracksPerCylinder, 255u);
  EXPECT_EQ(g.SectorsPerTrack, 63u);

  CDiskDevice big(1);
  EXPECT_EQ(big.GetSectorSize(), 4096);
  EXPECT_EQ(big.GetTotalSectors(), 25600u);
}

TEST_F(DiskTest, IndexesOutsideTheTableGiveClosedDevices) {
  TempDir dir;
  WriteStampedFile(dir.file("disk.img"), 64 * 512);
  std::vector<DriveEntry> table(20, FileEntry(dir.file("disk.img")));
  InstallDriveTable(table);

  struct Case { int index; bool open; int diskIndex; };
  // The table has entries 0 to 19. Index 20 gives a closed device that still reports its index,
  // while 21 and -1 are reported as -1.
  const Case cases[] = {{0, true, 0}, {19, true, 19}, {20, false, 20}, {21, false, -1}, {-1, false, -1}};
  for (const Case& c : cases) {
    CDiskDevice disk(c.index);
    EXPECT_EQ(disk.IsOpen(), c.open) << c.index;
    EXPECT_EQ(disk.GetDiskIndex(), c.diskIndex) << c.index;
    if (!c.open) {
      EXPECT_EQ(disk.Open(), 0);
      EXPECT_EQ(disk.GetTotalSectors(), 0u);
      EXPECT_EQ(disk.GetSectorSize(), 0);
      std::vector<uint8_t> buf(512, 0xAB);
      EXPECT_EQ(disk.ReadSectors(buf.data(), 0, 1), 0);
    }
  }
}

TEST_F(DiskTest, ClosedDeviceReadsZerosAndFails) {
  TempDir dir;
  WriteStampedFile(dir.file("disk.img"), 64 * 512);
  InstallDriveTable({FileEntry(dir.file("disk.img"))});
  CDiskDevice disk(0);
  ASSERT_EQ(disk.Close(), 1);
  EXPECT_FALSE(disk.IsOpen());
  // Filled with 0xAB so that the zeros checked below must have been written by the failed read
  // itself.
  std::vector<uint8_t> buf(2 * 512, 0xAB);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 3, 2), 0);
  EXPECT_TRUE(IsZero(buf.data(), buf.size()));
  EXPECT_EQ(disk.GetTotalSectors(), 64u) << "the caches outlive Close";
  EXPECT_EQ(disk.Open(), 1);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 3, 2), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), 3));
}

TEST_F(DiskTest, SectorSizeFromGeometry) {
  struct Case { uint32_t bytesPerSector; int expected; };
  // A size of 520 is not a power of two and falls back to 512. 1 MiB is one and still falls back,
  // so the accepted sizes have an upper limit as well.
  const Case cases[] = {{520, 512}, {4096, 4096}, {512, 512}, {1 << 20, 512}};
  for (const Case& c : cases) {
    FakeDrive drive(64ull << 20);
    drive.SetGeometry(8, 255, 63, c.bytesPerSector);
    InstallDriveTable({drive.Entry()});
    CDiskDevice disk(0);
    EXPECT_EQ(disk.GetSectorSize(), c.expected) << c.bytesPerSector;
    // The map has to count in the device's own sector size, or its sector numbers would mean other
    // places on the disk.
    EXPECT_EQ(disk.GetBadSectorMap().GetSectorSize(), c.expected) << c.bytesPerSector;
  }
}

TEST_F(DiskTest, TotalFromLengthOrReadCapacityWindow) {
  // Geometry 100 x 255 x 63 = 1606500 sectors; the window is (G, G + 16065).
  const uint64_t G = 100ull * 255 * 63;
  const uint64_t kFail = 0;
  struct Case {
    const char* what;
    uint64_t lengthSectors;  // 0: the length request fails
    uint64_t capacity0, capacity1;  // 0: the command fails
    uint64_t expected;
    int queries;  // READ CAPACITY commands sent per target
  };
  // The geometry counts whole cylinders, so a capacity that fits it can be larger by less than one
  // cylinder of 255 * 63 = 16065 sectors. That is why G + 16064 is accepted and G + 16065 is not.
  // The length needs only to be G or more, and just a shorter or failed one leads to the READ
  // CAPACITY commands.
  const Case cases[] = {
      {"length equal to the geometry is taken", G, G + 5, kFail, G, 0},
      {"longer length is taken", G + 100000, G + 5, kFail, G + 100000, 0},
      {"short length asks READ CAPACITY", G - 1, G + 1, kFail, G + 1, 1},
      {"failed length asks READ CAPACITY", 0, G + 16064, kFail, G + 16064, 1},
      {"capacity equal to the geometry is rejected", G - 1, G, kFail, G, 1},
      {"capacity one cylinder above is rejected", G - 1, G + 16065, kFail, G, 1},
      {"target 1 inside the window wins over target 0 outside", G - 1, G + 20000, G + 7, G + 7, 1},
      {"target 0 inside is taken first", G - 1, G + 3, G + 7, G + 3, 1},
      {"both failing keep the geometry", G - 1, kFail, kFail, G, 1},
  };
  for (const Case& c : cases) {
    FakeDrive drive(G * 512);
    drive.SetGeometry(100, 255, 63, 512);
    if (c.lengthSectors) drive.SetLength(c.lengthSectors * 512); else drive.FailLength();
    // A capacity of 0 leaves the target without an answer, which the device sees as a failed
    // command.
    if (c.capacity0) drive.SetReadCapacity(0, c.capacity0);
    if (c.capacity1) drive.SetReadCapacity(1, c.capacity1);
    InstallDriveTable({drive.Entry()});
    CDiskDevice disk(0);
    EXPECT_EQ(disk.GetTotalSectors(), c.expected) << c.what;
    EXPECT_EQ(drive.CapacityQueries(0), c.queries) << c.what;
  }
}

// A drive without geometry is still open and reports the default sector size of 512, but its total
// is 0. Callers must therefore not take an open device for one with a known size.
TEST_F(DiskTest, FailedGeometryAnswersZeroOnEveryCall) {
  FakeDrive drive(64ull << 20);
  drive.FailGeometry();
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  EXPECT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetTotalSectors(), 0u);
  EXPECT_EQ(disk.GetTotalSectors(), 0u);
  EXPECT_EQ(disk.GetSectorSize(), 512);
  DISK_GEOMETRY g;
  EXPECT_EQ(disk.GetDriveGeometry(&g), 0);
  // Nothing was cached: once the drive answers again, so does the device.
  drive.FailGeometry(false);
  EXPECT_EQ(disk.GetTotalSectors(), (64ull << 20) / 512);
}

TEST_F(DiskTest, NotReadyWithoutSkipRetriesThreeTimesThenFailsAtOnce) {
  GetScanSettings().bSkipBadSectors = 0;
  FakeDrive drive(64ull << 20);
  // A count of -1 keeps the drive not ready, whereas the 1 in other tests fails a single read.
  drive.SetNotReady(-1, 1000);  // the partition tables stay readable
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  ASSERT_EQ(drive.Opens(), 1);

  std::vector<uint8_t> buf(512);
  // The first attempt and three retries all fail, and each retry comes after a reopen. With the
  // open from the constructor that makes the 4 opens expected below.
  EXPECT_EQ(disk.ReadSectors(buf.data(), 1000, 1), 0);
  EXPECT_EQ(CountLog("not ready ,we will try to read again"), 3);
  EXPECT_EQ(CountLog("--------------Vmt:Disk Device handle = 0x"), 3);
  EXPECT_EQ(drive.Opens(), 4) << "three reopens";
  EXPECT_EQ(drive.OpenHandles(), 1) << "every old handle was closed";
  EXPECT_EQ(disk.GetNotReadyCount(), 3);

  drive.ClearReads();
  // The count still stands at 3 from the read before, so this one gives up after its first attempt
  // and sets the count back to 0.
  EXPECT_EQ(disk.ReadSectors(buf.data(), 1000, 1), 0);
  EXPECT_EQ(drive.ReadCalls(), 1) << "no retry";
  EXPECT_EQ(CountLog("not ready ,we will try to read again"), 3) << "silently";
  EXPECT_EQ(disk.GetNotReadyCount(), 0);
  EXPECT_EQ(drive.Opens(), 4);
}

// A drive that is not ready has no bad sectors: skipping them changes nothing about the reopen,
// and the read that follows it reads the disk.
TEST_F(DiskTest, NotReadyWithSkipReopensAndRecordsNoBadSector) {
  FakeDrive drive(64ull << 20);
  drive.SetNotReady(1, 1000);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);

  std::vector<uint8_t> buf(4 * 512, 0xAB);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 1000, 4), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), 1000));
  EXPECT_EQ(CountLog("not ready ,we will try to read again"), 1);
  EXPECT_EQ(drive.Opens(), 2);
  EXPECT_EQ(disk.GetNotReadyCount(), 0);
  EXPECT_EQ(disk.GetBadSectorMap().GetRangeCount(), 0u);
}

// A bad sector fails the read that meets it, on the disk and through a partition window over it:
// the read waits as "not read yet" until it is read back through the window, and then the device
// counts the one bad sector in its own numbers and in the window's.
TEST_F(DiskTest, ABadSectorFailsItsReadAndIsCountedThroughAWindow) {
  FakeDrive drive(64ull << 20);
  drive.FailSector(5000);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  CBasicPartitionDevice window(&disk, 4000, 20000);
  std::vector<uint8_t> buf(64 * 512, 0xAB);
  // The window starts at disk sector 4000, so this reads disk sectors 4990 to 5053 and meets the
  // bad sector 5000 after ten good ones. The whole request of 64 sectors is noted as skipped at
  // first.
  EXPECT_EQ(window.ReadSectors(buf.data(), 990, 64), 0);
  EXPECT_EQ(window.CountSkippedSectors(0, 20000), 64u);
  // Reading back recovers 63 of the 64 sectors. The remaining one moves from the skipped count to
  // the unread count, so the two never cover the same sector here.
  EXPECT_EQ(window.ReadBackSkipped(0, 20000, true, {}), 63u);
  EXPECT_EQ(window.CountSkippedSectors(0, 20000), 0u);
  // Still a failure, as the bad sector lies in the range, but the good sectors around it now
  // arrive: 10 before it, a zeroed one, and 64 - 11 = 53 after it.
  EXPECT_EQ(window.ReadSectors(buf.data(), 990, 64), 0);
  EXPECT_TRUE(IsStamped(buf.data(), 10 * 512, 4990));
  EXPECT_TRUE(IsZero(buf.data() + 10 * 512, 512));
  EXPECT_TRUE(IsStamped(buf.data() + 11 * 512, 53 * 512, 5001));
  EXPECT_EQ(disk.ReadSectors(buf.data(), 4999, 3), 0);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 5001, 3), 1);
  EXPECT_EQ(disk.CountUnreadSectors(0, disk.GetTotalSectors()), 1u);
  EXPECT_EQ(window.CountUnreadSectors(0, 20000), 1u);
  // The bad sector is number 1000 in the window, 5000 - 4000, so a range that starts at 1001 must
  // not count it.
  EXPECT_EQ(window.CountUnreadSectors(1001, 100), 0u);
  // Past the window's end is no sector of the window's: zeros, and the read fails.
  EXPECT_EQ(window.ReadSectors(buf.data(), 19990, 20), 0);
  EXPECT_TRUE(IsStamped(buf.data(), 10 * 512, 23990));
  EXPECT_TRUE(IsZero(buf.data() + 10 * 512, 10 * 512));
}

TEST_F(DiskTest, NotReadyReopenRefusesAnotherMedium) {
  GetScanSettings().bSkipBadSectors = 0;
  FakeDrive drive(64ull << 20);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  // Done before the drive turns not ready, so the reopen after the failed read finds the new
  // medium. The device must then stay closed, as reading on would mix the contents of two disks.
  drive.ReplaceMedium();
  drive.SetNotReady(1, 1000);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 1000, 1), 0);
  EXPECT_FALSE(disk.IsOpen()) << "the path now names another medium";
  EXPECT_EQ(drive.OpenHandles(), 0);
  EXPECT_EQ(CountLog("now names another device"), 1);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 5, 1), 0);
}

TEST_F(DiskTest, FileDrivesAreOnlyEverOpenedReadOnly) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  WriteStampedFile(path, 4 << 20);
  const std::string before = Sha256OfFile(path);
  InstallDriveTable({FileEntry(path)});

  // Looks through the process's own open descriptors for those that point to the image and returns
  // how many there are. The kernel lists resolved paths, so the match requires an image path
  // without symbolic links.
  auto checkFds = [&] {
    int found = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
      std::string fd = e->d_name;
      if (fd == "." || fd == "..") continue;
      char target[4096];
      // readlink adds no terminating zero, so one byte is kept free for it.
      ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = 0;
      if (path != target) continue;
      ++found;
      for (const std::string& line : ReadLines("/proc/self/fdinfo/" + fd)) {
        if (line.rfind("flags:", 0) == 0) {
          // The kernel prints the flags in octal. The lowest two bits are the access mode: 0 for
          // reading only, 1 for writing only, 2 for both.
          long flags = std::strtol(line.c_str() + 6, nullptr, 8);
          EXPECT_EQ(flags & 3, 0) << "fd " << fd << " is not O_RDONLY: " << line;
        }
      }
    }
    closedir(d);
    return found;
  };

  {
    CDiskDevice disk(0);
    CDiskDevice second(0);
    EXPECT_EQ(checkFds(), 2);
    std::vector<uint8_t> buf(64 * 512);
    EXPECT_EQ(disk.ReadSectors(buf.data(), 0, 64), 1);
    // Past the end: a failed read, read again finer, the missing sectors recorded.
    EXPECT_EQ(disk.ReadSectors(buf.data(), 8192, 64), 0);
    // Opening an open device must release its old handle, since the count below stays at two, one
    // per device.
    EXPECT_EQ(disk.Open(), 1);
    EXPECT_EQ(checkFds(), 2);
    CDiskInfo info;
    EXPECT_EQ(disk.GetDiskInfo(&info), 1);
    EXPECT_STREQ(info.Product, "disk.img");
    EXPECT_EQ(info.BusType, 0);
  }
  EXPECT_EQ(checkFds(), 0);
  EXPECT_EQ(Sha256OfFile(path), before);
}

TEST_F(DiskTest, DynamicDiskFromPartitionTables) {
  const uint64_t kSectors = 4096;
  struct Case {
    const char* what;
    // Maps a sector number to the contents written there before the device is opened.
    std::map<uint64_t, std::vector<uint8_t>> sectors;
    int expected;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> mbr = EmptyTable();
    PutEntry(mbr, 0, 0x07, 63, 1000);
    PutEntry(mbr, 1, 0x0C, 2000, 1000);
    // Placed behind two ordinary partitions, so a test that stops at the first entry would miss
    // it.
    PutEntry(mbr, 2, 0x42, 3000, 1000);  // third entry: an LDM partition
    cases.push_back({"0x42 as third entry", {{0, mbr}}, 1});
  }
  {
    std::vector<uint8_t> mbr = EmptyTable();
    PutEntry(mbr, 0, 0x07, 63, 1000);
    cases.push_back({"plain MBR", {{0, mbr}}, 0});
  }
  {
    std::vector<uint8_t> mbr = EmptyTable();
    PutEntry(mbr, 0, 0x05, 100, 2000);       // extended at 100: the chain's base
    std::vector<uint8_t> ebr1 = EmptyTable();
    PutEntry(ebr1, 0, 0x07, 63, 100);
    // The start of a chained table counts from the extended partition at 100, while ordinary
    // entries count from their own table. Types 0x05 and 0x0F both continue the chain.
    PutEntry(ebr1, 1, 0x0F, 300, 500);       // next table at base + 300 = 400
    std::vector<uint8_t> ebr2 = EmptyTable();
    PutEntry(ebr2, 0, 0x42, 63, 100);        // a logical LDM partition
    cases.push_back({"0x42 inside an extended chain", {{0, mbr}, {100, ebr1}, {400, ebr2}}, 1});
  }
  // Writes the name of a GPT entry as UTF-16, low byte first. Entries are 128 bytes long with the
  // name at offset 56, so a 512-byte sector holds slots 0 to 3. The zeroed sector supplies the end
  // of the name.
  auto gptEntry = [](std::vector<uint8_t>& s, int slot, const char16_t* name) {
    for (int i = 0; name[i]; ++i) {
      s[128 * slot + 56 + 2 * i] = static_cast<uint8_t>(name[i] & 0xFF);
      s[128 * slot + 56 + 2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    }
  };
  {
    std::vector<uint8_t> mbr = EmptyTable();
    PutEntry(mbr, 0, 0xEE, 1, 0xFFFFFFFF);  // protective MBR
    // Becomes sector 2, where the partition entries begin. No GPT header is written to sector 1,
    // so the answer rests on the 0xEE entry and the names alone. Both LDM names have to be
    // present, as the case with one of them expects 0.
    std::vector<uint8_t> entries(512, 0);
    gptEntry(entries, 0, u"Microsoft reserved partition");
    gptEntry(entries, 1, u"LDM metadata partition");
    gptEntry(entries, 3, u"LDM data partition");
    cases.push_back({"GPT with both LDM names", {{0, mbr}, {2, entries}}, 1});
    std::vector<uint8_t> one(512, 0);
    gptEntry(one, 1, u"LDM metadata partition");
    cases.push_back({"GPT with one LDM name", {{0, mbr}, {2, one}}, 0});
  }
  for (const Case& c : cases) {
    FakeDrive drive(kSectors * 512);
    for (const auto& [sector, bytes] : c.sectors) drive.WriteSector(sector, bytes);
    InstallDriveTable({drive.Entry()});
    CDiskDevice disk(0);
    EXPECT_EQ(disk.IsDynamic(), c.expected) << c.what;
  }
}

// With 0 cylinders the geometry gives 0 sectors, so the total comes from the drive's length, 6
// sectors. The test for a dynamic disk must then answer 0 without reading anything.
TEST_F(DiskTest, DynamicDiskTestNeedsSevenSectors) {
  FakeDrive drive(6 * 512);
  drive.SetGeometry(0, 255, 63, 512);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  EXPECT_EQ(disk.GetTotalSectors(), 6u);
  EXPECT_EQ(disk.IsDynamic(), 0);
  EXPECT_EQ(drive.ReadCalls(), 0);
}

TEST_F(DiskTest, LoopingPartitionChainEnds) {
  struct Case { const char* what; int tables; };
  // A chain back to its own start, and a chain longer than any real disk has.
  for (const Case& c : {Case{"loop", 2}, Case{"endless", 400}}) {
    FakeDrive drive(100000ull * 512);
    std::vector<uint8_t> mbr = EmptyTable();
    PutEntry(mbr, 0, 0x05, 10, 50000);
    drive.WriteSector(0, mbr);
    for (int k = 0; k < c.tables; ++k) {
      std::vector<uint8_t> ebr = EmptyTable();
      // Each table points at the next one; the last one points back at the first.
      uint32_t next = (k + 1 < c.tables) ? static_cast<uint32_t>(k + 1) : 0;
      // Starts are relative to the extended partition at 10, so table k lies in sector 10 + k. In
      // the loop case, table 0 points to sector 11 and table 1 back to sector 10.
      PutEntry(ebr, 1, 0x05, next, 10);
      drive.WriteSector(10 + k, ebr);
    }
    InstallDriveTable({drive.Entry()});
    CDiskDevice disk(0);
    EXPECT_EQ(disk.IsDynamic(), 0) << c.what;
    // A multiset keeps repeated sectors, so it is larger than the set below as soon as a table was
    // read twice. Reads below sector 10 are left out because the chain starts there.
    std::multiset<uint64_t> walked;
    for (const FakeDrive::Read& r : drive.Reads())
      if (r.offset / 512 >= 10) walked.insert(r.offset / 512);
    std::set<uint64_t> distinct(walked.begin(), walked.end());
    EXPECT_EQ(walked.size(), distinct.size()) << c.what << ": a table was read twice";
    EXPECT_LE(walked.size() + 1, 256u) << c.what;  // the MBR is the first table
    // The loop ends after its 2 tables. The endless chain ends after 255 of its 400, which
    // together with the MBR makes 256.
    EXPECT_EQ(walked.size(), std::min<size_t>(c.tables, 255)) << c.what;
  }
}

TEST_F(DiskTest, DynamicDiskImagesMadeBySfdiskAndSgdisk) {
  TempDir dir;
  struct Case { const char* image; int expected; };
  const Case cases[] = {
      {"mbr-ext85-ldm.img.gz", 1}, {"gpt-ldm-both.img.gz", 1}, {"gpt-ldm-one.img.gz", 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Gunzip(Fixture(c.image));
    // Also stops the test when a fixture cannot be opened, since Gunzip then returns no bytes.
    ASSERT_EQ(bytes.size(), 2u << 20) << c.image;
    const std::string path = dir.file(c.image) + ".img";
    WriteFileBytes(path, bytes);
    InstallDriveTable({FileEntry(path)});
    CDiskDevice disk(0);
    EXPECT_EQ(disk.IsDynamic(), c.expected) << c.image;
  }
}

TEST_F(DiskTest, IdentityFromTheDrive) {
  struct Case {
    const char* what;
    DriveIdentity id;
    int bus;
    const char* busName;
    const char* vendor;
    const char* product;
    const char* serial;
  };
  // The expected texts show the trimming: leading spaces go, and a run of spaces ends the text
  // with one space kept. So "Samsung SSD 860  EVO" loses its last word, while the NVMe model with
  // single spaces stays whole. Bus 17 keeps its number but has an empty name.
  const Case cases[] = {
      {"SATA", {3, "ATA     ", "Samsung SSD 860  EVO", "1B6Q", "S3Z9NB0K"}, 3, "ATA Bus", "ATA ",
       "Samsung SSD 860 ", "S3Z9NB0K"},
      {"USB", {7, "SanDisk ", "Cruzer Blade    ", "1.00", "4C53000123"}, 7, "USB Device", "SanDisk ",
       "Cruzer Blade ", "4C53000123"},
      {"right-justified serial", {1, "", "X", "", "        WD-WMC4N0123456"}, 1, "SCSI Disk Device", "",
       "X", "WD-WMC4N0123456"},
      {"NVMe has no bus name", {17, "", "Samsung SSD 970 EVO 1TB", "", "S467"}, 17, "", "",
       "Samsung SSD 970 EVO 1TB", "S467"},
  };
  for (const Case& c : cases) {
    FakeDrive drive(64ull << 20);
    drive.SetIdentity(c.id);
    InstallDriveTable({drive.Entry()});
    CDiskDevice disk(0);
    CDiskInfo a, b;
    // One record is filled with 0xCC first and the other is not. They can only be equal if
    // GetDiskInfo sets every byte, including those behind the ends of the texts.
    std::memset(&b, 0xCC, sizeof b);
    ASSERT_EQ(disk.GetDiskInfo(&a), 1) << c.what;
    ASSERT_EQ(disk.GetDiskInfo(&b), 1) << c.what;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << c.what << ": two calls, the same 1304 bytes";
    EXPECT_EQ(a.BusType, c.bus) << c.what;
    EXPECT_STREQ(a.BusTypeName, c.busName) << c.what;
    EXPECT_STREQ(a.Vendor, c.vendor) << c.what;
    EXPECT_STREQ(a.Product, c.product) << c.what;
    EXPECT_STREQ(a.SerialNumber, c.serial) << c.what;
    EXPECT_EQ(drive.OpenHandles(), 1) << "the identity handle is closed again";
  }
}

TEST_F(DiskTest, IdentityOfAGoneDriveIsAZeroedRecord) {
  FakeDrive drive(64ull << 20);
  drive.SetIdentity({3, "ATA", "Model", "1", "S"});
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  // Unplugged after the device was opened, so the identity request itself fails. The record must
  // be cleared all the same, or a caller would show what was in it before.
  drive.Unplug();
  CDiskInfo info;
  std::memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(disk.GetDiskInfo(&info), 0);
  EXPECT_TRUE(IsZero(reinterpret_cast<const uint8_t*>(&info), sizeof info));
  DISK_GEOMETRY g;
  EXPECT_EQ(disk.GetDriveGeometry(&g), 0);
}

TEST_F(DiskTest, IdentityFromFakeSysfsThroughTheDevice) {
  FakeSysfs fs;
  const std::string ata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
  fs.AddDisk("sda", ata);
  fs.Write(ata + "/vendor", "ATA     \n");
  fs.Write(ata + "/model", std::string(300, 'M') + "\n");
  // The length of 4 is given because the header contains zero bytes that would otherwise end the
  // string. Its last byte, 8, is the length of the serial number that follows.
  fs.Write(ata + "/vpd_pg80", std::string("\x00\x80\x00\x08", 4) + "S3Z9NB0K");
  TempDir dir;
  WriteStampedFile(dir.file("sda"), 1 << 20);
  DriveEntry e;
  e.kind = DriveKind::Block;
  e.sysName = "sda";
  e.path = dir.file("sda");  // stands in for /dev/sda
  InstallDriveTable({e});
  CDiskDevice disk(0);
  CDiskInfo info;
  ASSERT_EQ(disk.GetDiskInfo(&info), 1);
  EXPECT_STREQ(info.Vendor, "ATA ");
  // A model of 300 characters is cut to 259, which leaves room for the terminating zero in 260.
  EXPECT_EQ(std::string(info.Product), std::string(259, 'M'));
  EXPECT_STREQ(info.SerialNumber, "S3Z9NB0K");
  EXPECT_STREQ(info.BusTypeName, "ATA Bus");
}

TEST(DiskInfo, TrimmingAndBusNames) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"ATA     ", "ATA "}, {"two  words", "two "}, {"one word", "one word"},
      {"   lead", "lead"}, {"      ", ""},          {"", ""},
      {"A B  C", "A B "},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimDescriptorText(c.in), c.out) << '"' << c.in << '"';

  char name[260] = {};
  GetBusTypeName(11, name, sizeof name);
  EXPECT_STREQ(name, "") << "SATA (11) has no name";
  GetBusTypeName(8, name, sizeof name);
  EXPECT_STREQ(name, "RAID Disk Device");
}

namespace {

// Reads on several threads go side by side: one held at the gate keeps no other from the drive.
// A drive that turns not ready under a read of its own still gets its reopen and retry.
TEST_F(DiskTest, ReadsGoSideBySideAndANotReadyDriveIsStillReopened) {
  FakeDrive drive(64ull << 20);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  // The gate covers the bytes of sector 1000 only, so the read of sector 2000 may pass.
  drive.CloseReadGate(1000 * 512, 1001 * 512);
  std::vector<uint8_t> held(512), free(512);
  // The policy launch::async is needed: a deferred call would not start before get, and no read
  // would ever arrive at the gate.
  auto first = std::async(std::launch::async, [&] { return disk.ReadSectors(held.data(), 1000, 1); });
  ASSERT_TRUE(drive.WaitForHeldRead(10000));
  auto second = std::async(std::launch::async, [&] { return disk.ReadSectors(free.data(), 2000, 1); });
  EXPECT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "waited for the held read";
  // Has to come before the first get, which would otherwise wait for a read that is still held.
  drive.OpenReadGate();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 1);

  GetScanSettings().bSkipBadSectors = 0;
  drive.SetNotReady(1, 3000);  // the next read there fails once as not ready
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(disk.ReadSectors(buf.data(), 3000, 1), 1);
  EXPECT_EQ(CountLog("not ready ,we will try to read again"), 1);
  EXPECT_EQ(drive.Opens(), 2) << "reopened once";
  EXPECT_EQ(disk.GetNotReadyCount(), 0);
}

// The fake drive the GUI's scan tests stop mid-scan: an image file's bytes, a gate that holds
// reads in a range until it opens, and a held read that fails once its drive was unplugged.
TEST_F(DiskTest, FakeDriveServesAFileAndHoldsReadsAtItsGate) {
  TempDir dir;
  std::vector<uint8_t> bytes(64 * 512);
  // Without the second term all sectors would be alike, since 7 * 512 is a multiple of 256. Adding
  // the sector number makes each of the 64 sectors different, so data from the wrong place is
  // noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
  const std::string path = dir.file("content.img");
  WriteFileBytes(path, bytes);
  FakeDrive drive(1);
  ASSERT_TRUE(drive.SetContentFile(path));
  // The failed call must leave the first file in place, as the total of 64 sectors and the reads
  // below show.
  ASSERT_FALSE(drive.SetContentFile(dir.file("missing.img")));
  drive.CloseReadGate(32 * 512, 48 * 512);
  InstallDriveTable({drive.Entry()});
  CDiskDevice disk(0);
  EXPECT_EQ(disk.GetTotalSectors(), 64u);

  std::vector<uint8_t> got(4 * 512);
  ASSERT_NE(disk.ReadSectors(got.data(), 28, 4), 0);  // ends right at the gate: not held
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 28 * 512));
  ASSERT_NE(disk.ReadSectors(got.data(), 48, 4), 0);  // starts at its end: not held either
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 48 * 512));

  // A read that reaches past the gate waits for it.
  auto held = std::async(std::launch::async, [&] { return disk.ReadSectors(got.data(), 30, 4); });
  ASSERT_TRUE(drive.WaitForHeldRead(10000));
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(drive.HeldReads(), 1);
  // Whether the drive is still there is answered meanwhile: the GUI asks when a device goes.
  DISK_GEOMETRY geometry;
  EXPECT_EQ(disk.GetDriveGeometry(&geometry), 1);
  drive.OpenReadGate();
  ASSERT_NE(held.get(), 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 30 * 512));

  // Unplugged while held: once let go the read fails as not ready.
  drive.CloseReadGate(0);
  GetScanSettings().bSkipBadSectors = 0;
  auto lost = std::async(std::launch::async, [&] { return disk.ReadSectors(got.data(), 0, 1); });
  ASSERT_TRUE(drive.WaitForHeldRead(10000));
  // The drive goes while the read is held, and only then is the gate opened. In the other order
  // the read could finish with data before the drive is gone.
  drive.Unplug();
  EXPECT_EQ(disk.GetDriveGeometry(&geometry), 0);
  drive.OpenReadGate();
  EXPECT_EQ(lost.get(), 0);
  EXPECT_EQ(drive.HeldReads(), 0);
}

}  // namespace
