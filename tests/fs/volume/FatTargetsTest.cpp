// The scan-target collection with the real analysers installed: a FAT32 disk image named by
// SELVO_DRIVES is listed as a FAT32 partition with its label and size, and its deleted files
// are found and recovered through that record.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "engine/EnumCollectPartition.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "model/FileNode.h"
#include "platform/DriveTable.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/QuietRecoverCallback.h"

namespace {
using Callback = testsupport::QuietRecoverCallback;
}  // namespace

// Takes one disk image through the whole recovery path: it is enumerated as a drive, its partition
// is scanned, and the result tree is written out to a folder and compared with known hashes. The
// record the enumerator made is what both the scan and the recovery work from. The analysers are
// installed before the enumeration thread starts, and the result tree is read after the scan
// thread has been waited for.
TEST(FatTargets, PartitionedFat32ImageIsAFat32TargetThatScans) {
  InstallFileSystemAnalyzers();
  testsupport::ProgramDirOverride programDir;
  std::ofstream(programDir.file("Config.dat")) << "[register]\nbRevise=0\n";
  testsupport::TempDir tmp;
  const std::string image = tmp.file("fat32.img");
  {
    auto bytes = fattest::LoadImage("fat32");
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  ClearInstalledDriveTable();
  setenv("SELVO_DRIVES", image.c_str(), 1);
  EnumCollectPartition e(false);
  e.StartEnumThread();
  ASSERT_TRUE(e.WaitUntilIdle(60000));
  unsetenv("SELVO_DRIVES");
  ASSERT_EQ(e.GetPartitionList().size(), 1u);
  const CDiskVolumeInfo& target = e.GetPartitionList()[0];
  EXPECT_EQ(target.FileSystemType, FS_FAT32);
  EXPECT_EQ(target.LabelText(), "FAT32");
  // Sector 2048 of 512 bytes is byte 1,048,576, where the volume begins inside the image.
  EXPECT_EQ(target.Extents[0].StartSector, 2048u);

  testsupport::FakeClock clock;
  testsupport::TestProgressStrip strip;
  testsupport::RecordingResultTree tree;
  RecoveryGraph graph;
  graph.SetProgressSink(&strip);
  graph.SetResultTree(&tree);
  graph.SetFileTypes(127);
  // A local copy, so the graph's record does not depend on the enumerator's list; its Device
  // serves again for the recovery below.
  CDiskVolumeInfo record = target;
  graph.SelectPartition(&record);
  ASSERT_EQ(graph.DoScan(0), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (strip.finishedCount.load() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  graph.WaitScanThread();
  ASSERT_EQ(tree.Roots().size(), 1u);
  testsupport::TempDir dest;
  Callback cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, record.Device, tree.Roots()[0], dest.path().c_str(), out, sizeof out), RECOVER_OK);
  int checked = 0;
  for (const auto& row : fattest::LoadListing("fat32")) {
    // A row with "-" has no hash to compare, and only files stored in one piece are expected back
    // byte for byte.
    if (row.sha == "-" || !row.contiguous) continue;
    EXPECT_EQ(testsupport::Sha256OfFile(std::string(out) + "/" + row.path), row.sha) << row.path;
    ++checked;
  }
  // Keeps the test from passing when the listing is empty or nearly all of its rows are skipped.
  EXPECT_GE(checked, 5);
  SetVolumeAnalyzerListMaker({});
}
