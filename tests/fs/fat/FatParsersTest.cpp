// The FAT on-disk layer: boot sector, FAT copies, directory entries, directory sectors and the
// properties built from entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <ctime>

#include "fs/fat/FATDataRunList.h"
#include "model/PackedDataRuns.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATDirEntry.h"
#include "storage/ScanSettings.h"
#include "tests/support/FatTestImages.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"

using namespace fattest;

// ---------------- boot sector ----------------

struct DbrCase {
  const char* what;
  BootParams params;
  // The sector size of the device, passed to the parser apart from the size written in the boot
  // sector. The two must agree: the FAT16 sector whose own field says 512 is turned down when this
  // is 4096.
  int sectorSize;
  // FAT12 has to be asked for. The same sector classifies as 8 with this off and as 0 with it on.
  bool allowFat12;
  size_t patchOffset;  // 0: no patch
  // Written byte by byte over the built sector from patchOffset on, so a row spoils just the field
  // it is about. An empty list leaves the sector as built, whatever the offset.
  std::vector<uint8_t> patch;
  // 0 is FAT12, 1 is FAT16, 2 is FAT32 and 8 means that no type was recognised. The loop below
  // ties 8 to IsValid() being false, so a row needs no second expected value.
  int expectedType;
};

TEST(FatBootSector, ClassificationTable) {
  BootParams fat16;
  BootParams fat32;
  fat32.type = 2;
  fat32.sectorsPerFat = 1000;
  BootParams fat12;
  fat12.type = 0;
  fat12.rootEntries = 16;
  BootParams fat16big = fat16;
  // A root directory entry takes 32 bytes. 224 entries are 7168 bytes, which is 14 whole sectors
  // of 512 but not a whole number of 4096-byte sectors, and the row expects 8. 512 entries are
  // 16384 bytes, exactly four such sectors, and that row expects FAT16.
  fat16big.bytesPerSector = 4096;
  fat16big.rootEntries = 224;
  BootParams fat16big512 = fat16big;
  fat16big512.rootEntries = 512;
  const DbrCase cases[] = {
      {"sound FAT16", fat16, 512, false, 0, {}, 1},
      {"lower-case type text", fat16, 512, false, 54, {'f', 'a', 't', '1', '6'}, 1},
      {"FAT and blanks", fat16, 512, false, 54, {'F', 'A', 'T', ' ', ' '}, 8},
      {"sound FAT32", fat32, 512, false, 0, {}, 2},
      {"FAT12 not opted in", fat12, 512, false, 0, {}, 8},
      {"FAT12 opted in", fat12, 512, true, 0, {}, 0},
      {"FAT12 with no root entries", fat12, 512, true, 17, {0, 0}, 8},
      {"three FATs", fat16, 512, false, 16, {3}, 8},
      {"cluster size 0", fat16, 512, false, 13, {0}, 8},
      {"cluster size 3", fat16, 512, false, 13, {3}, 8},
      {"cluster size 255", fat16, 512, false, 13, {255}, 8},
      {"223 root entries", fat16, 512, false, 17, {223, 0}, 8},
      {"sectors per FAT 0", fat16, 512, false, 22, {0, 0}, 8},
      {"no signature", fat16, 512, false, 510, {0x55, 0x00}, 8},
      {"512-byte field, 4096 device", fat16, 4096, false, 0, {}, 8},
      {"224 roots on 4096 sectors", fat16big, 4096, false, 0, {}, 8},
      {"512 roots on 4096 sectors", fat16big512, 4096, false, 0, {}, 1},
      {"FAT32 with sectors per FAT 0", fat32, 512, false, 36, {0, 0, 0, 0}, 8},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so a patch never carries over into the next one.
    auto s = MakeBootSector(c.params);
    for (size_t i = 0; i < c.patch.size(); ++i) s[c.patchOffset + i] = c.patch[i];
    CFATDBR dbr(s.data(), c.sectorSize, c.allowFat12);
    EXPECT_EQ(dbr.GetFATType(), c.expectedType) << c.what;
    EXPECT_EQ(dbr.IsValid(), c.expectedType != 8) << c.what;
  }
}

TEST(FatBootSector, FieldsByType) {
  BootParams p;
  p.totalSectors = 40000;
  auto s = MakeBootSector(p);
  // Offset 19 holds the 16-bit total (40000 here) and offset 32 the 32-bit one. The two are made
  // to differ so that the result shows which field was read.
  Put32(&s[32], 99999);  // the 16-bit total wins when non-zero
  CFATDBR dbr(s.data(), 512);
  EXPECT_EQ(dbr.GetTotalSectors(), 40000u);
  EXPECT_EQ(dbr.GetRootCluster(), 0u);
  EXPECT_EQ(dbr.GetSectorsPerFAT(), 64u);
  EXPECT_EQ(dbr.GetRootDirSectors(), 32u);
  // One reserved sector, two copies of 64 sectors and a root directory of 512 * 32 / 512 = 32
  // sectors, so the data area starts at sector 161.
  EXPECT_EQ(dbr.GetDataStartOffset(), 1u + 128u + 32u);
  // With the 16-bit field at zero the 32-bit total takes over, as on volumes of more than 65535
  // sectors.
  Put16(&s[19], 0);
  EXPECT_EQ(CFATDBR(s.data(), 512).GetTotalSectors(), 99999u);

  // A sector that is both FAT16 and FAT32 is FAT16.
  BootParams p32;
  // Starts as a sound FAT32 sector, then gains the three things FAT16 is recognised by: the type
  // text at 54, a root entry count at 17 and a 16-bit FAT length at 22. The order in which the
  // types are tried decides the outcome.
  p32.type = 2;
  auto both = MakeBootSector(p32);
  std::memcpy(&both[54], "FAT16   ", 8);
  Put16(&both[17], 512);
  Put16(&both[22], 8);
  EXPECT_EQ(CFATDBR(both.data(), 512).GetFATType(), 1);

  auto none = MakeBootSector(p);
  // Half of the 0x55 0xAA signature is gone, so the type is 8. Getters that depend on the type
  // then return 0, although the bytes they would read are still in the sector.
  none[510] = 0;
  CFATDBR bad(none.data(), 512);
  EXPECT_EQ(bad.GetSectorsPerCluster(), 0u);
  EXPECT_EQ(bad.GetTotalSectors(), 0u);
  EXPECT_EQ(bad.GetRootEntryCount(), 512u);  // raw field whatever the type
  EXPECT_FALSE(HasBootSignature(none.data()));
  EXPECT_TRUE(HasBootSignature(s.data()));
}

// ---------------- FAT copies ----------------

namespace {
// Builds a FAT16 copy whose entries are listed from index 0, so the position in the list is the
// cluster number: in {0xFFF8, 0xFFFF, 3} cluster 2 links to 3. The rest stays 0, free. The default
// of 256 entries makes one 512-byte sector. The list must not be longer than count, since the
// writes are not bounded.
std::vector<uint8_t> Fat16(std::initializer_list<uint16_t> entries, size_t count = 256) {
  std::vector<uint8_t> b(count * 2, 0);
  size_t i = 0;
  for (uint16_t e : entries) Put16(&b[2 * i++], e);
  return b;
}
// The same with four bytes an entry, so the default 256 entries take 1024 bytes.
std::vector<uint8_t> Fat32(std::initializer_list<uint32_t> entries, size_t count = 256) {
  std::vector<uint8_t> b(count * 4, 0);
  size_t i = 0;
  for (uint32_t e : entries) Put32(&b[4 * i++], e);
  return b;
}
}  // namespace

// Checks which copies count as sound. A chain may run in either direction, as in the backwards row
// 7, 6, 5, 4, 3, 2, but no cluster may have two predecessors and no chain may close on itself. In
// the merge rows clusters 2 and 3 both link to 4; in the FAT32 loop 10, 11 and 12 link round to
// 10.
TEST(FatTables, ValidationTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Picks the table class: 0 for FAT12, 1 for FAT16, 2 for FAT32. Another value would leave the
    // pointer null and crash the loop at Validate().
    int kind;
    bool valid;
  };
  const Case cases[] = {
      {"FAT16 sound chains", Fat16({0xFFF8, 0xFFFF, 3, 4, 0xFFFF, 0xFFF7, 0, 8, 0xFFF8}), 1, true},
      // The state bits and the media byte say nothing of the copy: its chains do.
      {"FAT16 clean-shutdown bit cleared", Fat16({0xFFF8, 0x7FFF}), 1, true},
      {"FAT16 both state bits cleared", Fat16({0xFFF8, 0x3FFF, 3, 0xFFFF}), 1, true},
      {"FAT16 media 0xF0", Fat16({0xFFF0, 0xFFFF}), 1, true},
      {"FAT16 no media byte", Fat16({0xFFF4, 0xFFFF}), 1, false},
      {"FAT16 entry 0 not all ones above the media byte", Fat16({0x00F8, 0xFFFF}), 1, false},
      {"FAT16 entry 1 no end mark", Fat16({0xFFF8, 0x0003}), 1, false},
      {"FAT16 clean bit cleared over a merge", Fat16({0xFFF8, 0x7FFF, 4, 4, 0xFFFF}), 1, false},
      {"FAT16 entry equal to its index", Fat16({0xFFF8, 0xFFFF, 0, 3}), 1, false},
      {"FAT16 entry 1", Fat16({0xFFF8, 0xFFFF, 1}), 1, false},
      {"FAT16 pointer past the table", Fat16({0xFFF8, 0xFFFF, 300}), 1, false},
      {"FAT16 merge", Fat16({0xFFF8, 0xFFFF, 4, 4, 0xFFFF}), 1, false},
      {"FAT16 loop of two", Fat16({0xFFF8, 0xFFFF, 0, 0, 0, 6, 5}), 1, false},
      {"FAT32 entry 1 all ones", Fat32({0x0FFFFFF8, 0xFFFFFFFF, 0x0FFFFFFF}), 2, true},
      {"FAT32 clean-shutdown bit cleared", Fat32({0x0FFFFFF8, 0x07FFFFFF}), 2, true},
      {"FAT32 hard-error bit cleared", Fat32({0x0FFFFFF8, 0x0BFFFFFF}), 2, true},
      {"FAT32 media 0xF0", Fat32({0x0FFFFFF0, 0x0FFFFFFF}), 2, true},
      {"FAT32 entry 1 no end mark", Fat32({0x0FFFFFF8, 0x00000005}), 2, false},
      {"FAT32 backwards chain", Fat32({0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 2, 3, 4, 5, 6}), 2, true},
      {"FAT32 loop of three", Fat32({0x0FFFFFF8, 0x0FFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 11, 12, 10}), 2, false},
      {"FAT12 media F0", {0xF0, 0xFF, 0xFF, 0, 0, 0, 0, 0}, 0, true},
      {"FAT12 bad media", {0xF0, 0xFF, 0x0F, 0, 0, 0, 0, 0}, 0, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<IRealFATTable> t;
    if (c.kind == 0) t.reset(new CFAT12Table(c.bytes.data(), c.bytes.size()));
    if (c.kind == 1) t.reset(new CFAT16Table(c.bytes.data(), c.bytes.size()));
    if (c.kind == 2) t.reset(new CFAT32Table(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(t->Validate(), c.valid) << c.what;
  }
}

// The three widths report chain ends and bad clusters in a common form, so that a chain walk need
// not know the width. FAT16 0xFFF8 and 0xFFFE both become 0x0FFFFFF8, and 0xFFF7 becomes
// 0x0FFFFFF7. FAT12 differs in places: 0xFF7 comes back as it is and 0xFFF as 32 one bits. An
// index past the copy reads 0, the same as a free cluster.
TEST(FatTables, EntryNormalisation) {
  auto b16 = Fat16({0xFFF8, 0xFFFF, 0xFFF7, 0xFFF8, 0xFFFE, 7});
  CFAT16Table t16(b16.data(), b16.size());
  EXPECT_EQ(t16.GetEntry(2), 0x0FFFFFF7u);
  EXPECT_EQ(t16.GetEntry(3), 0x0FFFFFF8u);
  EXPECT_EQ(t16.GetEntry(4), 0x0FFFFFF8u);
  EXPECT_EQ(t16.GetEntry(5), 7u);
  EXPECT_EQ(t16.GetEntry(100000), 0u);

  auto b32 = Fat32({0x0FFFFFF8, 0xFFFFFFFF, 0xF0000005});
  CFAT32Table t32(b32.data(), b32.size());
  EXPECT_EQ(t32.GetEntry(2), 0xF0000005u);  // upper bits stay

  // FAT12: entries 2 = 0x003, 3 = 0xFFF, 4 = 0xFF7, 5 = 0xFF8.
  std::vector<uint8_t> b12 = {0xF8, 0xFF, 0xFF, 0x03, 0xF0, 0xFF, 0xF7, 0x8F, 0xFF};
  // Entry i starts at byte i * 3 / 2. Entry 2 takes the low 12 bits of bytes 3 and 4 (0xF003),
  // entry 3 the high 12 bits of bytes 4 and 5 (0xFFF0), entry 4 the low bits of 0x8FF7 and entry 5
  // the high bits of 0xFF8F. Entry 6 would start at byte 9, and the copy has 9 bytes.
  CFAT12Table t12(b12.data(), b12.size());
  EXPECT_EQ(t12.GetEntry(2), 3u);
  EXPECT_EQ(t12.GetEntry(3), 0xFFFFFFFFu);
  EXPECT_EQ(t12.GetEntry(4), 0xFF7u);
  EXPECT_EQ(t12.GetEntry(5), 0x0FFFFFF8u);
  EXPECT_EQ(t12.GetEntry(6), 0u);  // its two bytes pass the copy
}

// The walk reads a condensed form of the copy: it must answer every cluster as the copy does,
// whichever values its entries hold (free, links to the next cluster or elsewhere, ends of any
// width, bad marks, FAT32 upper bits), across blocks of 64 entries, and 0 past the copy's end.
TEST(FatTables, TheCondensedCopyReadsAsTheCopy) {
  // Values that do not fit a plain link. Stored in a narrower copy they lose their upper bits, so
  // 0x0FFFFFF8 becomes the end mark 0xFFF8 in FAT16 and 0xFF8 in FAT12.
  const uint32_t odd[] = {0x0FFFFFF8, 0x0FFFFFFF, 0xFFFFFFFF, 0x0FFFFFF7, 0xF0000005, 7, 0xFF7};
  const auto fill = [&](std::vector<uint8_t>& b, uint32_t bits, uint32_t count) {
    // A fixed seed gives the same entries on each run, so a failure can be repeated. The
    // multiplication below wraps in unsigned arithmetic, which is well defined.
    uint32_t seed = 12345;
    for (uint32_t i = 2; i < count; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t pick = (seed >> 16) % 8;
      // Of the eight picks, 0 to 2 link to the next cluster, 3 and 4 are free, 5 takes an odd
      // value and 6 and 7 link anywhere below count. Chains may merge or loop here, since the test
      // compares single entries and never asks for a sound copy.
      uint32_t v = pick < 3 ? i + 1 : pick < 5 ? 0 : pick < 6 ? odd[(seed >> 8) % 7] : (seed >> 4) % count;
      if (bits == 32) Put32(&b[4 * size_t{i}], v);
      if (bits == 16) Put16(&b[2 * size_t{i}], static_cast<uint16_t>(v));
      if (bits == 12) {
        // Two FAT12 entries share a byte, so the word is read, changed and written back. An odd
        // entry keeps the low four bits, which belong to the entry before it, and an even one
        // keeps the high four. Entry 3, for example, sits at bytes 4 and 5 and must leave the low
        // half of byte 4 to entry 2.
        const size_t at = size_t{i} * 3 / 2;
        const uint16_t word = static_cast<uint16_t>(b[at] | b[at + 1] << 8);
        const uint16_t put = (i & 1) ? static_cast<uint16_t>((word & 0x000F) | (v & 0xFFF) << 4)
                                     : static_cast<uint16_t>((word & 0xF000) | (v & 0xFFF));
        b[at] = static_cast<uint8_t>(put), b[at + 1] = static_cast<uint8_t>(put >> 8);
      }
    }
  };
  for (const uint32_t bits : {12u, 16u, 32u}) {
    // 3 is the least that holds a data cluster, 64 fills one block exactly, 65 puts one entry into
    // a second block and 1000 ends inside a block (15 * 64 + 40).
    for (const uint32_t count : {3u, 64u, 65u, 1000u}) {
      // The two spare bytes matter for FAT12, where the division rounds down: 3 entries give 36 /
      // 8 = 4 bytes, but entry 2 is read and written at bytes 3 and 4 and so needs five.
      std::vector<uint8_t> b(size_t{count} * bits / 8 + 2, 0);
      fill(b, bits, count);
      // Makes a new table on each call, because plain deletes its own and the two double tables
      // must not be given that same object.
      const auto copy = [&]() -> IRealFATTable* {
        if (bits == 12) return new CFAT12Table(b.data(), b.size());
        if (bits == 16) return new CFAT16Table(b.data(), b.size());
        return new CFAT32Table(b.data(), b.size());
      };
      const std::unique_ptr<IRealFATTable> plain(copy());
      // The same bytes stand once as the first copy with no second and once as the second with no
      // first. A lone copy must read alike in either place.
      CDoubleFATTable first(copy(), nullptr), second(nullptr, copy());
      // 130 is two blocks and two entries more, so the loop also asks for clusters in blocks that
      // the copy does not reach.
      for (uint32_t i = 0; i < count + 130; ++i) {
        ASSERT_EQ(first.GetNext(i), plain->GetEntry(i)) << bits << "-bit, " << count << " entries, cluster " << i;
        ASSERT_EQ(second.GetNext(i), plain->GetEntry(i)) << bits << "-bit, " << count << " entries, cluster " << i;
      }
      // The highest index there is: an entry offset worked out in 32 bits would wrap round and
      // land inside the copy.
      EXPECT_EQ(first.GetNext(0xFFFFFFFF), 0u);
    }
  }
  // Mostly links and ends: the condensed copy is a small part of the copy's own bytes.
  std::vector<uint8_t> b(4 * 100000, 0);
  Put32(&b[0], 0x0FFFFFF8), Put32(&b[4], 0x0FFFFFFF);
  // Chains of three with a free cluster between them: 5 links to 6, 6 to 7, 7 is the end and 8 is
  // free. The first chain has just clusters 2 and 3, because entries 0 and 1 are the marks.
  for (uint32_t i = 2; i < 100000; ++i) Put32(&b[4 * size_t{i}], i % 4 == 3 ? 0x0FFFFFFF : i % 4 == 0 ? 0 : i + 1);
  CDoubleFATTable table(new CFAT32Table(b.data(), b.size()), nullptr);
  EXPECT_TRUE(table.HasCopy());
  // The copy has 400000 bytes, so the condensed form must stay below 40000.
  EXPECT_LT(table.HeldBytes(), b.size() / 10);
}

TEST(FatTables, LengthRangesAndCopies) {
  // FAT16 of 11 sectors on 512-byte sectors is not loaded; on 4096-byte sectors 1-32 is the range.
  std::vector<uint8_t> img(64 * 4096, 0);
  for (size_t base : {size_t(512), size_t(4096)}) {
    // Little-endian, these four bytes read as the FAT16 entries 0xFFF8 and 0xFFFF, the marks of a
    // sound copy. Written at 512 and at 4096, they lie at the start of sector 1 for both sector
    // sizes, and one image serves both devices.
    Put32(&img[base], 0xFFFFFFF8);
  }
  testsupport::MemDevice d512(img, 512), d4k(img, 4096);
  // 11 sectors of 512 bytes are one short of the range: the same copy loads further down with a
  // length of 12.
  EXPECT_EQ(CreateFATTable(&d512, FS_FAT16, 1, 11), nullptr);
  std::unique_ptr<IRealFATTable> ok(CreateFATTable(&d4k, FS_FAT16, 1, 2));
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(CreateFATTable(&d512, FS_FAT32, 1, 255), nullptr);
  EXPECT_EQ(CreateFATTable(&d512, FS_EXFAT, 1, 20), nullptr);

  // With a good first copy the second is read once, to compare; with no flags every entry reads 0.
  d512.ClearReads();
  std::unique_ptr<CDoubleFATTable> both(CreateDoubleFATTable(&d512, 1, FS_FAT16, 12, true, true));
  EXPECT_EQ(d512.ReadCount(), 2u);
  // Even with neither copy asked for, an object comes back and not null. A caller has to ask
  // HasCopy(), since a GetNext() of 0 looks just like a free cluster.
  std::unique_ptr<CDoubleFATTable> none(CreateDoubleFATTable(&d512, 1, FS_FAT16, 12, false, false));
  EXPECT_EQ(none->GetNext(0), 0u);
  EXPECT_FALSE(none->HasCopy());

  // A failed read is read again, finer: a passing failure costs nothing, and a first sector that
  // cannot be read leaves a copy that fails its media test.
  d512.FailNextReads(1);
  EXPECT_NE(std::unique_ptr<IRealFATTable>(CreateFATTable(&d512, FS_FAT16, 1, 12)), nullptr);
  d512.FailSector(1);
  EXPECT_EQ(CreateFATTable(&d512, FS_FAT16, 1, 12), nullptr);

  EFileSystemType kind = FS_UNKNOWN;
  // The end mark in entry 1 tells the widths apart. Read as 16-bit words these bytes start 0xFFF8,
  // 0xFFFF, while those of the FAT32 copy below start 0xFFF8, 0x0FFF. Eight bytes are enough
  // there: they are its entries 0 and 1.
  EXPECT_TRUE(DetectFATTypeFromTable(&img[512], 512, &kind));
  EXPECT_EQ(kind, FS_FAT16);
  auto f32 = Fat32({0x0FFFFFF8, 0x0FFFFFFF});
  EXPECT_TRUE(DetectFATTypeFromTable(f32.data(), 8, &kind));
  EXPECT_EQ(kind, FS_FAT32);
}

// Two FAT16 copies of 12 sectors (256 entries a sector) at sectors 1 and 13: the intact one holds
// A = 2, 3, 300, 301, 400 (across the copy's first two sectors, 400 in the second half of its
// sector) and B = 4. The active copy is the table; the other is read only entry by entry where
// the active one is damaged, never because it holds more clusters.
TEST(FatTables, TheActiveCopyIsMendedOnlyWhereItIsDamaged) {
  constexpr size_t kFat = 12 * 512;
  // What GetNext gives at a cluster whose link neither copy can supply. It differs from 0 and from
  // kFatChainEnd, so a broken chain is not taken for a free cluster or for a finished file.
  constexpr uint32_t kBroken = 0xFFF6;
  constexpr uint32_t kSame = 0xFFFFFFFF;  // the other copy agrees there
  const std::vector<uint8_t> intact = [] {
    std::vector<uint8_t> f(kFat, 0);
    const std::pair<uint16_t, uint16_t> links[] = {{0, 0xFFF8}, {1, 0xFFFF},   {2, 3},       {3, 300},
                                                   {300, 301},  {301, 400},    {400, 0xFFFF}, {4, 0xFFFF}};
    for (const auto& [i, v] : links) Put16(&f[2 * size_t{i}], v);
    return f;
  }();
  // Zeroes the entries from fromEntry up to but not including toEntry, as a lost sector would.
  // Entries 0 and 1 are left alone, so the copy keeps its media marks and still counts as a copy;
  // wipe(a, 0, 256) therefore empties all but the first four bytes of the first sector.
  const auto wipe = [](std::vector<uint8_t>& f, size_t fromEntry, size_t toEntry) {
    std::fill(f.begin() + 2 * std::max<size_t>(2, fromEntry), f.begin() + 2 * toEntry, 0);
  };
  // Frees A the way a deletion does, entry by entry, with B and the marks still in place. The
  // table must tell this from a zeroed sector: the deletion stands, while the damage is mended.
  const auto freeA = [](std::vector<uint8_t>& f) {
    for (const size_t i : {2, 3, 300, 301, 400}) Put16(&f[2 * i], 0);
  };
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    const char* what;
    // Edits the two copies, both intact at first, before they are laid on the device.
    std::function<void(std::vector<uint8_t>& first, std::vector<uint8_t>& second)> damage;
    // kFatCopiesMirrored, or the index of the copy in use counted from 0, so 1 names the second.
    int active;
    Pairs next;   // cluster, what GetNext reads
    Pairs other;  // cluster, what the other copy holds where it differs (kSame: it agrees)
  };
  const Pairs whole = {{2, 3}, {3, 300}, {300, 301}, {301, 400}, {400, kFatChainEnd}, {4, kFatChainEnd}};
  constexpr int M = kFatCopiesMirrored;
  // Offsets in the rows are bytes, twice the entry number: a[6] is entry 3, a[600] entry 300,
  // b[20] entry 10. What marks a hole is a link that leads into it. With the first copy's sector 0
  // zeroed nothing in that copy points to 2, so 2 reads 0 and the 3 is left to OtherEntry. In the
  // loop row the second copy would send 300 back to 3; taking it would give 2, 3, 300, 3 without
  // end, so 3 reads as broken and 300 stays free.
  const Case cases[] = {
      {"the copies agree", [](auto&, auto&) {}, M, whole, {{2, kSame}}},
      {"A deleted, the write cut before the second copy: A stays free", [&](auto& a, auto&) { freeA(a); }, M,
       {{2, 0}, {3, 0}, {300, 0}, {400, 0}, {4, kFatChainEnd}}, {{2, 3}, {3, 300}}},
      {"the second holds a chain the first lacks: not taken",
       [](auto&, auto& b) { Put16(&b[20], 11), Put16(&b[22], 0xFFFF); }, M, {{10, 0}, {11, 0}, {2, 3}}, {{10, 11}}},
      {"the first wrote a new chain the second lacks", [](auto& a, auto&) { Put16(&a[10], 6), Put16(&a[12], 0xFFFF); },
       M, {{5, 6}, {6, kFatChainEnd}, {2, 3}}, {}},
      {"the second damaged: the first stays", [&](auto&, auto& b) { wipe(b, 0, 512); }, M, whole, {{2, 0}, {300, 0}}},
      {"a sector of the first zeroed inside A's chain", [&](auto& a, auto&) { wipe(a, 256, 512); }, M, whole, {}},
      {"the first's first sector zeroed: chains starting there read the second's", [&](auto& a, auto&) { wipe(a, 0, 256); },
       M, {{2, 0}, {4, 0}, {300, 301}}, {{2, 3}, {3, 300}, {4, kFatChainEnd}}},
      {"both zeroed, in different sectors", [&](auto& a, auto& b) { wipe(a, 256, 512), wipe(b, 0, 256); }, M, whole, {}},
      {"both zeroed, in the two halves of one sector", [&](auto& a, auto& b) { wipe(a, 256, 384), wipe(b, 384, 512); },
       M, whole, {{300, kSame}}},
      {"a link out of range is read from the second", [](auto& a, auto&) { Put16(&a[6], 0x2000); }, M, whole, {}},
      {"a link to itself is read from the second", [](auto& a, auto&) { Put16(&a[600], 300); }, M, whole, {}},
      {"a reserved value is read from the second", [](auto& a, auto&) { Put16(&a[600], 0xFFF2); }, M, whole, {}},
      {"a link out of range in both: the chain breaks there",
       [](auto& a, auto& b) { Put16(&a[6], 0x2000), Put16(&b[6], 0x2000); }, M, {{2, 3}, {3, kBroken}, {300, 301}}, {}},
      {"a link into a cluster free in both: the chain breaks there",
       [](auto& a, auto& b) { Put16(&a[600], 0), Put16(&b[600], 0); }, M, {{2, 3}, {3, kBroken}, {300, 0}}, {}},
      {"a mend that would loop is dropped: the chain breaks instead",
       [](auto& a, auto& b) { Put16(&a[600], 0), Put16(&b[600], 3); }, M, {{2, 3}, {3, kBroken}, {300, 0}}, {}},
      {"the second named active: its deletion holds, the first's new chain is not read",
       [&](auto& a, auto& b) { Put16(&a[10], 6), Put16(&a[12], 0xFFFF), freeA(b); }, 1,
       {{5, 0}, {2, 0}, {4, kFatChainEnd}}, {{5, 6}, {2, 3}}},
      {"the first without media marks: the second stands in, mended from it",
       [&](auto& a, auto& b) { std::fill(a.begin(), a.begin() + 4, 0), wipe(b, 256, 512); }, M, whole, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> first = intact, second = intact;
    c.damage(first, second);
    // One blank sector comes first, which puts the copies at sectors 1 and 13, where the call
    // below looks for them given a start of 1 and a length of 12.
    std::vector<uint8_t> img(512, 0);
    img.insert(img.end(), first.begin(), first.end());
    img.insert(img.end(), second.begin(), second.end());
    testsupport::MemDevice device(img, 512);
    std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(&device, 1, FS_FAT16, 12, true, true, c.active));
    ASSERT_TRUE(table->HasCopy()) << c.what;
    for (const auto& [cluster, next] : c.next) EXPECT_EQ(table->GetNext(cluster), next) << c.what << ", " << cluster;
    for (const auto& [cluster, held] : c.other) {
      // Set beforehand because OtherEntry is expected to leave the variable untouched where the
      // copies agree; kSame still standing afterwards is the proof.
      uint32_t theirs = kSame;
      table->OtherEntry(cluster, &theirs);
      EXPECT_EQ(theirs, held) << c.what << ", the other copy at " << cluster;
    }
  }
}

// The FAT32 ExtFlags word (offset 40): bit 7 turns mirroring off and bits 0-3 name the copy.
TEST(FatTables, ActiveCopyFromExtFlags) {
  struct Case {
    uint16_t flags;
    uint8_t copies;
    EFileSystemType type;
    int active;
  };
  constexpr int M = kFatCopiesMirrored;
  // 0x0001 names copy 1 but has bit 7 clear, so the low bits do not count. 0x0081 names copy 1,
  // which is missing when the volume has one copy, and 0x0085 names copy 5 of two; both fall back
  // to mirrored. The word has no such meaning on FAT16, so the last row is mirrored as well.
  const Case cases[] = {{0x0000, 2, FS_FAT32, M}, {0x0001, 2, FS_FAT32, M}, {0x0081, 2, FS_FAT32, 1},
                        {0x0080, 2, FS_FAT32, 0}, {0x0081, 1, FS_FAT32, M}, {0x0085, 2, FS_FAT32, M},
                        {0x0081, 2, FS_FAT16, M}};
  for (const Case& c : cases) {
    std::vector<uint8_t> boot(512, 0);
    boot[16] = c.copies;
    Put16(&boot[40], c.flags);
    EXPECT_EQ(ActiveFatCopy(boot.data(), boot.size(), c.type), c.active) << std::hex << c.flags;
  }
  EXPECT_EQ(ActiveFatCopy(nullptr, 0, FS_FAT32), M);
}

// 4194304 entries in 16 MB, half of them in one chain against the scan direction. A check that
// walked to the end from each cluster would need some two million million steps here, so this also
// guards the way Validate() finds loops and merges.
TEST(FatTables, LargeCopyWithBackwardsChainValidates) {
  const uint32_t n = 4u << 20;
  std::vector<uint8_t> b(static_cast<size_t>(n) * 4, 0);
  Put32(&b[0], 0x0FFFFFF8);
  Put32(&b[4], 0x0FFFFFFF);
  // Forward chains of 10 clusters, then one long chain running backwards from n-1 down to n/2.
  for (uint32_t i = 2; i < n / 2; ++i) Put32(&b[4 * size_t(i)], (i % 10 == 1) ? 0x0FFFFFFF : i + 1);
  for (uint32_t i = n / 2 + 1; i < n; ++i) Put32(&b[4 * size_t(i)], i - 1);
  Put32(&b[4 * size_t(n / 2)], 0x0FFFFFF8);
  CFAT32Table t(b.data(), b.size());
  EXPECT_TRUE(t.Validate());
  // Now n / 2 leads back to n - 1, which was the start of the chain and had no predecessor. No
  // cluster has two, so this copy can be turned down for the loop alone.
  Put32(&b[4 * size_t(n / 2)], n - 1);  // close the backwards chain into a loop
  CFAT32Table looped(b.data(), b.size());
  EXPECT_FALSE(looped.Validate());
}

// ---------------- directory entries ----------------

TEST(FatDirEntries, EntryTestTable) {
  struct Case {
    const char* what;
    Entry e;
    // Turns on the test that size and first cluster fit together. A file of size 0 with cluster 5
    // fails with it and passes without it.
    bool checkCluster;
    bool valid;
  };
  auto file = [](uint32_t cluster, uint32_t size) {
    Entry e;
    e.cluster = cluster;
    e.size = size;
    return e;
  };
  Entry dirHigh;
  dirHigh.attr = 0x10;
  dirHigh.size = 512;
  // A cluster above 0xFFFF, so the high word of the entry is in use. dirZero keeps it and is
  // valid, which leaves the size of 512 as the reason why this directory is turned down.
  dirHigh.cluster = 0x10005;
  Entry dirZero = dirHigh;
  dirZero.size = 0;
  Entry month13 = file(5, 10);
  month13.mdate = DosDate(2020, 13, 1);
  Entry day0 = file(5, 10);
  // The low five bits of a date are the day; clearing them leaves 2020 and January with day 0. A
  // date that is 0 as a whole, as in zeroDate, means no date and passes.
  day0.adate = static_cast<uint16_t>(DosDate(2020, 1, 1) & ~0x1F);
  Entry zeroDate = file(5, 10);
  zeroDate.mdate = 0;
  Entry hour24 = file(5, 10);
  // The hour sits in the top five bits, which can hold up to 31, so 24 can be stored though it is
  // no hour.
  hour24.ctime = static_cast<uint16_t>(24 << 11);
  Entry ctl1A = file(5, 10);
  ctl1A.name83 = "A\x1A      TXT";
  Entry ctl19 = file(5, 10);
  ctl19.name83 = "A\x19      TXT";
  Entry lead = file(5, 10);
  lead.name83 = std::string("\x81?      TXT");  // second byte of a double-byte pair is not looked at
  Entry blank = file(5, 10);
  blank.name83 = " ABC    TXT";
  Entry star = file(5, 10);
  star.name83 = "A*      TXT";
  Entry rejected = file(5, 10);
  rejected.attr = 0x40;
  Entry label;
  label.name83 = "MY LABEL   ";
  label.attr = 0x08;
  const Case cases[] = {
      {"size 0 with cluster", file(5, 0), true, false},
      {"size without cluster", file(0, 10), true, false},
      {"empty file", file(0, 0), true, true},
      {"size 0 with cluster, no cluster check", file(5, 0), false, true},
      {"directory with size and high word", dirHigh, true, false},
      {"directory with size 0", dirZero, true, true},
      {"month 13", month13, false, false},
      {"access day 0", day0, false, false},
      {"date 0", zeroDate, false, true},
      {"hour 24", hour24, false, false},
      {"name byte 0x1A", ctl1A, false, true},
      {"name byte 0x19", ctl19, false, false},
      {"double-byte lead", lead, false, true},
      {"first byte blank", blank, false, false},
      {"star", star, false, false},
      {"attribute 0x40", rejected, false, false},
      {"volume label", label, false, true},
  };
  for (const auto& c : cases) {
    auto b = MakeEntry(c.e);
    EXPECT_EQ(CFatDirEntry(b.data()).IsValid(c.checkCluster), c.valid) << c.what;
  }
  // Long-name entries are valid whatever they hold; date checks can be switched off.
  auto lfn = MakeLongName(u"x");
  // In an 8.3 entry byte 14 is the low half of the creation time, and 0xFF would mean 62 seconds.
  // In a long-name entry the byte belongs to the text, so the date checks must not reach it.
  lfn[14] = 0xFF;
  EXPECT_TRUE(CFatDirEntry(lfn.data()).IsValid(true));
  CFatSearchOptions noDates;
  noDates.bCheckFatDates = 0;
  auto m = MakeEntry(month13);
  EXPECT_FALSE(CFatDirEntry(m.data()).IsValid(false));
  EXPECT_TRUE(CFatDirEntry(m.data()).IsValid(false, FatEntryChecksFrom(noDates)));
}

TEST(FatDirEntries, ShortNamesAndCodePage437) {
  struct Case {
    std::string raw;
    bool deleted;
    // Joins the base and the extension without a dot; the padding blanks of both parts are dropped
    // either way.
    bool noDot;
    std::string text;
  };
  const Case cases[] = {
      {"A       B  ", false, false, "A.B"},
      {"A       B  ", false, true, "AB"},
      {"README     ", false, false, "README"},
      {"README     ", false, true, "README"},
      {"REPORT  DOC", true, false, "#EPORT.DOC"},
      {"\x81" "BER    TXT", false, false, "\xC3\xBC" "BER.TXT"},   // 0x81 is u-umlaut
      {"\x9C" "\xE1" "      \xF8  ", false, false, "\xC2\xA3\xC3\x9F.\xC2\xB0"},
  };
  for (const auto& c : cases) {
    Entry e;
    e.name83 = c.raw;
    e.deleted = c.deleted;
    auto b = MakeEntry(e);
    EXPECT_EQ(CFatDirEntry(b.data()).FormatShortName(c.noDot), c.text) << c.raw;
  }
  // The longest 8.3 text: every byte a three-byte character.
  Entry wide;
  // Byte 0xB0 is a shading block in code page 437, U+2591, and takes three bytes in UTF-8. Eleven
  // of them and the dot make 34, the least a fixed buffer for the text must hold besides its
  // terminator.
  wide.name83 = std::string(11, '\xB0');
  auto b = MakeEntry(wide);
  EXPECT_EQ(CFatDirEntry(b.data()).FormatShortName(false).size(), 34u);

  EXPECT_TRUE(IsValidDataCluster(2));
  EXPECT_TRUE(IsValidDataCluster(0x0FFFFFEF));
  EXPECT_FALSE(IsValidDataCluster(1));
  EXPECT_FALSE(IsValidDataCluster(0x0FFFFFF0));
  // The low 32 bits are 2. If the parameter were narrowed to 32 bits, this number would pass as
  // the first data cluster.
  EXPECT_FALSE(IsValidDataCluster(0x100000002ull));
  EXPECT_FALSE(IsLongNameValid(""));
  EXPECT_FALSE(IsLongNameValid("a:b"));
  // These characters are forbidden in 8.3 names but allowed in long ones, so the two kinds of name
  // need separate tests.
  EXPECT_TRUE(IsLongNameValid("a+b,c;d=[e]"));
}

TEST(FatDirEntries, LocalTimeToUtc) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer that getenv returned. After this old
  // serves just to tell whether the variable was set.
  std::string saved = old ? old : "";
  auto at = [](const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    return DosDateTimeToFileTimeUtc(DosDate(2021, 6, 15), DosTime(10, 20, 30));
  };
  // 2021-06-15 10:20:30 UTC as FILETIME.
  const uint64_t utc = (1623752430ull * 10000000ull) + 116444736000000000ull;
  EXPECT_EQ(at("UTC"), utc);
  // In June this zone is two hours ahead of UTC, so 10:20:30 on the clock is 08:20:30 UTC. An
  // offset of one hour, right for winter, would fail here.
  EXPECT_EQ(at("CET-1CEST,M3.5.0,M10.5.0/3"), utc - 2ull * 3600 * 10000000);  // summer time
  setenv("TZ", "UTC", 1);
  tzset();
  // A day that is not in the calendar gives 0, no time, and must not roll over to 1 March as the C
  // time functions would have it.
  EXPECT_EQ(DosDateTimeToFileTimeUtc(DosDate(2021, 2, 29), 0), 0u);
  // Whole seconds leave no remainder. A result of 0 would pass this too, hence the next line.
  EXPECT_EQ(DosDateTimeToFileTimeUtc(DosDate(2020, 2, 29), 0) % 10000000, 0u);
  EXPECT_NE(DosDateTimeToFileTimeUtc(DosDate(2020, 2, 29), 0), 0u);
  EXPECT_EQ(DosDateTimeToFileTimeUtc(DosDate(2021, 4, 31), 0), 0u);
  EXPECT_EQ(DosDateTimeToFileTimeUtc(DosDate(2021, 4, 1), DosTime(23, 60, 0)), 0u);
  EXPECT_EQ(DosDateTimeToFileTimeUtc(0, 0), 0u);
  // The zone belongs to the whole process, so later tests would see it; a variable that was not
  // set before is removed again, not left empty.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// ---------------- directory sectors ----------------

namespace {
struct Reported {
  // lfn is the slot where the long-name run before the entry starts, or -1 without one; index is
  // the slot of the 8.3 entry itself.
  int lfn, index, sub;
};
class RecordingCB : public CFatFolderAnalyzeCB {
 public:
  void OnDirEntry(CFatDirSectorInfo*, const CFatDirEntry&, int lfn, int index, int sub, void*) override {
    seen.push_back({lfn, index, sub});
  }
  std::vector<Reported> seen;
};
std::vector<uint8_t> Dot(const char* name, uint32_t cluster) {
  Entry e;
  e.name83 = name;
  e.attr = 0x10;
  e.cluster = cluster;
  return MakeEntry(e);
}
}  // namespace

TEST(FatDirSectors, ClassificationTable) {
  Entry f1;
  f1.name83 = "ONE     TXT";
  f1.cluster = 10;
  f1.size = 100;
  Entry f2 = f1;
  f2.name83 = "TWO     TXT";
  f2.cluster = 11;
  // 0x3F is a question mark, which no name may hold, so the slot fails as an entry; as it is not
  // zero, it does not end the directory either.
  std::vector<uint8_t> junk(32, 0x3F);

  std::vector<uint8_t> sub;
  Append(sub, Dot(".          ", 7));
  Append(sub, Dot("..         ", 3));
  Append(sub, junk);
  std::vector<uint8_t> endsZero;
  Append(endsZero, MakeEntry(f1));
  Append(endsZero, MakeEntry(f2));
  endsZero.resize(endsZero.size() + 32, 0);
  std::vector<uint8_t> endsJunk;
  Append(endsJunk, MakeEntry(f1));
  Append(endsJunk, junk);
  Entry empty1;
  empty1.name83 = "E1         ";
  Entry empty2 = empty1;
  empty2.name83 = "E2         ";
  std::vector<uint8_t> twoEmpty;
  Append(twoEmpty, MakeEntry(empty1));
  Append(twoEmpty, MakeEntry(empty2));

  struct Case {
    const char* what;
    std::vector<uint8_t>* data;
    // 2 is a sector that starts with the dot entries, 1 one that holds entries without them, 0 one
    // that is turned down.
    int result;
    // Entries are reported as they are met, before the sector is judged. The row that ends in junk
    // reports one and still gets 0, so a callback must not take a report to mean that the sector
    // was accepted.
    size_t reports;
  };
  std::vector<uint8_t> firstJunk = junk;
  Case cases[] = {
      {"dot entries then junk", &sub, 2, 0},
      {"entries ending in zeros", &endsZero, 1, 2},
      {"entries ending in junk", &endsJunk, 0, 1},
      {"first slot invalid", &firstJunk, 0, 0},
      {"two live empties share cluster 0", &twoEmpty, 0, 2},
  };
  for (auto& c : cases) {
    CFatDirSectorInfo info;
    info.SetLength(static_cast<uint32_t>(c.data->size()));
    RecordingCB cb;
    EXPECT_EQ(info.IsFATDirectorySector(c.data->data(), &cb, nullptr), c.result != 0) << c.what;
    EXPECT_EQ(info.GetResult(), c.result) << c.what;
    EXPECT_EQ(cb.seen.size(), c.reports) << c.what;
    if (c.result == 2) {
      // The "." entry gives the directory's own cluster and ".." that of its parent, so the first
      // two slots are enough to place it in the tree.
      EXPECT_EQ(info.GetOwnCluster(), 7u);
      EXPECT_EQ(info.GetParentCluster(), 3u);
    }
  }

  // The search keeps one info for every sector: a sector rejected on its first slot must not
  // keep the clusters of the directory before it.
  {
    CFatDirSectorInfo info;
    info.SetLength(static_cast<uint32_t>(sub.size()));
    ASSERT_TRUE(info.IsFATDirectorySector(sub.data(), nullptr, nullptr));
    ASSERT_EQ(info.GetHighestCluster(), 7u);
    std::vector<uint8_t> junkSector(sub.size(), 0x3F);
    EXPECT_FALSE(info.IsFATDirectorySector(junkSector.data(), nullptr, nullptr));
    EXPECT_EQ(info.GetResult(), 0);
    // The four values are joined with OR, so one that was left over makes the result differ from
    // 0.
    EXPECT_EQ(info.GetOwnCluster() | info.GetParentCluster() | info.GetHighestCluster() | info.GetEntryCount(), 0u);
  }

  // Three long-name entries then two 8.3 entries: the first carries the run's index, the second -1.
  std::vector<uint8_t> run = MakeLongName(u"a long name that needs three");
  ASSERT_EQ(run.size(), 96u);
  Append(run, MakeEntry(f1));
  Append(run, MakeEntry(f2));
  CFatDirSectorInfo info;
  info.SetLength(static_cast<uint32_t>(run.size()));
  RecordingCB cb;
  EXPECT_TRUE(info.IsFATDirectorySector(run.data(), &cb, nullptr));
  ASSERT_EQ(cb.seen.size(), 2u);
  EXPECT_EQ(cb.seen[0].lfn, 0);
  EXPECT_EQ(cb.seen[0].index, 3);
  EXPECT_EQ(cb.seen[1].lfn, -1);
  EXPECT_EQ(info.GetHighestCluster(), 11u);
}

// ---------------- properties ----------------

TEST(FatProperties, NamesFromEntryRuns) {
  setenv("TZ", "UTC", 1);
  tzset();
  Entry f;
  f.name83 = "QUARTE~1XLS";
  f.cluster = 9;
  f.size = 1234;
  f.deleted = true;
  Entry live = f;
  live.deleted = false;
  struct Case {
    const char* what;
    std::vector<uint8_t> slots;
    std::string name;
  };
  // The long name of a deleted entry whose 8.3 name is short.
  auto with = [&](const std::u16string& text, const char* name83) {
    std::vector<uint8_t> v = MakeLongName(text, true, name83);
    Entry e = f;
    e.name83 = name83;
    Append(v, MakeEntry(e));
    return v;
  };
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    Append(a, b);
    return a;
  };
  const char* quarterly = "QUARTE~1XLS";
  // U+1F600 as a surrogate pair split across two entries: 12 'x' then the pair.
  std::u16string split = std::u16string(12, u'x') + u"\xD83D\xDE00";
  // The longest name allowed: 19 full slots hold 247 characters and the twentieth the other 8.
  std::u16string longest(255, u'n');
  std::vector<uint8_t> forty;
  // Each slot repeats one letter, so the result shows which slots were used and in what order.
  // Slot 39, next to the 8.3 entry, has letter 39 % 26 = 13, an N.
  for (int i = 0; i < 40; ++i) {
    std::u16string part(13, static_cast<char16_t>(u'A' + (i % 26)));
    auto one = MakeLongName(part, false, "NNNNNN~1   ");
    Append(forty, one);
  }
  Entry n83 = f;
  n83.name83 = "NNNNNN~1   ";
  Append(forty, MakeEntry(n83));
  std::string nearest;  // entries 39 down to 20 give the text, nearest first
  // Long names lie on disk back to front with the first piece nearest the 8.3 entry, so the text
  // begins with the N of slot 39 and ends with the U of slot 20, 260 characters in all.
  for (int i = 39; i >= 20; --i) nearest += std::string(13, static_cast<char>('A' + (i % 26)));
  Case cases[] = {
      {"long name", with(u"Quarterly report 2023.xlsx", quarterly), "Quarterly report 2023.xlsx"},
      {"colon drops to 8.3", with(u"a:b", quarterly), "#UARTE~1.XLS"},
      {"no long name", with({}, quarterly), "#UARTE~1.XLS"},
      {"surrogate pair across entries", with(split, "XXXXXX~1   "), std::string(12, 'x') + "\xF0\x9F\x98\x80"},
      {"unpaired half", with(u"ab\xD83D", "AB~1       "), "ab_"},
      {"255 characters", with(longest, "NNNNNN~1   "), std::string(255, 'n')},
      {"40 slots keep the 20 nearest", forty, nearest},
      {"leading dots are not in the 8.3 name", with(u"..hidden notes", "HIDDEN~1   "), "..hidden notes"},
      // A deleted entry lost its first letter: the long name's first letter must be able to
      // stand there; another file's long name, left in the slots before, is not its name.
      {"deleted, checksum of another name", join(MakeLongName(u"Other file.txt", true, "OTHERF~1TXT"), MakeEntry(f)),
       "#UARTE~1.XLS"},
      {"stale run before the entry's own", join(MakeLongName(u"Old name.txt", true, "OLDNAM~1TXT"),
                                                 with(u"Quarterly report 2023.xlsx", quarterly)),
       "Quarterly report 2023.xlsx"},
      // A live 8.3 entry takes only a live long name of its own checksum.
      {"live long name", join(MakeLongName(u"Quarterly report 2023.xlsx", false, quarterly), MakeEntry(live)),
       "Quarterly report 2023.xlsx"},
      {"live, checksum of another name",
       join(MakeLongName(u"Quarterly report 2023.xlsx", false, "QUARTE~2XLS"), MakeEntry(live)), "QUARTE~1.XLS"},
      {"deleted long name before a live entry",
       join(MakeLongName(u"Quarterly report 2023.xlsx", true, quarterly), MakeEntry(live)), "QUARTE~1.XLS"},
  };
  for (auto& c : cases) {
    // Properties are given back with Release(), so the pointer needs its own deleter. A null
    // result is never passed to it.
    std::unique_ptr<CFATFileProperties, void (*)(CFATFileProperties*)> p(
        CreateFATFilePropertiesFromEntries(c.slots.data(), c.slots.size()), [](CFATFileProperties* x) { x->Release(); });
    ASSERT_NE(p, nullptr) << c.what;
    EXPECT_EQ(std::string(p->GetName()), c.name) << c.what;
    EXPECT_EQ(p->GetFileSize(), 1234) << c.what;
  }
  // Long-name slots carry no size or cluster, so without an 8.3 entry after them there is no file
  // to describe.
  auto onlyLfn = MakeLongName(u"nothing follows");
  EXPECT_EQ(CreateFATFilePropertiesFromEntries(onlyLfn.data(), onlyLfn.size()), nullptr);
}

TEST(FatProperties, SaveLoadGoldenAndRoundTrip) {
  // The entry holds local time and the expected bytes hold UTC, so the zone has to be fixed before
  // the properties are built.
  setenv("TZ", "UTC", 1);
  tzset();
  Entry e;
  e.name83 = "AB      C  ";
  e.attr = 0x20;
  e.size = 0x1234;
  auto b = MakeEntry(e);
  CFATFileProperties* p = CreateFATPropertiesFromEntry("AB.C", CFatDirEntry(b.data()));
  p->SetFirstCluster(0x11223344);
  p->SetParentCluster(0xFFFFFFFF);
  testsupport::MemRSData w;
  p->Save(&w);
  const uint64_t t = 1623752430ull * 10000000ull + 116444736000000000ull;
  // FAT keeps a date but no time for the last access, so it is the modification time less
  // 10:20:30, which is 37230 seconds.
  const uint64_t midnight = 1623715200ull * 10000000ull + 116444736000000000ull;
  // The saved form is spelled out byte by byte, 53 in all. A round trip alone would not notice a
  // field that was moved or widened in both Save and Load, and records written earlier could then
  // no longer be read.
  std::vector<uint8_t> golden = {4, 0, 'A', 'B', '.', 'C'};            // name length, name
  auto le = [&](uint64_t v, int n) { for (int i = 0; i < n; ++i) golden.push_back(uint8_t(v >> (8 * i))); };
  le(0x1234, 8);                                                        // size
  le(0x20, 2);                                                          // attributes
  le(t, 8);                                                             // creation
  le(t, 8);                                                             // modification
  le(midnight, 8);                                                      // access (midnight)
  golden.push_back(0);                                                  // status
  le(0x11223344, 4);                                                    // first cluster
  le(0xFFFFFFFF, 4);                                                    // parent cluster
  le(0, 4);                                                             // no runs
  EXPECT_EQ(w.Bytes(), golden);
  EXPECT_EQ(p->CreateDataRunList(), nullptr);

  auto* list = new CFATDataRunList();
  list->AddRun({5, 3});
  list->AddRun({20, 1});
  // The list is handed over: the test does not delete it and saves the properties right after.
  // What CreateDataRunList() returns, on the other hand, belongs to the caller.
  p->SetDataRuns(list);
  testsupport::MemRSData w2;
  p->Save(&w2);
  auto r = w2.Reader();
  CFATFileProperties* q = CreateFATFileProperties();
  q->Load(&r);
  EXPECT_STREQ(q->GetName(), "AB.C");
  EXPECT_EQ(q->GetNameLength(), 4);
  EXPECT_EQ(q->GetFirstCluster(), 0x11223344u);
  uint64_t ct = 0;
  // The caller lends the storage and gets a pointer to the time back, so ct has to outlive the use
  // of the result.
  EXPECT_EQ(*q->GetCreationTime(&ct), t);
  std::unique_ptr<IDataRunList> runs(q->CreateDataRunList());
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->GetKind(), DATA_RUN_FAT);
  EXPECT_EQ(runs->Runs(), (std::deque<CDataRun>{{5, 3}, {20, 1}}));
  // An empty list leaves no runs.
  q->SetDataRuns(new CFATDataRunList());
  EXPECT_FALSE(q->HasDataRuns());
  p->Release();
  q->Release();

  // The candidate record: base fields then exactly 18 bytes.
  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo(512);
  c->SetReservedSectors(32);
  c->SetSectorsPerFat(1000);
  c->SetClusterCount(123456);
  c->SetRootLocation(2);
  c->AddFlags(4 | 8);
  testsupport::MemRSData cw, base;
  c->Save(&cw);
  c->SaveBaseFields(&base);
  // Measured against the base fields as saved by the same object, so the test holds when the base
  // record grows and fails when the FAT part changes its size.
  EXPECT_EQ(cw.Bytes().size(), base.Bytes().size() + 18);
  auto cr = cw.Reader();
  CFATSearchedPartitionInfo d(512);
  d.Load(&cr);
  EXPECT_EQ(d.GetReservedSectors(), 32);
  EXPECT_EQ(d.GetSectorsPerFat(), 1000u);
  EXPECT_EQ(d.GetClusterCount(), 123456u);
  EXPECT_EQ(d.GetRootLocation(), 2u);
  EXPECT_EQ(d.GetFlags(), 12u);
  EXPECT_EQ(d.GetPartitionInfoType(), PARTITION_INFO_FAT);
  EXPECT_EQ(d.IsValidFileNode(nullptr), 0);
  EXPECT_EQ(d.BuildFileDataRuns(nullptr), 0);
  DeleteSearchedPartitionInfo(c);
}

TEST(FatRunList, MergesAdjacentRunsButNeverExtendsSparse) {
  CFATDataRunList fat;
  // Runs are a start and a length. 100 + 4 = 104 is where the next one starts, so the two become
  // {100, 6}; that ends at 106, and the run at 110 stays apart.
  fat.AddRunMerged({100, 4});
  fat.AddRunMerged({104, 2});
  fat.AddRunMerged({110, 2});
  EXPECT_EQ(fat.Runs(), (std::deque<CDataRun>{{100, 6}, {110, 2}}));

  CFATDataRunList sparse;
  sparse.AddRunMerged({-1, 1});
  sparse.AddRunMerged({0, 3});  // -1 + 1 == 0, but a sparse run is never extended
  EXPECT_EQ(sparse.Runs(), (std::deque<CDataRun>{{-1, 1}, {0, 3}}));
}

TEST(FatProperties, KindsRowRegistered) {
  // Has to come before the folder is made, since the factory finds the FAT kind through this
  // registration. Other tests make the same call, so it must stand being repeated in one process.
  RegisterFatPropertiesKind();
  IFileProperties* p = CreateFolderPropertiesOfKind(PROPERTIES_FAT, "LostFiles");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetPropertiesType(), PROPERTIES_FAT);
  EXPECT_EQ(p->GetAttributes(), 0x10);
  EXPECT_STREQ(p->GetName(), "LostFiles");
  p->Release();
}
