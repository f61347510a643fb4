/*
 * Tests the search for unallocated gaps, the free-space texts and whole enumeration runs that turn
 * drives into partition and lost-partition lists. A typical test writes a partition table to a
 * fake drive, installs that drive in the drive table, runs the enumerator until it is idle and
 * reads its lists. Other tests cover overlapping starts, destruction during a run, and releasing
 * and reopening disks. The drive table, language file, analyzer maker, numeric locale and
 * SELVO_DRIVES are shared by the whole process, so tests put them back through guards or by hand.
 */
#include "engine/EnumCollectPartition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/DriveTable.h"
#include "platform/Language.h"
#include "storage/VolumeAnalysis.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/FakeVolumeAnalyzers.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/TempDir.h"

using testsupport::FakeDrive;
using Gaps = std::vector<std::pair<uint64_t, uint64_t>>;

namespace {

// A program folder with a language file that names the lost-partition and free-space texts.
struct Texts {
  // The tests compare literal texts such as "Lost partition-1", so each needs this object before
  // it formats or enumerates. The member dir is constructed before this body runs, so its folder
  // is there when lang.ini is written.
  Texts() {
    testsupport::WriteFileText(dir.file("lang.ini"),
                               "[string]\nLostDesc=Lost partition\nFreeOf=free of\n");
    SetCurrentLanguageFile(0, "lang.ini");
  }
  testsupport::ProgramDirOverride dir;
};

// Keeps the table installed for one scope. Declare it after the fake drives it lists: it is then
// destroyed first, and the table never outlasts them.
struct InstalledTable {
  explicit InstalledTable(std::vector<DriveEntry> table) { InstallDriveTable(std::move(table)); }
  ~InstalledTable() { ClearInstalledDriveTable(); }
};

// Runs once and waits for it.
void RunOnce(EnumCollectPartition& e) {
  // The run happens on another thread, so the lists are read only after the wait. A failed ASSERT
  // here leaves just this helper, and the calling test goes on.
  e.StartEnumThread();
  ASSERT_TRUE(e.WaitUntilIdle(60000));
  ASSERT_TRUE(e.IsDone());
}

std::vector<std::string> LostLabels(const EnumCollectPartition& e) {
  std::vector<std::string> out;
  for (const auto& r : e.GetLostPartitionList()) out.push_back(r.LabelText());
  return out;
}

}  // namespace

TEST(UnallocatedGaps, OnlyGapsAboveTheThreshold) {
  struct Case {
    const char* what;
    // Maps start sector to sector count. The map keeps the extents sorted by start, whatever order
    // they are listed in.
    std::map<uint64_t, uint64_t> extents;
    uint64_t total;
    Gaps expected;
  };
  // A gap must exceed 204800 sectors. In the first case the 2048 sectors in front are too few; the
  // extent ends at 2048 + 409600 = 411648, which leaves 1000000 - 411648 = 588352. In the second,
  // the gap from 204810 to 409611 is 204801, just enough.
  const Case cases[] = {
      {"small gap before, big gap after", {{2048, 409600}}, 1000000, {{411648, 588352}}},
      {"204800 is not recorded, 204801 is", {{204800, 10}, {409611, 10}}, 409621, {{204810, 204801}}},
      {"no extents: the whole disk", {}, 300000, {{0, 300000}}},
      {"overlap: no gap, the running end moves back", {{0, 500000}, {100, 10}}, 500000, {{110, 499890}}},
      {"an extent past the disk end gives no trailing gap", {{0, 2000000}}, 1000000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FindUnallocatedGaps(c.extents, c.total), c.expected);
  }
}

TEST(SpaceTexts, UnitsAndLocaleFreeNumbers) {
  Texts texts;
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // "," where available; the text keeps "."
  testsupport::FakeMountTable t;
  // The last two values differ on purpose of the checks below: the text and the percentage must
  // both follow the 120 GB, not the 100 GB.
  t.SetSpace("/big", 500ull << 30, 120ull << 30, 100ull << 30);
  t.SetSpace("/small", 512ull << 20, 256ull << 20, 256ull << 20);
  t.SetSpace("/tiny", 100, 50, 50);
  std::string text;
  float used = -1;
  ASSERT_EQ(FormatDriveSpaceText("/big", text, used), 0);
  EXPECT_EQ(text, "120.00 GB free of 500.00 GB");
  // Used is a percentage: (500 - 120) / 500 = 76 %. Counting from the 100 GB figure would give 80.
  EXPECT_NEAR(used, 76.0, 1e-4);
  ASSERT_EQ(FormatDriveSpaceText("/small", text, used), 0);
  EXPECT_EQ(text, "256.00 MB free of 512.00 MB");
  // A volume of 100 bytes is refused with the same -1 as a path that has no entry.
  EXPECT_EQ(FormatDriveSpaceText("/tiny", text, used), -1);
  EXPECT_EQ(FormatDriveSpaceText("/missing", text, used), -1);
  uint64_t freeBytes = 0;
  ASSERT_EQ(GetDriveFreeBytes("/big", freeBytes), 0);
  EXPECT_EQ(freeBytes, 120ull << 30);
  std::setlocale(LC_NUMERIC, "C");
}

TEST(Enumerator, LostPartitionsNumberedAcrossDisksAndAgainPerRun) {
  Texts texts;
  testsupport::RecordingUsageReporter reporter;
  FakeDrive a(1000000ull * 512), b(1000000ull * 512);
  a.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 409600}}));
  b.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 409600}}));
  InstalledTable table({a.Entry("a"), b.Entry("b")});

  EnumCollectPartition e(false);
  // The second run on the same enumerator must give the same two labels, so neither the list nor
  // the numbering may carry over from the first.
  for (int run = 0; run < 2; ++run) {
    RunOnce(e);
    ASSERT_EQ(e.GetDisks().size(), 2u);
    EXPECT_EQ(LostLabels(e), (std::vector<std::string>{"Lost partition-1", "Lost partition-2"}));
    const CDiskVolumeInfo& lost = e.GetLostPartitionList()[0];
    EXPECT_EQ(lost.Kind, 0u);
    EXPECT_EQ(lost.FileSystemType, FS_UNKNOWN);  // nothing recognised there: never FAT12
    EXPECT_EQ(lost.Extents[0].StartSector, 411648u);
    EXPECT_EQ(lost.Extents[0].SectorCount, 588352u);
    EXPECT_EQ(lost.Extents[0].Disk, e.GetDisks()[0].get());
    ASSERT_NE(lost.Device, nullptr);
    EXPECT_EQ(lost.Device->GetTotalSectors(), 588352u);
    EXPECT_EQ(e.GetLostPartitionList()[1].Extents[0].Disk, e.GetDisks()[1].get());
  }
  // Two runs, each with its disk and partition texts.
  const auto sent = reporter.Texts();
  ASSERT_EQ(sent.size(), 4u);
  // Sizes are whole MiB, rounded down: 1000000 sectors of 512 bytes are 488.28 MiB, and 409600
  // sectors are exactly 200. The partition index runs on across disks, so the second disk's only
  // partition is [1].
  EXPECT_EQ(sent[0], (std::pair<int, std::string>{8197, "Disk[0]:size[488]M;Disk[1]:size[488]M;"}));
  EXPECT_EQ(sent[1], (std::pair<int, std::string>{
                         8196, "Disk[0]:partition:[0]size[200]M;Disk[1]:partition:[1]size[200]M;"}));
}

TEST(Enumerator, CollectingFlagIsSetOnlyAroundTheCollectors) {
  Texts texts;
  FakeDrive a(500000ull * 512);
  a.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 100000}}));
  InstalledTable table({a.Entry("a")});
  testsupport::FakeVolumeAnalyzers fs;
  EnumCollectPartition e(false);
  RunOnce(e);
  const std::vector<int> flags = fs.FlagsSeen();
  // Without a single recorded call the loop below would prove nothing about the flag.
  ASSERT_FALSE(flags.empty());
  for (int f : flags) EXPECT_EQ(f, 1);
  EXPECT_EQ(EnumCollectingFlag.load(), 0);
}

TEST(Enumerator, RunsNeverOverlapAndDestructionMidRunIsClean) {
  Texts texts;
  FakeDrive a(500000ull * 512);
  a.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 1000}, {0x07, 4096, 1000}, {0x07, 8192, 1000}}));
  InstalledTable table({a.Entry("a")});
  std::atomic<int> inside{0}, most{0}, calls{0};
  class SlowList : public IVolumeAnalyzerList {
   public:
    IVolume* GetRecognizedVolume() override { return nullptr; }
  };
  // The maker captures this test's local counters by reference, so it has to be replaced before
  // they go out of scope, as the last line does.
  SetVolumeAnalyzerListMaker([&](IStorageDevice*, uint64_t, uint64_t) {
    const int now = ++inside;
    int seen = most.load();
    // Raises most to now without a lock. A failed exchange reloads seen, so the loop ends as soon
    // as another thread has stored an equal or higher value.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    // The pause keeps each call inside long enough for an overlapping run to be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    --inside;
    return std::make_unique<SlowList>();
  });
  {
    EnumCollectPartition e(false);
    // Two starts at nearly the same time must give two complete runs, one after the other. The
    // call count shows that neither was dropped, and the three partitions that the second replaced
    // the first's list.
    std::thread t1([&] { e.StartEnumThread(); });
    std::thread t2([&] { e.StartEnumThread(); });
    t1.join();
    t2.join();
    ASSERT_TRUE(e.WaitUntilIdle(60000));
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(calls.load(), 8);  // two whole runs: sector 0 and three partitions each
    EXPECT_EQ(e.GetPartitionList().size(), 3u);
  }
  {
    // Destroyed while runs are queued or running: the thread ends before the lists go.
    auto e = std::make_unique<EnumCollectPartition>(true);
    e->StartEnumThread();
    // A run makes four analyzer calls of at least 5 ms each, so 2 ms after the start it cannot
    // have finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    e.reset();
  }
  SetVolumeAnalyzerListMaker({});
}

// Every drive is offered: one where no volume was found at all becomes one lost-partition
// target over the whole drive, however small; a drive with a volume gets only its gaps.
TEST(Enumerator, ADriveWithNoVolumeIsOfferedWhole) {
  Texts texts;
  struct Case {
    const char* what;
    uint64_t sectors;
    std::vector<uint8_t> sector0;  // empty: left zero
    std::vector<std::pair<uint64_t, uint64_t>> lost;
  };
  std::vector<uint8_t> data(512);
  // The pattern ends in F3 FA, not in the 55 AA signature of a boot record, so the sector cannot
  // pass for a partition table.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  // 131072 sectors lie below the 204800 that a gap must exceed, so the small drives appear only
  // because they hold no volume. In the last case the partition ends at 102048, and the 29024
  // sectors behind it are too few for a gap.
  const Case cases[] = {
      {"all zeros, 64 MiB", 131072, {}, {{0, 131072}}},
      {"data without a table or file system", 131072, data, {{0, 131072}}},
      {"a wiped table on a large drive", 1000000, {}, {{0, 1000000}}},
      {"a table with one small partition", 131072, targetstest::MbrSector({{0x07, 2048, 100000}}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrive a(c.sectors * 512);
    if (!c.sector0.empty()) a.WriteSector(0, c.sector0);
    InstalledTable table({a.Entry("a")});
    EnumCollectPartition e(false);
    RunOnce(e);
    std::vector<std::pair<uint64_t, uint64_t>> got;
    for (const CDiskVolumeInfo& r : e.GetLostPartitionList()) {
      got.emplace_back(r.Extents[0].StartSector, r.Extents[0].SectorCount);
      EXPECT_EQ(r.FileSystemType, FS_UNKNOWN);
      ASSERT_NE(r.Device, nullptr);
      EXPECT_EQ(r.Device->GetTotalSectors(), r.Extents[0].SectorCount);
    }
    EXPECT_EQ(got, c.lost);
    if (!c.lost.empty()) {
      // The drive is no partition: it goes by its device's name (a gap is a lost partition).
      EXPECT_TRUE(e.GetPartitionList().empty());
      EXPECT_EQ(LostLabels(e), std::vector<std::string>{"a"});
    }
  }
}

TEST(Enumerator, DiskPresenceFollowsTheDrive) {
  Texts texts;
  FakeDrive a(500000ull * 512);
  a.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 100000}}));
  InstalledTable table({a.Entry("a")});
  EnumCollectPartition e(false);
  RunOnce(e);
  ASSERT_EQ(e.GetPartitionList().size(), 1u);
  // The partition ends at 102048, which leaves 397952 of 500000 sectors, enough for one lost
  // partition.
  ASSERT_EQ(e.GetLostPartitionList().size(), 1u);
  // Copies, so both targets stay usable whatever happens to the enumerator's lists.
  const CDiskVolumeInfo target = e.GetPartitionList()[0];
  const CDiskVolumeInfo lost = e.GetLostPartitionList()[0];
  EXPECT_NE(e.IsPartitionDiskPresent(&target), 0);
  EXPECT_NE(e.IsPartitionDiskPresent(&lost), 0);
  EXPECT_EQ(e.IsPartitionDiskPresent(nullptr), 0);
  CDiskVolumeInfo empty;
  EXPECT_EQ(e.IsPartitionDiskPresent(&empty), 0);

  // Released (the target page shows its tiles), nothing is held and nothing reads. Asking
  // whether it is there opens nothing (the window asks); the open before a scan opens it again,
  // only on the device the run found.
  std::vector<uint8_t> sector(512);
  e.ReleaseDisks();
  EXPECT_EQ(a.OpenHandles(), 0);
  EXPECT_EQ(target.Device->ReadSectors(sector.data(), 0, 1), 0);
  // The number of opens is compared around the presence check, because an open that was closed
  // again at once would not show in the open handles.
  const int opens = a.Opens();
  EXPECT_NE(e.IsPartitionDiskPresent(&target), 0);
  EXPECT_EQ(a.Opens(), opens);
  EXPECT_NE(e.OpenPartitionDisks(&target), 0);
  EXPECT_GT(a.OpenHandles(), 0);
  EXPECT_EQ(target.Device->ReadSectors(sector.data(), 0, 1), 1);
  EXPECT_EQ(e.OpenPartitionDisks(nullptr), 0);
  EXPECT_EQ(e.OpenPartitionDisks(&empty), 0);
  // Both changes hit the same drive in turn, so the order matters: the medium is replaced while
  // the path still answers, and only then is the drive unplugged.
  struct Case {
    const char* what;
    void (FakeDrive::*change)();
  } cases[] = {{"another medium behind the path", &FakeDrive::ReplaceMedium}, {"unplugged", &FakeDrive::Unplug}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Releasing first makes the next call really open the drive instead of finding it still open.
    e.ReleaseDisks();
    (a.*c.change)();
    EXPECT_EQ(e.OpenPartitionDisks(&target), 0);
    EXPECT_EQ(e.IsPartitionDiskPresent(&target), 0) << "a disk that did not open is no longer counted as there";
  }
}

// The open before a scan runs on the scan's thread and may stall on its disk. Meanwhile the
// window's readers of the lists (a tile's size remade, the device check) answer at once.
TEST(Enumerator, AnOpenHeldByItsDiskHoldsUpNoReaderOfTheLists) {
  Texts texts;
  FakeDrive a(500000ull * 512);
  a.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 100000}}));
  InstalledTable table({a.Entry("a")});
  EnumCollectPartition e(false);
  RunOnce(e);
  ASSERT_EQ(e.GetPartitionList().size(), 1u);
  const CDiskVolumeInfo target = e.GetPartitionList()[0];
  e.ReleaseDisks();
  // The gate closes only after the run and the release. Closed earlier, it would stall the
  // enumeration itself instead of the reopening.
  a.CloseReadGate(0);
  std::atomic<int> opened{-1};
  std::thread scan([&] { opened = e.OpenPartitionDisks(&target); });
  // Kept in a variable and checked after the joins: an ASSERT that returned here would destroy a
  // joinable thread, which ends the process.
  const bool held = a.WaitForHeldRead(10000);
  std::atomic<bool> answered{false};
  // Should a reader wait for the open after all, the gate opens late and the test fails.
  std::thread watchdog([&] {
    // 200 waits of 100 ms open the gate after about 20 s at the latest, so the test cannot hang.
    // Once the readers have answered, it opens within about 100 ms.
    for (int i = 0; i < 200 && !answered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a.OpenReadGate();
  });
  std::string text;
  float used = 0;
  EXPECT_EQ(e.FormatPartitionSpaceText(&target, text, used, 0), 0);
  EXPECT_NE(e.IsPartitionDiskPresent(&target), 0) << "released and not yet asked for again";
  // Must be sampled before answered is set, because the watchdog opens the gate soon after that
  // and the held read would be gone.
  const bool heldStill = a.HeldReads() > 0;
  answered = true;
  watchdog.join();
  scan.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(heldStill) << "the readers waited for the open";
  EXPECT_FALSE(text.empty());
  // Once the gate is open the stalled call completes and succeeds. The value is read after the
  // join, so it is final.
  EXPECT_EQ(opened.load(), 1);
}

TEST(Enumerator, PartitionSpaceTextOfUnmountedPartitionIsItsSize) {
  Texts texts;
  FakeDrive a(5000000ull * 512);
  // 1048576 sectors of 512 bytes are 512 MiB, and 3145728 are 1.5 GiB. The second partition starts
  // right where the first ends, at 2048 + 1048576 = 1050624.
  a.WriteSector(0, targetstest::MbrSector({{0x07, 2048, 1048576}, {0x07, 1050624, 3145728}}));
  InstalledTable table({a.Entry("a")});
  EnumCollectPartition e(false);
  RunOnce(e);
  ASSERT_EQ(e.GetPartitionList().size(), 2u);
  std::string text;
  float used = -1;
  e.FormatPartitionSpaceText(&e.GetPartitionList()[0], text, used, 0);
  EXPECT_EQ(text, "512.00 MB");
  e.FormatPartitionSpaceText(&e.GetPartitionList()[1], text, used, 0);
  EXPECT_EQ(text, "1.50 GB");
  EXPECT_EQ(used, -1);  // left alone without a mounted volume
}

TEST(Enumerator, EndToEndOverImageFiles) {
  Texts texts;
  testsupport::TempDir tmp;
  const std::string mbr = tmp.file("mbr.img"), gpt = tmp.file("gpt.img");
  targetstest::DecompressXzToFile(targetstest::FixturePath("mbr-ext05.img.xz"), mbr);
  targetstest::DecompressXzToFile(targetstest::FixturePath("gpt.img.xz"), gpt);
  // No installed table may be left, so that the drives come from SELVO_DRIVES, which lists the two
  // images separated by a colon.
  ClearInstalledDriveTable();
  setenv("SELVO_DRIVES", (mbr + ":" + gpt).c_str(), 1);

  EnumCollectPartition e(false);
  RunOnce(e);
  unsetenv("SELVO_DRIVES");
  // Reads the table again without the variable, so later tests do not find the images of this
  // temporary folder in it.
  RefreshDriveTable();

  std::vector<std::pair<uint64_t, uint64_t>> expected;
  // Type 5 is the extended partition, a mere container for the logical ones, so it is not expected
  // as a target. The MBR entries go in first because the lists are compared in order and that
  // image is the first drive.
  for (const auto& p : targetstest::ParseSfdiskJson(
           testsupport::ReadFileText(targetstest::FixturePath("mbr-ext05.sfdisk.json"))))
    if (p.Type != "5") expected.emplace_back(p.Start, p.Size);
  for (const auto& p : targetstest::ParseSgdiskListing(
           testsupport::ReadFileText(targetstest::FixturePath("gpt.sgdisk.txt"))))
    if (p.Type != "EF01" && p.Type != "8304") expected.emplace_back(p.Start, p.Size);

  std::vector<std::pair<uint64_t, uint64_t>> got;
  for (const auto& r : e.GetPartitionList()) got.emplace_back(r.Extents[0].StartSector, r.Extents[0].SectorCount);
  EXPECT_EQ(got, expected);
  ASSERT_EQ(e.GetDisks().size(), 2u);
  // Only the GPT disk has room for a lost partition: after its last partition (217087).
  ASSERT_EQ(e.GetLostPartitionList().size(), 1u);
  const CDiskVolumeInfo& lost = e.GetLostPartitionList()[0];
  EXPECT_EQ(lost.Extents[0].Disk, e.GetDisks()[1].get());
  EXPECT_EQ(lost.Extents[0].StartSector, 217088u);
  // The gap runs to the end of the disk: 524288 - 217088 = 307200 sectors, above the 204800 limit.
  EXPECT_EQ(lost.Extents[0].SectorCount, 524288u - 217088u);
  // The number counts lost partitions, not disks, so the first one found is 1 even on the second
  // disk.
  EXPECT_EQ(lost.LabelText(), "Lost partition-1");
}
