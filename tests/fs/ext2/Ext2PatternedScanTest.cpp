// Quick and complete scans of the patterned Ext2 volume of make_patterned.sh, whose files' block
// maps point at themselves (an indirect block listing itself, a double indirect block naming
// itself as its first single one): such a file comes back partial from its sound blocks, never
// counted recovered with its map's bytes, and its siblings come back whole. The volume is
// labelled, and the quick scan names its folder by the label.
#include <gtest/gtest.h>

#include <string>

#include "fs/volume/FileSystems.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/MemDevice.h"
#include "tests/support/PatternedScan.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

}  // namespace

TEST(Ext2PatternedScan, SelfListingBlockMapsArePartialInEitherScan) {
  const auto truth = testsupport::ReadPatternTruth(ext2test::kFixtures + "selfmap.truth");
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(ext2test::LoadImage("selfmap"));
    testsupport::PatternedScan scan(&device, complete, FS_EXT2);
    ASSERT_EQ(scan.Roots().size(), 1u);
    if (!complete) {
      EXPECT_STREQ(scan.Roots()[0]->GetProperties()->GetName(), "PATTERNED");
    }
    testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
  }
}
