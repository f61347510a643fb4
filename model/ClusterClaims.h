#pragma once
// The one rule for deleted files that claim the same clusters. A volume gives a cluster to one
// file at a time: where the runs of deleted files overlap, the file written last was written
// over the others. So the newest claim (by the time its file was last written, then by an
// order its file system may know among files of the same time) keeps the shared clusters and
// the older claims lose them: their bytes there are another file's. Where the newest cannot be
// told (the same time and no order), none of them keeps the clusters for sure: each is left
// with what it reads there, marked uncertain.
//
// The rule runs over the deleted files of one volume after its tree is built, whatever file
// system found them. It is bounded on a million files: the runs are sorted once, and only the
// runs that overlap another are weighed further.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class CFileNode;
class IDataRunList;

// A stretch of clusters [Start, Start + Length).
struct ClusterRange {
  int64_t Start = 0;
  int64_t Length = 0;
  int64_t End() const { return Start + Length; }
  bool operator==(const ClusterRange&) const = default;
};

class CClusterClaims {
 public:
  // A new claim (the claims are numbered from 0 in the order they are added).
  uint32_t AddClaim();
  // A stretch the claim reads its data from; holes and empty or impossible stretches are
  // passed over. A claim's stretches need not be in any order.
  void AddRun(uint32_t claim, int64_t start, int64_t length);
  size_t ClaimCount() const { return claimCount_; }

  // What one claim comes out of the rule with: the stretches it loses (sorted, apart) and
  // whether it shares clusters with claims of its own age.
  struct Verdict {
    uint32_t Claim = 0;
    std::vector<ClusterRange> Lost;
    bool Uncertain = false;
  };
  // Claims that share clusters with another; the others keep all they claim. timeOf(claim)
  // answers when its file was last written (0: not known, older than any time); orderOf(claim)
  // orders claims of the same time (higher is later, 0: not known), and is asked only of
  // claims of one time that share clusters. Each file is one claim: a claim never competes
  // with itself.
  std::vector<Verdict> Resolve(const std::function<uint64_t(uint32_t)>& timeOf,
                               const std::function<uint64_t(uint32_t)>& orderOf);

  // Most pieces of older claims' runs looked at in one Resolve: past it, a run that meets a
  // newer claim at all loses whole (zeros, never another file's bytes).
  static constexpr size_t kPieceBudget = size_t{1} << 24;

 private:
  // 16 bytes a run: a million deleted files cost some 16 MB while the rule runs.
  struct Run {
    int64_t start;
    uint32_t length;
    uint32_t claim;
    int64_t end() const { return start + length; }
  };
  // The claims of one set of runs that overlap one another; a claim's verdict is found in out
  // through verdictOf.
  void Weigh(std::vector<Run>& group, const std::function<uint64_t(uint32_t)>& timeOf,
             const std::function<uint64_t(uint32_t)>& orderOf, std::vector<Verdict>& out,
             std::unordered_map<uint32_t, size_t>& verdictOf);

  std::vector<Run> runs_;
  uint32_t claimCount_ = 0;
  size_t budget_ = kPieceBudget;
};

// The runs of list with the lost stretches (sorted, apart) made holes, at the same offsets in
// the file; holes it had stay. Null when no cluster of its own is left; else a new list the
// caller deletes.
IDataRunList* PunchLostClusters(IDataRunList& list, const std::vector<ClusterRange>& lost);

// Deleted files of the FAT family that are read from their first cluster over the free ones
// (their chain is gone) pass over the clusters live files hold. Whose clusters those are
// decides what they were: a live file written after the deleted one holds clusters that were
// the deleted file's own (written over since: holes in it), an older one's were passed over when
// the deleted file was written (the guess goes on after them). Which live file holds a cluster
// is known only once the whole volume was walked: the walk notes its live files and the guesses
// that passed over live clusters, and weighs those guesses again at its end.
class CLiveClusterOwners {
 public:
  struct Guess {
    CFileNode* node;
    uint32_t firstCluster;
    uint64_t time;
  };
  // A live file of the volume: its first cluster, its length in clusters (what its chain is
  // followed for at most), whether its clusters lie one after another without a chain, and when
  // it was last written.
  void AddLiveFile(uint32_t firstCluster, uint64_t clusters, bool contiguous, uint64_t time);
  // A deleted file whose guess passed over live clusters, read from firstCluster; a file noted
  // again replaces what was noted of it.
  void AddGuess(CFileNode* node, uint32_t firstCluster, uint64_t time);
  bool HasGuesses() const { return !guesses_.empty(); }
  const std::vector<Guess>& Guesses() const { return guesses_; }
  bool IsGuess(const CFileNode* node) const;

  // Learns which clusters the live files newer than the oldest guess hold, following their
  // chains with next (0 ends a chain); bounded by a budget of some four steps per cluster of
  // the volume (clusterCount): past it, a cluster counts as held by an older file.
  void Seal(const std::function<uint32_t(uint32_t)>& next, uint64_t clusterCount);
  // Whether a live file written after time holds the cluster (after Seal).
  bool IsNewerThan(uint64_t cluster, uint64_t time) const;

 private:
  struct Live {
    uint32_t first;
    uint32_t clusters;  // at most 2^31 - 1; the top bit: contiguous
    uint64_t time;
  };
  struct Held {
    uint64_t start, end, time;
  };
  std::vector<Live> live_;
  std::vector<Guess> guesses_;
  std::unordered_map<const CFileNode*, size_t> guessOf_;  // a node's place in guesses_
  std::vector<Held> held_;  // sorted by start after Seal
};
