// Quick and complete scans of the patterned Ext2/Ext3 volumes of make_patterned.sh:
//   selfmap        block maps that point at themselves (an indirect block listing itself, a
//                  double indirect block naming itself as its first single one): such a file
//                  comes back partial from its sound blocks, never with its map's bytes
//   taken, taken3  deleted files whose blocks (and one's indirect block) a live file took: they
//                  fail or come back partial, overwritten, never with the live file's bytes
//   clocks         deleted files whose blocks a later deleted file took, dated to mislead: the
//                  inode change times order them; two of one second are both unsure
//   clockback      the same with the machine's clock set back between them: nothing orders them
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
//   crash1k, -4k   volumes the kernel wrote, copied after a commit, before the checkpoint: files
//                  the kernel deleted (map and size cleared in the journal) come back whole from
//                  the disk's own inode table or an older copy in the journal, at their paths,
//                  one in a folder deleted with it
//   orphans        a file open with no name (on the orphan list, no link) comes back whole; a
//                  file held in the middle of a write past its end (on the list with its link)
//                  is live and read to its size
//   *-fsck         the same volumes replayed and repaired by e2fsck: the live files stay
// Their siblings come back whole. The volumes are labelled, and the quick scan names its folder
// by the label.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ScanResultContents.h"
#include "engine/TreeClaims.h"
#include "fs/volume/FileSystems.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/JournalNotes.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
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
                             Image{"journal-fsck", FS_EXT3, "JOURNAL"}, Image{"witness", FS_EXT2, "WITNESS"},
                             Image{"crash1k", FS_EXT3, "CRASH"}, Image{"crash4k", FS_EXT3, "CRASH"},
                             Image{"orphans", FS_EXT3, "ORPHANS"}, Image{"crash1k-fsck", FS_EXT3, "CRASH"},
                             Image{"crash4k-fsck", FS_EXT3, "CRASH"}, Image{"orphans-fsck", FS_EXT3, "ORPHANS"}}) {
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

// A saved result loaded again is settled against the volume as it is now: where the bitmaps
// disagree with the inodes, it says what a fresh scan says; a volume that needs recovery is
// settled as its journal leaves it, where an orphan holds nothing.
TEST(Ext2PatternedScan, ALoadedResultSettlesAsAFreshScan) {
  struct Image {
    const char* name;
    EFileSystemType type;
  };
  for (const Image& image : {Image{"witness", FS_EXT2}, Image{"crash1k", FS_EXT3}, Image{"orphans", FS_EXT3}}) {
    const auto truth = testsupport::ReadPatternTruth(ext2test::kFixtures + image.name + ".truth");
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(std::string(image.name) + (complete ? " complete" : " quick"));
      testsupport::MemDevice device(ext2test::LoadImage(image.name));
      testsupport::PatternedScan scan(&device, complete, image.type);
      ASSERT_NO_FATAL_FAILURE(testsupport::ExpectLoadedResultSaysTheSame(scan, &device, truth, complete));
    }
  }
}

// A result saved while new/y.bin's inode named no block yet (x.bin's blocks free then, x.bin read
// whole), loaded once it names them with their bits cleared: the live inode takes them, whatever
// the bitmaps say, and x.bin is overwritten, as a fresh scan says.
TEST(Ext2PatternedScan, ALoadedResultLosesBlocksALiveInodeNamesWithTheirBitsCleared) {
  auto deleted = testsupport::ReadPatternTruth(ext2test::kFixtures + std::string("witness.truth"));
  std::erase_if(deleted, [](const testsupport::PatternTruthRow& r) { return r.quick == "-"; });
  ASSERT_FALSE(deleted.empty());
  for (const bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "complete" : "quick");
    testsupport::MemDevice device(ext2test::LoadImage("witness"));
    std::vector<uint8_t>& bytes = device.Bytes();
    // y.bin's inode (1 KiB blocks, one group): the live one of 6000 bytes. Superblock at 1024:
    // inodes per group (u32) at 40, inode size (u16) at 88; the group descriptor at block 2: the
    // inode table's block (u32) at 8. Inode: size (u32) at 4, dtime (u32) at 20, links (u16) at
    // 26, the block pointers (60 bytes) at 40.
    const auto u32 = [&](size_t at) { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24; };
    const auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
    const size_t inodeSize = u16(1024 + 88), table = size_t{u32(2048 + 8)} * 1024;
    size_t inode = 0;
    for (uint32_t i = 0; i < u32(1024 + 40); ++i) {
      const size_t at = table + i * inodeSize;
      if (u32(at + 4) == 6000 && u32(at + 20) == 0 && u16(at + 26) > 0) inode = at;
    }
    ASSERT_NE(inode, 0u);
    std::vector<uint8_t> pointers(bytes.begin() + static_cast<ptrdiff_t>(inode + 40),
                                  bytes.begin() + static_cast<ptrdiff_t>(inode + 100));
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(inode + 40), bytes.begin() + static_cast<ptrdiff_t>(inode + 100), 0);
    testsupport::PatternedScan scan(&device, complete, FS_EXT2);
    testsupport::MemRSData saved;
    ASSERT_TRUE(SaveFileTrees(scan.Roots(), &saved, nullptr));
    std::copy(pointers.begin(), pointers.end(), bytes.begin() + static_cast<ptrdiff_t>(inode + 40));
    const testsupport::LoadedTrees loaded(saved, &device);
    ASSERT_TRUE(loaded.Loaded());
    // The deleted files only: the complete scan's y.bin was saved naming no block.
    std::vector<testsupport::PatternedFile> files = scan.RecoverFiles(loaded.Roots());
    std::erase_if(files, [&](const testsupport::PatternedFile& f) {
      return std::none_of(deleted.begin(), deleted.end(), [&](const auto& r) { return r.path == f.path; });
    });
    testsupport::ExpectPatternedResults(files, deleted, complete);
  }
}

// clockback: y.bin written onto x.bin's blocks while the machine's clock stood twenty years back.
// A driver clock is evidence only inside the volume's life, and before the file's own deletion:
// whatever tells the making (s_mkfs_time, or without it the reserved inodes' change times), no
// clock orders x.bin and y.bin, both stay unsure and y.bin comes back whole; the control files,
// dated by a right clock, are ordered as before.
TEST(Ext2PatternedScan, AClockSetBackOrdersNothing) {
  const std::vector<uint8_t> made = ext2test::LoadImage("clockback");
  const auto truth = testsupport::ReadPatternTruth(ext2test::kFixtures + std::string("clockback.truth"));
  // y.bin is inode 20 (256-byte inodes, the table at block 16); i_ctime is its byte 12.
  constexpr size_t kMkfsTime = 1024 + 0x108, kYChangeTime = 16 * 1024 + 0x300 + 12;
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"as made", 0, 0},
      {"without s_mkfs_time", kMkfsTime, 0},
      // In the volume's life, after x.bin's, but after y.bin's own deletion time (2001).
      {"y.bin changed after its deletion", kYChangeTime, 1623752400 + 80},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = made;
    if (c.at) {
      for (int i = 0; i < 4; ++i) bytes[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (complete ? " complete" : " quick"));
      testsupport::MemDevice device(bytes);
      testsupport::PatternedScan scan(&device, complete, FS_EXT2);
      ASSERT_EQ(scan.Roots().size(), 1u);
      testsupport::ExpectPatternedResults(scan.RecoverFiles(), truth, complete);
    }
  }
}

// A volume read through its journal is read as the disk does not hold it: the scan tells the
// user so, with the transactions applied, and tells likewise of a volume whose journal it had to
// apply but could not read (it is then read as the disk holds it). A replayed or never-journalled
// volume tells nothing.
TEST(Ext2PatternedScan, TellsOfAJournalAppliedOrNotApplied) {
  // The journal's superblock of journal-a lies where its magic and type (v1 or v2) are; its
  // block size (u32 big-endian) at 12.
  const auto journalAt = [](const std::vector<uint8_t>& b) {
    const auto be32 = [&](size_t at) {
      return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    };
    for (size_t at = 0; at + 1024 <= b.size(); at += 1024)
      if (be32(at) == 0xC03B3998u && (be32(at + 4) == 3 || be32(at + 4) == 4)) return at;
    return size_t{0};
  };
  struct Case {
    const char* what;
    const char* image;
    bool damageJournal;  // its block size made 4096: not the volume's, the journal is not read
    EFileSystemType type;
    size_t notes;
    bool applied;
    uint32_t transactions;
  };
  const Case cases[] = {
      {"journal-a", "journal-a", false, FS_EXT3, 1, true, 1},
      {"journal-b, with checksums", "journal-b", false, FS_EXT3, 1, true, 1},
      {"replayed by e2fsck", "journal-fsck", false, FS_EXT3, 0, false, 0},
      {"ext2", "witness", false, FS_EXT2, 0, false, 0},
      {"journal not readable", "journal-a", true, FS_EXT3, 1, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ext2test::LoadImage(c.image);
    if (c.damageJournal) {
      const size_t j = journalAt(bytes);
      ASSERT_NE(j, 0u);
      bytes[j + 12] = 0, bytes[j + 13] = 0, bytes[j + 14] = 0x10, bytes[j + 15] = 0;
    }
    for (const bool complete : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (complete ? " complete" : " quick"));
      testsupport::MemDevice device(bytes);
      testsupport::PatternedScan scan(&device, complete, c.type);
      ASSERT_EQ(scan.Roots().size(), 1u);
      // What the scan driver keeps with its result, as the searches told it.
      const JournalNoteList told = GetJournalNotes().List();
      EXPECT_EQ(told.count, c.notes);
      ASSERT_EQ(told.notes.size(), c.notes);
      if (c.notes == 0) continue;
      EXPECT_EQ(told.notes[0].label, "JOURNAL");
      EXPECT_EQ(told.notes[0].fileSystemType, FS_EXT3);
      EXPECT_EQ(told.notes[0].applied, c.applied);
      EXPECT_EQ(told.notes[0].transactions, c.transactions);
    }
  }
}
