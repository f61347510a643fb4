// Directory sectors into folder candidates: runs, cuts by cluster size, cut sets joined with
// their rest, the cluster-size bounds, and the bounds on what is stored.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/exfat/ExFatDirSectorAnalyzer.h"
#include "tests/support/ExFatTestImages.h"

using namespace exfattest;

namespace {

constexpr size_t kSector = 512;

// Entries laid one after another into sectors (the last one padded with zeros).
Bytes Sectors(std::initializer_list<Bytes> parts, size_t sectors = 0) {
  Bytes out = Join(parts);
  // `sectors` is a minimum and never cuts: seven entries are 224 bytes and round up to one sector,
  // yet a caller asking for 2 gets a second, all-zero sector behind it.
  const size_t n = std::max(sectors, (out.size() + kSector - 1) / kSector);
  out.resize(n * kSector, 0);
  return out;
}

// A file set of exactly `entries` entries (3: name up to 15 characters, 4: up to 30).
Bytes SetOf(int entries, uint32_t cluster, uint64_t length = 100, bool folder = false, bool noFatChain = false,
            bool inUse = true) {
  // Eight units fit one name entry of 15, which with the file and stream entries makes three; 22
  // units need two name entries. A value other than 3 therefore gives four.
  std::u16string name = entries == 3 ? u"file.txt" : u"a rather long name.txt";
  FileFields f = folder ? Folder(inUse) : FileFields{};
  f.inUse = inUse;
  return EntrySet(name, f, Data(cluster, length, noFatChain));
}

// Feeds sectors numbered from `first` the way the deep scan classifies them (a sector whose
// first byte is 0 ends the run) and collects the candidates; two zero sectors follow in memory.
std::vector<std::unique_ptr<CExFatFolderCandidate>> Gather(CExFatDirSectorAnalyzer& a, uint64_t first, Bytes sectors) {
  // The count is taken before the padding is added, so the loop's last pass (i == n) lands on the
  // first padding sector and flushes a run still open there, with two zero sectors left behind it.
  // The resize has to come before any pointer into the buffer is taken.
  const size_t n = sectors.size() / kSector;
  sectors.resize(sectors.size() + 3 * kSector, 0);
  std::vector<std::unique_ptr<CExFatFolderCandidate>> out;
  for (size_t i = 0; i <= n; ++i) {
    const uint8_t* p = sectors.data() + i * kSector;
    std::unique_ptr<CExFatFolderCandidate> c;
    // A sector starting with 0 is not analysed at all: the candidate is taken straight away, and
    // it may be null when no run was open. Otherwise only a true answer from AnalyzeSector says
    // that a run has ended.
    if (p[0] == 0 || a.AnalyzeSector(first + i, p)) c = a.TakeFinishedCandidate();
    if (c) out.push_back(std::move(c));
  }
  return out;
}

// The bound is in sectors: the default of 2^20 is 512 MiB, so a stream of 2^40 bytes lies past the
// device. The 25 is the largest cluster shift, 2^25 / 512 = 65536 sectors, which is the upper
// bound a candidate shows when nothing narrows it.
std::unique_ptr<CExFatDirSectorAnalyzer> Analyzer(uint64_t bound = 1 << 20) {
  auto a = std::make_unique<CExFatDirSectorAnalyzer>();
  a->SetGeometry(9, 25, bound);
  return a;
}

// A label and five sets of three entries make 16, exactly one sector, so the first and last cases
// end a run on a sector's last entry. In the fourth case sectors 1 and 4 hold the sets, and the
// others keep them apart.
TEST(ExFatDirSectorAnalyzer, RunsAndCuts) {
  struct Case {
    const char* what;
    Bytes sectors;
    std::vector<uint64_t> firstSectors;
    std::vector<uint64_t> sectorCounts;
  } cases[] = {
      {"16 valid entries, then a zero sector: one candidate of one sector",
       Sectors({LabelEntry(u"L"), SetOf(3, 5), SetOf(3, 6), SetOf(3, 7), SetOf(3, 8), SetOf(3, 9)}),
       {0},
       {1}},
      {"an entry of a type these readers do not know is passed over",
       Sectors({SetOf(3, 5), Bytes(32, 0xA5), SetOf(3, 6)}, 2),
       {0},
       {1}},
      {"the end of the directory ends the run", Sectors({SetOf(3, 5), Bytes(32, 0), SetOf(3, 6)}, 2), {0}, {1}},
      {"sectors of no entries around runs: each run is a candidate of its own",
       Join({Bytes(kSector, 0xA5), Sectors({SetOf(3, 5)}), Bytes(kSector, 0x3C), Bytes(kSector, 0xA5),
             Sectors({SetOf(4, 6), SetOf(3, 7)}), Bytes(kSector, 0xA5)}),
       {1, 4},
       {1, 1}},
      {"a run that fills its sector ends at a sector of no entries after it",
       Join({Sectors({LabelEntry(u"L"), SetOf(3, 5), SetOf(3, 6), SetOf(3, 7), SetOf(3, 8), SetOf(3, 9)}),
             Bytes(kSector, 0xA5), Sectors({SetOf(3, 10)})}),
       {0, 2},
       {1, 1}},
  };
  for (Case& c : cases) {
    auto owned = Analyzer();
  CExFatDirSectorAnalyzer& a = *owned;
    auto got = Gather(a, 0, c.sectors);
    std::vector<uint64_t> firsts, counts;
    for (auto& cand : got) {
      firsts.push_back(cand->FirstSector);
      counts.push_back(cand->SectorCount);
    }
    EXPECT_EQ(firsts, c.firstSectors) << c.what;
    EXPECT_EQ(counts, c.sectorCounts) << c.what;
  }
}

// Sets Windows writes (reserved bytes set, checksums right) are gathered; a set that does not hold
// together is passed over without ending the run, so its siblings stay in the folder's candidate.
TEST(ExFatDirSectorAnalyzer, BadSetsArePassedOverAndTheirSiblingsKept) {
  const auto deleted = [](uint32_t cluster) { return SetOf(3, cluster, 100, false, false, false); };
  struct Case {
    const char* what;
    Bytes bad;
  } cases[] = {
      {"wrong checksum", [] {
         Bytes b = SetOf(3, 40);
         b[70] ^= 1;
         return b;
       }()},
      {"a count of one", Resealed([] {
         Bytes b = SetOf(3, 40);
         // Byte 1 of the file entry counts the entries after it, 2 in this set. Sealing the set
         // again leaves the count as what is wrong.
         b[1] = 1;
         return b;
       }())},
      {"a count past the set", Resealed([] {
         Bytes b = SetOf(3, 40);
         // Seven secondaries would reach five entries into the siblings behind the set, which must
         // still be read as sets of their own.
         b[1] = 7;
         return b;
       }())},
      {"a stream past the device", SetOf(3, 40, 1ull << 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = Analyzer();
    CExFatDirSectorAnalyzer& a = *owned;
    // Three sectors: Windows' sets, then the bad set and its siblings, then more siblings.
    Bytes run = Sectors({AsWindowsWrites(SetOf(3, 5)), AsWindowsWrites(deleted(6), 0x0F), AsWindowsWrites(SetOf(4, 7)),
                         LabelEntry(u"", false), SetOf(4, 8), c.bad, SetOf(3, 9), deleted(10), SetOf(3, 11)},
                        3);
    // Fifteen entries precede the bad set, so its file entry ends the first sector and its other
    // two open the second: the case also crosses a sector boundary. The 27 entries take two
    // sectors, and the zero third one is not counted.
    auto got = Gather(a, 0, run);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->SectorCount, 2u);
    std::vector<uint32_t> live, gone;
    for (const ExFatHeldSet& e : got[0]->InUseEntries()) live.push_back(e.FirstCluster);
    for (const ExFatHeldSet& e : got[0]->DeletedEntries()) gone.push_back(e.FirstCluster);
    EXPECT_EQ(live, (std::vector<uint32_t>{5, 7, 8, 9, 11}));
    EXPECT_EQ(gone, (std::vector<uint32_t>{6, 10}));
  }
}

// The first four sets take 14 entries, so the file and stream entries of the set at cluster 9 are
// the last two of the first sector and its two name entries open the next. Sectors of one run are
// read on without a break, so this is no cut set and nothing is left for joining.
TEST(ExFatDirSectorAnalyzer, SetInLastTwoEntriesIsWhole) {
  auto owned = Analyzer();
  CExFatDirSectorAnalyzer& a = *owned;
  auto got = Gather(a, 0, Sectors({SetOf(4, 5), SetOf(4, 6), SetOf(3, 7), SetOf(3, 8), SetOf(4, 9), SetOf(3, 10)}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->InUseEntries().size(), 6u);
  EXPECT_FALSE(got[0]->EndsWithSplitSet());
}

TEST(ExFatDirSectorAnalyzer, FolderSizeCutsTheRunAtItsCluster) {
  // 40 sectors of four 4-entry sets each; a folder of 16 KiB bounds the cluster at 32 sectors.
  std::vector<Bytes> parts{SetOf(4, 1000, 0x4000, true)};
  for (uint32_t i = 1; i < 160; ++i) parts.push_back(SetOf(4, 2000 + i));
  Bytes run;
  for (const Bytes& p : parts) run.insert(run.end(), p.begin(), p.end());
  auto owned = Analyzer();
  CExFatDirSectorAnalyzer& a = *owned;
  auto got = Gather(a, 0, run);
  // A folder's length is a whole number of clusters, so 0x4000 bytes allow a cluster of at most 32
  // sectors, and the run is cut there though valid sets go on.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0]->FirstSector, 0u);
  EXPECT_EQ(got[0]->SectorCount, 32u);
  EXPECT_EQ(got[0]->ClusterSizeHigh, 32u);  // sectors, after Finalize
  EXPECT_EQ(got[1]->FirstSector, 32u);
}

// The lower bound comes from contiguous data that has to fit before the next used cluster: 9000
// bytes over clusters 10 and 11 need 4500 each, so 8192, the next power of two, or 16 sectors.
// 2^40 bytes in one cluster likewise need 2^31 sectors. In the folder case an upper bound of 1
// byte is 0 whole sectors.
TEST(ExFatDirSectorAnalyzer, ClusterSizeBounds) {
  struct Case {
    const char* what;
    Bytes sectors;
    uint64_t low, high;  // sectors
  } cases[] = {
      {"contiguous 9000 bytes at 10 before a file at 12: at least 8 KiB",
       Sectors({SetOf(3, 10, 9000, false, true), SetOf(3, 12, 100)}), 16, 65536},
      {"a folder of 0x100000000 bytes: a bound of 1 byte, no cluster size",
       Sectors({SetOf(3, 10, 0x100000000ull, true), SetOf(3, 12, 100)}), 1, 0},
      {"2^40 contiguous bytes before a gap of one cluster: no cluster size",
       Sectors({SetOf(3, 10, 1ull << 40, false, true), SetOf(3, 11, 100)}), 1ull << 31, 65536},
  };
  for (Case& c : cases) {
    // With the default bound of 2^29 bytes the two long streams would be past the device and their
    // sets dropped before giving any bound.
    auto owned = Analyzer(1ull << 40);
    CExFatDirSectorAnalyzer& a = *owned;
    auto got = Gather(a, 0, c.sectors);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0]->ClusterSizeLow, c.low) << c.what;
    EXPECT_EQ(got[0]->ClusterSizeHigh, c.high) << c.what;
    if (c.low > c.high) {
      for (uint64_t spc = 1; spc <= 65536; spc *= 2) EXPECT_TRUE(got[0]->IsClusterSizeIncompatible(spc)) << c.what;
    }
  }
}

TEST(ExFatDirSectorAnalyzer, EmptyFileLeavesTheClusterRangeAlone) {
  auto owned = Analyzer();
  CExFatDirSectorAnalyzer& a = *owned;
  // An empty file has first cluster 0, which is no place on the volume; counting it would drag the
  // minimum to 0. The deleted set does count, which is why the minimum is 9 and not 40.
  auto got = Gather(a, 0, Sectors({SetOf(3, 0, 0), SetOf(3, 40), SetOf(3, 9, 100, false, false, false)}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->MinCluster, 9u);
  EXPECT_EQ(got[0]->MaxCluster, 40u);
  EXPECT_EQ(got[0]->InUseEntries().size(), 2u);
  EXPECT_EQ(got[0]->DeletedEntries().size(), 1u);
  // In-use sets are kept in first-cluster order.
  EXPECT_EQ(got[0]->InUseEntries()[0].FirstCluster, 0u);
  EXPECT_EQ(got[0]->InUseEntries()[1].FirstCluster, 40u);
}

TEST(ExFatDirSectorAnalyzer, SecondBitmapEntryStopsTheSector) {
  auto owned = Analyzer();
  CExFatDirSectorAnalyzer& a = *owned;
  Bytes s = Sectors({TableEntry(0x81, 2, 100), SetOf(3, 5), TableEntry(0x81, 2, 100), SetOf(3, 6)}, 3);
  // The sector is fed directly to see its own answer: true, the run is over. Of the two sets the
  // one before the second bitmap entry is kept, and the one behind it is not read.
  EXPECT_TRUE(a.AnalyzeSector(0, s.data()));
  auto c = a.TakeFinishedCandidate();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->InUseEntries().size(), 1u);
}

TEST(ExFatDirSectorAnalyzer, CutSetJoinsItsRestFarAway) {
  // Sector 100 ends with the file and stream entries of a set; its name entry opens sector 1100.
  const Bytes cut = SetOf(3, 50);
  Bytes first = Sectors({SetOf(3, 5), SetOf(3, 6), SetOf(4, 7), SetOf(4, 8), Bytes(cut.begin(), cut.begin() + 64)});
  Bytes rest = Sectors({Bytes(cut.begin() + 64, cut.end()), SetOf(3, 60), SetOf(3, 61)});
  auto owned = Analyzer();
  CExFatDirSectorAnalyzer& a = *owned;
  auto before = Gather(a, 100, first);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0]->EndsWithSplitSet());
  EXPECT_EQ(a.StoredBeginnings(), 1u);
  auto after = Gather(a, 1100, rest);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0]->StartsWithContinuation());
  EXPECT_EQ(a.FindNextFragment(100), 1100u);
  EXPECT_EQ(a.FindPrevFragment(1100), 100u);
  EXPECT_EQ(a.StoredBeginnings(), 0u);
  // The joined set lands in the later candidate, located at the first.
  bool joined = false;
  for (const ExFatHeldSet& e : after[0]->InUseEntries())
    if (e.FirstCluster == 50)
      joined = after[0]->LocationOf(e) == 100 && std::string_view(after[0]->NameOf(e)) == "file.txt";
  EXPECT_TRUE(joined);
}

TEST(ExFatDirSectorAnalyzer, UnmatchedCutSetsAreBounded) {
  // Fourteen empty label entries, then the file and stream entries of a set cut there.
  const Bytes cut = SetOf(3, 50);
  Bytes s;
  for (int i = 0; i < 14; ++i) {
    Bytes label = LabelEntry(u"", false);
    s.insert(s.end(), label.begin(), label.end());
  }
  s.insert(s.end(), cut.begin(), cut.begin() + 64);
  s.resize(3 * kSector, 0);
  auto owned = Analyzer(1ull << 40);
  CExFatDirSectorAnalyzer& a = *owned;
  // Even sector numbers leave a gap after each one, so no sector continues the run before it and
  // 100000 cut sets arrive that never find their rest. The store has to fill to its limit and stay
  // there.
  for (uint64_t i = 0; i < 100000; ++i) {
    ASSERT_TRUE(a.AnalyzeSector(2 * i, s.data()));
    a.TakeFinishedCandidate();
  }
  EXPECT_EQ(a.StoredBeginnings(), CExFatDirSectorAnalyzer::kMaxStoredPieces);
  a.Clear();
  EXPECT_EQ(a.StoredBeginnings(), 0u);
}

// What a candidate holds until the scan ends is packed at Finalize: every field, name and
// location must come back as it went in, the in-use sets by first cluster (equal ones in the
// order found), and a set added afterwards must not disturb the others.
TEST(ExFatFolderCandidate, PackedSetsKeepEveryFieldNameAndLocation) {
  // Locations are tested by their distance from here: 0xFFFE is the last that fits in place and
  // 0xFFFF the first kept aside, while 100 lies before the run and ~0ull - 5 far behind it.
  constexpr uint64_t kFirst = 1000000;
  struct Case {
    const char* what;
    uint32_t cluster;
    uint64_t length;
    uint16_t attributes;
    bool inUse, noFatChain;
    const char* name;
    uint64_t location;
  };
  const Case cases[] = {
      {"in the run's first sector", 40, 5000, 0x20, true, false, "a.txt", kFirst},
      {"a later sector", 30, 1ull << 40, 0x20, true, true, "big.bin", kFirst + 7},
      {"long name", 35, 0, 0x21, true, false, "a name longer than fourteen bytes.txt", kFirst + 1},
      {"last offset kept in place", 35, 10, 0x20, true, false, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", kFirst + 0xFFFE},
      {"first offset kept aside", 50, 4096, 0x10, true, false, "Chained", kFirst + 0xFFFF},
      {"joined from a piece stored before the run", 50, 8192, 0x10, true, true, "Grown", 100},
      {"deleted", 60, 300, 0x20, false, true, "gone.txt", kFirst + 2},
      {"deleted and far", 0, 0, 0x20, false, false, "", ~0ull - 5},
  };
  // The three times differ by one, so two of them swapped in packing show up. The stamp is
  // 0x5A210000 plus the case's index, and the check rebuilds the entry from the same sum.
  auto entry = [](const Case& c, uint32_t stamp) {
    ExFatFoundEntry e;
    e.FirstCluster = c.cluster;
    e.DataLength = c.length;
    e.FileAttributes = c.attributes;
    e.InUse = c.inUse;
    e.NoFatChain = c.noFatChain;
    e.CreateTimestamp = stamp;
    e.LastModifiedTimestamp = stamp + 1;
    e.LastAccessedTimestamp = stamp + 2;
    e.Create10ms = static_cast<uint8_t>(stamp % 200);
    e.LastModified10ms = static_cast<uint8_t>(stamp % 199);
    e.CreateUtcOffset = 0x80 | static_cast<uint8_t>(stamp % 64);
    e.LastModifiedUtcOffset = 0x84;
    e.LastAccessedUtcOffset = 0xFC;
    e.name = c.name;
    e.location = c.location;
    return e;
  };
  auto check = [&](const CExFatFolderCandidate& cand, const std::vector<size_t>& inUse, const std::vector<size_t>& deleted) {
    auto same = [&](const ExFatHeldSet& h, size_t i) {
      const Case& c = cases[i];
      const ExFatFoundEntry e = entry(c, static_cast<uint32_t>(0x5A210000 + i));
      SCOPED_TRACE(c.what);
      EXPECT_EQ(h.FirstCluster, c.cluster);
      EXPECT_EQ(h.DataLength, c.length);
      EXPECT_EQ(h.FileAttributes, c.attributes);
      EXPECT_EQ(static_cast<bool>(h.InUse), c.inUse);
      EXPECT_EQ(static_cast<bool>(h.NoFatChain), c.noFatChain);
      EXPECT_EQ(h.CreateTimestamp, e.CreateTimestamp);
      EXPECT_EQ(h.LastModifiedTimestamp, e.LastModifiedTimestamp);
      EXPECT_EQ(h.LastAccessedTimestamp, e.LastAccessedTimestamp);
      EXPECT_EQ(h.Create10ms, e.Create10ms);
      EXPECT_EQ(h.LastModified10ms, e.LastModified10ms);
      EXPECT_EQ(h.CreateUtcOffset, e.CreateUtcOffset);
      EXPECT_EQ(h.LastModifiedUtcOffset, e.LastModifiedUtcOffset);
      EXPECT_EQ(h.LastAccessedUtcOffset, e.LastAccessedUtcOffset);
      EXPECT_STREQ(cand.NameOf(h), c.name);
      EXPECT_EQ(h.NameBytes, std::string_view(c.name).size());
      EXPECT_EQ(cand.LocationOf(h), c.location);
    };
    ASSERT_EQ(cand.InUseEntries().size(), inUse.size());
    ASSERT_EQ(cand.DeletedEntries().size(), deleted.size());
    for (size_t i = 0; i < inUse.size(); ++i) same(cand.InUseEntries()[i], inUse[i]);
    for (size_t i = 0; i < deleted.size(); ++i) same(cand.DeletedEntries()[i], deleted[i]);
  };

  CExFatFolderCandidate cand;
  cand.SetSectorRange(kFirst);
  for (size_t i = 0; i + 1 < std::size(cases); ++i) cand.FinishSet(entry(cases[i], static_cast<uint32_t>(0x5A210000 + i)));
  // By first cluster: 30, 35, 35, 40, 50, 50; cases 2 and 3 share 35 and cases 4 and 5 share 50,
  // each pair in the order added. This order holds before Finalize as well as after it.
  const std::vector<size_t> inUse = {1, 2, 3, 0, 4, 5};
  check(cand, inUse, {6});
  cand.Finalize(9);
  check(cand, inUse, {6});
  EXPECT_EQ(std::vector<uint32_t>(cand.SubfolderClusters().begin(), cand.SubfolderClusters().end()),
            (std::vector<uint32_t>{50, 50}));
  // Of two subfolders at one cluster, the one without a FAT chain gives the length.
  EXPECT_EQ(cand.ContiguousSubfolderBytes(50), 8192u);
  EXPECT_EQ(cand.ContiguousSubfolderBytes(30), 0u);  // a file, not a folder

  const size_t last = std::size(cases) - 1;
  cand.FinishSet(entry(cases[last], static_cast<uint32_t>(0x5A210000 + last)));
  check(cand, inUse, {6, last});
  cand.Finalize(9);
  check(cand, inUse, {6, last});
  // A second Finalize must not list the two folders at cluster 50 again.
  EXPECT_EQ(cand.SubfolderClusters().size(), 2u);
}

TEST(ExFatClusterIntervals, OverlapsAreRefused) {
  CExFatClusterIntervals set;
  EXPECT_TRUE(set.InsertRange(10, 5));
  EXPECT_TRUE(set.InsertRange(15, 1));  // touching is fine
  EXPECT_FALSE(set.InsertRange(14, 1));
  // Clusters 5 to 10 would meet the range starting at 10. The next insert, 5 to 9, succeeds, so a
  // refused range leaves nothing of itself behind.
  EXPECT_FALSE(set.InsertRange(5, 6));
  EXPECT_TRUE(set.InsertRange(5, 5));
  EXPECT_TRUE(set.Contains(5));
  EXPECT_TRUE(set.Contains(15));
  EXPECT_FALSE(set.Contains(16));
  EXPECT_TRUE(set.InsertRange(100, 1ull << 40));  // one entry, whatever the length
  EXPECT_FALSE(set.Insert(1ull << 39));
}

}  // namespace
