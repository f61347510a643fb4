// The scan-target collection with the real analysers installed: an exFAT volume behind a
// one-entry MBR, in a disk image named by SELVO_DRIVES, is a type-7 target with its label and
// size, and its deleted files are found and recovered through that record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/EnumCollectPartition.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/FileNode.h"
#include "platform/DriveTable.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/Wait.h"

namespace {
using Callback = testsupport::QuietRecoverCallback;

const std::string kFixtures = std::string(SELVO_FIXTURES_DIR) + "/exfat/";
}  // namespace

TEST(ExFatTargets, PartitionedExFatImageIsATypeSevenTargetThatScans) {
  // The installed analysers outlive this test's locals, so the last statement puts an empty list
  // maker in their place.
  InstallFileSystemAnalyzers();
  testsupport::ProgramDirOverride programDir;
  std::ofstream(programDir.file("Config.dat")) << "[register]\nbRevise=0\n";
  testsupport::TempDir tmp;
  const std::string volume = tmp.file("exfat512.img");
  const uint64_t volumeBytes = targetstest::DecompressXzToFile(kFixtures + "exfat512.img.xz", volume);
  // 64 MiB is 131072 sectors of 512 bytes, a count that fits the 32-bit length field of an MBR
  // entry.
  ASSERT_EQ(volumeBytes, 64u << 20);
  const uint64_t volumeSectors = volumeBytes / 512;
  // A one-entry MBR: type 0x07 from sector 2048 over the volume.
  exfattest::Bytes disk(2048 * 512, 0);
  // The first partition entry starts at byte 446: its type is at offset 4, its first sector at 8
  // and its sector count at 12. The 2048 sectors of this buffer come before the volume in the
  // image, so the entry's start matches where the volume's bytes land.
  disk[446 + 4] = 0x07;
  exfattest::Put32(&disk[446 + 8], 2048);
  exfattest::Put32(&disk[446 + 12], static_cast<uint32_t>(volumeSectors));
  disk[510] = 0x55;
  disk[511] = 0xAA;
  const std::string image = tmp.file("disk.img");
  {
    // The inner scope closes both streams, so the whole image is flushed to disk before the
    // enumeration opens it.
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    std::ifstream in(volume, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good());
  }

  ClearInstalledDriveTable();
  setenv("SELVO_DRIVES", image.c_str(), 1);
  EnumCollectPartition e(false);
  e.StartEnumThread();
  ASSERT_TRUE(e.WaitUntilIdle(60000));
  // The enumeration runs on its own thread, so the variable stays set until that thread is idle.
  unsetenv("SELVO_DRIVES");
  ASSERT_EQ(e.GetPartitionList().size(), 1u);
  const CDiskVolumeInfo& target = e.GetPartitionList()[0];
  EXPECT_EQ(target.FileSystemType, FS_EXFAT);
  // The literal is split because a hex escape takes every hex digit after it: the "e" of "es"
  // would otherwise join \xA9.
  EXPECT_EQ(target.LabelText(), "Donn\xC3\xA9" "es 21");
  EXPECT_EQ(target.Extents[0].StartSector, 2048u);
  EXPECT_EQ(target.Extents[0].SectorCount, volumeSectors);

  testsupport::FakeClock clock;
  testsupport::TestProgressStrip strip;
  testsupport::RecordingResultTree tree;
  RecoveryGraph graph;
  graph.SetProgressSink(&strip);
  graph.SetResultTree(&tree);
  graph.SetFileTypes(127);
  CDiskVolumeInfo record = target;
  graph.SelectPartition(&record);
  ASSERT_EQ(graph.DoScan(0), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return strip.finishedCount.load() > 0; }));
  // The tree is read only after the scan thread has ended, not merely after the strip has counted
  // a finish.
  graph.WaitScanThread();
  ASSERT_EQ(tree.Roots().size(), 1u);
  testsupport::TempDir dest;
  Callback cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, record.Device, tree.Roots()[0], dest.path().c_str(), out, sizeof out), RECOVER_OK);
  // Every deleted file kept whole comes back with its content.
  std::ifstream listing(kFixtures + "exfat512.listing");
  int checked = 0;
  for (std::string line; std::getline(listing, line);) {
    std::vector<std::string> cols;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      // At the last column tab is npos, and substr cuts the huge length at the line's end.
      // "1\ta.txt" gives "1" with tab at 1, then "a.txt" from 2.
      cols.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // The size test comes first because columns 4 and 5 are indexed after it.
    if (cols.size() < 6 || cols[0] != "1" || cols[4] == "-" || cols[5] != "1") continue;
    EXPECT_EQ(testsupport::Sha256OfFile(std::string(out) + "/" + cols[1]), cols[4]) << cols[1];
    ++checked;
  }
  // Without this floor, a listing that cannot be opened or has no matching row would pass with
  // nothing compared.
  EXPECT_GE(checked, 7);
  SetVolumeAnalyzerListMaker({});
}
