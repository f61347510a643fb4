#include "model/ClusterClaims.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "model/DataRunList.h"

namespace {

// Disjoint stretches covered so far, start -> end.
using Cover = std::map<int64_t, int64_t>;

// The first stretch of cover that may reach past at.
Cover::const_iterator FirstReaching(const Cover& cover, int64_t at) {
  auto it = cover.upper_bound(at);
  if (it != cover.begin()) {
    auto before = std::prev(it);
    if (before->second > at) return before;
  }
  return it;
}

void AddToCover(Cover& cover, int64_t start, int64_t end) {
  auto it = cover.upper_bound(start);
  if (it != cover.begin() && std::prev(it)->second >= start) --it;
  while (it != cover.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = cover.erase(it);
  }
  cover.emplace(start, end);
}

// Sorts the ranges and joins those that touch.
void Normalise(std::vector<ClusterRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ClusterRange& a, const ClusterRange& b) { return a.Start < b.Start; });
  std::vector<ClusterRange> out;
  for (const ClusterRange& r : ranges) {
    if (!out.empty() && out.back().End() >= r.Start) {
      out.back().Length = std::max(out.back().End(), r.End()) - out.back().Start;
    } else {
      out.push_back(r);
    }
  }
  ranges.swap(out);
}

}  // namespace

uint32_t CClusterClaims::AddClaim() { return claimCount_++; }

void CClusterClaims::AddRun(uint32_t claim, int64_t start, int64_t length) {
  if (claim >= claimCount_ || start < 0 || length <= 0 || start > std::numeric_limits<int64_t>::max() - length) return;
  // Longer stretches are kept as pieces of at most 2^32 - 1 clusters.
  constexpr int64_t kPiece = std::numeric_limits<uint32_t>::max();
  while (length > 0) {
    const int64_t n = std::min(length, kPiece);
    runs_.push_back(Run{start, static_cast<uint32_t>(n), claim});
    start += n;
    length -= n;
  }
}

std::vector<CClusterClaims::Verdict> CClusterClaims::Resolve(const std::function<uint64_t(uint32_t)>& timeOf,
                                                             const std::function<uint64_t(uint32_t)>& orderOf) {
  std::vector<Verdict> out;
  budget_ = kPieceBudget;
  std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
  // Runs that overlap one another, directly or through others, are weighed together; a run
  // that overlaps none (almost every run of a healthy volume) costs nothing more.
  std::unordered_map<uint32_t, size_t> verdictOf;  // a claim's verdict in out
  std::vector<Run> group;
  int64_t reach = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i <= runs_.size(); ++i) {
    if (i == runs_.size() || runs_[i].start >= reach) {
      if (group.size() > 1) Weigh(group, timeOf, orderOf, out, verdictOf);
      group.clear();
      if (i == runs_.size()) break;
    }
    group.push_back(runs_[i]);
    reach = std::max(reach, runs_[i].end());
  }
  runs_.clear();
  runs_.shrink_to_fit();
  std::sort(out.begin(), out.end(), [](const Verdict& a, const Verdict& b) { return a.Claim < b.Claim; });
  for (Verdict& v : out) Normalise(v.Lost);
  return out;
}

void CClusterClaims::Weigh(std::vector<Run>& group, const std::function<uint64_t(uint32_t)>& timeOf,
                           const std::function<uint64_t(uint32_t)>& orderOf, std::vector<Verdict>& out,
                           std::unordered_map<uint32_t, size_t>& verdictOf) {
  // Each claim's time, and its order among the claims of its time once asked.
  struct Key {
    uint64_t time = 0, order = 0;
  };
  std::unordered_map<uint32_t, Key> keys;
  for (const Run& r : group) keys.emplace(r.claim, Key{});
  if (keys.size() < 2) return;  // a file whose runs meet each other competes with nobody
  for (auto& [claim, key] : keys) key.time = timeOf(claim);

  // Stretches where runs of two or more claims of one set meet, in order.
  const auto sharedWithin = [](const std::vector<Run>& runs, size_t first, size_t last) {
    struct Edge {
      int64_t at;
      int delta;
      uint32_t claim;
    };
    std::vector<Edge> edges;
    for (size_t i = first; i < last; ++i) {
      edges.push_back({runs[i].start, +1, runs[i].claim});
      edges.push_back({runs[i].end(), -1, runs[i].claim});
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at != b.at ? a.at < b.at : a.delta < b.delta; });
    std::unordered_map<uint32_t, int> open;
    size_t claims = 0;
    std::vector<ClusterRange> shared;
    int64_t from = 0;
    for (const Edge& e : edges) {
      if (claims >= 2 && e.at > from) shared.push_back({from, e.at - from});
      int& n = open[e.claim];
      if (e.delta > 0 && n++ == 0) ++claims;
      if (e.delta < 0 && --n == 0) --claims;
      from = e.at;
    }
    Normalise(shared);
    return shared;
  };

  // Newest first; within a time, the claims that share clusters get their order asked once.
  const auto newer = [&keys](const Run& a, const Run& b) {
    const Key &ka = keys[a.claim], &kb = keys[b.claim];
    if (ka.time != kb.time) return ka.time > kb.time;
    if (ka.order != kb.order) return ka.order > kb.order;
    return a.claim < b.claim;
  };
  std::sort(group.begin(), group.end(), newer);
  for (size_t first = 0; first < group.size();) {
    size_t last = first;
    while (last < group.size() && keys[group[last].claim].time == keys[group[first].claim].time) ++last;
    std::vector<Run> level(group.begin() + static_cast<ptrdiff_t>(first), group.begin() + static_cast<ptrdiff_t>(last));
    std::sort(level.begin(), level.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    if (!sharedWithin(level, 0, level.size()).empty()) {
      bool known = true;
      for (const Run& r : level) {
        Key& k = keys[r.claim];
        if (k.order == 0) k.order = orderOf(r.claim);
        known = known && k.order != 0;
      }
      // Without an order for each of them the tie stands for all.
      if (!known)
        for (const Run& r : level) keys[r.claim].order = 0;
    }
    first = last;
  }
  std::sort(group.begin(), group.end(), newer);

  const auto verdict = [&](uint32_t claim) -> Verdict& {
    auto [it, added] = verdictOf.emplace(claim, out.size());
    if (added) out.push_back(Verdict{claim, {}, false});
    return out[it->second];
  };
  Cover newerCover;
  for (size_t first = 0; first < group.size();) {
    const Key head = keys[group[first].claim];
    size_t last = first;
    while (last < group.size() && keys[group[last].claim].time == head.time && keys[group[last].claim].order == head.order)
      ++last;
    std::sort(group.begin() + static_cast<ptrdiff_t>(first), group.begin() + static_cast<ptrdiff_t>(last),
              [](const Run& a, const Run& b) { return a.start < b.start; });
    // Where claims of this age meet and no newer claim took the clusters: uncertain.
    std::vector<ClusterRange> tied;
    for (const ClusterRange& s : sharedWithin(group, first, last)) {
      int64_t at = s.Start;
      for (auto it = FirstReaching(newerCover, at); at < s.End() && it != newerCover.end() && it->first < s.End(); ++it) {
        if (budget_ == 0) break;  // past the budget the whole stretch counts as tied
        --budget_;
        if (it->first > at) tied.push_back({at, it->first - at});
        at = std::max(at, it->second);
      }
      if (at < s.End()) tied.push_back({at, s.End() - at});
    }
    for (size_t i = first; i < last; ++i) {
      const Run& r = group[i];
      // What newer claims hold of the run is lost.
      std::vector<ClusterRange> lost;
      for (auto it = FirstReaching(newerCover, r.start); it != newerCover.end() && it->first < r.end(); ++it) {
        if (budget_ == 0) {
          lost.assign(1, ClusterRange{r.start, r.length});
          break;
        }
        --budget_;
        const int64_t a = std::max(r.start, it->first), b = std::min(r.end(), it->second);
        if (a < b) lost.push_back({a, b - a});
      }
      auto t = std::lower_bound(tied.begin(), tied.end(), r.start,
                                [](const ClusterRange& x, int64_t at) { return x.End() <= at; });
      const bool uncertain = t != tied.end() && t->Start < r.end();
      if (lost.empty() && !uncertain) continue;
      Verdict& v = verdict(r.claim);
      v.Lost.insert(v.Lost.end(), lost.begin(), lost.end());
      v.Uncertain = v.Uncertain || uncertain;
    }
    for (size_t i = first; i < last; ++i) AddToCover(newerCover, group[i].start, group[i].end());
    first = last;
  }
}

IDataRunList* PunchLostClusters(IDataRunList& list, const std::vector<ClusterRange>& lost) {
  IDataRunList* out = new CMappedDataRunList();
  bool own = false;
  const auto add = [&](int64_t start, int64_t length) {
    if (length <= 0) return;
    own = own || start >= 0;
    out->AddRunOrHole(CDataRun(start, length));
  };
  for (const CDataRun& run : list.Runs()) {
    if (run.Start < 0 || run.Length <= 0) {
      add(-1, run.Length);
      continue;
    }
    int64_t at = run.Start;
    const int64_t end = run.Start + run.Length;
    auto it = std::lower_bound(lost.begin(), lost.end(), at, [](const ClusterRange& x, int64_t v) { return x.End() <= v; });
    for (; it != lost.end() && it->Start < end; ++it) {
      const int64_t a = std::max(at, it->Start), b = std::min(end, it->End());
      add(at, a - at);
      add(-1, b - a);
      at = b;
    }
    add(at, end - at);
  }
  if (!own) {
    delete out;
    return nullptr;
  }
  return out;
}

void CLiveClusterOwners::AddLiveFile(uint32_t firstCluster, uint64_t clusters, bool contiguous, uint64_t time) {
  if (clusters == 0 || time == 0) return;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(clusters, 0x7FFFFFFF));
  live_.push_back(Live{firstCluster, n | (contiguous ? 0x80000000u : 0u), time});
}

void CLiveClusterOwners::AddGuess(CFileNode* node, uint32_t firstCluster, uint64_t time) {
  auto [it, added] = guessOf_.emplace(node, guesses_.size());
  if (added) guesses_.push_back(Guess{node, firstCluster, time});
  else guesses_[it->second] = Guess{node, firstCluster, time};
}

bool CLiveClusterOwners::IsGuess(const CFileNode* node) const { return guessOf_.count(node) != 0; }

void CLiveClusterOwners::Seal(const std::function<uint32_t(uint32_t)>& next, uint64_t clusterCount) {
  held_.clear();
  if (guesses_.empty()) return;
  uint64_t oldest = UINT64_MAX;
  for (const Guess& g : guesses_) oldest = std::min(oldest, g.time);
  uint64_t budget = clusterCount * 4 + 1024;
  for (const Live& f : live_) {
    if (f.time <= oldest) continue;
    const uint64_t count = f.clusters & 0x7FFFFFFF;
    if (f.clusters & 0x80000000u) {
      held_.push_back(Held{f.first, f.first + count, f.time});
      continue;
    }
    uint64_t c = f.first, start = c;
    for (uint64_t i = 0; i < count && c >= 2 && budget > 0; ++i, --budget) {
      const uint32_t n = i + 1 < count ? next(static_cast<uint32_t>(c)) : 0;
      if (n != c + 1) {
        held_.push_back(Held{start, c + 1, f.time});
        start = n;
      }
      c = n;
    }
  }
  std::sort(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return a.start < b.start; });
}

bool CLiveClusterOwners::IsNewerThan(uint64_t cluster, uint64_t time) const {
  auto it = std::upper_bound(held_.begin(), held_.end(), cluster, [](uint64_t c, const Held& h) { return c < h.start; });
  // Chains of a damaged table may cross: the stretches just before the cluster are asked too.
  for (int k = 0; k < 4 && it != held_.begin(); ++k) {
    --it;
    if (cluster < it->end && it->time > time) return true;
  }
  return false;
}
