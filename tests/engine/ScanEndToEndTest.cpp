// Whole deleted-file scans of the NTFS test images through a real driver, controller, NTFS quick
// search and tree builder, seen by the test strip and the recording browser.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "platform/DriveTable.h"
#include "storage/DiskDevice.h"
#include "storage/ScanTarget.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/FakeClock.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/NodePath.h"
#include "tests/support/Wait.h"

using testsupport::MemDevice;
using testsupport::RecordingResultTree;
using testsupport::TestProgressStrip;
using testsupport::PathOf;
using testsupport::WaitUntil;

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// One found entry in the form both sides are reduced to, so that truth and scan can be compared as
// whole maps keyed by path.
struct Entry {
  int64_t size;  // -1 for folders
  int status;
  uint64_t mtime;
  bool operator==(const Entry&) const = default;
};
using Listing = std::map<std::string, Entry>;

// Lets gtest print readable values when two listings differ.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{size " << e.size << ", status " << e.status << ", mtime " << e.mtime << "}";
}

// The truth's deleted entries the scans find, and the live folders on their way.
Listing ExpectedListing(const std::string& image) {
  Listing out;
  // The map keeps pointers into the truth after the loop ends, so NtfsTruth must return a document
  // that stays alive between calls.
  std::map<std::string, const JsonValue*> byPath;
  for (const JsonValue& e : NtfsTruth(image)["entries"].items) byPath[e["path"].text] = &e;
  auto add = [&](const JsonValue& e) {
    const bool folder = e["kind"].text == "folder";
    out[e["path"].text] = {folder ? -1 : e["size"].number, e["deleted"].boolean ? 1 : 0,
                           std::stoull(e["mtime"].text)};
  };
  for (const JsonValue& e : NtfsTruth(image)["entries"].items) {
    if (!FoundDeleted(e)) continue;
    add(e);
    std::string path = e["path"].text;
    // Walks up by cutting at the last slash: "/gone/sub/grandchild.txt" gives "/gone/sub", then
    // "/gone", whose only slash is at 0, which ends the loop before the root. Folders shared by
    // several entries are simply written again under the same key.
    for (size_t cut = path.rfind('/'); cut != 0 && cut != std::string::npos; cut = path.rfind('/')) {
      path = path.substr(0, cut);
      auto it = byPath.find(path);
      // A deleted folder on the way is not added here; it gets in through its own turn in the
      // outer loop if FoundDeleted accepts it.
      if (it != byPath.end() && !(*it->second)["deleted"].boolean) add(*it->second);
    }
  }
  return out;
}

Listing Received(RecordingResultTree& tree) {
  Listing out;
  for (CFileNode* n : tree.ReceivedNodes()) {
    IFileProperties* p = n->GetProperties();
    uint64_t mtime = 0;
    p->GetModificationTime(&mtime);
    // 0x10 is the directory attribute; the size of a folder is replaced by -1, as in
    // ExpectedListing.
    const bool folder = (p->GetAttributes() & 0x10) != 0;
    const std::string path = "/" + PathOf(n);
    // The map would silently swallow a second node with the same path, so duplicates are caught
    // before the assignment.
    EXPECT_EQ(out.count(path), 0u) << "twice: " << path;
    out[path] = {folder ? -1 : p->GetFileSize(), p->GetStatusFlags() & 1, mtime};
  }
  return out;
}

// The sectors of the records $MFT holds: its data size, in whole records.
uint64_t MftSectors(const std::string& image, int sectorSize) {
  CNTFSDBR boot;
  EXPECT_TRUE(boot.SetData(NtfsImage(image).data()));
  // Record 0 describes $MFT itself, so the size of its data is the size of the whole table.
  std::vector<uint8_t> rec0 = RecordBytes(image, 0);
  CNTFSRunList runs;
  int64_t bytes = 0;
  EXPECT_TRUE(CollectDataRunsOfRecord(rec0.data(), rec0.size(), runs, false, &bytes));
  const uint64_t recordSize = static_cast<uint64_t>(boot.GetFileRecordSize());
  // Dividing first drops a partial record at the end: 2500 bytes of 1024-byte records count as
  // 2048, which is 4 sectors of 512.
  return static_cast<uint64_t>(bytes) / recordSize * recordSize / sectorSize;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    graph_.SetProgressSink(&strip_);
    graph_.SetResultTree(&tree_);
    graph_.SetFileTypes(127);
  }
  void Select(IStorageDevice* device, const std::string& label) {
    target_.Device = device;
    target_.FileSystemType = FS_NTFS;
    target_.SetLabel(label);
    // The same target_ address is passed on each call, so the selection is cleared first and the
    // new one never looks like a repeat.
    graph_.SelectPartition(nullptr);
    graph_.SelectPartition(&target_);
  }
  // Waits for a finish count above 0, so it suits only the first scan of a test; tests that scan
  // more than once compare with the count taken before. The thread is joined afterwards because
  // the notice can come before the thread has ended.
  void ScanToTheEnd() {
    ASSERT_EQ(graph_.DoScan(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() > 0; }));
    graph_.WaitScanThread();
  }

  testsupport::ProgramDirOverride programDir_;
  testsupport::FakeClock clock_;  // the 3 s hold of short scans passes at once
  CDiskVolumeInfo target_;
  TestProgressStrip strip_;
  RecordingResultTree tree_;
  // Declared last and so destroyed first, while the target, strip and tree it was given pointers
  // to still exist.
  RecoveryGraph graph_;
};

TEST_F(EndToEnd, BothImagesGiveTheirDeletedEntriesAndTheFoldersLeadingToThem) {
  struct Case {
    const char* image;
    const char* drive;  // as SELVO_DRIVES names it
    int sectorSize;
  } cases[] = {{"ntfs512", "image", 512}, {"ntfs4k", "image@4096", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    testsupport::TempDir dir;
    {
      // The inner scope closes the stream, so the whole image is on disk before the device opens
      // it.
      std::ofstream out(dir.file("image"), std::ios::binary);
      const auto& bytes = NtfsImage(c.image);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string drive = std::string(c.drive);
    // The table must be installed before the device is made, as the device names its drive by
    // index 0.
    InstallDriveTable(ParseDriveList(dir.path() + "/" + drive));
    CDiskDevice disk(0);
    ASSERT_NE(disk.Open(), 0);
    ASSERT_EQ(disk.GetSectorSize(), c.sectorSize);
    const std::string label = NtfsTruth(c.image)["label"].text;
    Select(&disk, "Data");
    RecordingResultTree tree;  // a fresh browser per image
    graph_.SetResultTree(&tree);
    // The strip is shared by both rounds, so the finish count and the records of this scan are
    // told apart by what was there before it.
    const int finishedBefore = strip_.finishedCount.load();
    const size_t recordsBefore = strip_.Records().size();
    graph_.ReleaseController(true);
    ASSERT_EQ(graph_.DoScan(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() > finishedBefore; }));
    graph_.WaitScanThread();

    auto roots = tree.Roots();
    ASSERT_EQ(roots.size(), 1u);
    // Record 5 is the root directory of an NTFS volume.
    EXPECT_EQ(roots[0]->GetNodeId(), 5);
    EXPECT_STREQ(roots[0]->GetProperties()->GetName(), label.c_str());
    const Listing got = Received(tree);
    EXPECT_EQ(got, ExpectedListing(c.image));
    // Two fixed paths are checked by name as well, so a mistake shared by both listings would
    // still show.
    EXPECT_EQ(got.count("/gone/sub/grandchild.txt"), 1u);
    EXPECT_EQ(got.count("/small.txt"), 0u);

    int files = 0;
    uint64_t bytes = 0;
    for (const auto& [path, e] : got)
      if (e.size >= 0) {
        // Folders carry -1 and are left out, so the graph's totals must cover files alone.
        ++files;
        bytes += static_cast<uint64_t>(e.size);
      }
    EXPECT_EQ(graph_.FileCount.load(), files);
    EXPECT_EQ(graph_.TotalBytes.load(), bytes);

    // Progress: the controller's start, the walk over the MFT's sectors, the controller's end.
    std::vector<ScanProgressInfo> records = strip_.Records();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(recordsBefore));
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ((std::vector<uint64_t>{records.front().Kind, records.front().TotalUnits, records.front().DoneUnits}),
              (std::vector<uint64_t>{2, 1, 0}));
    EXPECT_EQ((std::vector<uint64_t>{records.back().Kind, records.back().TotalUnits, records.back().DoneUnits}),
              (std::vector<uint64_t>{4, 1, 1}));
    const uint64_t total = MftSectors(c.image, c.sectorSize);
    uint64_t done = 0;
    // Skips the first and last records, which belong to the controller. Between them the done
    // count may repeat but must not fall, and it has to end exactly at the total.
    for (size_t i = 1; i + 1 < records.size(); ++i) {
      EXPECT_EQ(records[i].Kind, 2u);
      EXPECT_EQ(records[i].TotalUnits, total);
      EXPECT_GE(records[i].DoneUnits, done);
      done = records[i].DoneUnits;
    }
    EXPECT_EQ(done, total);
    EXPECT_EQ(strip_.finishedCount.load(), finishedBefore + 1);
    // The number of records at the finish notice equals the number now, so no progress arrived
    // after it.
    EXPECT_EQ(strip_.recordsAtFinish.load(), static_cast<int>(strip_.Records().size()));

    // The writer's question: base 0 and the boot sector's sectors per cluster.
    int64_t base = -1;
    int spc = -1;
    IRecoveryController* controller = graph_.GetController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetFileSystemInfo(tree.ReceivedNodes().front(), &base, &spc), 1);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(spc, NtfsTruth(c.image)["cluster_size"].number / c.sectorSize);

    // The local tree and disk end with this round, so the controller is released and the graph is
    // pointed back at the fixture's tree while both are still alive.
    graph_.ReleaseController(true);
    graph_.SetResultTree(&tree_);
    ClearInstalledDriveTable();
  }
}

TEST_F(EndToEnd, StopScanFromTheStripEndsTheWalkBeforeItsNextRead) {
  MemDevice device(NtfsImage("ntfs512"), 512);
  Select(&device, "Data");
  std::atomic<size_t> readsAtStop{0};
  strip_.onRecord = [&](const ScanProgressInfo& r, int) {
    // The controller's start record is also of kind 2 but has a total of 1, so the total and done
    // checks wait for the walk itself. The zero check makes the stop happen once.
    if (r.Kind == 2 && r.TotalUnits > 1 && r.DoneUnits > 0 && readsAtStop.load() == 0) {
      graph_.StopScan();
      readsAtStop = device.ReadCount();
    }
  };
  ScanToTheEnd();
  // Without this, a stop that never fired could go unnoticed. The equal counts that follow show
  // that nothing was read after the stop.
  ASSERT_GT(readsAtStop.load(), 0u);
  EXPECT_EQ(device.ReadCount(), readsAtStop.load());
  const auto records = strip_.Records();
  // A stopped scan still sends the end record and exactly one finish notice.
  EXPECT_EQ(records.back().Kind, 4u);
  EXPECT_EQ(strip_.finishedCount.load(), 1);
  // No finishing steps: the builder never published its finished list (AddNodes with flag 1).
  for (const auto& call : tree_.Calls()) EXPECT_FALSE(call.op == "AddNodesFiltered" && call.flag == 1);
}

TEST_F(EndToEnd, ABlockingContinuedHoldsTheScanUntilReleased) {
  MemDevice device(NtfsImage("ntfs512"), 512);
  Select(&device, "Data");
  strip_.Scripted().BlockAtCall(3);
  ASSERT_EQ(graph_.DoScan(0), 0);
  ASSERT_TRUE(strip_.Scripted().WaitUntilBlocked());
  EXPECT_EQ(strip_.GetState(), 2);
  EXPECT_TRUE(graph_.IsScanRunning());
  // The pause gives a scan that ignored the block time to read more. A slow machine can only make
  // this check weaker, not fail it wrongly.
  const size_t reads = device.ReadCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(device.ReadCount(), reads);
  EXPECT_EQ(strip_.finishedCount.load(), 0);
  // The release has to come before the waits, since the scan thread cannot finish while it is
  // held.
  strip_.Scripted().Release();
  ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() == 1; }));
  graph_.WaitScanThread();
  EXPECT_FALSE(tree_.ReceivedNodes().empty());
}

TEST_F(EndToEnd, TargetsWithoutAQuickSearchEndWithTheEndRecordAndTheNotice) {
  MemDevice device(NtfsImage("ntfs512"), 512);
  for (int type : {FS_RAW, FS_UNKNOWN}) {
    SCOPED_TRACE(type);
    Select(&device, "Data");
    // Select sets the type to NTFS, so it is changed afterwards; the graph holds a pointer to
    // target_ and the scan starts with the new type.
    target_.FileSystemType = type;
    const int before = strip_.finishedCount.load();
    graph_.ReleaseController(true);
    ASSERT_EQ(graph_.DoScan(0), 0);
    ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() == before + 1; }));
    graph_.WaitScanThread();
    EXPECT_EQ(strip_.Records().back().Kind, 4u);
    // Both rounds share this tree, so it stays empty only if neither type delivers a root.
    EXPECT_TRUE(tree_.Roots().empty());
  }
}

}  // namespace
