// The Ext2/Ext3 reader: the superblock test, geometry in 64 bits, descriptor tables, block
// reads, directory entries and their slack, and inode times.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fs/ext2/Ext2DirEntry.h"
#include "fs/ext2/Ext2Error.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2Inode.h"
#include "fs/ext2/Ext2Journal.h"
#include "fs/ext2/Ext2SuperBlock.h"
#include "platform/SafeFiles.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/MemDevice.h"

using ext2test::PutLe;
using testsupport::MemDevice;

namespace {

CExt2SuperBlock Parsed(const std::vector<uint8_t>& bytes) {
  CExt2SuperBlock sb;
  sb.Parse(bytes.data(), bytes.size());
  sb.Normalize();
  return sb;
}

// A device that holds the superblock at byte 1024, sized for its blocks.
MemDevice DeviceWith(const std::vector<uint8_t>& superBlock, size_t bytes) {
  std::vector<uint8_t> image(bytes, 0);
  std::copy(superBlock.begin(), superBlock.end(), image.begin() + 1024);
  return MemDevice(std::move(image));
}

}  // namespace

TEST(Ext2SuperBlock, ValidityTable) {
  struct Case {
    const char* what;
    uint32_t logBlockSize;
    uint32_t revision;
    uint16_t inodeSize;
    uint32_t incompat;
    uint32_t inodesPerGroup;
    bool valid;
  };
  const Case cases[] = {
      {"128 on 1 KiB", 0, 1, 128, 0x2, 2048, true},
      {"256 on 1 KiB", 0, 1, 256, 0x2, 2048, true},
      {"512 on 1 KiB", 0, 1, 512, 0x2, 2048, true},
      {"1024 on 1 KiB", 0, 1, 1024, 0x2, 2048, true},
      {"2048 on 1 KiB", 0, 1, 2048, 0x2, 2048, false},
      {"2048 on 4 KiB", 2, 1, 2048, 0x2, 2048, true},
      {"64", 0, 1, 64, 0x2, 2048, false},
      {"192", 0, 1, 192, 0x2, 2048, false},
      {"0 in revision 1", 0, 1, 0, 0x2, 2048, false},
      {"0 in revision 0", 0, 0, 0, 0x2, 2048, true},
      {"incompat 0x6", 0, 1, 128, 0x6, 2048, true},
      {"incompat ext4 0x2c2", 0, 1, 128, 0x2C2, 2048, false},
      {"incompat meta_bg", 0, 1, 128, 0x10, 2048, false},
      {"incompat journal device", 0, 1, 128, 0x8, 2048, false},
      {"incompat ignored in revision 0", 0, 0, 128, 0x2C2, 2048, true},
      {"inodes per group 8 x B", 0, 1, 128, 0x2, 8192, true},
      {"inodes per group 8 x B + 1", 0, 1, 128, 0x2, 8193, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = ext2test::SuperBlock();
    PutLe(b, 24, c.logBlockSize, 4);
    PutLe(b, 76, c.revision, 4);
    PutLe(b, 88, c.inodeSize, 2);
    PutLe(b, 96, c.incompat, 4);
    PutLe(b, 40, c.inodesPerGroup, 4);
    PutLe(b, 0, c.inodesPerGroup, 4);
    if (c.logBlockSize) PutLe(b, 4, 8192 >> c.logBlockSize, 4), PutLe(b, 32, 8192 >> c.logBlockSize, 4);
    EXPECT_EQ(Parsed(b).IsValid(), c.valid) << c.what;
  }
}

TEST(Ext2SuperBlock, SingleFieldCorruptionsFail) {
  struct Case {
    const char* what;
    size_t offset;
    uint64_t value;
    int width;
  };
  const Case cases[] = {
      {"magic", 56, 0xEF52, 2},
      {"no blocks", 4, 0, 4},
      {"no blocks per group", 32, 0, 4},
      {"no inodes per group", 40, 0, 4},
      {"block size 16 KiB", 24, 4, 4},
      {"copy of a group past the count", 90, 2, 2},
      {"blocks per group past 8 x B", 32, 8193, 4},
  };
  ASSERT_TRUE(Parsed(ext2test::SuperBlock()).IsValid());
  for (const Case& c : cases) {
    std::vector<uint8_t> b = ext2test::SuperBlock();
    PutLe(b, c.offset, c.value, c.width);
    EXPECT_FALSE(Parsed(b).IsValid()) << c.what;
  }
}

TEST(Ext2SuperBlock, UnreadFeaturesAreNamed) {
  std::vector<uint8_t> b = ext2test::SuperBlock();
  PutLe(b, 96, 0x2C2, 4);
  EXPECT_EQ(Parsed(b).UnreadFeatures(), "incompat features 0x2c2 not read: extent 64bit flex_bg");
  PutLe(b, 96, 0x6, 4);
  EXPECT_EQ(Parsed(b).UnreadFeatures(), "");
}

TEST(Ext2SuperBlock, NormalizingFixesWhatOldToolsLeaveOpen) {
  std::vector<uint8_t> b = ext2test::SuperBlock();
  PutLe(b, 20, 0, 4);     // 1 KiB blocks with first data block 0
  PutLe(b, 0, 99999, 4);  // more inodes than the groups hold
  const CExt2SuperBlock sb = Parsed(b);
  EXPECT_EQ(sb.s_first_data_block, 1u);
  EXPECT_EQ(sb.s_inodes_count, 2048u);
  EXPECT_TRUE(sb.IsValid());
}

TEST(Ext2SuperBlock, GeometryPastTwoTebibytesIsKeptIn64Bits) {
  std::vector<uint8_t> b = ext2test::SuperBlock();
  PutLe(b, 24, 2, 4);       // 4 KiB blocks
  PutLe(b, 32, 32768, 4);   // blocks per group
  PutLe(b, 4, 0xFFFFFFF0u, 4);
  PutLe(b, 40, 8192, 4);
  PutLe(b, 0, 8192, 4);
  PutLe(b, 90, 19683, 2);   // a backup copy far out
  const CExt2SuperBlock sb = Parsed(b);
  EXPECT_EQ(sb.GetCopySectorOffset(), 5159780350ull);

  // The reader over a device large enough in name only: only the superblock is read.
  PutLe(b, 90, 0, 2);
  MemDevice device = DeviceWith(b, 8192);
  device.SetTotalSectors(0xFFFFFFF0ull * 8 + 16);
  CExt2FileSystem fs(&device, 2, true);
  EXPECT_EQ(fs.BlockToSector(600000000), 4800000000ull);
  EXPECT_FALSE(fs.HasGroupDescriptors());
  uint64_t block = 0;
  uint32_t offset = 0;
  EXPECT_THROW(fs.GetInodeLocation(12, &block, &offset), CExt2BadGroupDescriptor);
}

// A file system longer than its device is one cut short by the device's end (an image that
// stopped early): it opens while its superblock and group table lie on the device.
TEST(Ext2FileSystem, OpensAFileSystemCutShortWhileItsTablesAreOnTheDevice) {
  const std::vector<uint8_t> b = ext2test::SuperBlock();  // 8192 blocks of 1 KiB = 8 MiB, one group
  MemDevice fits = DeviceWith(b, 8u << 20);
  EXPECT_NO_THROW(CExt2FileSystem(&fits, 2, true));
  MemDevice shortBySector = DeviceWith(b, (8u << 20) - 512);
  EXPECT_NO_THROW(CExt2FileSystem(&shortBySector, 2, true));
  MemDevice tableOnly = DeviceWith(b, 5 * 512);  // boot block, superblock, the table's sector
  EXPECT_EQ(CExt2FileSystem(&tableOnly, 2, true).GetMetadataEndSector(), 5u);
  MemDevice tableCut = DeviceWith(b, 4 * 512);  // the group table lies past the end
  EXPECT_THROW(CExt2FileSystem(&tableCut, 2, true), CExt2BadSuperBlock);
}

TEST(Ext2FileSystem, Ext4IsRefusedByName) {
  MemDevice device(ext2test::LoadImage("ext4"));
  try {
    CExt2FileSystem fs(&device, 2);
    FAIL() << "opened";
  } catch (const CExt2BadSuperBlock& e) {
    const std::string what = e.what();
    for (const char* name : {"extent", "64bit", "flex_bg"}) EXPECT_NE(what.find(name), std::string::npos) << what;
  }
}

TEST(Ext2FileSystem, DescriptorTableComesFromAgreeingBackupsWhenThePrimaryIsDamaged) {
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  ASSERT_FALSE(image.empty());
  ext2test::ImageDevice sound(image);
  CExt2FileSystem reference(&sound, 2);
  const std::vector<uint8_t> good = reference.GetGroupDescriptors();
  ASSERT_EQ(good.size(), 40u * 32);
  // Group 0's block bitmap moved into group 1: the primary table fails its check.
  ext2test::ImageDevice damaged(image);
  damaged.Put(2 * 1024, 1024 + 5, 4);
  CExt2FileSystem fs(&damaged, 2);
  EXPECT_EQ(fs.GetGroupDescriptors(), good);

  // Every copy damaged: no table.
  for (uint32_t group : kExt2BackupGroups)
    if (group < 40) damaged.Put((1024ull * group + 2) * 1024, 1024 * (group + 1) + 5, 4);
  EXPECT_THROW(CExt2FileSystem(&damaged, 2), CExt2BadGroupDescriptor);
}

TEST(Ext2FileSystem, ReadBlocksOutsideTheDeviceIsARangeError) {
  MemDevice device(ext2test::LoadImage("honest"));
  CExt2FileSystem fs(&device, 2);
  std::vector<uint8_t> buffer(1024);
  try {
    fs.ReadBlocks(buffer.data(), 8193, 1);  // first sector = the device's total
    FAIL() << "read";
  } catch (const std::range_error& e) {
    EXPECT_STREQ(e.what(), "CExt2FileSystem::ReadBlocks");
  }
  // One bad sector of a block costs that sector; a block of which nothing can be read fails.
  std::vector<uint8_t> whole(1024);
  fs.ReadBlocks(whole.data(), 300, 1);
  device.FailSector(2 * 300);
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  EXPECT_NO_THROW(fs.ReadBlocks(buffer.data(), 300, 1));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), std::vector<uint8_t>(512, 0));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512, buffer.end()), std::vector<uint8_t>(whole.begin() + 512, whole.end()));
  device.FailSector(2 * 300 + 1);
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  EXPECT_THROW(fs.ReadBlocks(buffer.data(), 300, 1), CExt2ReadSectorError);
  EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0));
}

// A folder's walk loads an inode for each entry: only the inode's sector is read, and a sector
// that cannot be read answers as the whole block's read did (zeros; an error when nothing of the
// block reads).
TEST(Ext2Inode, LoadReadsTheInodesSectorOnly) {
  enum Outcome { kFolder, kZeros, kError };
  struct Case {
    const char* what;
    bool failInode, failOther;
    Outcome outcome;
  };
  const Case cases[] = {
      {"all readable", false, false, kFolder},
      {"the block's other sector unreadable", false, true, kFolder},
      {"the inode's sector unreadable", true, false, kZeros},
      {"the whole block unreadable", true, true, kError},
  };
  for (const Case& c : cases) {
    MemDevice device(ext2test::LoadImage("honest"));  // 1 KiB blocks: two sectors
    CExt2FileSystem fs(&device, 2);
    uint64_t block = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(fs.GetInodeLocation(2, &block, &offset));
    const uint64_t sector = fs.BlockToSector(block) + offset / 512;
    const uint64_t other = sector == fs.BlockToSector(block) ? sector + 1 : sector - 1;
    if (c.failInode) device.FailSector(sector);
    if (c.failOther) device.FailSector(other);
    device.ClearReads();
    if (c.outcome == kError) {
      EXPECT_THROW(CExt2Inode(&fs, 2), CExt2ReadSectorError) << c.what;
      continue;
    }
    const CExt2Inode root(&fs, 2);
    EXPECT_EQ(root.IsDirectory(), c.outcome == kFolder) << c.what;
    if (c.outcome == kZeros) {
      EXPECT_EQ(root.GetSize(), 0u) << c.what;
    }
    if (!c.failInode) {
      EXPECT_EQ(device.SectorsRead(), 1u) << c.what;
    }
  }
}

TEST(Ext2DirEntry, EntryValidityTable) {
  struct Case {
    uint16_t recLen;
    uint8_t nameLen;
    bool valid;
  };
  for (const Case& c : {Case{12, 4, true}, Case{12, 5, false}, Case{14, 1, false}, Case{16, 8, true}, Case{8, 0, true},
                        Case{4, 0, false}}) {
    Ext2DirEntryView e;
    e.rec_len = c.recLen;
    e.name_len = c.nameLen;
    EXPECT_EQ(IsValidEntry(e), c.valid) << c.recLen << "/" << static_cast<int>(c.nameLen);
  }
}

TEST(Ext2DirEntry, SlackKeepsTheFirstNameOfAnInodeWithItsFolder) {
  std::vector<uint8_t> block(1024, 0);
  auto entry = [&](size_t at, uint32_t inode, uint16_t recLen, const std::string& name) {
    PutLe(block, at, inode, 4);
    PutLe(block, at + 4, recLen, 2);
    block[at + 6] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), block.begin() + at + 8);
  };
  entry(0, 40, 12, "gone");   // deleted entries behind a live one
  entry(12, 41, 16, "other");
  entry(28, 40, 16, "later");  // a second name for inode 40 does not replace the first
  entry(44, 9999, 12, "far");  // above the bound: garbage
  DeletedEntryNames names;
  names.Reset(300);
  ScanSlack(block.data(), block.size(), 0, 100, 7, &names);
  ASSERT_NE(names.Find(40), nullptr);
  EXPECT_EQ(names.Find(40)->name, "gone");
  EXPECT_EQ(names.Find(40)->folder, 7u);
  ASSERT_NE(names.Find(41), nullptr);
  EXPECT_EQ(names.Find(41)->name, "other");
  EXPECT_EQ(names.Find(9999), nullptr);
  // A name that would run past the slack is not taken.
  DeletedEntryNames cut;
  cut.Reset(300);
  ScanSlack(block.data(), block.size(), 12, 10, 7, &cut);
  EXPECT_EQ(cut.Find(41), nullptr);
}

// The walk's view of slack names: a name waits only for an inode the walk has not reached; one
// of an inode already walked goes to Behind at once, and the walk's step drops what it passed.
TEST(Ext2DirEntry, SlackNamesWaitOnlyForInodesAhead) {
  DeletedEntryNames names;
  names.Reset(300);
  std::vector<std::pair<uint32_t, std::string>> behind;
  names.Behind = [&](uint32_t inode, std::string_view name, uint32_t) { behind.emplace_back(inode, name); };
  names.Add(20, "ahead", 7);
  names.Add(20, "second", 8);  // the first name stays
  names.Add(15, "passed", 7);
  names.Add(40, "later", 7);
  DeletedEntryNames::Name taken;
  ASSERT_TRUE(names.TakeThrough(20, &taken));  // the walk is at 20: 15 is dropped
  EXPECT_EQ(taken.name, "ahead");
  EXPECT_EQ(taken.folder, 7u);
  EXPECT_EQ(names.Find(15), nullptr);
  ASSERT_NE(names.Find(40), nullptr);
  names.Add(18, "behind", 9);  // already walked: handed on, not kept
  names.Add(20, "again", 9);
  EXPECT_EQ(behind, (std::vector<std::pair<uint32_t, std::string>>{{18, "behind"}, {20, "again"}}));
  EXPECT_EQ(names.Map.size(), 1u);
  EXPECT_FALSE(names.TakeThrough(30, &taken));
  EXPECT_TRUE(names.TakeThrough(40, &taken));
  EXPECT_TRUE(names.Map.empty());
}

TEST(Ext2Inode, TimesAreUtcWhateverTheZone) {
  for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo"}) {
    setenv("TZ", zone, 1);
    tzset();
    int64_t seconds = 0;
    long ns = 0;
    FiletimeToUnix(InodeTimeToFileTime(1623752430), &seconds, &ns);
    EXPECT_EQ(seconds, 1623752430) << zone;
  }
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(InodeTimeToFileTime(-5), InodeTimeToFileTime(0));
}

// A pointer of 0 at any level of a block map leaves the indices it would have mapped without
// blocks: the walk learns how far that stretch goes (the run of zero pointers in the same map,
// from this index), and steps over a hole of any size at once, never past what those pointers
// cover. A map that is there but cannot be followed spans nothing: the file ends there.
TEST(Ext2BlockIterator, ZeroPointersSpanTheIndicesTheyWouldHaveMapped) {
  // The holes volume: 1 KiB blocks (k = 256 pointers a map), its last blocks free.
  ext2test::ImageDevice device(ext2test::LoadImage("holes"));
  const uint32_t ind = 8100, dind = 8101, dind1 = 8102, tind = 8103, t2 = 8104, t3 = 8105;
  const auto entry = [&](uint32_t map, uint32_t i, uint32_t value) { device.Put(map * 1024 + 4 * i, value, 4); };
  entry(ind, 5, 7000);
  entry(dind, 1, dind1);
  entry(dind1, 3, 7001);
  entry(tind, 2, t2);
  entry(t2, 4, t3);
  entry(t3, 6, 7002);
  entry(dind, 255, 9999999);  // outside the volume
  CExt2FileSystem fs(&device, 2);
  CExt2InodeData data;
  data.i_mode = 0x8000;
  data.i_block[0] = 7003;
  data.i_block[12] = ind;
  data.i_block[13] = dind;
  data.i_block[14] = tind;
  CExt2Inode inode;
  inode.SetImage(&fs, 99, data);
  constexpr uint64_t k = 256, D = 12 + k, T = 12 + k + k * k;
  const struct {
    uint64_t index;
    uint32_t block;
    uint64_t span;
  } cases[] = {
      {0, 7003, 0},
      {1, 0, 11},                           // direct pointers 1-11
      {12, 0, 5},                           // single map, entries 0-4
      {17, 7000, 0},
      {18, 0, k - 6},                       // entries 6 to the map's end
      {D, 0, k},                            // double map's entry 0: a whole second-level map
      {D + k, 0, 3},                        // in its entry 1's map
      {D + k + 3, 7001, 0},
      {D + k + 4, 0, k - 4},
      {D + 2 * k + 7, 0, 253 * k - 7},      // entries 2-254, from the 8th index of entry 2
      {D + 255 * k, 0, 0},                  // entry 255 names no block of the volume: the end
      {T, 0, 2 * k * k},                    // triple map's entries 0-1
      {T + 2 * k * k, 0, 4 * k},            // its entry 2's map, entries 0-3
      {T + 2 * k * k + 4 * k + 1, 0, 5},    // the third-level map, entries 1-5
      {T + 2 * k * k + 4 * k + 6, 7002, 0},
      {T + k * k * k, 0, 0},                // past the triple tree
  };
  CExt2BlockIterator it(&inode, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    it.Seek(c.index);
    EXPECT_EQ(it.GetBlockNumber(), c.block);
    EXPECT_EQ(it.GetZeroSpan(), c.span);
  }
  // Without a single indirect map at all, its whole range is one hole.
  data.i_block[12] = 0;
  inode.SetImage(&fs, 99, data);
  CExt2BlockIterator bare(&inode, 13);
  EXPECT_EQ(bare.GetBlockNumber(), 0u);
  EXPECT_EQ(bare.GetZeroSpan(), k - 1);
}

// The journal of a volume cut off after a commit (journal-a without checksums, journal-b with
// v3 checksums; tests/fixtures/ext2/make_patterned.sh): its committed transaction stands in for
// the disk's blocks, in memory; a transaction that is not whole or fails a check is ignored.
namespace {

uint32_t Be32At(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The byte offset of the journal's superblock (1 KiB blocks): its log blocks follow it.
size_t JournalAt(const std::vector<uint8_t>& image) {
  for (size_t at = 0; at + 1024 <= image.size(); at += 1024)
    if (Be32At(image, at) == 0xC03B3998u && (Be32At(image, at + 4) == 3 || Be32At(image, at + 4) == 4)) return at;
  return 0;
}

Ext2JournalReplay Replay(std::vector<uint8_t> image) {
  MemDevice device(std::move(image));
  CExt2FileSystem fs(&device, 2);
  return ReadExt2Journal(fs);
}

}  // namespace

TEST(Ext2Journal, OnlyWholeCommittedTransactionsStandIn) {
  struct Case {
    const char* name;
    const char* image;
    std::function<void(std::vector<uint8_t>&, size_t j)> edit;
    size_t blocks;  // the blocks the journal gives (0: nothing replayed)
    const char* note;  // a word the note must hold ("" none)
  };
  // Both logs: a descriptor at log block 1, its blocks, then the commit block.
  const size_t commitA = 7, commitB = 8;
  const std::vector<Case> cases = {
      {"no checksums, as made", "journal-a", nullptr, 5, ""},
      {"v3 checksums, as made", "journal-b", nullptr, 6, ""},
      {"uncommitted", "journal-b", [&](auto& b, size_t j) { PutBe32(b, j + commitB * 1024, 0); }, 0, ""},
      {"commit of another transaction", "journal-a", [&](auto& b, size_t j) { PutBe32(b, j + commitA * 1024 + 8, 2); },
       0, ""},
      {"commit checksum", "journal-b", [&](auto& b, size_t j) { b[j + commitB * 1024 + 16] ^= 1; }, 0, "commit"},
      {"descriptor checksum", "journal-b", [](auto& b, size_t j) { b[j + 2 * 1024 - 1] ^= 1; }, 0, "descriptor"},
      {"a logged block's checksum", "journal-b", [](auto& b, size_t j) { b[j + 3 * 1024 + 500] ^= 1; }, 0, "checksum"},
      {"journal superblock checksum", "journal-b", [](auto& b, size_t j) { b[j + 100] ^= 1; }, 0, "superblock"},
      {"clean journal", "journal-a", [](auto& b, size_t j) { PutBe32(b, j + 28, 0); }, 0, ""},
      {"volume needs no recovery", "journal-a", [](auto& b, size_t) { b[1024 + 96] &= ~0x4; }, 0, ""},
      {"tag outside the volume", "journal-a", [](auto& b, size_t j) { PutBe32(b, j + 1024 + 12, 0xFFFFFF00u); }, 0,
       "outside"},
      {"journal longer than its inode", "journal-a", [](auto& b, size_t j) { PutBe32(b, j + 16, 0x7FFFFFFFu); }, 0,
       "length"},
      {"log start outside", "journal-a", [](auto& b, size_t j) { PutBe32(b, j + 28, 5000); }, 0, "outside"},
      {"block size not the volume's", "journal-a", [](auto& b, size_t j) { PutBe32(b, j + 12, 4096); }, 0, "size"},
      {"unknown feature", "journal-b", [](auto& b, size_t j) { b[j + 43] |= 0x80; }, 0, "features"},
      // A later transaction that revokes the first logged block: the copy no longer counts. Its
      // revoke without a commit changes nothing.
      {"revoked later", "journal-a",
       [&](auto& b, size_t j) {
         const size_t r = j + (commitA + 1) * 1024, c = j + (commitA + 2) * 1024;
         PutBe32(b, r, 0xC03B3998u), PutBe32(b, r + 4, 5), PutBe32(b, r + 8, 2), PutBe32(b, r + 12, 20);
         PutBe32(b, r + 16, Be32At(b, j + 1024 + 12));
         std::copy(b.begin() + static_cast<long>(j + commitA * 1024), b.begin() + static_cast<long>(j + commitA * 1024 + 1024),
                   b.begin() + static_cast<long>(c));
         PutBe32(b, c + 8, 2);
       },
       4, ""},
      {"revoke not committed", "journal-a",
       [&](auto& b, size_t j) {
         const size_t r = j + (commitA + 1) * 1024;
         PutBe32(b, r, 0xC03B3998u), PutBe32(b, r + 4, 5), PutBe32(b, r + 8, 2), PutBe32(b, r + 12, 20);
         PutBe32(b, r + 16, Be32At(b, j + 1024 + 12));
       },
       5, ""},
      {"revoke of impossible length", "journal-a",
       [&](auto& b, size_t j) {
         const size_t r = j + (commitA + 1) * 1024;
         PutBe32(b, r, 0xC03B3998u), PutBe32(b, r + 4, 5), PutBe32(b, r + 8, 2), PutBe32(b, r + 12, 0xFFFFFFF0u);
       },
       5, "revoke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = ext2test::LoadImage(c.image);
    const size_t j = JournalAt(image);
    ASSERT_NE(j, 0u);
    if (c.edit) c.edit(image, j);
    const Ext2JournalReplay replay = Replay(image);
    EXPECT_EQ(replay.Blocks.size(), c.blocks) << replay.Note;
    EXPECT_EQ(replay.Transactions, c.blocks ? (std::string(c.name) == "revoked later" ? 2u : 1u) : 0u);
    if (*c.note) {
      EXPECT_NE(replay.Note.find(c.note), std::string::npos) << replay.Note;
    } else {
      EXPECT_TRUE(replay.Note.empty()) << replay.Note;
    }
  }
}

TEST(Ext2Journal, CopiesAreReadInMemoryAndTheDiskIsNotWritten) {
  MemDevice device(ext2test::LoadImage("journal-b"));
  const std::vector<uint8_t> before = device.Bytes();
  CExt2FileSystem fs(&device, 2);
  ASSERT_TRUE(fs.ApplyJournal());
  const size_t blocks = fs.GetJournalBlocks().size();
  EXPECT_TRUE(fs.ApplyJournal());  // read once: the same blocks stand
  EXPECT_EQ(fs.GetJournalBlocks().size(), blocks);
  ASSERT_GT(blocks, 0u);
  for (const Ext2JournalBlock& j : fs.GetJournalBlocks()) {
    std::vector<uint8_t> read(1024), sectors(1024);
    fs.ReadBlocks(read.data(), j.Block, 1);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), before.begin() + static_cast<long>(j.Copy * 1024)));
    // A part of the block reads the same copy.
    ASSERT_TRUE(fs.ReadBlockSectors(sectors.data(), j.Block, 600, 128));
    EXPECT_TRUE(std::equal(sectors.begin(), sectors.begin() + 512, read.begin() + 512));
  }
  EXPECT_EQ(device.Bytes(), before);
}

// A journal block that cannot be read, wholly or a sector of it, is not zeros: a transaction one
// of whose copies is lost is not applied (the log goes on), and one whose descriptor or commit
// block is lost ends the log there; each is counted. journal-a's one transaction: descriptor at
// log block 1, five copies at 2-6, commit at 7 (1 KiB blocks, two sectors each).
TEST(Ext2Journal, AnUnreadJournalBlockIsCountedAndItsTransactionNotApplied) {
  struct Case {
    const char* what;
    uint64_t logBlock;
    uint64_t sector;  // of the block's two
    uint32_t unread;
  };
  const Case cases[] = {
      {"a copy, whole", 3, 0, 1},
      {"a copy, one sector", 4, 1, 1},
      {"the descriptor, one sector", 1, 1, 1},
      {"the commit block", 7, 0, 1},
  };
  const std::vector<uint8_t>& image = ext2test::LoadImage("journal-a");
  const size_t j = JournalAt(image);
  ASSERT_NE(j, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemDevice inner(image);
    testsupport::FaultyDevice device(&inner);
    device.FailRange((j + c.logBlock * 1024) / 512 + c.sector, c.sector ? 1 : 2);
    CExt2FileSystem fs(&device, 2);
    const Ext2JournalReplay replay = ReadExt2Journal(fs);
    EXPECT_TRUE(replay.Blocks.empty());
    EXPECT_EQ(replay.Transactions, 0u);
    EXPECT_EQ(replay.UnreadBlocks, c.unread);
    EXPECT_FALSE(replay.Note.empty());
  }
}

// A block the journal replaces is read from the journal alone: its own sectors on the disk,
// stale and here unreadable, are never asked for.
TEST(Ext2Journal, AReplacedBlockIsReadFromTheJournalOnly) {
  const std::vector<uint8_t>& image = ext2test::LoadImage("journal-a");
  MemDevice inner(image);
  testsupport::FaultyDevice device(&inner);
  CExt2FileSystem fs(&device, 2);
  ASSERT_TRUE(fs.ApplyJournal());
  for (const Ext2JournalBlock& copy : fs.GetJournalBlocks()) {
    SCOPED_TRACE(copy.Block);
    device.FailRange(copy.Block * 2, 2);
    std::vector<uint8_t> read(2048, 0xAA);
    uint64_t unread = 99;
    ASSERT_NO_THROW(fs.ReadBlocks(read.data(), copy.Block, 1, &unread));
    EXPECT_EQ(unread, 0u);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1024, image.begin() + static_cast<long>(copy.Copy * 1024)));
    // With its neighbour, whose own sectors are read as ever.
    ASSERT_NO_THROW(fs.ReadBlocks(read.data(), copy.Block, 2, &unread));
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1024, image.begin() + static_cast<long>(copy.Copy * 1024)));
  }
}

// What a block map can address bounds a file's size, whatever its volume holds: 12 direct
// blocks and k, k^2 and k^3 through the indirect maps (k pointers a map block).
TEST(Ext2Inode, MapReachIsTheTripleIndirectTreeNotTheVolume) {
  const struct {
    const char* image;
    uint64_t block;
  } cases[] = {{"holes", 1024}, {"holes4k", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    ext2test::ImageDevice device(ext2test::LoadImage(c.image));
    CExt2FileSystem fs(&device, 2);
    ASSERT_EQ(fs.GetSuperBlock().GetBlockSize(), c.block);
    const uint64_t k = c.block / 4;
    CExt2Inode inode;
    inode.SetImage(&fs, 99, CExt2InodeData{});
    const uint64_t reach = inode.GetMapReachBytes();
    EXPECT_EQ(reach, (12 + k + k * k + k * k * k) * c.block);
    EXPECT_GT(reach, fs.GetSuperBlock().s_blocks_count * c.block);
  }
  // 4 KiB blocks: the first byte past the double-indirect tree is well inside the reach.
  EXPECT_EQ((12 + 1024 + 1024 * 1024) * 4096ull + 40000, 4299250752ull);
  CExt2Inode none;
  EXPECT_EQ(none.GetMapReachBytes(), 0u);
}
