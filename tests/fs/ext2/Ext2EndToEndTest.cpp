// Whole deleted-file scans of the Ext2/Ext3 fixtures through the scan driver, the deleted-file
// controller, the quick search and the tree builder; the scan targets the collection makes of
// a partitioned disk; and the volume analyser.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "engine/EnumCollectPartition.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2Volume.h"
#include "fs/volume/FileSystems.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/DriveTable.h"
#include "platform/SafeFiles.h"
#include "storage/ScanTarget.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/NodePath.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"

using testsupport::PathOf;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

class Ext2EndToEnd : public ::testing::Test {
 protected:
  void Scan(IStorageDevice* volume, EFileSystemType type) {
    target_.Device = volume;
    target_.FileSystemType = type;
    driver_.graph.SelectPartition(&target_);
    ASSERT_TRUE(driver_.ScanToTheEnd(0));
  }
  std::map<std::string, CFileNode*> Found() {
    std::map<std::string, CFileNode*> got;
    for (CFileNode* n : driver_.tree.ReceivedNodes()) got[PathOf(n)] = n;
    return got;
  }

  CDiskVolumeInfo target_;
  testsupport::TestScanDriver driver_;
};

int64_t UnixOf(IFileProperties* p) {
  uint64_t t = 0;
  p->GetModificationTime(&t);
  int64_t s = 0;
  long ns = 0;
  FiletimeToUnix(t, &s, &ns);
  return s;
}

}  // namespace

TEST_F(Ext2EndToEnd, EveryDeletedFileAndFolderInItsOwnFolder) {
  ext2test::ImageDevice volume(ext2test::LoadImage("ext2-128"));
  Scan(&volume, FS_EXT2);
  const auto roots = driver_.tree.Roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_STREQ(roots[0]->GetProperties()->GetName(), "Ext2 1");

  const auto got = Found();
  std::set<std::string> wanted, have;
  for (const auto& [path, node] : got) have.insert(path);
  for (const ext2test::TruthRow& row : ext2test::LoadTruth("ext2-128")) {
    if (!row.deleted) continue;
    wanted.insert(row.path);
    // The live folders on the way are there too.
    for (size_t slash = row.path.find('/'); slash != std::string::npos; slash = row.path.find('/', slash + 1))
      wanted.insert(row.path.substr(0, slash));
    auto it = got.find(row.path);
    ASSERT_NE(it, got.end()) << row.path;
    IFileProperties* p = it->second->GetProperties();
    EXPECT_EQ(p->GetStatusFlags(), 1) << row.path;
    if (row.IsFolder()) continue;
    EXPECT_EQ(p->GetFileSize(), row.size) << row.path;
    EXPECT_EQ(UnixOf(p), row.mtime) << row.path;
  }
  EXPECT_EQ(have, wanted);
}

// The deleted folder "trash" names itself in an entry: it would hang below itself and is
// dropped. Its files, named in its slack, have no folder to go to and land in "LostFiles", a
// folder of Ext2 properties.
TEST_F(Ext2EndToEnd, OrphansLandInLostFilesWithExt2Properties) {
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  ext2test::ImageDevice volume(image);
  uint32_t trash = 0;
  for (const auto& row : ext2test::LoadTruth("ext2-128"))
    if (row.path == "trash") trash = row.inode;
  {
    CExt2FileSystem fs(&volume, 2);
    uint64_t block = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(fs.GetInodeLocation(trash, &block, &offset));
    const size_t dotdot = volume.Get32(block * 1024 + offset + 40) * 1024ull + 12;
    ASSERT_EQ(image[dotdot + 8], '.');
    volume.Put(dotdot, trash, 4);
    volume.Put(dotdot + 8, 'm', 1);
    volume.Put(dotdot + 9, 'e', 1);
  }
  Scan(&volume, FS_EXT2);
  const auto got = Found();
  ASSERT_TRUE(got.count("LostFiles"));
  IFileProperties* lost = got.at("LostFiles")->GetProperties();
  EXPECT_EQ(lost->GetPropertiesType(), PROPERTIES_EXT2);
  EXPECT_EQ(lost->GetAttributes(), 0x10);
  size_t lostFiles = 0;
  for (const auto& [path, node] : got)
    if (path.rfind("LostFiles/", 0) == 0 && (path.find("t1.txt") != std::string::npos || path.find("t2.txt") != std::string::npos))
      ++lostFiles;
  EXPECT_EQ(lostFiles, 2u);
  EXPECT_FALSE(got.count("trash"));
}

TEST(Ext2Targets, PartitionedDiskListsBothVolumesWithTheirSizesAndLabel) {
  InstallFileSystemAnalyzers();  // installs the analyser list into the storage layer's hook
  testsupport::ProgramDirOverride programDir;
  testsupport::TempDir tmp;
  const std::string disk = tmp.file("disk.img");
  targetstest::DecompressXzToFile(ext2test::kFixtures + "disk.img.xz", disk);
  ClearInstalledDriveTable();
  setenv("SELVO_DRIVES", disk.c_str(), 1);
  EnumCollectPartition e(false);
  e.StartEnumThread();
  ASSERT_TRUE(e.WaitUntilIdle(60000));
  unsetenv("SELVO_DRIVES");
  ASSERT_EQ(e.GetPartitionList().size(), 2u);
  const CDiskVolumeInfo& first = e.GetPartitionList()[0];
  const CDiskVolumeInfo& second = e.GetPartitionList()[1];
  EXPECT_EQ(first.FileSystemType, FS_EXT2);
  EXPECT_EQ(first.LabelText(), "DATA2");
  EXPECT_EQ(first.Extents[0].StartSector, 2048u);
  EXPECT_EQ(first.Extents[0].SectorCount, 6144u);
  EXPECT_EQ(second.FileSystemType, FS_EXT3);
  EXPECT_EQ(second.Extents[0].StartSector, 8192u);
  EXPECT_EQ(second.Extents[0].SectorCount, 8192u);
}

TEST(Ext2Volume, AnalyserTypesSizesAndLabels) {
  const std::vector<uint8_t>& disk = ext2test::LoadImage("disk");
  ext2test::ImageDevice device(disk);
  CExt2Volume ext2(&device, 2048), ext3(&device, 8192), none(&device, 0);
  EXPECT_EQ(ext2.GetFileSystemType(), FS_EXT2);
  EXPECT_EQ(ext2.GetTotalSectors(), 6144u);
  char label[100] = {};
  ext2.GetVolumeLabel(label, sizeof label);
  EXPECT_STREQ(label, "DATA2");
  char small[3] = {'x', 'x', 'x'};
  ext2.GetVolumeLabel(small, sizeof small);
  EXPECT_EQ(std::string(small, 3), std::string("DA\0", 3));
  EXPECT_EQ(ext3.GetFileSystemType(), FS_EXT3);
  EXPECT_EQ(ext3.GetTotalSectors(), 8192u);
  EXPECT_EQ(none.GetFileSystemType(), FS_UNKNOWN);  // the unpartitioned start of the disk
  EXPECT_EQ(none.GetTotalSectors(), 0u);

  // On a drive of 4096-byte sectors: the superblock at start x 8 + 2 of the 512-byte view, the
  // size in the drive's own sectors.
  ext2test::ImageDevice large(disk, 4096);
  std::vector<uint64_t> firstReads;
  CExt2Volume onLarge(&large, 2048 / 8);
  EXPECT_EQ(onLarge.GetFileSystemType(), FS_EXT2);
  EXPECT_EQ(onLarge.GetTotalSectors(), 6144u / 8);

  // A broken descriptor table does not keep the analyser from typing the volume (it reads the
  // superblock alone); the full reader refuses the same volume.
  ext2test::ImageDevice broken(disk);
  for (uint32_t at = (2048 + 4) * 512; at < (2048 + 6) * 512; at += 4) broken.Put(at, 0xFFFFFFFF, 4);
  EXPECT_EQ(CExt2Volume(&broken, 2048).GetFileSystemType(), FS_EXT2);
  EXPECT_EQ(CExt2Volume(&broken, 2048, false).GetFileSystemType(), FS_UNKNOWN);
}
