#include "model/ClusterClaims.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "model/DataRunList.h"

namespace {

// Sorts the ranges and joins those that touch or overlap; empty ones go.
void Normalise(std::vector<ClusterRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ClusterRange& a, const ClusterRange& b) { return a.Start < b.Start; });
  std::vector<ClusterRange> out;
  for (const ClusterRange& r : ranges) {
    if (r.Length <= 0) continue;
    if (!out.empty() && out.back().End() >= r.Start) {
      out.back().Length = std::max(out.back().End(), r.End()) - out.back().Start;
    } else {
      out.push_back(r);
    }
  }
  ranges.swap(out);
}

// A run with data whose end does not overflow.
bool HasData(const CDataRun& run) {
  return run.Start >= 0 && run.Length > 0 && run.Start <= std::numeric_limits<int64_t>::max() - run.Length;
}

// The offset after a run, or -1 when it would overflow.
int64_t After(int64_t offset, const CDataRun& run) {
  if (offset < 0 || run.Length < 0 || offset > std::numeric_limits<int64_t>::max() - run.Length) return -1;
  return offset + run.Length;
}

}  // namespace

int CompareClaimClocks(const ClaimClock& a, const ClaimClock& b) {
  int said = 0;
  bool disagree = false;
  const auto weigh = [&](uint64_t x, uint64_t y) {
    if (x == 0 || y == 0 || x == y) return;  // a clock one of them lacks, or equal: it does not tell
    const int s = x > y ? 1 : -1;
    disagree = disagree || (said != 0 && said != s);
    said = s;
  };
  weigh(a.sequence, b.sequence);
  weigh(a.time, b.time);
  return disagree ? 0 : said;
}

ClaimClock ClockInLife(const ClaimClock& clock, const VolumeLife& life, uint64_t deleted) {
  ClaimClock out = clock;
  const uint64_t t = clock.time;
  if (t != 0 && ((life.made != 0 && t < life.made) || (life.last != 0 && t > life.last) || (deleted != 0 && deleted < t)))
    out.time = 0;
  return out;
}

// ---------------- step 1 ----------------

HeldOutcome SettleHeldClusters(const IDataRunList& reading, const ClaimReading& how, const ClusterStretch& held) {
  HeldOutcome out;
  out.overwritten = how.recordsHeld;
  out.uncertain = how.endsAtHeld;
  if (!held) return out;
  // Asks the held stretches of [from, to); f(start, end) for each held one. False when the
  // answers make no progress (a broken stretch function): what is left counts as free.
  const auto heldIn = [&held](int64_t from, int64_t to, auto&& f) {
    for (int64_t c = from; c < to;) {
      bool h = false;
      const int64_t next = std::min(held(c, to, &h), to);
      if (next <= c) return;
      if (h) f(c, next);
      c = next;
    }
  };
  // Held stretches one reading is cut at, at most: past them the rest of the file counts as
  // held (clusters held and free in turn would otherwise cost a range each).
  constexpr size_t kMostLost = 65536;
  std::vector<ClusterRange> lost;  // offsets in the file
  int64_t offset = 0;
  int64_t lastEnd = -1;  // where the run with data before this one ended
  for (const CDataRun& run : reading.Runs()) {
    const int64_t next = After(offset, run);
    if (next < 0 || lost.size() >= kMostLost) break;
    if (!HasData(run)) {
      offset = next;
      continue;
    }
    // Between two runs of a reading over the free clusters lie clusters it passed over.
    if (how.overFree && lastEnd >= 0 && run.Start > lastEnd && !out.uncertain)
      heldIn(lastEnd, run.Start, [&](int64_t, int64_t) { out.uncertain = true; });
    lastEnd = run.Start + run.Length;
    if (offset < how.clusters) {
      const int64_t ownEnd = run.Start + std::min(run.Length, how.clusters - offset);
      heldIn(run.Start, ownEnd, [&](int64_t a, int64_t b) {
        if (lost.size() >= kMostLost) return;
        const int64_t at = offset + (a - run.Start);
        // The last range there is room for takes the rest of the file.
        lost.push_back({at, lost.size() + 1 == kMostLost ? std::numeric_limits<int64_t>::max() - at : b - a});
        if (at < how.recorded) out.overwritten = true;
        if (at + (b - a) > how.recorded) out.uncertain = true;
      });
    }
    offset = next;
  }
  if (!lost.empty()) {
    out.changed = true;
    out.runs = PunchClusters(reading, std::move(lost), how.unit);
  }
  return out;
}

HeldNowStretch HeldByRecords(ClusterStretch held) {
  if (!held) return {};
  return [held = std::move(held)](int64_t c, int64_t end, HeldNow* state) {
    bool h = false;
    const int64_t next = held(c, end, &h);
    *state = h ? HeldNow::Record : HeldNow::Free;
    return next;
  };
}

HeldOutcome SettleHeldNow(const IDataRunList& reading, const ClaimReading& how, const HeldNowStretch& now) {
  if (!now) return SettleHeldClusters(reading, how, ClusterStretch{});
  HeldOutcome out = SettleHeldClusters(reading, how, [&now](int64_t c, int64_t end, bool* held) {
    HeldNow state = HeldNow::Free;
    const int64_t next = now(c, end, &state);
    *held = state == HeldNow::Record;
    return next;
  });
  if (out.uncertain || (out.changed && !out.runs)) return out;
  // What it keeps of its own, within its size: a bit there that no record backs may be another
  // file's that a crash left unnamed, or the file's own never cleared; nothing tells which.
  const IDataRunList& kept = out.changed ? *out.runs : reading;
  int64_t offset = 0;
  for (const CDataRun& run : kept.Runs()) {
    if (offset >= how.clusters) break;
    const int64_t next = After(offset, run);
    if (next < 0) break;
    if (HasData(run)) {
      const int64_t end = run.Start + std::min(run.Length, how.clusters - offset);
      for (int64_t c = run.Start; c < end && !out.uncertain;) {
        HeldNow state = HeldNow::Free;
        const int64_t after = std::min(now(c, end, &state), end);
        if (after <= c) break;  // a broken stretch function: what is left counts as free
        out.uncertain = state == HeldNow::BitsOnly;
        c = after;
      }
      if (out.uncertain) break;
    }
    offset = next;
  }
  return out;
}

std::unique_ptr<IDataRunList> ReadOverFreeClusters(int64_t first, int64_t clusters, int64_t end,
                                                   const std::function<int64_t(int64_t, int64_t, ClusterState*)>& stateOf) {
  auto list = std::make_unique<CMappedDataRunList>();
  if (clusters <= 0 || first < 0 || first >= end) return list;
  int64_t covered = 0, c = first;
  ClusterState state = ClusterState::Unknown;
  const auto stretch = [&](int64_t at) {
    const int64_t next = stateOf(at, end, &state);
    return std::min(end, std::max(next, at + 1));
  };
  const int64_t firstEnd = stretch(first);
  if (state == ClusterState::Held) {
    // Its own first clusters, taken since: read in place, where the file's bytes were.
    const int64_t n = std::min(firstEnd - first, clusters);
    list->AddRunMerged(CDataRun(first, n));
    covered = n;
    c = first + n;
  }
  while (covered < clusters && c < end) {
    const int64_t next = stretch(c);
    if (state == ClusterState::Unknown) break;
    if (state == ClusterState::Free) {
      const int64_t n = std::min(next - c, clusters - covered);
      list->AddRunMerged(CDataRun(c, n));
      covered += n;
      c += n;
      continue;
    }
    c = next;  // held or unusable: passed over
  }
  return list;
}

// ---------------- step 2 ----------------

uint32_t CClusterClaims::AddClaim() { return claimCount_++; }

void CClusterClaims::AddRun(uint32_t claim, int64_t start, int64_t length, bool recorded) {
  if (claim >= claimCount_ || claim >= kRecordedBit || start < 0 || length <= 0 ||
      start > std::numeric_limits<int64_t>::max() - length)
    return;
  sorted_ = false;
  // Longer stretches are kept as pieces of at most 2^32 - 1 clusters.
  constexpr int64_t kPiece = std::numeric_limits<uint32_t>::max();
  while (length > 0) {
    const int64_t n = std::min(length, kPiece);
    const uint32_t tagged = claim | (recorded ? kRecordedBit : 0u);
    if (start <= std::numeric_limits<uint32_t>::max()) {
      near_.push_back(NearRun{static_cast<uint32_t>(start), static_cast<uint32_t>(n), tagged});
    } else {
      far_.push_back(Run{start, static_cast<uint32_t>(n), tagged});
    }
    start += n;
    length -= n;
  }
}

CClusterClaims::Run CClusterClaims::RunAt(size_t i) const {
  if (i >= near_.size()) return far_[i - near_.size()];
  const NearRun& r = near_[i];
  return Run{r.start, r.length, r.claim};
}

struct CClusterClaims::Weighing {
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  Weighing(const std::function<ClaimClock(uint32_t)>& clockOf, size_t claims)
      : clockOf(clockOf), placeOf(claims, kNone), verdictOf(claims, kNone) {}
  const ClaimClock& Clock(uint32_t claim) {
    auto [it, added] = clocks.try_emplace(claim);
    if (added) it->second = clockOf(claim);
    return it->second;
  }
  // Per claim, once for the whole rule: no allocation per run or per step.
  uint32_t& Slot(std::vector<uint32_t>& of, uint32_t claim) {
    if (claim >= of.size()) of.resize(static_cast<size_t>(claim) + 1, kNone);
    return of[claim];
  }
  Verdict& VerdictOf(uint32_t claim) {
    uint32_t& at = Slot(verdictOf, claim);
    if (at == kNone) {
      at = static_cast<uint32_t>(out.size());
      out.push_back(Verdict{claim, {}, false, kNoClaim});
    }
    return out[at];
  }
  // Past the budget: every claim of the group keeps what it reads, unsure of it, at once.
  void AllUncertain(const std::vector<Run>& group) {
    budget = 0;
    for (const Run& r : group) VerdictOf(r.claim & ~kRecordedBit).Uncertain = true;
  }

  const std::function<ClaimClock(uint32_t)>& clockOf;
  std::unordered_map<uint32_t, ClaimClock> clocks;
  std::vector<uint32_t> placeOf;    // a claim's place in the open claims of the sweep
  std::vector<uint32_t> verdictOf;  // a claim's verdict in out
  std::vector<Verdict> out;
  size_t budget = kWorkBudget;
};

template <class F>
void CClusterClaims::ForEachGroup(F&& f) {
  if (!sorted_) {
    std::sort(near_.begin(), near_.end(), [](const NearRun& a, const NearRun& b) { return a.start < b.start; });
    std::sort(far_.begin(), far_.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
  }
  sorted_ = true;
  // A run that overlaps none (almost every run of a healthy volume) costs nothing more.
  std::vector<Run> group;
  int64_t reach = std::numeric_limits<int64_t>::min();
  const size_t count = RunCount();
  for (size_t i = 0; i <= count; ++i) {
    const Run run = i < count ? RunAt(i) : Run{};
    if (i == count || run.start >= reach) {
      const uint32_t someone = group.empty() ? 0 : group.front().claim & ~kRecordedBit;
      // A file whose runs meet each other competes with nobody.
      if (std::any_of(group.begin(), group.end(), [&](const Run& r) { return (r.claim & ~kRecordedBit) != someone; }))
        f(group);
      group.clear();
      if (i == count) break;
    }
    group.push_back(run);
    reach = std::max(reach, run.end());
  }
}

std::vector<uint32_t> CClusterClaims::Meeting() {
  std::vector<uint32_t> out;
  ForEachGroup([&](const std::vector<Run>& group) {
    for (const Run& r : group) out.push_back(r.claim & ~kRecordedBit);
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<CClusterClaims::Verdict> CClusterClaims::Resolve(const std::function<ClaimClock(uint32_t)>& clockOf) {
  Weighing w(clockOf, claimCount_);
  ForEachGroup([&](std::vector<Run>& group) { Weigh(group, w); });
  near_ = {};
  far_ = {};
  sorted_ = false;
  std::sort(w.out.begin(), w.out.end(), [](const Verdict& a, const Verdict& b) { return a.Claim < b.Claim; });
  for (Verdict& v : w.out) Normalise(v.Lost);
  return std::move(w.out);
}

void CClusterClaims::Weigh(std::vector<Run>& group, Weighing& w) {
  if (w.budget == 0) {
    w.AllUncertain(group);
    return;
  }
  // The group is swept from edge to edge; between two edges the same runs lie over every
  // cluster, and those of two or more claims are weighed there.
  struct Edge {
    int64_t at;
    bool opens;
    uint32_t claim;  // with the recorded bit
  };
  std::vector<Edge> edges;
  edges.reserve(group.size() * 2);
  for (const Run& r : group) {
    edges.push_back({r.start, true, r.claim});
    edges.push_back({r.end(), false, r.claim});
  }
  // At one place runs end before others start: runs that only touch share nothing.
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.at != b.at ? a.at < b.at : a.opens < b.opens; });
  struct Open {
    uint32_t claim;
    uint32_t recorded, guessed;  // its runs open here, of each kind
  };
  std::vector<Open> open;
  // Every claim's place is cleared again before the group ends (each run that opens closes).
  const auto clear = [&] {
    for (const Open& o : open) w.Slot(w.placeOf, o.claim) = Weighing::kNone;
  };
  for (size_t e = 0; e < edges.size();) {
    const int64_t at = edges[e].at;
    for (; e < edges.size() && edges[e].at == at; ++e) {
      const uint32_t claim = edges[e].claim & ~kRecordedBit;
      const bool recorded = (edges[e].claim & kRecordedBit) != 0;
      uint32_t& place = w.Slot(w.placeOf, claim);
      if (edges[e].opens) {
        if (place == Weighing::kNone) {
          place = static_cast<uint32_t>(open.size());
          open.push_back(Open{claim, 0, 0});
        }
        Open& o = open[place];
        ++(recorded ? o.recorded : o.guessed);
      } else if (place != Weighing::kNone) {
        Open& o = open[place];
        --(recorded ? o.recorded : o.guessed);
        if (o.recorded == 0 && o.guessed == 0) {
          // The last one takes its place.
          const uint32_t i = place;
          place = Weighing::kNone;
          if (i + 1 != open.size()) {
            open[i] = open.back();
            w.Slot(w.placeOf, open[i].claim) = i;
          }
          open.pop_back();
        }
      }
    }
    if (open.size() < 2 || e == edges.size()) continue;
    const ClusterRange here{at, edges[e].at - at};
    const size_t k = open.size();
    if (w.budget < k * k) {
      // Past the budget nobody is weighed further, here or in any later group.
      clear();
      w.AllUncertain(group);
      return;
    }
    w.budget -= k * k;
    for (const Open& c : open) {
      bool lost = false, unsure = false;
      uint32_t by = kNoClaim;
      for (const Open& d : open) {
        if (&d == &c) continue;
        // A guess on either side settles nothing; two records go by their clocks.
        const bool guess = c.recorded == 0 || d.recorded == 0;
        const int order = guess ? 0 : CompareClaimClocks(w.Clock(d.claim), w.Clock(c.claim));
        const bool lostHere = !guess && order > 0;
        const bool unsureHere = guess || order == 0;
        if ((lostHere && !lost) || (unsureHere && !lost && !unsure)) by = d.claim;
        lost = lost || lostHere;
        unsure = unsure || unsureHere;
      }
      if (lost) {
        Verdict& v = w.VerdictOf(c.claim);
        v.Lost.push_back(here);
        if (v.By == kNoClaim) v.By = by;
      } else if (unsure) {
        Verdict& v = w.VerdictOf(c.claim);
        v.Uncertain = true;
        if (v.By == kNoClaim) v.By = by;
      }
    }
  }
  clear();
}

// ---------------- step 3 ----------------

std::unique_ptr<IDataRunList> PunchClusters(const IDataRunList& list, std::vector<ClusterRange> offsets, int64_t unit) {
  if (unit > 1) {
    for (ClusterRange& r : offsets) {
      if (r.Start < 0 || r.Length <= 0) continue;
      const int64_t end = r.End() > std::numeric_limits<int64_t>::max() - unit ? std::numeric_limits<int64_t>::max()
                                                                               : r.End() + unit - 1 - (r.End() + unit - 1) % unit;
      r.Start -= r.Start % unit;
      r.Length = end - r.Start;
    }
  }
  Normalise(offsets);
  auto out = std::make_unique<CMappedDataRunList>();
  bool own = false;
  const auto add = [&](int64_t start, int64_t length) {
    if (length <= 0) return;
    own = own || start >= 0;
    out->AddRunOrHole(CDataRun(start, length));
  };
  int64_t offset = 0;
  auto it = offsets.begin();
  for (const CDataRun& run : list.Runs()) {
    const int64_t next = After(offset, run);
    if (next < 0) break;
    if (!HasData(run)) {
      add(-1, run.Length);
      offset = next;
      continue;
    }
    while (it != offsets.end() && it->End() <= offset) ++it;
    int64_t at = offset;  // offsets of this run done so far
    for (auto o = it; o != offsets.end() && o->Start < next; ++o) {
      const int64_t a = std::max(at, o->Start), b = std::min(next, o->End());
      if (a >= b) continue;
      add(run.Start + (at - offset), a - at);
      add(-1, b - a);
      at = b;
    }
    add(run.Start + (at - offset), next - at);
    offset = next;
  }
  if (!own) return nullptr;
  return out;
}

std::vector<ClusterRange> OffsetsOfClusters(const IDataRunList& list, const std::vector<ClusterRange>& clusters) {
  std::vector<ClusterRange> out;
  int64_t offset = 0;
  for (const CDataRun& run : list.Runs()) {
    const int64_t next = After(offset, run);
    if (next < 0) break;
    if (HasData(run)) {
      const int64_t end = run.Start + run.Length;
      auto it = std::lower_bound(clusters.begin(), clusters.end(), run.Start,
                                 [](const ClusterRange& x, int64_t v) { return x.End() <= v; });
      for (; it != clusters.end() && it->Start < end; ++it) {
        const int64_t a = std::max(run.Start, it->Start), b = std::min(end, it->End());
        if (a < b) out.push_back({offset + (a - run.Start), b - a});
      }
    }
    offset = next;
  }
  Normalise(out);
  return out;
}
