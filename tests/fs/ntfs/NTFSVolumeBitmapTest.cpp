// Which clusters a volume holds now ($Bitmap, read page by page) and what a deleted file's runs
// keep of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "model/ClusterClaims.h"
#include "model/DataRunList.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"

using testsupport::MemDevice;

namespace {

// Every stretch from 0 to end, as (end, held) pairs.
template <class Source>
std::vector<std::pair<int64_t, bool>> Stretches(Source& source, int64_t end) {
  std::vector<std::pair<int64_t, bool>> out;
  for (int64_t c = 0; c < end;) {
    bool held = false;
    const int64_t next = source.Stretch(c, end, &held);
    EXPECT_GT(next, c);
    if (next <= c) break;
    out.emplace_back(next, held);
    c = next;
  }
  return out;
}

// A device of 512-byte clusters whose bitmap fills clusters 10 on, in runs given by the caller.
struct BitmapVolume {
  std::vector<uint8_t> bytes;
  CNTFSRunList runs;
  explicit BitmapVolume(const std::vector<uint8_t>& bitmap) : bytes(10 * 512 + bitmap.size() + 512, 0) {
    std::copy(bitmap.begin(), bitmap.end(), bytes.begin() + 10 * 512);
    runs.Append({10, 0, static_cast<int64_t>((bitmap.size() + 511) / 512)});
  }
};

TEST(NtfsVolumeBitmap, StretchesFollowTheBitsAcrossPagesAndStopAtTheBitmapsEnd) {
  // Two pages of bitmap (32768 clusters each): clusters 3-9 held, 30000-39999 held across the
  // page end, and the last cluster the bitmap covers.
  std::vector<uint8_t> bitmap(2 * CNtfsVolumeBitmap::kPageBytes, 0);
  auto set = [&](int64_t first, int64_t end) {
    for (int64_t c = first; c < end; ++c) bitmap[c / 8] |= static_cast<uint8_t>(1 << (c % 8));
  };
  set(3, 10);
  set(30000, 40000);
  const int64_t covered = static_cast<int64_t>(bitmap.size()) * 8;
  set(covered - 1, covered);
  BitmapVolume v(bitmap);
  MemDevice device(v.bytes, 512);
  device.SetTotalSectors(uint64_t{1} << 32);  // a volume of 512-byte clusters as large as its bitmap says
  CNtfsVolumeBitmap b(&device, 0, 1, v.runs, static_cast<int64_t>(bitmap.size()));
  EXPECT_EQ(Stretches(b, covered + 100),
            (std::vector<std::pair<int64_t, bool>>{{3, false},
                                                   {10, true},
                                                   {30000, false},
                                                   {40000, true},
                                                   {covered - 1, false},
                                                   {covered, true},
                                                   {covered + 100, false}}));
  // Asked from inside a stretch, up to an end inside it.
  bool held = false;
  EXPECT_EQ(b.Stretch(35000, 36000, &held), 36000);
  EXPECT_TRUE(held);
  // Each page was read once.
  const size_t reads = device.ReadCount();
  Stretches(b, covered);
  EXPECT_EQ(device.ReadCount(), reads);

  // A bitmap that claims more than the device has clusters (or its runs hold) is cut there.
  MemDevice small(v.bytes, 512);
  small.SetTotalSectors(35000);
  CNtfsVolumeBitmap cut(&small, 0, 1, v.runs, INT64_MAX);
  EXPECT_EQ(Stretches(cut, int64_t{1} << 50),
            (std::vector<std::pair<int64_t, bool>>{
                {3, false}, {10, true}, {30000, false}, {35008, true}, {int64_t{1} << 50, false}}));

  // A page that cannot be read counts as free, and so does all of a bitmap with no geometry.
  MemDevice failing(v.bytes, 512);
  failing.SetTotalSectors(uint64_t{1} << 32);
  failing.FailSector(10);
  CNtfsVolumeBitmap broken(&failing, 0, 1, v.runs, static_cast<int64_t>(bitmap.size()));
  EXPECT_EQ(Stretches(broken, 50000),
            (std::vector<std::pair<int64_t, bool>>{{32768, false}, {40000, true}, {50000, false}}));
  CNtfsVolumeBitmap none(&device, 0, 0, v.runs, static_cast<int64_t>(bitmap.size()));
  EXPECT_EQ(Stretches(none, 100), (std::vector<std::pair<int64_t, bool>>{{100, false}}));
}

TEST(NtfsVolumeBitmap, ManyPagesAreReadAgainOnlyOnceTheyHaveGone) {
  const size_t pages = CNtfsVolumeBitmap::kMostPages + 2;
  std::vector<uint8_t> bitmap(pages * CNtfsVolumeBitmap::kPageBytes, 0xFF);
  BitmapVolume v(bitmap);
  MemDevice device(v.bytes, 512);
  device.SetTotalSectors(uint64_t{1} << 32);
  CNtfsVolumeBitmap b(&device, 0, 1, v.runs, static_cast<int64_t>(bitmap.size()));
  const int64_t perPage = CNtfsVolumeBitmap::kPageBytes * 8;
  bool held = false;
  for (size_t p = 0; p < pages; ++p) EXPECT_EQ(b.Stretch(p * perPage, p * perPage + 1, &held), p * perPage + 1);
  const size_t reads = device.ReadCount();
  b.Stretch(pages * perPage - 1, pages * perPage, &held);  // the last page is kept
  EXPECT_EQ(device.ReadCount(), reads);
  b.Stretch(0, 1, &held);  // the first went to make room
  EXPECT_GT(device.ReadCount(), reads);
  EXPECT_TRUE(held);
}

// $Bitmap as the clusters held now, for the rule for who owns a cluster.
TEST(NtfsVolumeBitmap, RunsLoseTheClustersOthersHold) {
  struct Case {
    const char* what;
    std::vector<CDataRun> runs;  // {LCN, length} in VCN order
    int64_t clusters;            // of the file's size
    bool compressed;
    bool dropped;
    std::vector<CDataRun> kept;
  } cases[] = {
      {"nothing held", {{200, 10}}, 10, false, false, {}},
      {"the middle of a run", {{100, 10}}, 10, false, true, {{100, 2}, {-1, 3}, {105, 5}}},
      {"held clusters past the file's end do not count", {{200, 3}, {102, 4}}, 3, false, false, {}},
      {"a run wholly held, then one held at its end", {{110, 5}, {50, 4}}, 9, false, true, {{-1, 5}, {50, 3}, {-1, 1}}},
      {"a sparse run stays, and meets the held part", {{-1, 4}, {102, 4}}, 8, false, true, {{-1, 7}, {105, 1}}},
      {"compressed: the whole unit goes", {{100, 10}, {-1, 6}, {300, 16}}, 32, true, true, {{-1, 16}, {300, 16}}},
  };
  // Clusters 102-104, 110-119 and 53-58 are held.
  CClusterRanges held;
  held.Add(110, 10);
  held.Add(53, 6);
  held.Add(102, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMappedDataRunList runs;
    for (const CDataRun& r : c.runs) runs.AddRun(r);
    ClaimReading how;
    how.clusters = c.clusters;
    how.unit = c.compressed ? kCompressionUnitClusters : 1;
    const HeldOutcome out =
        SettleHeldClusters(runs, how, [&](int64_t lcn, int64_t end, bool* h) { return held.Stretch(lcn, end, h); });
    EXPECT_EQ(out.changed, c.dropped);
    EXPECT_EQ(out.overwritten, c.dropped);
    if (c.dropped) {
      ASSERT_NE(out.runs, nullptr);
      EXPECT_EQ(std::vector<CDataRun>(out.runs->Runs().begin(), out.runs->Runs().end()), c.kept);
    }
  }
}

// Volumes formatted over each other on one device count in clusters of their own: one is asked
// what another holds, sector by sector.
TEST(NtfsVolumeBitmap, ClustersOfAnotherVolumeAreHeldWhereAnyOfTheirSectorsIs) {
  struct Asked {
    ClusterStretch stretch;
    int64_t Stretch(int64_t lcn, int64_t end, bool* held) { return stretch(lcn, end, held); }
  };
  using Stretched = std::vector<std::pair<int64_t, bool>>;
  struct Case {
    const char* what;
    int64_t otherBase;
    int otherSpc;
    std::vector<std::pair<int64_t, int64_t>> held;  // {first, count} in the other's clusters
    int64_t base;
    int spc;
    int64_t end;
    Stretched expected;
  } cases[] = {
      {"smaller clusters held: the larger one they lie in", 0, 2, {{5, 2}}, 0, 8, 4,
       {{1, false}, {2, true}, {4, false}}},
      {"a quarter of a cluster held holds it", 0, 2, {{3, 1}}, 0, 8, 2, {{1, true}, {2, false}}},
      {"a larger cluster held: the smaller ones in it", 0, 16, {{1, 1}}, 0, 8, 6,
       {{2, false}, {4, true}, {6, false}}},
      {"before the other volume's start all is free", 100, 4, {{0, 1}}, 0, 8, 14,
       {{12, false}, {13, true}, {14, false}}},
      {"sectors, from another start", 0, 1, {{20, 2}}, 16, 8, 3, {{1, true}, {3, false}}},
      {"nothing held", 0, 2, {}, 0, 8, 5, {{5, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CClusterRanges ranges;
    for (const auto& [first, count] : c.held) ranges.Add(first, count);
    Asked asked{StretchInOtherClusters([&](int64_t l, int64_t e, bool* h) { return ranges.Stretch(l, e, h); },
                                       c.otherBase, c.otherSpc, c.base, c.spc)};
    EXPECT_EQ(Stretches(asked, c.end), c.expected);
  }
  // Held where either is: stretches of both, and of neither.
  CClusterRanges a, b;
  a.Add(2, 2);
  b.Add(3, 3);
  Asked either{EitherHeld([&](int64_t l, int64_t e, bool* h) { return a.Stretch(l, e, h); },
                          [&](int64_t l, int64_t e, bool* h) { return b.Stretch(l, e, h); })};
  EXPECT_EQ(Stretches(either, 10), (Stretched{{2, false}, {4, true}, {6, true}, {10, false}}));
  // Held where both are: a range of one across several of the other, ranges that only touch.
  CClusterRanges c, d;
  for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{{10, 20}, {40, 5}, {50, 2}}) c.Add(first, count);
  for (const auto& [first, count] : std::vector<std::pair<int64_t, int64_t>>{{5, 7}, {14, 2}, {29, 12}, {45, 5}}) d.Add(first, count);
  CClusterRanges both = c.Common(d);
  Asked common{[&](int64_t l, int64_t e, bool* h) { return both.Stretch(l, e, h); }};
  EXPECT_EQ(Stretches(common, 60),
            (Stretched{{10, false}, {12, true}, {14, false}, {16, true}, {29, false}, {30, true}, {40, false}, {41, true},
                       {60, false}}));
  CClusterRanges none;
  EXPECT_TRUE(c.Common(none).Empty());
}

// What a record in use names, read from its bytes as the disk holds them. Its $DATA's mapping
// pairs run across the first stride's end, where the disk holds the check bytes: the runs are
// those of the record's own bytes. A record whose state or runs cannot be told (torn, damaged,
// failing its checks) names what nobody knows, and $Bitmap then decides for the volume.
TEST(NtfsVolumeBitmap, RecordsInUseNameTheirRunsOrNothingKnown) {
  // A padding attribute puts $DATA at 440: its pairs at 504-512, the second run's LCN bytes
  // at 509-511. Runs: 4 clusters at 16, then 4 at 16 + 0x200.
  const auto record = [](uint16_t flags) {
    return NtfsRecordBuilder()
        .Flags(flags)
        .Resident(0x40, std::vector<uint8_t>(360, 0x11))
        .NonResident(0x80, {0x11, 0x04, 0x10, 0x31, 0x04, 0x00, 0x02, 0x00, 0x00}, 0, 7, 8 * 4096, 8 * 4096, 8 * 4096)
        .Build();
  };
  {
    std::vector<uint8_t> r = record(1);
    ASSERT_TRUE(ApplyFixups(r.data(), r.size()));
    const NtfsAttribute data = FindAttribute(r.data(), r.size(), ATTR_DATA, 0);
    ASSERT_TRUE(data);
    ASSERT_EQ(data.offset, 440u);
  }
  struct Case {
    const char* what;
    uint16_t flags;
    void (*damage)(std::vector<uint8_t>&);  // null: as built
    bool known;
    std::vector<std::pair<int64_t, bool>> held;  // stretches to 600
  };
  const Case cases[] = {
      {"in use", 1, nullptr, true, {{16, false}, {20, true}, {528, false}, {532, true}, {600, false}}},
      {"not in use", 0, nullptr, true, {{600, false}}},
      {"in use, second stride torn", 1, [](std::vector<uint8_t>& r) { r[1022] ^= 0x40; }, false, {}},
      {"in use, first stride torn", 1, [](std::vector<uint8_t>& r) { r[510] ^= 0x40; }, false, {}},
      {"not in use, torn", 0, [](std::vector<uint8_t>& r) { r[1022] ^= 0x40; }, true, {{600, false}}},
      {"marked damaged by chkdsk", 1, [](std::vector<uint8_t>& r) { std::memcpy(r.data(), "BAAD", 4); }, false, {}},
      {"an attribute longer than the record", 1, [](std::vector<uint8_t>& r) { r[440 + 5] = 0x10; }, false, {}},
      {"no record", 1, [](std::vector<uint8_t>& r) { std::fill(r.begin(), r.end(), 0); }, true, {{600, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> r = record(c.flags);
    if (c.damage) c.damage(r);
    CClusterRanges named;
    EXPECT_EQ(AddNamedClusters(r.data(), r.size(), 100000, named), c.known);
    if (c.known) {
      EXPECT_EQ(Stretches(named, 600), c.held);
    }
  }
}

}  // namespace
