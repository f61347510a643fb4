#pragma once
// Lost exFAT partitions from what a deep scan saw: boot sectors, FAT starts, up-case tables
// and folder candidates. Where no boot sector survived the geometry (cluster heap start and
// cluster size) is guessed from a root directory against its up-case table or its own cluster,
// from a parent directory against its subfolders, or from one directory's own entries; each
// guess is weighed by the folder tree it explains. The partitions that explain the most keep
// their directories, and each directory ends up in at most one partition.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fs/exfat/ExFatDirSectorAnalyzer.h"
#include "fs/exfat/ExFatPartition.h"

class CExFatBootSector;
class CFileNode;

// The candidates a partition claims. Most partitions are guesses that claim their root alone
// and are dropped again, thousands per root: one claim is held in place, more go to a list with
// an index beside it.
class CExFatClaimSet {
 public:
  bool insert(CExFatFolderCandidate* c);
  size_t count(CExFatFolderCandidate* c) const;
  size_t size() const { return many_ ? many_->list.size() : one_ ? 1 : 0; }
  bool empty() const { return size() == 0; }
  void clear();
  CExFatFolderCandidate* const* begin() const { return many_ ? many_->list.data() : &one_; }
  CExFatFolderCandidate* const* end() const { return begin() + size(); }

 private:
  struct Many {
    std::vector<CExFatFolderCandidate*> list;
    std::unordered_set<CExFatFolderCandidate*> index;
  };
  CExFatFolderCandidate* one_ = nullptr;
  std::unique_ptr<Many> many_;
};

class CExFatPartitionEx : public CExFatPartition {
 public:
  enum : uint32_t {
    kFromBootSector = 0x80000000,
    kFromBackup = 0x40000000,
    kFromRoot = 0x10000000,
    kFromPairing = 0x08000000,
    kFromDirectory = 0x02000000,
    kFirstFatSeen = 1,
    kSecondFatSeen = 2,
  };
  using Key = std::pair<int64_t, uint32_t>;  // heap start, sectors per cluster

  Key GetKey() const { return {static_cast<int64_t>(HeapStartSector), SectorsPerCluster}; }
  // Made from a boot sector at its place that its backup or its FAT start confirms: its heap
  // offset and cluster size are the volume's, whatever folders seem to say.
  bool IsIntact() const {
    return (SourceFlags & kFromBootSector) && (SourceFlags & (kFromBackup | kFirstFatSeen));
  }
  // The sectors of its FAT whose every entry names a cluster of the heap, a chain's end, a bad
  // cluster or none.
  void GetStandingRecords(IStorageDevice* device, int64_t from, int64_t to, std::vector<SectorStretch>& out) override;
  // The candidate and its later fragments join Claimed; marking also flags them and records
  // the value under their first sectors.
  void Claim(CExFatFolderCandidate* candidate, bool mark, int value);
  void ClaimList(const std::vector<CExFatFolderCandidate*>& list, bool mark, int value);

  uint32_t SourceFlags = 0;
  uint32_t NumberOfFats = 0;
  uint32_t FatLength = 0;
  uint64_t FatOffset = 0;
  CExFatClaimSet Claimed;

  // Where the partition's folders lie and what they firmly claim: only partitions that reach
  // the choice at the end have them.
  std::vector<uint64_t>& AlignedPositions() { return Placed().AlignedPositions; }
  std::vector<uint64_t>& OtherPositions() { return Placed().OtherPositions; }
  std::map<uint64_t, int>& FirmClaims() { return Placed().FirmClaims; }
  void ClearPlacement() { placement_.reset(); }

 private:
  struct Placement {
    std::vector<uint64_t> AlignedPositions;
    std::vector<uint64_t> OtherPositions;
    std::map<uint64_t, int> FirmClaims;
  };
  Placement& Placed() {
    if (!placement_) placement_ = std::make_unique<Placement>();
    return *placement_;
  }
  std::unique_ptr<Placement> placement_;
};

// Partitions by (heap start, cluster size): an open-addressed table of pointers, the key read
// from the partition itself, so that thousands of guesses cost a few bytes each to find.
class CExFatPartitionIndex {
 public:
  using Key = CExFatPartitionEx::Key;
  CExFatPartitionEx* Find(const Key& key) const;
  // The partition takes its key's place, whichever partition held it.
  void Put(CExFatPartitionEx* partition);
  // Frees the key's place when this partition holds it.
  void Erase(CExFatPartitionEx* partition);
  void Clear();
  size_t Size() const { return count_; }

 private:
  size_t Home(const Key& key) const;
  size_t Slot(const Key& key) const;  // the key's place, or the empty one where it would go
  void Grow();

  std::vector<CExFatPartitionEx*> slots_;  // empty or a power of two long
  size_t count_ = 0;
};

class CExFatLostFolderBuilder {
 public:
  // Root guesses per root and procedure: a root naming only high clusters would otherwise make
  // one guess per cluster below them.
  static constexpr size_t kMaxGuessesPerRoot = 4096;
  static constexpr size_t kPartitionsBeforeCut = 1024;
  static constexpr size_t kPartitionsAfterCut = 512;
  static constexpr size_t kWaitingBeforeStep = 2176;

  CExFatLostFolderBuilder() = default;
  ~CExFatLostFolderBuilder() { Clear(); }
  CExFatLostFolderBuilder(const CExFatLostFolderBuilder&) = delete;
  CExFatLostFolderBuilder& operator=(const CExFatLostFolderBuilder&) = delete;

  void SetGeometry(uint32_t sectorSize, uint64_t totalSectors);
  void AddBootSector(uint64_t sector, const CExFatBootSector& boot);
  void OnFatStart(uint64_t sector);
  void AddUpcasePosition(uint64_t sector) { UpcasePositions.push_back(sector); }
  // Takes the candidate; the fragment sectors are all ones for none.
  void AddCandidate(std::unique_ptr<CExFatFolderCandidate> candidate, uint64_t prevFragment, uint64_t nextFragment);
  void MaybeStep(uint64_t sector);
  void Step();
  void CollectPartitions(SearchedPartitionList& out);
  // Fills out with the kept partitions, the caller's from then on.
  void Finish(std::vector<CExFatPartitionEx*>& out);
  // The found-file nodes of a kept partition, with their runs.
  void BuildTreeNodes(CExFatPartitionEx& partition, std::vector<CFileNode*>& out);
  void Clear();

  // The score of the folder tree rooted at root under (heap, spc), 0 when the hypothesis
  // contradicts the data; out gets the candidates of the tree.
  int CountTree(CExFatFolderCandidate* root, int64_t heap, uint64_t spc, std::vector<CExFatFolderCandidate*>& out,
                int threshold);

  const std::vector<CExFatPartitionEx*>& GetWorkingPartitions() const { return Partitions; }
  const std::vector<CExFatFolderCandidate*>& GetCandidates() const { return CandidatesBySector; }
  size_t StepsDone() const { return NextToStep; }

 private:
  using Key = CExFatPartitionEx::Key;

  CExFatFolderCandidate* FindCandidate(uint64_t firstSector) const;
  CExFatPartitionEx* FindPartition(const Key& key) const;
  void File(CExFatPartitionEx* partition);
  void Unfile(CExFatPartitionEx* partition);
  void SortPartitions(std::vector<CExFatPartitionEx*>& list);
  CExFatPartitionEx* NewGuess(int64_t heap, uint64_t spc, uint32_t flags);
  void AddGuess(int64_t heap, uint64_t spc, uint64_t clusters, uint32_t rootCluster,
                std::vector<CExFatPartitionEx*>& results, bool& stop);
  void GuessFromUpcase(CExFatFolderCandidate* root);
  void GuessFromOwnCluster(CExFatFolderCandidate* root);
  void MergeResults(std::vector<CExFatPartitionEx*>& results, CExFatFolderCandidate* root);
  bool MatchWorkingPartition(CExFatFolderCandidate* candidate);
  void Pairing(CExFatFolderCandidate* parent, CExFatFolderCandidate* other, int threshold);
  void GuessFromDirectory(CExFatFolderCandidate* directory);
  void PairingNearby();
  void Resolve();
  void Attach(CExFatPartitionEx& partition, CExFatFolderCandidate* candidate);
  void Absorb(CExFatPartitionEx& partition);
  void FinalChoice(std::vector<CExFatPartitionEx*>& out);
  void FinalizePartition(CExFatPartitionEx& partition);
  bool InRange(const CExFatPartitionEx& partition, const CExFatFolderCandidate& candidate) const;

  std::vector<CExFatFolderCandidate*> Candidates;         // waiting or stepped, not absorbed
  std::vector<CExFatFolderCandidate*> CandidatesBySector;  // all, owned, ascending first sector
  std::unordered_set<CExFatFolderCandidate*> Absorbed;
  size_t NextToStep = 0;
  uint64_t LastEnd = 0;
  CExFatPartitionIndex PartitionsByKey;
  std::vector<CExFatPartitionEx*> Rejected;  // owned
  std::set<Key> RejectedKeys;
  std::vector<CExFatPartitionEx*> Partitions;  // owned
  std::vector<CExFatPartitionEx*> Accepted;    // owned until Finish hands them out
  std::vector<uint64_t> UpcasePositions;
  uint32_t SectorSize = 512;
  uint64_t TotalSectors = 0;
};
