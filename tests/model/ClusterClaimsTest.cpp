// The rule for deleted files that claim the same clusters: who keeps what, against a table of
// shapes and against a cluster-by-cluster count over random claims; and the runs it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "model/ClusterClaims.h"
#include "model/DataRunList.h"

namespace {

struct Claim {
  uint64_t time;
  uint64_t order;  // 0: none
  std::vector<ClusterRange> runs;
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
    for (const ClusterRange& r : c.runs) rule.AddRun(id, r.Start, r.Length);
  }
  std::map<uint32_t, Outcome> out;
  for (const CClusterClaims::Verdict& v : rule.Resolve([&](uint32_t c) { return claims[c].time; },
                                                        [&](uint32_t c) {
                                                          if (asked) asked->push_back(c);
                                                          return claims[c].order;
                                                        }))
    out[v.Claim] = Outcome{v.Lost, v.Uncertain};
  return out;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{lost:";
  for (const ClusterRange& r : o.lost) os << " [" << r.Start << "," << r.End() << ")";
  return os << (o.uncertain ? " uncertain}" : "}");
}

}  // namespace

TEST(ClusterClaims, TableOfShapes) {
  struct Case {
    const char* what;
    std::vector<Claim> claims;
    std::map<uint32_t, Outcome> expected;
  };
  const std::vector<Case> cases = {
      {"apart: nobody loses", {{5, 0, {{10, 10}}}, {1, 0, {{20, 5}}}}, {}},
      {"the newer keeps what they share",
       {{2, 0, {{10, 10}}}, {1, 0, {{15, 10}}}},
       {{1, Outcome{{{15, 5}}, false}}}},
      {"an older file inside a newer one loses all", {{1, 0, {{12, 3}}}, {9, 0, {{10, 10}}}}, {{0, Outcome{{{12, 3}}, false}}}},
      {"a file in the holes of older ones: they lose the holes",
       {{1, 0, {{0, 4}}}, {1, 0, {{8, 4}}}, {7, 0, {{0, 4}, {8, 2}}}},
       {{0, Outcome{{{0, 4}}, false}}, {1, Outcome{{{8, 2}}, false}}}},
      {"the same time and no order: both uncertain, nothing lost",
       {{3, 0, {{10, 8}}}, {3, 0, {{11, 8}}}},
       {{0, Outcome{{}, true}}, {1, Outcome{{}, true}}}},
      {"the same time, an order each: the later record keeps them",
       {{3, 100, {{10, 8}}}, {3, 200, {{11, 8}}}},
       {{0, Outcome{{{11, 7}}, false}}}},
      {"the same time, one order unknown: uncertain",
       {{3, 100, {{10, 8}}}, {3, 0, {{11, 8}}}},
       {{0, Outcome{{}, true}}, {1, Outcome{{}, true}}}},
      {"a newest third takes part of a tie",
       {{5, 0, {{5, 10}}}, {5, 0, {{8, 12}}}, {9, 0, {{0, 10}}}},
       {{0, Outcome{{{5, 5}}, true}}, {1, Outcome{{{8, 2}}, true}}}},
      {"a tie wholly under a newer file is lost, not uncertain",
       {{5, 0, {{2, 4}}}, {5, 0, {{3, 4}}}, {9, 0, {{0, 10}}}},
       {{0, Outcome{{{2, 4}}, false}}, {1, Outcome{{{3, 4}}, false}}}},
      {"a file whose own runs meet competes with nobody", {{4, 0, {{10, 5}, {12, 5}}}}, {}},
      {"no time is older than any time", {{0, 0, {{10, 5}}}, {1, 0, {{10, 5}}}}, {{0, Outcome{{{10, 5}}, false}}}},
      {"runs that only touch share nothing", {{1, 0, {{10, 5}}}, {2, 0, {{15, 5}}}}, {}},
      {"holes and empty runs claim nothing", {{1, 0, {{-1, 9}, {10, 0}}}, {2, 0, {{0, 20}}}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.claims), c.expected) << c.what;
}

TEST(ClusterClaims, OrderIsAskedOnlyOfTiesThatShareClusters) {
  std::vector<uint32_t> asked;
  Resolve({{3, 7, {{0, 4}}}, {3, 8, {{100, 4}}}, {3, 9, {{2, 4}}}, {4, 1, {{50, 2}}}, {1, 2, {{50, 2}}}}, &asked);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<uint32_t>{0, 2}));
}

// Cluster by cluster: a claim loses a cluster a claim of a higher (time, order) holds, and is
// uncertain where one of its own (time, order) holds it too and nothing higher does.
TEST(ClusterClaims, AgreesWithACountOverRandomClaims) {
  std::mt19937 random(20240517);
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(random() % 6);
    // A file system either orders its files of one time or does not.
    const bool ordered = random() % 2;
    std::vector<Claim> claims(static_cast<size_t>(n));
    for (Claim& c : claims) {
      c.time = random() % 3;
      c.order = ordered ? 1 + random() % 3 : 0;
      for (int k = 1 + static_cast<int>(random() % 3); k > 0; --k)
        c.runs.push_back({static_cast<int64_t>(random() % 40), static_cast<int64_t>(1 + random() % 8)});
    }
    std::map<uint32_t, Outcome> expected;
    for (uint32_t i = 0; i < claims.size(); ++i) {
      std::vector<bool> own(64, false), lost(64, false);
      bool uncertain = false;
      for (const ClusterRange& r : claims[i].runs)
        for (int64_t x = r.Start; x < r.End(); ++x) own[static_cast<size_t>(x)] = true;
      for (size_t x = 0; x < own.size(); ++x) {
        if (!own[x]) continue;
        bool higher = false, tie = false;
        for (uint32_t j = 0; j < claims.size(); ++j) {
          if (j == i) continue;
          bool holds = false;
          for (const ClusterRange& r : claims[j].runs) holds |= r.Start <= int64_t(x) && int64_t(x) < r.End();
          if (!holds) continue;
          const uint64_t oi = claims[i].order, oj = claims[j].order;
          if (claims[j].time > claims[i].time || (claims[j].time == claims[i].time && oj > oi)) higher = true;
          else if (claims[j].time == claims[i].time && oj == oi) tie = true;
        }
        lost[x] = higher;
        uncertain |= tie && !higher;
      }
      Outcome o;
      for (size_t x = 0; x < lost.size(); ++x) {
        if (!lost[x]) continue;
        if (!o.lost.empty() && o.lost.back().End() == int64_t(x)) ++o.lost.back().Length;
        else o.lost.push_back({int64_t(x), 1});
      }
      o.uncertain = uncertain;
      if (!o.lost.empty() || o.uncertain) expected[i] = o;
    }
    ASSERT_EQ(Resolve(claims), expected) << "round " << round;
  }
}

TEST(PunchLostClusters, LostStretchesBecomeHolesInPlace) {
  CMappedDataRunList list;
  for (CDataRun r : {CDataRun(10, 5), CDataRun(-1, 3), CDataRun(30, 4), CDataRun(50, 2)}) list.AddRun(r);
  std::unique_ptr<IDataRunList> out(PunchLostClusters(list, {{12, 2}, {30, 4}, {51, 9}}));
  ASSERT_NE(out, nullptr);
  const std::vector<CDataRun> runs(out->Runs().begin(), out->Runs().end());
  EXPECT_EQ(runs, (std::vector<CDataRun>{{10, 2}, {-1, 2}, {14, 1}, {-1, 7}, {50, 1}, {-1, 1}}));

  // Nothing of its own left: no runs at all.
  EXPECT_EQ(PunchLostClusters(list, {{0, 100}}), nullptr);
}
