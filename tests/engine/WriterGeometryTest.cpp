// The writer copies every file with the geometry of the volume that produced it, even when the
// driver scanned other volumes with other cluster sizes after it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryGraph.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "storage/ScanTarget.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestScanDriver.h"
#include "tests/support/QuietRecoverCallback.h"

using testsupport::MemDevice;

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using Quiet = testsupport::QuietRecoverCallback;

CFileSystemNode* RootOfType(const std::vector<CFileSystemNode*>& roots, bool ntfs) {
  for (CFileSystemNode* r : roots)
    if ((r->GetFileSystemType() == FS_NTFS) == ntfs) return r;
  return nullptr;
}

}  // namespace

// NTFS with 4 KiB clusters on 4096-byte sectors first, then FAT16 with 2 KiB clusters (four
// 512-byte sectors) in the same driver run: the NTFS files must still come back byte-exact.
TEST(WriterGeometry, FilesOfTheFirstOfTwoTargetsComeBackByteExact) {
  testsupport::TestScanDriver driver;

  MemDevice ntfs(NtfsImage("ntfs4k"), 4096);
  MemDevice fat(fattest::LoadImage("fat16"), 512);
  CDiskVolumeInfo first, second;
  first.Device = &ntfs;
  first.FileSystemType = FS_NTFS;
  first.SetLabel("First");
  second.Device = &fat;
  second.FileSystemType = FS_FAT16;
  second.SetLabel("Second");
  driver.graph.SelectPartition(nullptr);
  driver.graph.SelectPartition(&first);
  driver.graph.SelectPartition(&second);
  ASSERT_TRUE(driver.ScanToTheEnd(0));

  const auto roots = driver.tree.Roots();
  ASSERT_EQ(roots.size(), 2u);
  CFileSystemNode* ntfsRoot = RootOfType(roots, true);
  CFileSystemNode* fatRoot = RootOfType(roots, false);
  ASSERT_TRUE(ntfsRoot && fatRoot);

  testsupport::TempDir dest;
  Quiet quiet;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&quiet, &ntfs, ntfsRoot, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  int checked = 0;
  for (const JsonValue& e : NtfsTruth("ntfs4k")["entries"].items) {
    if (!e["deleted"].boolean || !e["survived"].boolean || e["kind"].text == "folder") continue;
    const std::string& path = e["path"].text;
    const std::string at = std::string(out) + path.substr(0, path.rfind('/') + 1) + e["names"][0].text;
    ASSERT_TRUE(testsupport::FileExists(at)) << path;
    EXPECT_EQ(testsupport::Sha256OfFile(at), e["sha256"].text) << path;
    ++checked;
  }
  EXPECT_GT(checked, 5);

  // And the second target's contiguous files, with its own geometry.
  testsupport::TempDir dest2;
  char out2[600] = {};
  ASSERT_EQ(writer.RecoverTree(&quiet, &fat, fatRoot, dest2.path().c_str(), out2, sizeof out2), RECOVER_OK);
  for (const auto& row : fattest::LoadListing("fat16")) {
    if (row.status != 1 || row.sha == "-" || !row.contiguous) continue;
    EXPECT_EQ(testsupport::Sha256OfFile(std::string(out2) + "/" + row.path), row.sha) << row.path;
  }
}
