// Quick and complete scans of the patterned Ext2/Ext3 volumes of make_patterned.sh:
//   selfmap        block maps that point at themselves (an indirect block listing itself, a
//                  double indirect block naming itself as its first single one): such a file
//                  comes back partial from its sound blocks, never with its map's bytes
//   taken, taken3  deleted files whose blocks (and one's indirect block) a live file took: they
//                  fail or come back partial, overwritten, never with the live file's bytes
//   clocks         deleted files whose blocks a later deleted file took, dated to mislead: the
//                  inode change times order them; two of one second are both unsure
//   holes, holes4k files with holes (pointers of 0, in the direct, single and double indirect
//                  maps, whole maps missing, at the start and the end), live and deleted, 1 KiB
//                  and 4 KiB blocks: the holes read as zeros, as the driver reads them; deleted
//                  files whose zero pointers nothing vouches for as holes (all zeros with no
//                  block counted, pointers cleared after, a block count that names more) come
//                  back as they always did, failed or partial
//   journal-a, -b  volumes cut off after a journal commit: read as the driver reads them once
//                  replayed (the file the transaction wrote over a deleted one is found, the
//                  deleted one fails, a file deleted only in the journal comes back), without
//                  and with journal checksums; journal-fsck is journal-a replayed by e2fsck
//   witness        bitmaps that disagree with the inodes: a live file's blocks with their bits
//                  cleared hold its bytes still (the deleted file under it fails), and a deleted
//                  file's bits set again with no inode naming them take nothing from it (its
//                  bytes come back, doubted)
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
    const char* label;
  };
  for (const Image& image : {Image{"selfmap", FS_EXT2, "PATTERNED"}, Image{"taken", FS_EXT2, "TAKEN"},
                             Image{"taken3", FS_EXT3, "TAKEN"}, Image{"clocks", FS_EXT2, "CLOCKS"},
                             Image{"holes", FS_EXT2, "HOLES"}, Image{"holes4k", FS_EXT3, "HOLES"},
                             Image{"journal-a", FS_EXT3, "JOURNAL"}, Image{"journal-b", FS_EXT3, "JOURNAL"},
                             Image{"journal-fsck", FS_EXT3, "JOURNAL"}, Image{"witness", FS_EXT2, "WITNESS"}}) {
    const auto truth = testsupport::ReadPatternTruth(ext2test::kFixtures + image.name + ".truth");
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(std::string(image.name) + (complete ? " complete" : " quick"));
      testsupport::MemDevice device(ext2test::LoadImage(image.name));
      testsupport::PatternedScan scan(&device, complete, image.type);
      ASSERT_EQ(scan.Roots().size(), 1u);
      if (!complete) {
        EXPECT_STREQ(scan.Roots()[0]->GetProperties()->GetName(), image.label);
      }
      testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
    }
  }
}
