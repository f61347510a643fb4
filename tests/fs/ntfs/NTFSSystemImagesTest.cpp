// The built-in $AttrDef and $UpCase contents and the collectors that match sectors against them.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/NTFSCandidateCollectors.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSSystemImages.h"
#include "tests/support/NtfsImages.h"

namespace {

TEST(NtfsImages, AttrDefEqualsTheFileMkntfsWrites) {
  std::vector<uint8_t> record = RecordBytes("ntfs512", 4);
  CNTFSRunList runs;
  int64_t size = 0;
  ASSERT_TRUE(CollectDataRunsOfRecord(record.data(), record.size(), runs, false, &size));
  ASSERT_EQ(size, static_cast<int64_t>(kAttrDefImageBytes));
  const std::vector<uint8_t>& image = NtfsImage("ntfs512");
  const int64_t cluster = 4096;
  const size_t at = static_cast<size_t>(runs.VcnToLcn(0) * cluster);
  ASSERT_LE(at + kAttrDefImageBytes, image.size());
  EXPECT_EQ(std::memcmp(image.data() + at, AttrDefImage(), kAttrDefImageBytes), 0);
}

TEST(NtfsImages, UpCaseTableMeetsItsTellingRows) {
  const std::pair<uint16_t, uint16_t> rows[] = {
      {0x61, 0x41},     {0x7A, 0x5A},     {0xE0, 0xC0},     {0xFE, 0xDE},     {0xF7, 0xF7},     {0xFF, 0x178},
      {0xB5, 0xB5},     {0x131, 0x131},   {0x3B1, 0x391},   {0x3C2, 0x3A3},   {0x3C3, 0x3A3},   {0x1C6, 0x1C4},
      {0x1C5, 0x1C5},   {0x430, 0x410},   {0x1F70, 0x1FBA}, {0x2170, 0x2160}, {0x24D0, 0x24B6}, {0xFF41, 0xFF21},
      {0x180, 0x180},   {0x250, 0x250},   {0x1D7D, 0x1D7D}, {0x2C65, 0x2C65}, {0xA641, 0xA641}, {0x41, 0x41},
  };
  for (auto [unit, upper] : rows) EXPECT_EQ(UpCaseOf(unit), upper) << std::hex << unit;
  for (uint16_t u = 0xE0; u <= 0xFE; ++u) {
    if (u != 0xF7) {
      EXPECT_EQ(UpCaseOf(u), u - 0x20) << std::hex << u;
    }
  }

  std::map<int, int> changedPerPage;
  int changed = 0;
  for (uint32_t u = 0; u < 65536; ++u) {
    const uint8_t* entry = UpCaseImage() + 2 * u;
    const uint16_t stored = static_cast<uint16_t>(entry[0] | entry[1] << 8);
    EXPECT_EQ(stored, UpCaseOf(static_cast<uint16_t>(u)));
    if (stored != u) {
      ++changed;
      ++changedPerPage[static_cast<int>(u >> 8)];
    }
  }
  EXPECT_EQ(changed, 636);
  const std::map<int, int> want{{0x00, 57},  {0x01, 103}, {0x02, 30}, {0x03, 41}, {0x04, 110}, {0x05, 38},
                                {0x1E, 120}, {0x1F, 69},  {0x21, 16}, {0x24, 26}, {0xFF, 26}};
  EXPECT_EQ(changedPerPage, want);
}

TEST(NtfsImages, CollectorsMatchWholePagesIntoRuns) {
  CNTFSAttrDefCollector attrdef;
  attrdef.OfferSector(100, AttrDefImage() + 2 * 512);
  attrdef.OfferSector(101, AttrDefImage() + 3 * 512);
  std::vector<uint8_t> almost(AttrDefImage() + 4 * 512, AttrDefImage() + 5 * 512);
  almost[511] ^= 1;
  attrdef.OfferSector(102, almost.data());
  attrdef.OfferSector(300, AttrDefImage());
  ASSERT_EQ(attrdef.Matched().Runs().size(), 2u);
  EXPECT_EQ(attrdef.Matched().Runs()[0].First, 100u);
  EXPECT_EQ(attrdef.Matched().Runs()[0].Count, 2u);
  EXPECT_EQ(attrdef.Matched().Runs()[1].First, 300u);
  EXPECT_EQ(attrdef.Matched().CountSectorsIn(90, 400), 3u);
  EXPECT_EQ(attrdef.Matched().CountSectorsIn(101, 101), 1u);

  // The second byte picks the one page compared: page 0x12 matches, the same bytes at another
  // page's place do not.
  CNTFSUpCaseCollector upcase;
  const uint8_t* page12 = UpCaseImage() + 0x12 * 512;
  ASSERT_EQ(page12[1], 0x12);
  upcase.OfferSector(7, page12);
  std::vector<uint8_t> shifted(page12, page12 + 512);
  shifted[1] = 0x13;
  upcase.OfferSector(8, shifted.data());
  ASSERT_EQ(upcase.Matched().Runs().size(), 1u);
  EXPECT_EQ(upcase.Matched().Runs()[0].First, 7u);
  EXPECT_EQ(upcase.Matched().Runs()[0].Count, 1u);
}

TEST(NtfsImages, AttrDefCollectorMatchesEveryPageAndNoNearMiss) {
  // Pages 1 to 3 begin inside the zero tail of a name, as an empty sector does. Each page is
  // offered whole, with its last byte changed, cut after its first 128 bytes (zeros after),
  // and beside an empty sector: only the whole page matches.
  constexpr size_t kPages = kAttrDefImageBytes / 512;
  std::vector<uint8_t> block(kPages * 4 * 512, 0);
  for (size_t page = 0; page < kPages; ++page) {
    uint8_t* group = block.data() + page * 4 * 512;
    const uint8_t* source = AttrDefImage() + page * 512;
    std::memcpy(group, source, 512);
    std::memcpy(group + 512, source, 512);
    group[512 + 511] ^= 1;
    std::memcpy(group + 1024, source, 128);
  }
  CNTFSAttrDefCollector attrdef;
  attrdef.OfferSectors(0, block.data(), kPages * 4, 512);
  ASSERT_EQ(attrdef.Matched().Runs().size(), kPages);
  for (size_t page = 0; page < kPages; ++page) {
    EXPECT_EQ(attrdef.Matched().Runs()[page].First, page * 4) << page;
    EXPECT_EQ(attrdef.Matched().Runs()[page].Count, 1u) << page;
  }
}

TEST(NtfsImages, CollectorsTakeABlockOfLargeSectorsAsEachSectorAlone) {
  // 4096-byte sectors: only each sector's first 512 bytes count. A page whose first eight bytes
  // agree but whose tail differs, and a zero sector, match nothing.
  constexpr size_t kSector = 4096;
  std::vector<uint8_t> block(5 * kSector, 0xEE);
  std::memset(block.data(), 0, kSector);
  std::memcpy(block.data() + 1 * kSector, AttrDefImage() + 3 * 512, 512);
  std::memcpy(block.data() + 2 * kSector, AttrDefImage(), 512);
  block[2 * kSector + 300] ^= 1;
  std::memcpy(block.data() + 3 * kSector, UpCaseImage() + 0x21 * 512, 512);
  std::memcpy(block.data() + 4 * kSector, AttrDefImage() + 4 * 512, 512);

  CNTFSAttrDefCollector attrdef;
  CNTFSUpCaseCollector upcase;
  attrdef.OfferSectors(1000, block.data(), 5, kSector);
  upcase.OfferSectors(1000, block.data(), 5, kSector);
  ASSERT_EQ(attrdef.Matched().Runs().size(), 2u);
  EXPECT_EQ(attrdef.Matched().Runs()[0].First, 1001u);
  EXPECT_EQ(attrdef.Matched().Runs()[1].First, 1004u);
  EXPECT_EQ(attrdef.Matched().CountSectorsIn(1000, 1004), 2u);
  ASSERT_EQ(upcase.Matched().Runs().size(), 1u);
  EXPECT_EQ(upcase.Matched().Runs()[0].First, 1003u);
  EXPECT_EQ(upcase.Matched().Runs()[0].Count, 1u);
}

TEST(NtfsSectorRuns, ExtendsTheFirstRunEndingBeforeAndStopsAtTheLimit) {
  CSectorRunList list;
  list.AddSector(10);
  list.AddSector(20);
  list.AddSector(11);
  list.AddSector(21);
  ASSERT_EQ(list.Runs().size(), 2u);
  EXPECT_EQ(list.Runs()[0].Count, 2u);
  EXPECT_EQ(list.Runs()[1].Count, 2u);
  // Overlaps at either end, a range inside one run, ranges outside.
  const struct {
    uint64_t a, c, want;
  } counts[] = {{0, 100, 4}, {11, 20, 2}, {10, 10, 1}, {12, 19, 0}, {21, 21, 1}, {22, 30, 0}, {5, 10, 1}};
  for (auto k : counts) EXPECT_EQ(list.CountSectorsIn(k.a, k.c), k.want) << k.a << ".." << k.c;

  CSectorRunList full;
  for (uint64_t i = 0; i < kMaxNtfsEvidence; ++i) full.AddSector(i * 2);
  full.AddSector(kMaxNtfsEvidence * 2 + 10);  // the 500,001st run is dropped
  EXPECT_EQ(full.Runs().size(), kMaxNtfsEvidence);
  full.AddSector(1);  // extending a run still works
  EXPECT_EQ(full.Runs()[0].Count, 2u);
}

}  // namespace
