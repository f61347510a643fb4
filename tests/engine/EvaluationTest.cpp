// Scoring and choice of candidate partitions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Evaluation.h"
#include "tests/support/FakeSearches.h"

namespace {

using testsupport::FakePartition;

struct Candidate {
  int64_t start, count, value;
};

struct Case {
  const char* what;
  uint64_t total;
  int lossKind;
  std::vector<Candidate> candidates;
  std::vector<int> kept;  // indices into candidates, in the order returned
};

std::vector<int> RunCase(const Case& c, std::vector<std::unique_ptr<FakePartition>>* out = nullptr) {
  std::vector<std::unique_ptr<FakePartition>> parts;
  CEvaluation evaluation;
  evaluation.Init(c.total, c.lossKind);
  for (const Candidate& k : c.candidates) {
    parts.push_back(std::make_unique<FakePartition>(FS_NTFS, k.start, k.count, nullptr, k.value));
    evaluation.AddCandidate(parts.back().get());
  }
  SearchedPartitionList kept;
  evaluation.GetSelected(kept);
  SearchedPartitionList again;
  evaluation.GetSelected(again);
  EXPECT_EQ(kept, again) << c.what << ": a second call returns the same";
  std::vector<int> indices;
  for (CSearchedPartitionInfo* p : kept)
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].get() == p) indices.push_back(static_cast<int>(i));
  if (out) *out = std::move(parts);
  return indices;
}

TEST(TreesEvaluation, ChoosesTheBestFittingCandidates) {
  const int64_t M = 1 << 20;  // device sectors
  const Case cases[] = {
      {"nothing", M, 0, {}, {}},
      {"only worthless candidates", M, 0, {{0, 100, 0}, {200, 100, 0}}, {}},
      {"one good one", M, 0, {{100, 1000, 5}}, {0}},
      {"overlap: higher score wins", M, 0, {{100, 1000, 5}, {500, 1000, 50}}, {1}},
      {"overlap, equal scores: first arrival", M, 0, {{100, 1000, 50}, {500, 1000, 50}}, {0}},
      // A volume cut short by the device's end holds the sectors up to it.
      {"top candidate past the device end: held up to it", M, 0, {{M - 10, 100, 1000}, {0, 100, 5}}, {0}},
      {"a cut volume beside a whole one", M, 1, {{0, 1000, 60}, {1000, M, 100}}, {1, 0}},
      {"a cut volume over a whole one: still one of them", M, 1, {{0, 1000, 60}, {500, M, 100}}, {1}},
      {"a candidate starting past the end: nothing", M, 0, {{M, 100, 1000}}, {}},
      {"whole-device candidate kept as second", M, 0, {{100, 1000, 1000}, {0, M - 32768, 3}}, {0, 1}},
      {"32,769 sectors short is not whole-device", M, 0, {{100, 1000, 1000}, {0, M - 32769, 3}}, {0}},
      {"larger than the device by 32,768 still spans it", M, 0, {{100, 1000, 1000}, {0, M + 32768, 3}}, {0, 1}},
      // Three primary and six logical volumes: every one, the first choice first, then the later
      // choices, the latest first.
      {"loss kind: every disjoint one, however many",
       M,
       1,
       {{0, 10, 900000}, {100, 10, 800000}, {200, 10, 700000}, {300, 10, 600000}, {400, 10, 500000},
        {500, 10, 400000}, {600, 10, 300000}, {700, 10, 200000}, {800, 10, 100000}},
       {0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"loss kind: of overlapping ones still the best",
       M,
       1,
       {{0, 10, 100000}, {100, 10, 10000}, {105, 10, 1000}, {300, 10, 100}, {400, 10, 10}, {405, 10, 5}},
       {0, 4, 3, 1}},
      {"no loss kind: the best one alone", M, 0, {{0, 10, 100000}, {100, 10, 10000}, {200, 10, 1000}}, {0}},
      {"negative count never chosen", M, 0, {{100, -50, 1000}}, {}},
      {"negative start never chosen", M, 0, {{-100, 500, 1000}}, {}},
      {"start + count past 2^63 never chosen", static_cast<uint64_t>(INT64_MAX), 0,
       {{INT64_MAX - 10, 100, 1000}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(RunCase(c), c.kept) << c.what;
}

// An Ext2/Ext3 record starts in 512-byte sectors whatever the device's sector size; its length
// is in its own sectors. On a 4 KiB-sector device it still fits where it lies; another record
// with that start would begin past the device's end.
TEST(TreesEvaluation, Ext2StartCountsFiveHundredTwelveByteSectors) {
  for (int type : {FS_EXT2, FS_NTFS}) {
    FakePartition p(type, 16384, 8192, nullptr, 60);  // at 8 MiB, 32 MiB of 4 KiB sectors
    p.SectorSize = 4096;
    CEvaluation evaluation;
    evaluation.Init(10496, 0);  // 41 MiB of 4 KiB sectors
    evaluation.AddCandidate(&p);
    SearchedPartitionList kept;
    evaluation.GetSelected(kept);
    EXPECT_EQ(kept.size(), type == FS_EXT2 ? 1u : 0u) << type;
  }
}

// A volume whose own boot record and metadata stand intact is kept where a newer one overlaps
// it (a disk repartitioned and formatted again), whatever its file system, behind the chosen
// ones; one of the same file system at the start of a chosen one is that volume again.
TEST(TreesEvaluation, KeepsIntactVolumesANewerOneOverlaps) {
  struct Row {
    const char* what;
    int type;               // of the overlapped candidate
    int intact;             // of the overlapped candidate
    int64_t start;          // of the overlapped candidate
    std::vector<int> kept;  // 0 the newer volume, 1 the overlapped one, 2 a third apart
  };
  const Row rows[] = {
      {"intact NTFS, other start: both", FS_NTFS, 1, 2048, {0, 2, 1}},
      {"intact Ext2, other start: both", FS_EXT2, 1, 6144, {0, 2, 1}},
      {"intact exFAT, other start: both", FS_EXFAT, 1, 6144, {0, 2, 1}},
      {"not intact: the newer one only", FS_NTFS, 0, 2048, {0, 2}},
      {"intact NTFS at the newer one's start: both", FS_NTFS, 1, 4096, {0, 2, 1}},
      {"a FAT at the newer one's start: the same volume", FS_FAT16, 1, 4096, {0, 2}},
  };
  for (const Row& r : rows) {
    FakePartition newer(FS_FAT32, 4096, 69632, nullptr, 100);
    FakePartition old(r.type, r.start, 65536, nullptr, 50);
    FakePartition apart(FS_EXT2, 80000, 1000, nullptr, 40);
    old.StandsIntact = r.intact;
    CEvaluation evaluation;
    evaluation.Init(100000, 1);
    for (FakePartition* p : {&newer, &old, &apart}) evaluation.AddCandidate(p);
    SearchedPartitionList kept;
    evaluation.GetSelected(kept);
    std::vector<int> got;
    for (CSearchedPartitionInfo* p : kept) got.push_back(p == &newer ? 0 : p == &old ? 1 : 2);
    EXPECT_EQ(got, r.kept) << r.what;
  }
}

TEST(TreesEvaluation, ScoresAreLogarithmicAgainstTheBest) {
  std::vector<std::unique_ptr<FakePartition>> parts;
  RunCase({"scores", 1 << 20, 0, {{0, 10, 1}, {100, 10, 1000}, {200, 10, 0}}, {1}}, &parts);
  EXPECT_NEAR(parts[0]->Score, 1.0 / std::log(1000.0), 1e-12);
  EXPECT_DOUBLE_EQ(parts[1]->Score, 1.0);
  EXPECT_DOUBLE_EQ(parts[2]->Score, 0.0);
  // Value = evidence + 50 x repeats + matched files; a sum beyond 64 bits saturates.
  FakePartition big(FS_NTFS, 0, 10, nullptr, 1);
  big.RepeatCount = INT64_MAX;
  big.MatchedFiles = INT64_MAX;
  CEvaluation evaluation;
  evaluation.Init(100, 0);
  evaluation.AddCandidate(&big);
  SearchedPartitionList kept;
  evaluation.GetSelected(kept);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_DOUBLE_EQ(big.Score, 1.0);
}

TEST(TreesEvaluation, FreeRangesSplitAroundWhatIsTaken) {
  CFreeSectorRanges free(CSectorRange{0, 1000});
  free.Take({100, 100});
  ASSERT_EQ(free.GetRanges().size(), 2u);
  EXPECT_EQ(free.GetRanges().front().Length, 100);
  EXPECT_EQ(free.GetRanges().back().Start, 200);
  EXPECT_EQ(free.GetRanges().back().Length, 800);
  EXPECT_FALSE(free.Fits({150, 10}));
  EXPECT_TRUE(free.Fits({200, 800}));
  free.Take({0, 100});
  EXPECT_EQ(free.GetRanges().size(), 1u);
  free.Take({5000, 1});  // outside: nothing
  EXPECT_EQ(free.GetRanges().size(), 1u);
}

}  // namespace
