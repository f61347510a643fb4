// Who owns a cluster: the reading against the clusters held now (step 1), deleted files against
// one another by their recorded and guessed clusters and their clocks (step 2, against a table of
// shapes and a cluster-by-cluster count over random claims), and the holes that are left.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "model/ClusterClaims.h"
#include "model/DataRunList.h"

namespace {

struct Stretch {
  int64_t start, length;
  bool recorded = true;
};

struct Claim {
  ClaimClock clock;
  std::vector<Stretch> runs;
};

struct Outcome {
  std::vector<ClusterRange> lost;
  bool uncertain = false;
  bool operator==(const Outcome&) const = default;
};

std::map<uint32_t, Outcome> Resolve(const std::vector<Claim>& claims, std::vector<uint32_t>* asked = nullptr) {
  CClusterClaims rule;
  for (const Claim& c : claims) {
    const uint32_t id = rule.AddClaim();
    for (const Stretch& r : c.runs) rule.AddRun(id, r.start, r.length, r.recorded);
  }
  std::map<uint32_t, Outcome> out;
  for (const CClusterClaims::Verdict& v : rule.Resolve([&](uint32_t c) {
         if (asked) asked->push_back(c);
         return claims[c].clock;
       }))
    out[v.Claim] = Outcome{v.Lost, v.Uncertain};
  return out;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{lost:";
  for (const ClusterRange& r : o.lost) os << " [" << r.Start << "," << r.End() << ")";
  return os << (o.uncertain ? " uncertain}" : "}");
}

std::vector<CDataRun> RunsOf(const IDataRunList* list) {
  if (!list) return {};
  return {list->Runs().begin(), list->Runs().end()};
}

CMappedDataRunList ListOf(std::initializer_list<CDataRun> runs) {
  CMappedDataRunList list;
  for (const CDataRun& r : runs) list.AddRun(r);
  return list;
}

// Clusters held now: a set of stretches, asked the way a volume's allocation answers.
ClusterStretch HeldAt(std::vector<ClusterRange> held) {
  return [held](int64_t c, int64_t end, bool* h) {
    for (const ClusterRange& r : held) {
      if (c >= r.Start && c < r.End()) {
        *h = true;
        return std::min(end, r.End());
      }
    }
    *h = false;
    int64_t next = end;
    for (const ClusterRange& r : held)
      if (r.Start > c) next = std::min(next, r.Start);
    return next;
  };
}

constexpr ClaimClock kNone{};
constexpr int64_t kFar = int64_t{1} << 32;
ClaimClock At(uint64_t time, uint64_t sequence = 0) { return ClaimClock{sequence, time}; }

}  // namespace

TEST(ClaimClocks, OnlyClocksBothCarryTellAndTheyMustAgree) {
  struct Case {
    const char* what;
    ClaimClock a, b;
    int expected;
  };
  const Case cases[] = {
      {"a later time", At(20), At(10), 1},
      {"an earlier time", At(10), At(20), -1},
      {"equal times", At(10), At(10), 0},
      {"no clocks (FAT)", kNone, kNone, 0},
      {"one side has no time", At(10), kNone, 0},
      {"sequences decide where both carry one", At(0, 9), At(0, 5), 1},
      {"a sequence one lacks is not compared", At(10, 9), At(20), -1},
      {"both clocks agree", At(20, 9), At(10, 5), 1},
      {"clocks that disagree tell nothing", At(10, 9), At(20, 5), 0},
      {"one clock equal, the other tells", At(10, 9), At(10, 5), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareClaimClocks(c.a, c.b), c.expected) << c.what;
}

// Two files recorded on the same clusters, each clock passed through the volume's life first:
// only clocks inside it order them; a clock that was wrong leaves both uncertain, bytes kept.
TEST(ClaimClocks, OnlyClocksInsideTheVolumesLifeOrderClaims) {
  const VolumeLife life{100, 200};
  struct Case {
    const char* what;
    VolumeLife life;
    ClaimClock x, y;
    uint64_t xDeleted, yDeleted;
    std::map<uint32_t, Outcome> expected;
  };
  const Outcome unsure{{}, true};
  const std::vector<Case> cases = {
      {"inside the life: the later keeps the clusters", life, At(150), At(120), 150, 130, {{1, Outcome{{{10, 4}}, false}}}},
      {"on the life's bounds: still ordered", life, At(200), At(100), 0, 0, {{1, Outcome{{{10, 4}}, false}}}},
      {"no bounds known: ordered as before", VolumeLife{}, At(150), At(20), 0, 0, {{1, Outcome{{{10, 4}}, false}}}},
      {"the other before the volume was made", life, At(150), At(50), 160, 60, {{0, unsure}, {1, unsure}}},
      {"one after the volume's last write (a clock set back since)", life, At(300), At(150), 300, 150, {{0, unsure}, {1, unsure}}},
      {"deleted before its own change time", life, At(180), At(120), 170, 130, {{0, unsure}, {1, unsure}}},
      {"a change sequence still orders where the time is dropped", life, At(300, 9), At(150, 5), 0, 0, {{1, Outcome{{{10, 4}}, false}}}},
  };
  for (const Case& c : cases) {
    const std::vector<Claim> claims = {{ClockInLife(c.x, c.life, c.xDeleted), {{10, 4}}},
                                       {ClockInLife(c.y, c.life, c.yDeleted), {{10, 4}}}};
    EXPECT_EQ(Resolve(claims), c.expected) << c.what;
  }
}

TEST(ClusterClaims, TableOfShapes) {
  struct Case {
    const char* what;
    std::vector<Claim> claims;
    std::map<uint32_t, Outcome> expected;
  };
  const std::vector<Case> cases = {
      {"apart: nobody loses", {{At(5), {{10, 10}}}, {At(1), {{20, 5}}}}, {}},
      {"recorded and ordered: the later keeps what they share",
       {{At(2), {{10, 10}}}, {At(1), {{15, 10}}}},
       {{1, Outcome{{{15, 5}}, false}}}},
      {"an earlier file inside a later one loses all", {{At(1), {{12, 3}}}, {At(9), {{10, 10}}}}, {{0, Outcome{{{12, 3}}, false}}}},
      {"a file in the holes of earlier ones: they lose the holes",
       {{At(1), {{0, 4}}}, {At(1), {{8, 4}}}, {At(7), {{0, 4}, {8, 2}}}},
       {{0, Outcome{{{0, 4}}, false}}, {1, Outcome{{{8, 2}}, false}}}},
      {"equal clocks: both uncertain, nothing lost",
       {{At(3), {{10, 8}}}, {At(3), {{11, 8}}}},
       {{0, Outcome{{}, true}}, {1, Outcome{{}, true}}}},
      {"no clocks at all (FAT): both uncertain", {{kNone, {{10, 8}}}, {kNone, {{11, 8}}}},
       {{0, Outcome{{}, true}}, {1, Outcome{{}, true}}}},
      {"sequences order equal times", {{At(3, 100), {{10, 8}}}, {At(3, 200), {{11, 8}}}},
       {{0, Outcome{{{11, 7}}, false}}}},
      {"a guess never takes a recorded cluster, however late its clock",
       {{At(1), {{10, 1}, {11, 3, false}}}, {At(9), {{12, 4}}}},
       {{0, Outcome{{}, true}}, {1, Outcome{{}, true}}}},
      {"two guesses meeting: both uncertain", {{At(1), {{10, 1}, {11, 3, false}}}, {At(9), {{20, 1}, {12, 2, false}}}},
       {{0, Outcome{{}, true}}, {1, Outcome{{}, true}}}},
      {"a guess that meets nothing stays whole", {{At(1), {{10, 1}, {11, 3, false}}}, {At(9), {{14, 4}}}}, {}},
      {"a later third takes part of a tie",
       {{At(5), {{5, 10}}}, {At(5), {{8, 12}}}, {At(9), {{0, 10}}}},
       {{0, Outcome{{{5, 5}}, true}}, {1, Outcome{{{8, 2}}, true}}}},
      {"a tie wholly under a later file is lost, not uncertain",
       {{At(5), {{2, 4}}}, {At(5), {{3, 4}}}, {At(9), {{0, 10}}}},
       {{0, Outcome{{{2, 4}}, false}}, {1, Outcome{{{3, 4}}, false}}}},
      {"a lost cluster a guess meets too stays lost; the others are unsure",
       {{At(1), {{10, 4}}}, {At(9), {{10, 4}}}, {At(5), {{20, 1}, {12, 1, false}}}},
       {{0, Outcome{{{10, 4}}, false}}, {1, Outcome{{}, true}}, {2, Outcome{{}, true}}}},
      {"a file whose own runs meet competes with nobody", {{At(4), {{10, 5}, {12, 5}}}}, {}},
      {"runs that only touch share nothing", {{At(1), {{10, 5}}}, {At(2), {{15, 5}}}}, {}},
      {"holes and empty runs claim nothing", {{At(1), {{-1, 9}, {10, 0}}}, {At(2), {{0, 20}}}}, {}},
      // Runs starting past 32 bits are kept whole: they meet those below as any others do.
      {"a run across 2^32 meets one past it",
       {{At(1), {{kFar - 2, 4}}}, {At(9), {{kFar + 1, 4}}}},
       {{0, Outcome{{{kFar + 1, 1}}, false}}}},
      {"runs past 2^32 meet each other, not one below that only touches",
       {{At(9), {{kFar - 4, 4}}}, {At(5), {{kFar, 3}}}, {At(7), {{kFar + 2, 2}}}, {At(1), {{kFar * 3, 2}}}},
       {{1, Outcome{{{kFar + 2, 1}}, false}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.claims), c.expected) << c.what;
}

// Each verdict names a claim that made it: the one whose later record took clusters from it,
// else the first one met that it could not be sure of, so that the log says which.
TEST(ClusterClaims, AVerdictSaysWhichClaimMadeIt) {
  CClusterClaims rule;
  const auto add = [&](std::initializer_list<Stretch> runs) {
    const uint32_t id = rule.AddClaim();
    for (const Stretch& r : runs) rule.AddRun(id, r.start, r.length, r.recorded);
    return id;
  };
  const uint32_t guesser = add({{10, 1}, {11, 3, false}});  // its guess runs over the next one's record
  const uint32_t recorder = add({{12, 2}});
  const uint32_t older = add({{30, 4}});
  const uint32_t later = add({{32, 4}});
  const ClaimClock clocks[] = {{}, {}, ClaimClock{0, 10}, ClaimClock{0, 20}};
  std::map<uint32_t, uint32_t> by;
  for (const CClusterClaims::Verdict& v : rule.Resolve([&](uint32_t c) { return clocks[c]; })) by[v.Claim] = v.By;
  EXPECT_EQ(by, (std::map<uint32_t, uint32_t>{{guesser, recorder}, {recorder, guesser}, {older, later}}));
}

TEST(ClusterClaims, ClocksAreAskedOnlyWhereRecordedClustersMeet) {
  std::vector<uint32_t> asked;
  Resolve({{At(3), {{0, 4}}},
           {At(3), {{100, 4}}},
           {At(3), {{2, 4}}},
           {At(4), {{50, 1}, {51, 2, false}}},
           {At(1), {{52, 2}}}},
          &asked);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<uint32_t>{0, 2}));
}

// Cluster by cluster: a claim loses a cluster where it and a claim of a later clock both record
// it, and is uncertain where it meets any other claim it does not lose to and that does not lose
// to it by the clocks.
TEST(ClusterClaims, AgreesWithACountOverRandomClaims) {
  std::mt19937 random(20240517);
  for (int round = 0; round < 400; ++round) {
    const int n = 2 + static_cast<int>(random() % 6);
    std::vector<Claim> claims(static_cast<size_t>(n));
    for (Claim& c : claims) {
      c.clock = At(random() % 3, random() % 3 == 0 ? 0 : random() % 3);
      for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k)
        c.runs.push_back({static_cast<int64_t>(random() % 40), static_cast<int64_t>(1 + random() % 8), random() % 3 != 0});
    }
    std::map<uint32_t, Outcome> expected;
    for (uint32_t i = 0; i < claims.size(); ++i) {
      // 0 nothing, 1 guessed, 2 recorded (recorded wins where a claim's runs overlap)
      const auto kindAt = [&](uint32_t j, int64_t x) {
        int kind = 0;
        for (const Stretch& r : claims[j].runs)
          if (r.start <= x && x < r.start + r.length) kind = std::max(kind, r.recorded ? 2 : 1);
        return kind;
      };
      Outcome o;
      for (int64_t x = 0; x < 64; ++x) {
        const int mine = kindAt(i, x);
        if (!mine) continue;
        bool lost = false, unsure = false;
        for (uint32_t j = 0; j < claims.size(); ++j) {
          const int theirs = j == i ? 0 : kindAt(j, x);
          if (!theirs) continue;
          if (mine == 1 || theirs == 1) {
            unsure = true;
            continue;
          }
          const int order = CompareClaimClocks(claims[j].clock, claims[i].clock);
          lost = lost || order > 0;
          unsure = unsure || order == 0;
        }
        if (lost && !o.lost.empty() && o.lost.back().End() == x) {
          ++o.lost.back().Length;
        } else if (lost) {
          o.lost.push_back({x, 1});
        }
        o.uncertain = o.uncertain || (unsure && !lost);
      }
      if (!o.lost.empty() || o.uncertain) expected[i] = o;
    }
    ASSERT_EQ(Resolve(claims), expected) << "round " << round;
  }
}

// Thousands of files on one cluster (a hostile directory's entries), or staggered so that each
// cluster holds more of them, are weighed in bounded work: past the budget each keeps what it
// reads, uncertain, and so do the files of every later group; an earlier group keeps its verdict.
TEST(ClusterClaims, ManyClaimsStayBounded) {
  for (const bool staggered : {false, true}) {
    std::vector<Claim> claims = {{At(1), {{10, 1}}}, {At(2), {{10, 1}}}};  // settled before the budget ends
    for (int64_t i = 0; i < 10000; ++i)
      claims.push_back(Claim{At(7 + (i == 3 ? 2 : 0)), {{staggered ? 100 + i : 100, staggered ? 10000 - i : 1}}});
    claims.push_back({At(1), {{50000, 2}}});  // a later group: not weighed any more
    claims.push_back({At(2), {{50001, 2}}});
    const std::map<uint32_t, Outcome> out = Resolve(claims);
    ASSERT_EQ(out.size(), claims.size() - 1) << staggered;  // the later of the first two keeps all
    EXPECT_EQ(out.at(0), (Outcome{{{10, 1}}, false})) << staggered;
    EXPECT_EQ(out.count(1), 0u) << staggered;
    // What was weighed before the budget ended stands (staggered, the first clusters are).
    for (uint32_t claim = 2; claim < claims.size(); ++claim) {
      if (!staggered || claim + 2 >= claims.size()) {
        EXPECT_TRUE(out.at(claim).lost.empty()) << staggered << ", " << claim;
      }
      EXPECT_TRUE(out.at(claim).uncertain) << staggered << ", " << claim;
    }
  }
}

TEST(SettleHeldClusters, WhatFilesHoldNowIsNeverRead) {
  struct Case {
    const char* what;
    std::vector<CDataRun> reading;
    ClaimReading how;
    std::vector<ClusterRange> held;
    bool overwritten, uncertain, changed;
    std::vector<CDataRun> runs;  // when changed
  };
  ClaimReading firstOnly;
  firstOnly.recorded = 1;
  ClaimReading overFree = firstOnly;
  overFree.overFree = true;
  ClaimReading sized;
  sized.clusters = 3;
  ClaimReading compressed;
  compressed.unit = 4;
  ClaimReading mapsHeld;
  mapsHeld.recordsHeld = true;
  ClaimReading endsAtHeld = firstOnly;
  endsAtHeld.endsAtHeld = true;
  const std::vector<Case> cases = {
      {"nothing held", {{10, 4}}, {}, {{20, 5}}, false, false, false, {}},
      {"a recorded cluster held: a hole, overwritten", {{10, 4}}, {}, {{11, 2}}, true, false, true, {{10, 1}, {-1, 2}, {13, 1}}},
      {"a guessed cluster held: a hole, uncertain", {{10, 4}}, firstOnly, {{12, 1}}, false, true, true,
       {{10, 2}, {-1, 1}, {13, 1}}},
      {"the recorded first cluster and guessed ones held", {{10, 4}}, firstOnly, {{9, 3}}, true, true, true,
       {{-1, 2}, {12, 2}}},
      {"a reading over free clusters that passed over held ones", {{10, 2}, {15, 2}}, overFree, {{12, 3}}, false, true,
       false, {}},
      {"gaps a list reading jumps are not passed over", {{10, 2}, {15, 2}}, firstOnly, {{12, 3}}, false, false, false, {}},
      {"clusters past the size are not its data", {{10, 5}}, sized, {{13, 2}}, false, false, false, {}},
      {"a held cluster loses its whole compression unit", {{10, 8}}, compressed, {{15, 1}}, true, false, true,
       {{10, 4}, {-1, 4}}},
      {"all held: no runs left", {{10, 2}, {-1, 2}}, {}, {{0, 100}}, true, false, true, {}},
      {"map blocks held: overwritten by the records alone", {{10, 1}, {-1, 3}}, mapsHeld, {}, true, false, false, {}},
      {"a chain that leads into a held cluster met its file", {{10, 2}}, endsAtHeld, {}, false, true, false, {}},
  };
  for (const Case& c : cases) {
    CMappedDataRunList reading;
    for (const CDataRun& r : c.reading) reading.AddRun(r);
    const HeldOutcome out = SettleHeldClusters(reading, c.how, HeldAt(c.held));
    EXPECT_EQ(out.overwritten, c.overwritten) << c.what;
    EXPECT_EQ(out.uncertain, c.uncertain) << c.what;
    EXPECT_EQ(out.changed, c.changed) << c.what;
    if (c.changed) {
      EXPECT_EQ(RunsOf(out.runs.get()), c.runs) << c.what;
    }
  }
  // Nothing known to be held: the reading stands.
  const HeldOutcome none = SettleHeldClusters(ListOf({{10, 4}}), {}, nullptr);
  EXPECT_FALSE(none.changed || none.overwritten || none.uncertain);
}

// What holds clusters now, told in three: a live record's clusters are lost as above; those the
// bits alone give to a file are kept, and only doubt the file where it keeps them as its data.
TEST(SettleHeldNow, BitsWithoutARecordDoubtAndTakeNothing) {
  struct Case {
    const char* what;
    std::vector<CDataRun> reading;
    ClaimReading how;
    std::vector<ClusterRange> record, bits;
    bool overwritten, uncertain;
    std::vector<CDataRun> runs;  // what it keeps
  };
  ClaimReading sized;
  sized.clusters = 3;
  const std::vector<Case> cases = {
      {"free", {{10, 4}}, {}, {}, {}, false, false, {{10, 4}}},
      {"bits alone in its data: kept, uncertain", {{10, 4}}, {}, {}, {{12, 1}}, false, true, {{10, 4}}},
      {"a record's cluster: a hole, overwritten", {{10, 4}}, {}, {{11, 1}}, {}, true, false, {{10, 1}, {-1, 1}, {12, 2}}},
      {"a record's and the bits' apart: both said", {{10, 4}}, {}, {{10, 1}}, {{13, 1}}, true, true, {{-1, 1}, {11, 3}}},
      {"bits alone past its size are not its data", {{10, 5}}, sized, {}, {{13, 2}}, false, false, {{10, 5}}},
      {"bits alone outside its runs", {{10, 2}, {20, 2}}, {}, {}, {{12, 8}}, false, false, {{10, 2}, {20, 2}}},
  };
  for (const Case& c : cases) {
    CMappedDataRunList reading;
    for (const CDataRun& r : c.reading) reading.AddRun(r);
    const ClusterStretch record = HeldAt(c.record), bits = HeldAt(c.bits);
    const HeldOutcome out = SettleHeldNow(reading, c.how, [&](int64_t at, int64_t end, HeldNow* state) {
      bool r = false, b = false;
      const int64_t rEnd = record(at, end, &r);
      const int64_t bEnd = bits(at, r ? end : rEnd, &b);
      *state = r ? HeldNow::Record : b ? HeldNow::BitsOnly : HeldNow::Free;
      return r ? rEnd : bEnd;
    });
    EXPECT_EQ(out.overwritten, c.overwritten) << c.what;
    EXPECT_EQ(out.uncertain, c.uncertain) << c.what;
    EXPECT_EQ(out.changed ? RunsOf(out.runs.get()) : RunsOf(&reading), c.runs) << c.what;
  }
  // A stretch that knows only held and free holds by records.
  const HeldOutcome held = SettleHeldNow(ListOf({{10, 4}}), {}, HeldByRecords(HeldAt({{10, 1}})));
  EXPECT_TRUE(held.overwritten && !held.uncertain && held.changed);
  const HeldOutcome none = SettleHeldNow(ListOf({{10, 4}}), {}, nullptr);
  EXPECT_FALSE(none.changed || none.overwritten || none.uncertain);
}

TEST(ReadOverFreeClusters, ReadsFreeClustersInOrderAroundHeldAndBadOnes) {
  // Clusters 0-39: H held, B bad (unusable), ? unknown, others free.
  const auto stateOf = [](const char* map) {
    return [map](int64_t c, int64_t, ClusterState* s) {
      const char m = map[c];
      *s = m == 'H' ? ClusterState::Held : m == 'B' ? ClusterState::Unusable : m == '?' ? ClusterState::Unknown
                                                                                      : ClusterState::Free;
      int64_t e = c + 1;
      while (map[e] && map[e] == m) ++e;
      return e;
    };
  };
  struct Case {
    const char* what;
    const char* map;
    int64_t first, clusters;
    std::vector<CDataRun> runs;
  };
  const Case cases[] = {
      {"free and in order", "....................", 2, 5, {{2, 5}}},
      {"around held and bad clusters", "....HH.B..HHH.......", 3, 5, {{3, 1}, {6, 1}, {8, 2}, {13, 1}}},
      {"a first cluster held is read in place", "..HHH...............", 2, 5, {{2, 5}}},
      {"the held first stretch, then the free ones", "..HH.H..............", 2, 4, {{2, 3}, {6, 1}}},
      {"short at the volume's end", ".................HH.", 16, 5, {{16, 1}, {19, 1}}},
      {"an unknown cluster ends the reading", "....?...............", 2, 5, {{2, 2}}},
      {"a first cluster past the end reads nothing", "....", 7, 2, {}},
  };
  for (const Case& c : cases) {
    const int64_t end = static_cast<int64_t>(std::char_traits<char>::length(c.map));
    EXPECT_EQ(RunsOf(ReadOverFreeClusters(c.first, c.clusters, end, stateOf(c.map)).get()), c.runs) << c.what;
  }
}

TEST(PunchClusters, LostStretchesBecomeHolesInPlace) {
  const CMappedDataRunList list = ListOf({{10, 5}, {-1, 3}, {30, 4}, {50, 2}});
  // By clusters of the volume, as step 2 answers them.
  const std::vector<ClusterRange> offsets = OffsetsOfClusters(list, {{12, 2}, {30, 4}, {51, 9}});
  EXPECT_EQ(offsets, (std::vector<ClusterRange>{{2, 2}, {8, 4}, {13, 1}}));
  EXPECT_EQ(RunsOf(PunchClusters(list, offsets).get()),
            (std::vector<CDataRun>{{10, 2}, {-1, 2}, {14, 1}, {-1, 7}, {50, 1}, {-1, 1}}));
  // Whole units of 4: offsets 2-3 take 0-3, 8-11 stay as they are, 13 takes 12-15.
  EXPECT_EQ(RunsOf(PunchClusters(list, offsets, 4).get()), (std::vector<CDataRun>{{-1, 4}, {14, 1}, {-1, 9}}));
  // Nothing of its own left: no runs at all.
  EXPECT_EQ(PunchClusters(list, {{0, 100}}), nullptr);
}
