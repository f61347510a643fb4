#pragma once
// Scores the candidate partitions of a complete scan on one logarithmic scale and keeps the best
// non-overlapping ones that fit on the scanned device: one normally, two when a further
// candidate spans the whole device, every one that fits when the scan looks for a lost partition.

#include <cstdint>
#include <list>
#include <vector>

#include "model/SearchController.h"

// A sector range [Start, Start + Length).
struct CSectorRange {
  int64_t Start = 0;
  int64_t Length = 0;
  // Whether other lies inside this range. A negative start or length, or an end beyond 2^63 - 1,
  // never fits.
  bool Contains(const CSectorRange& other) const;
};
static_assert(sizeof(CSectorRange) == 16);

// The parts of the device not yet taken by a chosen partition.
class CFreeSectorRanges {
 public:
  explicit CFreeSectorRanges(CSectorRange whole) { Ranges.push_back(whole); }
  bool Fits(const CSectorRange& range) const;
  void Take(const CSectorRange& range);
  const std::list<CSectorRange>& GetRanges() const { return Ranges; }

 private:
  std::list<CSectorRange> Ranges;
};

class CEvaluation {
 public:
  CEvaluation() = default;
  virtual ~CEvaluation() = default;
  CEvaluation(const CEvaluation&) = delete;
  CEvaluation& operator=(const CEvaluation&) = delete;

  void Init(uint64_t totalSectors, int lossKind);
  int AddCandidate(CSearchedPartitionInfo* partition);
  // Evaluates on first use; appends the kept candidates (borrowed).
  void GetSelected(SearchedPartitionList& out);
  int GetKeepCount() const;
  // Candidates in their present order (arrival order until evaluated).
  const std::vector<CSearchedPartitionInfo*>& GetCandidates() const { return Candidates; }

 private:
  void Evaluate();
  void ComputeScores();
  void SelectPartitions();
  void KeepIntactOverlapped();
  void MoveToSecond(CSearchedPartitionInfo* candidate);

  std::vector<CSearchedPartitionInfo*> Candidates;
  uint64_t TotalSectors = 0;
  int bEvaluated = 0;
  int nLossKind = 0;
};
