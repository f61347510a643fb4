#pragma once
// Directory sectors of a deep scan: every sector of the device is offered here; runs of
// consecutive sectors that hold exFAT directory entries become folder candidates (at most one
// cluster of some directory each), with the entry sets found in them and what those sets say
// about the cluster size. A set cut by the end of a cluster is stored until the sector that
// holds its rest turns up, and the two candidates are linked as fragments of one directory.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fs/exfat/ExFatEntrySets.h"

class CFileSampleList;

// A set of cluster numbers kept as disjoint intervals, so that a file of a billion clusters
// costs one entry.
class CExFatClusterIntervals {
 public:
  // Inserts [first, first + count); false (nothing inserted) when any of them is there already.
  bool InsertRange(uint64_t first, uint64_t count);
  bool Insert(uint64_t cluster) { return InsertRange(cluster, 1); }
  bool Contains(uint64_t cluster) const;
  void Clear() { ranges_.clear(); }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // start -> end (exclusive)
};

// A deep scan holds every candidate until it ends, so a candidate keeps its sets compactly:
// while it is gathered they sit in growable lists; Finalize packs them into one block of held
// sets, subfolder clusters and names, and what few candidates have (the root's table entries,
// set locations outside the run) goes to a side record made only when needed.
class CExFatFolderCandidate {
 public:
  enum : uint32_t {
    kLabel = 1,
    kBitmap = 2,
    kUpcase = 4,
    kStartsWithContinuation = 8,
    kEndsWithSplitSet = 0x10,
    kClaimed = 0x20,
  };

  CExFatFolderCandidate() = default;
  ~CExFatFolderCandidate();
  CExFatFolderCandidate(const CExFatFolderCandidate&) = delete;
  CExFatFolderCandidate& operator=(const CExFatFolderCandidate&) = delete;

  void Reset();

  bool HasAllMeta() const { return (Flags & (kLabel | kBitmap | kUpcase)) == (kLabel | kBitmap | kUpcase); }
  bool StartsWithContinuation() const { return (Flags & kStartsWithContinuation) != 0; }
  bool EndsWithSplitSet() const { return (Flags & kEndsWithSplitSet) != 0; }
  bool IsClaimed() const { return (Flags & kClaimed) != 0; }
  bool HasEntries() const { return !InUseEntries().empty() || !DeletedEntries().empty(); }
  bool HasSubfolders() const { return !SubfolderClusters().empty(); }
  // After Finalize: whether a cluster of that many sectors cannot hold this run.
  bool IsClusterSizeIncompatible(uint64_t sectorsPerCluster) const {
    return !(ClusterSizeLow <= sectorsPerCluster && sectorsPerCluster <= ClusterSizeHigh &&
             sectorsPerCluster >= SectorCount);
  }
  // Inserts the first clusters of the in-use sets (and the whole runs of contiguous files) of
  // this candidate and its later fragments; false at the first cluster taken twice or outside
  // the heap's number range.
  bool ClustersFit(CExFatClusterIntervals& used, uint64_t clusterBytes) const;
  void CollectSubfolderClusters(std::vector<uint32_t>& out) const;
  // The bytes of a subfolder (of this candidate or its later fragments) that lies in
  // consecutive clusters without a FAT chain; 0 for one that follows the FAT.
  uint64_t ContiguousSubfolderBytes(uint32_t cluster) const;
  // Whether the run fits a cluster of that many sectors, or is a directory of `bytes` whose
  // consecutive clusters were read as one run.
  bool FitsCluster(uint64_t sectorsPerCluster, uint64_t contiguousBytes, uint32_t sectorSize) const {
    if (ClusterSizeLow > sectorsPerCluster || sectorsPerCluster > ClusterSizeHigh) return false;
    return sectorsPerCluster >= SectorCount || SectorCount * sectorSize <= contiguousBytes;
  }
  void CollectSamples(CFileSampleList& samples) const;
  void LinkNextFragment(CExFatFolderCandidate* next) { NextFragment = next; }
  void LinkPrevFragment(CExFatFolderCandidate* prev) { PrevFragment = prev; }
  void MarkClaimed() { Flags |= kClaimed; }
  // The cluster-size bounds of both become their intersection (sectors).
  static void NarrowTogether(CExFatFolderCandidate& a, CExFatFolderCandidate& b);

  void SetVolumeLabel(const uint8_t* entry);
  void SetBitmap(uint32_t firstCluster, uint64_t length);
  void SetUpcase(uint32_t firstCluster, uint64_t length);
  void SetSectorRange(uint64_t sector);
  // Adds a finished set: cluster range, folder bound on the cluster size, in-use or deleted.
  void FinishSet(ExFatFoundEntry&& entry);
  // Turns the byte bounds into sector bounds and raises the lower bound from contiguous files
  // that run into the next entry's first cluster; then packs the sets.
  void Finalize(int sectorShift);

  // In-use sets by ascending first cluster (equal ones in the order found), then the deleted
  // ones in the order found.
  std::span<const ExFatHeldSet> InUseEntries() const;
  std::span<const ExFatHeldSet> DeletedEntries() const;
  // First clusters of the in-use subfolders, in the order found.
  std::span<const uint32_t> SubfolderClusters() const;
  // A set's name (0-terminated) and the sector its file entry was read from (for a set joined
  // from a cut, where its beginning's run starts); the set is one of this candidate's.
  const char* NameOf(const ExFatHeldSet& set) const;
  uint64_t LocationOf(const ExFatHeldSet& set) const;
  // The set's ValidDataLength (its DataLength unless it told less).
  uint64_t ValidLengthOf(const ExFatHeldSet& set) const;

  // From the root's allocation-bitmap, up-case and label entries.
  uint32_t MetaClusterEnd() const { return extra_ ? extra_->MetaClusterEnd : 2; }
  uint32_t BitmapBits() const { return extra_ ? extra_->BitmapBits : 0; }
  uint32_t UpcaseCluster() const { return extra_ ? extra_->UpcaseCluster : 0; }
  uint64_t UpcaseLength() const { return extra_ ? extra_->UpcaseLength : 0; }
  const char16_t* VolumeLabel() const { return extra_ ? extra_->VolumeLabel : u""; }

  uint32_t MinCluster = 0xFFFFFFF6;
  uint32_t MaxCluster = 0;
  uint32_t Flags = 0;
  uint64_t ClusterSizeLow = 512;        // bytes until Finalize, then sectors
  uint64_t ClusterSizeHigh = 0x2000000;  // bytes until Finalize, then sectors
  uint64_t FirstSector = ~0ull;
  uint64_t SectorCount = 0;
  CExFatFolderCandidate* NextFragment = nullptr;
  CExFatFolderCandidate* PrevFragment = nullptr;

 private:
  struct Extra {
    uint32_t MetaClusterEnd = 2;
    uint32_t BitmapBits = 0;
    uint32_t UpcaseCluster = 0;
    uint64_t UpcaseLength = 0;
    char16_t VolumeLabel[16] = {};
    // Sets whose file entry lies outside the 65,535 sectors from FirstSector: (index among the
    // in-use then the deleted sets, sector), by index.
    std::vector<std::pair<uint32_t, uint64_t>> FarLocations;
  };
  // The sets while the run is read: the locations are whole sectors, since the run's first
  // sector may not be known yet.
  struct Gathering {
    std::vector<ExFatHeldSet> inUse, deleted;
    std::vector<uint64_t> inUseAt, deletedAt;
    std::vector<uint32_t> subfolders;
    std::string names;  // each name followed by a 0
  };

  Extra& TakeExtra();
  Gathering& Gather();
  void Pack();
  size_t SetCount() const { return static_cast<size_t>(inUseCount_) + deletedCount_; }
  const ExFatHeldSet* PackedSets() const { return reinterpret_cast<const ExFatHeldSet*>(block_.get()); }
  const uint32_t* PackedSubfolders() const {
    return reinterpret_cast<const uint32_t*>(block_.get() + SetCount() * sizeof(ExFatHeldSet));
  }
  const char* PackedNames() const {
    return reinterpret_cast<const char*>(block_.get() + SetCount() * sizeof(ExFatHeldSet) +
                                         subfolderCount_ * sizeof(uint32_t));
  }

  // After Finalize: the sets, in-use then deleted, then the subfolder clusters, then the names.
  std::unique_ptr<std::byte[]> block_;
  std::unique_ptr<Gathering> gathering_;
  std::unique_ptr<Extra> extra_;
  uint32_t inUseCount_ = 0;
  uint32_t deletedCount_ = 0;
  uint32_t subfolderCount_ = 0;
  bool contiguousSubfolders_ = false;  // an in-use subfolder without a FAT chain is among the sets
};

class CExFatDirSectorAnalyzer {
 public:
  // Cut-set beginnings and continuations that never meet their partner are kept up to this
  // many each; the oldest go first.
  static constexpr size_t kMaxStoredPieces = 65536;

  CExFatDirSectorAnalyzer() = default;
  ~CExFatDirSectorAnalyzer() { Clear(); }
  CExFatDirSectorAnalyzer(const CExFatDirSectorAnalyzer&) = delete;
  CExFatDirSectorAnalyzer& operator=(const CExFatDirSectorAnalyzer&) = delete;

  void SetGeometry(int sectorShift, int clusterShift, uint64_t sectorBound);
  // True when the current candidate is to be taken now. At least two more sectors must follow
  // the sector in memory.
  bool AnalyzeSector(uint64_t sector, const uint8_t* data);
  // The finished candidate (the caller's from then on), or null.
  std::unique_ptr<CExFatFolderCandidate> TakeFinishedCandidate();
  uint64_t FindNextFragment(uint64_t firstSector) const;
  uint64_t FindPrevFragment(uint64_t firstSector) const;
  void Clear();

  size_t StoredBeginnings() const { return beginnings_.byKey.size(); }
  size_t StoredContinuations() const { return continuations_.byKey.size(); }

 private:
  // The set being gathered across entries and sectors.
  struct PendingSet {
    uint32_t entries = 0;   // entries of the set so far
    uint32_t expected = 0;  // secondaries still expected
    uint8_t inUse = 0;      // the file entry's in-use bit (0x80 or 0)
    ExFatFoundEntry entry;
    char16_t units[17 * 15] = {};
    uint32_t unitCount = 0;
    void Clear() {
      entries = 0;
      expected = 0;
      inUse = 0;
      unitCount = 0;
      entry = ExFatFoundEntry();
    }
  };
  using Piece = std::vector<uint8_t>;
  // Pieces by key, with the order they were stored in so that the oldest can be dropped.
  struct PieceStore {
    std::map<uint64_t, std::pair<uint64_t, Piece>> byKey;  // key -> (sequence, bytes)
    std::map<uint64_t, uint64_t> bySequence;               // sequence -> key
    uint64_t nextSequence = 0;
    void Put(uint64_t key, Piece piece);
    void Erase(uint64_t key);
    void Clear() {
      byKey.clear();
      bySequence.clear();
    }
  };

  // A set that holds together (its entries seen whole, or joined across a cluster's end) is fed
  // entry by entry: the file entry opens it, the secondaries fill it, the last one finishes it.
  void AddFileEntry(const uint8_t* e, uint64_t location);
  void AddStreamEntry(const uint8_t* e);
  void AddNameEntry(const uint8_t* e);
  // The secondary that pending_ expects next, with the file entry's in-use bit: 0 when none.
  uint8_t ExpectedSecondaryType() const;
  // A secondary that belongs to no set being fed: at the start of a fresh run it is the rest of a
  // set cut by the end of a cluster.
  void NoteStraySecondary(bool firstInSector);
  // The file entry at i: a set taken whole, a set cut by the end of the cluster (stored until
  // its rest turns up; true: the sector ends there), or a set passed over.
  bool OnFileEntry(uint64_t sector, const uint8_t* e, uint32_t i, uint32_t& accepted);
  bool StoreCutSet(uint64_t sector, const uint8_t* setStart);
  void KeepContinuation(uint64_t sector, const uint8_t* data);
  bool JoinSplitSet(uint64_t key, const Piece& beginning, const Piece& continuation);
  void Link(uint64_t from, uint64_t to);

  uint64_t sectorBound_ = 0;
  int clusterShift_ = 25;
  int sectorShift_ = 9;
  uint32_t entriesPerSector_ = 16;
  PendingSet pending_;
  PieceStore beginnings_;
  PieceStore continuations_;
  std::map<uint64_t, uint64_t> fragmentLinks_;
  std::map<uint64_t, uint64_t> reverseLinks_;
  std::unique_ptr<CExFatFolderCandidate> current_;
  // current_ is null or as Reset left it: no entry or run is being gathered.
  bool fresh_ = true;
};
