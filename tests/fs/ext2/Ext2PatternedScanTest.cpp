// Quick and complete scans of the patterned Ext2/Ext3 volumes of make_patterned.sh:
//   selfmap        block maps that point at themselves (an indirect block listing itself, a
//                  double indirect block naming itself as its first single one): such a file
//                  comes back partial from its sound blocks, never with its map's bytes
//   taken, taken3  deleted files whose blocks (and one's indirect block) a live file took: they
//                  fail or come back partial, overwritten, never with the live file's bytes
//   clocks         deleted files whose blocks a later deleted file took, dated to mislead: the
//                  inode change times order them; two of one second are both unsure
// Their siblings come back whole. The volumes are labelled, and the quick scan names its folder
// by the label.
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

TEST(Ext2PatternedScan, EveryShapeInEitherScan) {
  struct Image {
    const char* name;
    EFileSystemType type;
  };
  for (const Image& image :
       {Image{"selfmap", FS_EXT2}, Image{"taken", FS_EXT2}, Image{"taken3", FS_EXT3}, Image{"clocks", FS_EXT2}}) {
    const auto truth = testsupport::ReadPatternTruth(ext2test::kFixtures + image.name + ".truth");
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(std::string(image.name) + (complete ? " complete" : " quick"));
      testsupport::MemDevice device(ext2test::LoadImage(image.name));
      testsupport::PatternedScan scan(&device, complete, image.type);
      ASSERT_EQ(scan.Roots().size(), 1u);
      if (!complete) {
        const std::string name = image.name;
        EXPECT_STREQ(scan.Roots()[0]->GetProperties()->GetName(),
                     name == "selfmap" ? "PATTERNED" : name == "clocks" ? "CLOCKS" : "TAKEN");
      }
      testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
    }
  }
}
