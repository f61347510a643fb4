#pragma once
// Who owns a cluster: the one rule for the clusters of deleted files, whatever file system found
// them. A volume gives a cluster to one file at a time, so where a deleted file's data lies where
// another file's lies or lay, at most one of them reads its own bytes there. The rule weighs only
// what a file system knows:
//   - which clusters a file records (its own metadata names them: an NTFS run list, an Ext2/Ext3
//     block map, an exFAT extent without a FAT chain, the first cluster of a FAT or exFAT entry)
//     and which the undelete rule of the FAT family guesses (the clusters past the first, read
//     over the free ones in order, or along the FAT links of free clusters);
//   - which clusters the volume gives to files now (a ClusterStretch; asked again for a loaded
//     result, a HeldNowStretch, which tells a live record's clusters from those only the
//     allocation bits give);
//   - the clocks its driver keeps (a ClaimClock), never the dates programs and copies set.
//
// The steps, in this order:
//   1. As each deleted file is read (SettleHeldClusters): a cluster of its reading that a file
//      holds now is never read, it becomes a hole at its offset. A recorded cluster lost so makes
//      the file overwritten. A guessed one, or a guess that passed over clusters held now, makes
//      it uncertain: the guess went where another file is, and nothing tells which bytes are its.
//   2. Once the volume's tree is built (CClusterClaims), among its deleted files, cluster by
//      cluster:
//      a. where two files record the cluster, their clocks say which one lay there later: it
//         keeps the cluster, the other loses it (overwritten). Where the clocks do not tell
//         (equal, missing, or disagreeing with each other), both keep what they read, uncertain.
//      b. where a guess meets another claim, recorded or guessed, nobody loses anything: a guess
//         never takes a recorded cluster, and no date settles a guess. Both are uncertain.
//   3. What a file lost becomes holes at the same offsets (PunchClusters, the one place that
//      makes them); a file left with no cluster of its own keeps no runs and fails.
// A file whose clusters meet nothing keeps its reading whole.
//
// Step 2 is bounded on a million files: the runs are sorted once, only runs that overlap another
// are weighed further (swept once, edge by edge, with a place per claim kept for the whole rule),
// and the work of weighing them has a budget: past it, every claim of the group being weighed and
// of every later group is uncertain at once (they keep what they read), without a sweep.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class IDataRunList;

// A stretch of clusters [Start, Start + Length).
struct ClusterRange {
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t End() const { return Start + Length; }
  bool operator==(const ClusterRange&) const = default;
};

// The clusters files hold now: from c (below end), the end of the stretch of clusters that share
// c's state (at most end, more than c), and whether they are held. A cluster nothing is known of
// counts as free: only what is known to be taken is taken.
using ClusterStretch = std::function<int64_t(int64_t c, int64_t end, bool* held)>;

// What holds clusters now, as a saved result's settle asks the volume again: a live file's own
// record (a live inode's map, a live entry's chain, an MFT record in use), only the allocation
// bits (a bitmap bit set that no live record names: a crash between the writes, a delete cut
// short), or nothing. The records decide; the bits are a second witness that can doubt a
// deleted file's bytes but never take them. Where the live records cannot be read, the bits
// say alone, and what they give is held by a record as far as anyone can tell.
enum class HeldNow : uint8_t { Free, BitsOnly, Record };
// From c (below end): the end of the stretch of clusters that share c's state (at most end,
// more than c), and the state.
using HeldNowStretch = std::function<int64_t(int64_t c, int64_t end, HeldNow* state)>;
// A stretch that knows only held and free, as held by records: what it holds is taken.
HeldNowStretch HeldByRecords(ClusterStretch held);

// What a held-now stretch reads of its volume (the live records) the first time a cluster is
// asked, and keeps: a settle that asks nothing reads nothing, and the volume is read once
// whichever thread asks first.
template <class T>
class CReadOnFirstAsk {
 public:
  template <class Read>
  const T& Get(Read&& read) {
    std::call_once(once_, [&] { value_ = read(); });
    return value_;
  }

 private:
  std::once_flag once_;
  T value_{};
};

// The clocks a file system's driver keeps for a file, each 0 when it has none. Either stands for
// a moment at which the file's clusters were its own (taken by then, not yet freed), so that of
// two files that held the same cluster the one with the later moment held it later.
struct ClaimClock {
  uint64_t sequence = 0;  // the volume's change sequence at the file's last change ($LogFile LSN)
  uint64_t time = 0;      // a time the driver set itself (Ext2 change, NTFS MFT change, exFAT creation)
};
// +1 when a held the shared clusters after b, -1 before, 0 when the clocks do not tell: only the
// clocks both carry are compared, and one that says otherwise than another makes it 0.
int CompareClaimClocks(const ClaimClock& a, const ClaimClock& b);

// When a volume's driver clock can have run for it: from the volume's making to its last write or
// mount, in the units of ClaimClock::time, each 0 when the volume does not say.
struct VolumeLife {
  uint64_t made = 0;
  uint64_t last = 0;
};
// The clock as evidence: a time outside the volume's life, or after the file's own deletion time
// (deleted, 0 when the driver kept none), was set by a clock that was wrong (a dead battery, a
// clock set back), so it orders nothing and is dropped: the file then meets others uncertain, as
// one with no clock does. The change sequence is the volume's own count, never a wall clock: kept.
ClaimClock ClockInLife(const ClaimClock& clock, const VolumeLife& life, uint64_t deleted = 0);

// ---- Step 1 ----

// How a deleted file's reading was made.
struct ClaimReading {
  int64_t recorded = INT64_MAX;  // its first clusters (by offset in the file) its metadata names
  int64_t clusters = INT64_MAX;  // the clusters its size covers: those after are not its data
  int64_t unit = 1;              // clusters decoded together (a compression unit): one lost loses all
  // Read over the free clusters in order from its first one: clusters between two of its runs
  // were passed over, and held ones there mean the guess went around another file.
  bool overFree = false;
  // Records of its own (Ext2/Ext3 map blocks) lie in clusters held now: what they mapped is gone,
  // and the reading holds holes for it.
  bool recordsHeld = false;
  // The guess ends where it leads into a cluster held now (a FAT link that cannot be followed
  // into another file's chain): it met that file.
  bool endsAtHeld = false;
};

struct HeldOutcome {
  bool overwritten = false;
  bool uncertain = false;
  // Set when the runs below replace the reading: null then when nothing of its own is left.
  bool changed = false;
  std::unique_ptr<IDataRunList> runs;
};

// Step 1 for one deleted file; held null: nothing is known to be held.
HeldOutcome SettleHeldClusters(const IDataRunList& reading, const ClaimReading& how, const ClusterStretch& held);
// Step 1 against what holds clusters now: what a record holds is lost as above; a cluster the
// bits alone give to a file, among those it keeps within its size, leaves it uncertain with its
// bytes kept, as a scan that reads the bits beside the records says. now null: nothing is held.
HeldOutcome SettleHeldNow(const IDataRunList& reading, const ClaimReading& how, const HeldNowStretch& now);

// The undelete rule of the FAT family: a deleted file whose chain is gone is read from its first
// cluster on over the free clusters, in order, until `clusters` are read or `end` is met; held
// clusters are passed over (it was written around them), unusable ones (marked bad) too. A first
// cluster held now was the file's own when it was written: the held stretch from it is read in
// place as the file's first clusters (step 1 makes them holes) and the reading goes on after it.
// stateOf(c, end) answers the end of the stretch from c that shares c's state, and the state.
enum class ClusterState { Free, Held, Unusable, Unknown };
std::unique_ptr<IDataRunList> ReadOverFreeClusters(int64_t first, int64_t clusters, int64_t end,
                                                   const std::function<int64_t(int64_t, int64_t, ClusterState*)>& stateOf);

// ---- Step 2 ----

class CClusterClaims {
 public:
  // A new claim (the claims are numbered from 0 in the order they are added).
  uint32_t AddClaim();
  // A stretch the claim reads its data from, recorded or guessed; holes and empty or impossible
  // stretches are passed over. A claim's stretches need not be in any order.
  void AddRun(uint32_t claim, int64_t start, int64_t length, bool recorded);
  size_t ClaimCount() const { return claimCount_; }

  // What one claim comes out of the rule with: the stretches it loses (sorted, apart) and
  // whether it shares clusters it cannot be sure of.
  static constexpr uint32_t kNoClaim = 0xFFFFFFFF;
  struct Verdict {
    uint32_t Claim = 0;
    std::vector<ClusterRange> Lost;
    bool Uncertain = false;
    // The first claim that took a cluster from it or left it uncertain, to say which.
    uint32_t By = kNoClaim;
  };
  // The claims whose runs overlap another claim's, in order: only they may come out of Resolve
  // with a verdict, and only they are asked their clocks.
  std::vector<uint32_t> Meeting();
  // Claims that share clusters with another; the others keep all they read. clockOf(claim) is
  // asked only of claims that record a cluster another claim records too, once each. Each file
  // is one claim: a claim never competes with itself. The runs are gone afterwards.
  std::vector<Verdict> Resolve(const std::function<ClaimClock(uint32_t)>& clockOf);

  // The work of weighing runs that overlap, in claim-pieces looked at, in one Resolve.
  static constexpr size_t kWorkBudget = size_t{1} << 24;

 private:
  struct Run {
    int64_t start;
    uint32_t length;
    uint32_t claim;  // the top bit: the stretch is recorded
    int64_t end() const { return start + length; }
  };
  // A run whose start fits 32 bits, as on nearly every volume: 12 bytes instead of 16, and a
  // million deleted files cost some 12 MB while the rule runs.
  struct NearRun {
    uint32_t start;
    uint32_t length;
    uint32_t claim;
  };
  static constexpr uint32_t kRecordedBit = 0x80000000u;
  struct Weighing;
  void Weigh(std::vector<Run>& group, Weighing& w);
  // Sorts the runs once and calls f with each set of runs that overlap one another, directly or
  // through others, of two or more claims.
  template <class F>
  void ForEachGroup(F&& f);

  // Sorted, every near run comes before every far one: the runs in start order are the near
  // ones, then the far ones.
  size_t RunCount() const { return near_.size() + far_.size(); }
  Run RunAt(size_t i) const;

  // In blocks: a list grown by doubling held up to three times its runs while it copied, at the
  // end of a scan, when every found file is alive.
  std::deque<NearRun> near_;
  std::deque<Run> far_;
  uint32_t claimCount_ = 0;
  bool sorted_ = false;
};

// ---- Step 3 ----

// The list with the clusters at the given offsets in the file (sorted or not; each widened to
// whole units of `unit` clusters) made holes, at the same offsets; holes it had stay. Null when
// no cluster of its own is left.
std::unique_ptr<IDataRunList> PunchClusters(const IDataRunList& list, std::vector<ClusterRange> offsets,
                                            int64_t unit = 1);
// The offsets in the file of the given clusters of the volume (sorted, apart).
std::vector<ClusterRange> OffsetsOfClusters(const IDataRunList& list, const std::vector<ClusterRange>& clusters);
