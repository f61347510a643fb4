// Deleted-file scans and recovery on dynamic volumes: the committed NTFS and FAT16 images laid
// out by tests/fixtures/ldm/make_ldm.py as simple, spanned, striped, mirrored and RAID-5
// volumes over member image files, collected as targets and scanned through their devices.
// Every deleted file that the image's truth marks recoverable must come back byte-exact with
// its modification time, healthy and with the members that each layout can do without.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/DriveTable.h"
#include "platform/SafeFiles.h"
#include "storage/DynamicVolumeDevice.h"
#include "storage/TargetCollection.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/Files.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// Each row of the table below is one volume: an image, a layout, an optional member count and a
// partition table kind. The numbers in degraded are the k of the memberK.img files to leave out.
struct Case {
  const char* image;  // ntfs512, ntfs4k, fat16, fat16_4k
  const char* layout;
  int members;        // 0: the layout's default
  const char* table;
  std::vector<std::vector<int>> degraded;  // member sets left out, each scanned as well
};

// Also supplies the test names. A member count is written only when it is set, which keeps
// "ntfs512_striped_mbr" and "ntfs512_striped3_mbr" apart. The degraded sets are not part of the
// text, so rows that differ only in them would get the same name.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.image << "_" << c.layout << (c.members ? std::to_string(c.members) : "") << "_" << c.table;
}

// rfind with position 0 can match only at the start, so this is a prefix test.
bool IsNtfs(const std::string& image) { return image.rfind("ntfs", 0) == 0; }
int SectorSizeOf(const std::string& image) { return image.find("4k") != std::string::npos ? 4096 : 512; }

struct Expected {
  std::string path;  // under the recovered root, "/" first
  std::string sha;
  int64_t mtimeSeconds;
  long mtimeNanoseconds;
};

// Brings two truth formats into one list: JSON entries for NTFS, listing rows for FAT. Paths start
// with "/" in both, so the caller can append them to the recovered root.
std::vector<Expected> Recoverable(const std::string& image) {
  std::vector<Expected> out;
  if (IsNtfs(image)) {
    for (const JsonValue& e : NtfsTruth(image)["entries"].items) {
      if (e["kind"].text == "folder" || !FoundDeleted(e)) continue;
      const std::string& path = e["path"].text;
      int64_t s;
      long ns;
      const JsonValue& m = e["mtime"];
      // A time stored as a JSON string goes through stoull and keeps all 64 bits. FILETIME counts
      // 100 ns steps, hence the separate nanosecond part.
      FiletimeToUnix(m.kind == JsonValue::String ? std::stoull(m.text) : static_cast<uint64_t>(m.number), &s, &ns);
      // Keeps the folder part with its slash and puts the entry's first name after it: "/a/x" with
      // first name "y" becomes "/a/y".
      out.push_back({path.substr(0, path.rfind('/') + 1) + e["names"][0].text, e["sha256"].text, s, ns});
    }
  } else {
    for (const fattest::ListingRow& r : fattest::LoadListing(image)) {
      // Only rows with status 1, a known hash and contiguous data are expected back. Deleting a
      // file on FAT frees its cluster chain, so a fragmented one cannot be followed.
      if (r.status != 1 || r.sha == "-" || !r.contiguous) continue;
      std::tm tm{};
      // strptime fills just the fields in its format, so tm is zeroed first. timegm then reads the
      // result as UTC, whatever the local time zone is.
      strptime(r.mtime.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
      out.push_back({"/" + r.path, r.sha, static_cast<int64_t>(timegm(&tm)), 0});
    }
  }
  return out;
}

class DynamicVolumeScan : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { ClearInstalledDriveTable(); }

  // Writes the plain volume image, then has the Python generator lay it out over member files in
  // work_. A failed ASSERT in here leaves only this helper, not the test that called it.
  void Generate(const Case& c) {
    const std::string image = c.image;
    const std::string volume = work_.file("volume.img");
    if (IsNtfs(image)) {
      testsupport::WriteFileBytes(volume, NtfsImage(image));
    } else {
      testsupport::WriteFileBytes(volume, fattest::LoadImage(image));
    }
    // SELVO_LDM_GENERATOR is joined to the neighbouring literals by the preprocessor stage of the
    // build, so it has to be defined as a quoted string.
    std::string cmd = "python3 '" SELVO_LDM_GENERATOR "' --volume '" + volume + "' --layout " + c.layout +
                      " --sector-size " + std::to_string(SectorSizeOf(image)) + " --table " + c.table +
                      (IsNtfs(image) ? "" : " --label-type 0x06") + " --out '" + work_.path() + "'";
    if (c.members) cmd += " --members " + std::to_string(c.members);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Once the members exist the undivided copy is dropped, leaving them as the only images in the
    // folder.
    std::remove(volume.c_str());
  }

  // Collects the members but those in omit; the dynamic target, or none.
  bool Collect(const Case& c, const std::vector<int>& omit, DiskList& disks, TargetLists& lists,
               CDiskVolumeInfo& target) {
    std::vector<DriveEntry> table;
    for (int k = 0; k < 4; ++k) {
      const std::string path = work_.file("member" + std::to_string(k) + ".img");
      // A layout may have fewer than four members, so absent files are skipped just like omitted
      // ones. An omitted member stays on disk and is merely kept out of the drive table.
      if (!testsupport::FileExists(path) || std::count(omit.begin(), omit.end(), k)) continue;
      table.push_back(ParseDriveList(path + "@" + std::to_string(SectorSizeOf(c.image))).front());
    }
    InstallDriveTable(table);
    // The table must be installed before this call, and the disks collected before the next one,
    // which builds its targets from them.
    CCollectAllDisk().CollectAllDisk(disks);
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, lists);
    // With several dynamic targets the last would win, so the count is checked and the result is
    // true for exactly one.
    int found = 0;
    for (const CDiskVolumeInfo& t : lists.Targets)
      if (t.VolumeClass == 1) {
        target = t;
        ++found;
      }
    EXPECT_LE(found, 1);
    return found == 1;
  }

  // Scans the target as the program would, recovers the whole result tree into a fresh folder and
  // compares each expected file there.
  void ScanAndRecover(const Case& c, CDiskVolumeInfo& target) {
    const std::string image = c.image;
    EXPECT_EQ(target.FileSystemType, IsNtfs(image) ? FS_NTFS : FS_FAT16);
    const std::string label = target.LabelText();
    EXPECT_FALSE(label.empty());
    EXPECT_EQ(RecoveryGraph::FormatTargetName(target), label + (IsNtfs(image) ? " (*:NTFS)" : " (*:FAT16)"));

    // The strip and the tree are declared before the graph, so they outlive it even when an ASSERT
    // returns early and skips the detaching at the end.
    testsupport::FakeClock clock;
    testsupport::TestProgressStrip strip;
    testsupport::RecordingResultTree tree;
    RecoveryGraph graph;
    graph.SetProgressSink(&strip);
    graph.SetResultTree(&tree);
    graph.SetFileTypes(127);
    graph.SelectPartition(&target);
    ASSERT_EQ(graph.DoScan(0), 0);
    // DoScan only starts the scan. The finished count shows that it reported its end, and
    // WaitScanThread then makes sure the thread is gone before the tree is read.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return strip.finishedCount.load() > 0; }));
    graph.WaitScanThread();
    const auto roots = tree.Roots();
    ASSERT_EQ(roots.size(), 1u);

    testsupport::TempDir dest;
    testsupport::QuietRecoverCallback callback;
    CFileRecoverer recoverer;
    EXPECT_EQ(recoverer.RecoverTree(&callback, target.Device, roots[0], dest.path().c_str(), nullptr, 0), RECOVER_OK);
    const std::string base = dest.path() + "/" + roots[0]->GetProperties()->GetName();
    const std::vector<Expected> expected = Recoverable(image);
    // An empty list would let the loop below pass without checking a single file.
    ASSERT_FALSE(expected.empty());
    for (const Expected& e : expected) {
      const std::string at = base + e.path;
      ASSERT_TRUE(testsupport::FileExists(at)) << at;
      EXPECT_EQ(testsupport::Sha256OfFile(at), e.sha) << e.path;
      struct stat st;
      ASSERT_EQ(stat(at.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, e.mtimeSeconds) << e.path;
      // FAT modification times carry no fraction of a second, so only NTFS is compared to the
      // nanosecond.
      if (IsNtfs(image)) {
        EXPECT_EQ(st.st_mtim.tv_nsec, e.mtimeNanoseconds) << e.path;
      }
    }
    graph.ReleaseController(true);
    graph.SetResultTree(nullptr);
    graph.SetProgressSink(nullptr);
    graph.SelectPartition(nullptr);
  }

  testsupport::ProgramDirOverride programDir_;
  testsupport::TempDir work_;
};

TEST_P(DynamicVolumeScan, DeletedFilesComeBackFromEveryUsableMemberSet) {
  const Case& c = GetParam();
  Generate(c);
  // The members are only ever read: their sizes and modification times stay as written.
  auto memberState = [&] {
    std::vector<std::string> state;
    for (int k = 0; k < 4; ++k) {
      const std::string path = work_.file("member" + std::to_string(k) + ".img");
      struct stat st;
      if (stat(path.c_str(), &st) != 0) continue;
      state.push_back(std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec));
    }
    return state;
  };
  const std::vector<std::string> before = memberState();
  // The one empty set is the healthy volume. It has to come first because it records
  // healthyExtents, which the degraded passes compare against.
  std::vector<std::vector<int>> sets = {{}};
  sets.insert(sets.end(), c.degraded.begin(), c.degraded.end());
  int healthyExtents = 0;
  for (const auto& omit : sets) {
    SCOPED_TRACE(testing::Message() << "without " << testing::PrintToString(omit));
    DiskList disks;
    TargetLists lists;
    CDiskVolumeInfo target;
    ASSERT_TRUE(Collect(c, omit, disks, lists, target));
    if (omit.empty()) {
      healthyExtents = GetExtentCount(target);
    } else {
      // Each omitted member must cost exactly one extent: with 3 when healthy, leaving out {1}
      // must give 2.
      EXPECT_EQ(GetExtentCount(target), healthyExtents - static_cast<int>(omit.size()));
    }
    ScanAndRecover(c, target);
  }
  EXPECT_EQ(memberState(), before);
}

// Simple, spanned and striped volumes hold no redundancy, so their rows have no degraded sets.
// Mirror and RAID-5 rows leave out one member at a time.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DynamicVolumeScan,
    ::testing::Values(Case{"ntfs512", "simple", 0, "mbr", {}},
                      Case{"ntfs512", "spanned", 0, "mbr", {}},
                      Case{"ntfs512", "striped", 0, "mbr", {}},
                      Case{"ntfs512", "striped", 3, "mbr", {}},
                      Case{"ntfs512", "mirror", 0, "mbr", {{0}, {1}}},
                      Case{"ntfs512", "raid5", 0, "mbr", {{0}, {1}, {2}}},
                      Case{"ntfs4k", "spanned", 0, "gpt", {}},
                      Case{"ntfs4k", "striped", 3, "mbr", {}},
                      Case{"ntfs4k", "mirror", 0, "mbr", {{0}}},
                      Case{"ntfs4k", "raid5", 0, "mbr", {{0}}},
                      Case{"fat16", "spanned", 0, "mbr", {}},
                      Case{"fat16", "raid5", 0, "mbr", {{1}}},
                      Case{"fat16_4k", "striped", 0, "mbr", {}},
                      Case{"fat16_4k", "mirror", 0, "mbr", {{1}}}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::ostringstream os;
      os << info.param;
      return os.str();
    });

// A RAID-5 missing two members gives no target.
TEST_F(DynamicVolumeScan, NoTargetWithoutEnoughMembers) {
  // A TEST_F has no parameter even on this fixture, and GetParam must not be called here, so the
  // row is built in place.
  Case raid{"ntfs512", "raid5", 0, "mbr", {}};
  Generate(raid);
  DiskList disks;
  TargetLists lists;
  CDiskVolumeInfo target;
  EXPECT_FALSE(Collect(raid, {0, 1}, disks, lists, target));
}

}  // namespace
