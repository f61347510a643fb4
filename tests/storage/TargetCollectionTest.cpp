/*
 * Runs the collection of disks and volumes against fake drives and checks the resulting lists, the
 * log and the usage report. A test installs a drive table, CollectAllDisk turns its entries into
 * disks, and the volume collector turns those disks into targets with matching devices. The log
 * goes to a temporary program folder and volume contents come from fake analyzers, so no real
 * drive is involved. The log folder, reporter and table must be in place before collecting starts.
 * Sorting is tested on its own with hand-made records.
 */
#include "storage/TargetCollection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/DriveTable.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/FakeVolumeAnalyzers.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/TempDir.h"

using testsupport::FakeDrive;

namespace {

// The text of each log line after its time, level and thread prefix.
std::vector<std::string> LogTexts(const testsupport::ProgramDirOverride& dir) {
  std::vector<std::string> out;
  for (const std::string& line : testsupport::ReadLines(dir.file("Kestrix.log"))) {
    // Cuts at the first "] "; a line without that mark is kept whole, so an unexpected format
    // shows up in the comparison.
    const size_t at = line.find("] ");
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

// Clears the table in its destructor, so a failed ASSERT, which returns early, does not leave fake
// drives behind for the next test.
struct InstalledTable {
  explicit InstalledTable(std::vector<DriveEntry> table) { InstallDriveTable(std::move(table)); }
  ~InstalledTable() { ClearInstalledDriveTable(); }
};

}  // namespace

TEST(CollectAllDisk, RowsForOpenDrivesAndOneReport) {
  testsupport::ProgramDirOverride dir;
  testsupport::RecordingUsageReporter reporter;
  FakeDrive d0(1000000ull * 512), d2(2000ull * 4096, 4096);
  d0.SetIdentity(DriveIdentity{3, "WDC", "WD10EZEX", "01.0", "S1"});
  d2.SetIdentity(DriveIdentity{7, "(Standard)", "Stick", "", ""});
  DriveEntry absent;  // index 1 is taken but does not open
  InstalledTable table({d0.Entry("d0"), absent, d2.Entry("d2")});

  DiskList disks;
  CCollectAllDisk().CollectAllDisk(disks);
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0]->GetDiskIndex(), 0);
  // The second row keeps table index 2: the entry that does not open is skipped without
  // renumbering those after it.
  EXPECT_EQ(disks[1]->GetDiskIndex(), 2);

  const std::vector<std::string> log = LogTexts(dir);
  // Two rules, the heading and one row per opened disk; the absent entry leaves no line.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], std::string(106, '-'));
  EXPECT_EQ(log[1], "Disk    TotalSectors       Cylinders    Heads    Sectors/Track     DIskInfo");
  EXPECT_EQ(log[2].substr(0, 3), "0  ");
  EXPECT_NE(log[2].find("WDC  WD10EZEX  ATA Bus"), std::string::npos) << log[2];
  EXPECT_EQ(log[3].substr(0, 3), "2  ");
  // Bus type 7 is shown as "USB Device" and type 3 as "ATA Bus".
  EXPECT_NE(log[3].find("Stick  USB Device"), std::string::npos) << log[3];
  EXPECT_EQ(log[3].find("(Standard)"), std::string::npos);
  EXPECT_EQ(log[4], std::string(106, '-'));

  const auto reports = reporter.Reports();
  // One report carries both disks, not one report per disk.
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 2u);
  EXPECT_EQ(reports[0][0].TotalSectors, 1000000u);
  EXPECT_EQ(reports[0][1].BytesPerSector, 4096u);
  EXPECT_EQ(reports[0][1].BusType, 7u);
  EXPECT_EQ(std::u16string(reports[0][1].Product), u"Stick");
}

TEST(CollectAllDisk, NoDriveNoReport) {
  testsupport::ProgramDirOverride dir;
  testsupport::RecordingUsageReporter reporter;
  // An empty table is still installed, so the outcome does not depend on the machine running the
  // test.
  InstalledTable table({});
  DiskList disks;
  CCollectAllDisk().CollectAllDisk(disks);
  EXPECT_TRUE(disks.empty());
  EXPECT_TRUE(reporter.Reports().empty());
}

TEST(CollectBasicVolumes, BasicTargetsOfEachDisk) {
  testsupport::ProgramDirOverride dir;
  FakeDrive usb(200000ull * 512);
  usb.SetIdentity(DriveIdentity{7, "", "Stick", "", ""});
  // The first partition ends at 2048 + 100000 = 102048, exactly where the second starts, and both
  // end before the disk's 200000 sectors.
  usb.WriteSector(0, targetstest::MbrSector({{0x0C, 2048, 100000}, {0x83, 102048, 50000}}));
  InstalledTable table({usb.Entry("usb")});
  testsupport::FakeVolumeAnalyzers fs;
  // Only the first partition gets a fake volume. The second must come out as FS_UNKNOWN although
  // its partition type is 0x83, so the type byte alone does not name the file system.
  fs.Add(nullptr, 2048, testsupport::FakeVolume{FS_FAT32, 100000, "PHOTOS"});

  DiskList disks;
  CCollectAllDisk().CollectAllDisk(disks);
  ASSERT_EQ(disks.size(), 1u);
  TargetLists lists;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, lists);
  ASSERT_EQ(lists.Targets.size(), 2u);
  ASSERT_EQ(lists.TargetDevices.size(), 2u);
  const CDiskVolumeInfo& t = lists.Targets[0];
  EXPECT_EQ(t.Kind, 0u);
  EXPECT_EQ(t.VolumeClass, 0u);
  EXPECT_EQ(t.UsbFlag, 1u);
  EXPECT_EQ(t.FileSystemType, FS_FAT32);
  EXPECT_EQ(t.LabelText(), "PHOTOS");
  // TargetDevices owns the device at the same index; the record holds a plain pointer, so the two
  // lists must stay together.
  EXPECT_EQ(t.Device, lists.TargetDevices[0].get());
  EXPECT_EQ(GetExtentCount(t), 1);
  EXPECT_EQ(t.Extents[0].StartSector, 2048u);
  EXPECT_EQ(t.Extents[0].SectorCount, 100000u);
  // An extent points to the whole disk in `disks`, not to the target's own device, so that list
  // has to outlive the targets.
  EXPECT_EQ(t.Extents[0].Disk, disks[0].get());
  EXPECT_EQ(t.DiskTextString(), "Stick  USB Device");
  EXPECT_EQ(lists.Targets[1].FileSystemType, FS_UNKNOWN);

  const std::vector<std::string> log = LogTexts(dir);
  auto find = [&](const std::string& prefix) {
    return std::find_if(log.begin(), log.end(),
                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  ASSERT_NE(find("-----------------------------begin collect basic volume---"), log.end());
  // Names are right-aligned to one width: 13 spaces before FAT32 and 11 before UNKNOWN, 18
  // characters either way.
  const auto row = find("*             FAT32");
  ASSERT_NE(row, log.end());
  EXPECT_NE(row->find("PHOTOS"), std::string::npos);
  EXPECT_NE(find("*           UNKNOWN"), log.end());
  EXPECT_NE(find("-----------------------------begin collect dynamic volume---"), log.end());
  EXPECT_NE(find("-----------------------------end collect dynamic volume---"), log.end());
}

TEST(CollectSort, LetteredFirstThenCollectedOrder) {
  auto make = [](std::initializer_list<uint8_t> letters) {
    std::vector<CDiskVolumeInfo> v;
    uint64_t n = 0;
    for (uint8_t l : letters) {
      CDiskVolumeInfo r;
      r.DriveLetter = l;
      r.Extents[0].StartSector = ++n;  // remembers the collected position
      v.push_back(r);
    }
    return v;
  };
  auto order = [](const std::vector<CDiskVolumeInfo>& v) {
    std::vector<uint64_t> o;
    for (const auto& r : v) o.push_back(r.Extents[0].StartSector);
    return o;
  };
  auto v = make({0, 'D', 'C'});
  CCollectAllBasicPartitionandDynamicVolume::sort(v);
  // C was collected third, D second and the one without a letter first, hence 3, 2, 1.
  EXPECT_EQ(order(v), (std::vector<uint64_t>{3, 2, 1}));
  auto none = make({0, 0, 0, 0});
  CCollectAllBasicPartitionandDynamicVolume::sort(none);
  EXPECT_EQ(order(none), (std::vector<uint64_t>{1, 2, 3, 4}));
  auto mixed = make({0, 'E', 0, 'C', 'E'});
  CCollectAllBasicPartitionandDynamicVolume::sort(mixed);
  // Both E records keep their order (2 before 5), and so do those without a letter (1 before 3),
  // so the sort has to be stable.
  EXPECT_EQ(order(mixed), (std::vector<uint64_t>{4, 2, 5, 1, 3}));
}
