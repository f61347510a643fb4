#pragma once
// The record of one exFAT file system: geometry, cluster arithmetic, a window cache over its
// first FAT and a map of the clusters its files use.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "model/SearchController.h"

class CExFatDataRunList;
class CFileNode;
class IDataRunList;
class IStorageDevice;
struct ExFatFoundEntry;
struct ExFatHeldSet;

// Reads the first FAT in 1 MiB windows and keeps at most nine of them. A window starts at a
// multiple of the window's sector count from the FAT's start, so an entry never straddles two.
class CExFatFatCache {
 public:
  static constexpr uint32_t kWindowBytes = 0x100000;
  static constexpr size_t kMaxWindows = 9;

  // Loads the first window. Nothing is kept when the FAT does not lie inside the device, the
  // device's sector size cannot tile a window, or the read fails.
  void Open(IStorageDevice* device, uint64_t fatStartSector, uint32_t fatSectors);
  bool IsLoaded() const { return state_ && !state_->windows.empty(); }
  // The entry of a cluster; 0xFFFFFFFF when it lies past the FAT or cannot be read. Offsets are
  // 64-bit: cluster x 4 does not fit 32 bits from cluster 2^30 on.
  uint32_t GetEntry(uint32_t cluster);
  void Clear();
  size_t WindowCount() const { return state_ ? state_->windows.size() : 0; }

 private:
  // Only an opened cache has state: a deep scan holds thousands of guessed partitions that
  // never read their FAT, and each would otherwise carry all of this.
  struct State {
    IStorageDevice* device = nullptr;
    uint64_t fatStartSector = 0;
    uint32_t fatSectors = 0;
    uint32_t sectorsPerWindow = 0;
    uint32_t sectorSize = 0;
    std::map<uint64_t, std::unique_ptr<uint8_t[]>> windows;
  };
  std::unique_ptr<State> state_;
};

// The clusters a partition's files use, bit i = heap cluster i + 2; nothing is allocated until
// the map is sized, for the same reason as the FAT cache.
class CExFatClusterUse {
 public:
  size_t size() const { return bits_ ? bits_->size() : 0; }
  bool empty() const { return size() == 0; }
  bool operator[](size_t i) const { return (*bits_)[i]; }
  void Set(size_t i) { (*bits_)[i] = true; }
  void Reset(size_t count) { bits_ = std::make_unique<std::vector<bool>>(count, false); }

 private:
  std::unique_ptr<std::vector<bool>> bits_;
};

// The volume's allocation bitmap, read a sector at a time as clusters are asked about: only the
// clusters of deleted FAT chains are, so nothing of it is held beyond one sector.
class CExFatAllocationBitmap {
 public:
  // Nothing is kept when the bitmap does not lie inside the device.
  void Open(IStorageDevice* device, uint64_t firstSector, uint64_t bytes);
  bool IsOpen() const { return state_ != nullptr; }
  // 1 when the cluster is allocated, 0 when free, -1 when the bitmap cannot say (not open, the
  // cluster lies past it, or the read fails).
  int IsAllocated(uint32_t cluster);
  // The first cluster from `from` on and before `end` that is free; `end` when there is none or
  // the bitmap cannot say. Whole bytes of allocated clusters are passed eight at a time.
  uint64_t NextFree(uint64_t from, uint64_t end);
  void Clear() { state_.reset(); }

 private:
  bool Load(uint64_t sector);
  struct State {
    IStorageDevice* device = nullptr;
    uint64_t firstSector = 0;
    uint64_t bytes = 0;
    uint32_t sectorSize = 0;
    uint64_t loaded = ~0ull;  // the bitmap's sector in the buffer
    std::unique_ptr<uint8_t[]> buffer;
  };
  std::unique_ptr<State> state_;
};

class CExFatPartition : public CSearchedPartitionInfo {
 public:
  CExFatPartition();
  ~CExFatPartition() override = default;
  EPartitionInfoType GetPartitionInfoType() override { return PARTITION_INFO_EXFAT; }
  int IsValidFileNode(CFileNode* node) override { return AskOwnerIsValidFileNode(node); }
  int BuildFileDataRuns(CFileNode* node) override { return AskOwnerBuildFileDataRuns(node); }

  // HeapStartSector + (cluster - 2) x SectorsPerCluster; cluster - 2 wraps for clusters 0 and
  // 1, so callers check the range first.
  uint64_t ClusterToSector(uint32_t cluster) const {
    return HeapStartSector + static_cast<uint64_t>(static_cast<uint32_t>(cluster - 2)) * SectorsPerCluster;
  }
  // The next cluster of a chain; 0xFFFFFFFF at or past ClusterBound or when the FAT cannot say.
  // With stayWithoutFat and no FAT loaded, the cluster itself.
  uint32_t GetNextCluster(uint32_t cluster, bool stayWithoutFat);
  // Sizes the use map to ClusterBound + 3 clear bits when the root cluster is known.
  void PrepareClusterUseMap();
  // Sets bits first .. first + count - 1, stopping at the end of the map.
  void MarkClustersUsed(uint64_t first, uint64_t count);
  bool IsClusterMarked(uint64_t index) const { return index < ClusterUse.size() && ClusterUse[index]; }
  // Copies the geometry into the shared base fields.
  void SyncBaseFields();

  // Opens the allocation bitmap from its entry's first cluster and length, or finds that entry
  // in the root folder's first sector (one read); without a bitmap the deleted chains are
  // checked without it.
  void OpenBitmap(IStorageDevice* device, uint32_t firstCluster, uint64_t bytes);
  void LocateBitmap(IStorageDevice* device);

  // The runs of a found set, in heap cluster indexes (cluster - 2); empty for a folder, an empty
  // file or a first cluster outside the heap, and never past the heap's end. A FAT chain is
  // followed while the size lasts and no cluster repeats. A file of size 0 whose set names a
  // first cluster gets that cluster, so the writer sees data it cannot size. The clusters of an
  // in-use set are marked used when their place is certain.
  //
  // A deleted file (when the allocation bitmap can be read) is read, then settled by the rule
  // for who owns a cluster (model/ClusterClaims.h) against what the bitmap gives to files now:
  // - without a FAT chain, its clusters are known exactly (all of them its record);
  // - with its chain kept (the first FAT entry leads to a free cluster in the heap), the chain is
  //   followed as far as it is consistent (each cluster in the heap, free, the last one the
  //   chain's end); a chain that breaks gives the clusters before the break, so the file is
  //   short of its size and the writer counts it partial;
  // - with its chain cleared (the first FAT entry 0, or no free cluster in the heap after it) or
  //   its first cluster held now, it is read as a deleted FAT file is undeleted, from the first
  //   cluster on over the free clusters (ReadOverFreeClusters), as FAT reads it.
  // Past the first cluster of a chained file, the clusters are a guess.
  // *overwritten says whether a cluster the file records now belongs to another file.
  CExFatDataRunList* BuildRunList(const ExFatFoundEntry& entry, bool* overwritten = nullptr);
  // A found-file node with the set's properties and runs; a deleted set is marked deleted.
  CFileNode* BuildFileNode(const ExFatFoundEntry& entry);
  CFileNode* BuildFileNode(const ExFatHeldSet& set, const char* name, uint64_t location, uint64_t validLength);

  CExFatFatCache FatCache;
  CExFatAllocationBitmap Bitmap;
  uint32_t SectorSize = 512;  // hides the base field; SyncBaseFields copies it there
  uint32_t SectorsPerCluster = 1;
  uint64_t ClusterBound = 0;  // cluster numbers at or above it end a chain
  uint32_t HeapClusters = 0;  // the boot sector's cluster count; 0 when no boot sector told it
  uint32_t RootCluster = 0xFFFFFFFF;
  uint32_t ClusterBytes = 512;
  uint64_t HeapStartSector = 0;
  uint64_t FirstSector = 0;
  uint64_t SectorTotal = 0;
  CExFatClusterUse ClusterUse;
  // ---- What files hold now ----
  // The clusters live entries name: their files' runs, the live folders' clusters, the bitmap
  // and the up-case table. Where every live entry was read (SealLive(true)) they are what files
  // hold now, and the allocation bitmap only seconds them: a bit set that no live entry names (a
  // crash between the writes, a driver's fault) takes nothing from a deleted file, it leaves the
  // file uncertain; a bit cleared under a live file frees nothing. Otherwise the bitmap says.
  void MarkLive(uint64_t first, uint64_t count);
  // The clusters of a folder or a system file of `bytes` (0: a folder of unknown size, up to
  // the longest a folder may be): along its FAT chain where the FAT links on, else one after
  // another.
  void MarkLiveChain(uint32_t first, uint64_t bytes);
  // The runs of a live file's node; one whose runs fall short of its data leaves the live
  // clusters unknown (the bitmap then says).
  void MarkLiveFile(CFileNode* node);
  // Ends the marking; known: every live entry of the volume was read.
  void SealLive(bool known);
  bool IsLiveKnown() const { return LiveKnown; }
  // What files hold now as a ClusterStretch, in run numbering (cluster - 2).
  int64_t HeldStretch(int64_t r, int64_t stop, bool* held);
  // While set, the deleted files BuildFileNode makes get no runs: they wait in DeferredNodes
  // (the caller keeps them) until every live entry is marked, then SettleDeleted gives them.
  bool DeferDeleted = false;
  std::vector<CFileNode*> DeferredNodes;
  void SettleDeleted(CFileNode* node);
  // The complete scan found the root folder at the root cluster the boot sector names.
  bool RootFolderFound = false;
  // The bitmap's and the up-case table's entries LocateBitmap read in the root: first cluster
  // and bytes (0 when none).
  uint32_t LocatedBitmapCluster = 0, LocatedUpcaseCluster = 0;
  uint64_t LocatedBitmapBytes = 0, LocatedUpcaseBytes = 0;

  // The first clusters of the sets in use in the folder whose files are being built, sorted:
  // the callers set them before a folder's nodes are made. A file without a FAT chain whose run
  // takes in another's first cluster runs into that file.
  std::vector<uint32_t> FolderFirstClusters;

 private:
  // Whether the NoFatChain flag of a file in use over [first, first + count) is to be doubted:
  // its run leaves clusters the bitmap calls free or takes in another file of its folder (the
  // use map is no witness: a file's runs may have been built and marked before). A driver's fault can set the flag on a file stored in
  // pieces, and its claimed run then reads other files' clusters.
  bool DoubtsContiguousRun(uint32_t first, uint64_t count);
  // The FAT chain from first when it is whole: exactly count clusters, each allocated, then the
  // end of the chain. Empty otherwise.
  std::vector<uint32_t> WholeChain(uint32_t first, uint64_t count);
  // Of a doubted run, the clusters from first that are its own: up to the first one the bitmap
  // calls free or another file of the folder starts on.
  uint64_t OwnContiguousClusters(uint32_t first, uint64_t count);
  // The gathered and the held form of a set carry the same fields under the same names.
  // valid: the set's ValidDataLength; the clusters past it hold nothing of the file and are a
  // hole in its runs.
  template <typename Set>
  CExFatDataRunList* RunsOf(const Set& entry, uint64_t valid, bool* overwritten, bool* uncertain = nullptr);
  // The clusters that hold a file's data: those of its size up to its valid length.
  uint64_t DataClusters(uint64_t size, uint64_t valid) const;
  // After runs of the data clusters, the hole of the rest of the size.
  void AddZeroTail(CExFatDataRunList& list, uint64_t size, uint64_t valid) const;
  // One past the last cluster of the heap: its cluster count when a boot sector told it, else
  // where the FAT's cluster numbers end.
  uint64_t HeapEnd() const;
  // The chain from first, at most bound clusters, inside the heap, cut before its first repeat;
  // a deleted file's chain also ends before a cluster allocated now (its FAT entry is another
  // file's; endsAtHeld tells). next: the entry after the last cluster taken (0 after such an end).
  void ChainOf(uint32_t first, uint64_t bound, uint64_t heapEnd, bool deleted, std::vector<uint32_t>& chain,
               uint32_t& next, bool* endsAtHeld = nullptr);
  // A deleted file's runs when the allocation bitmap can say what is free (see BuildRunList);
  // uncertain: its guess met or passed over clusters files hold now. allocated: the clusters of
  // its size, when more than the clusters read (those up to its valid length).
  void DeletedRuns(CExFatDataRunList& list, uint32_t first, bool noFatChain, uint64_t clusters, bool* overwritten,
                   bool* uncertain = nullptr, uint64_t allocated = 0);
  template <typename Set>
  CFileNode* NodeOf(const Set& entry, const char* name, uint64_t location, uint64_t valid);
  // Held now, 1; free, 0; -1 when the bitmap, asked for want of the live entries, cannot say.
  int HeldState(uint32_t cluster);
  bool IsLive(uint64_t cluster) const;
  // A cluster of the runs the bitmap gives to a file that no live entry names.
  bool HasBitOnly(const IDataRunList& runs);

  struct LiveRange {
    uint32_t first, end;
  };
  std::vector<LiveRange> LiveRanges;  // sorted and apart once sealed
  size_t LiveJoinAt = size_t{1} << 16;
  void JoinLive();
  bool LiveKnown = false;
  bool LiveIncomplete = false;

};

// True for a cluster number that continues a chain (2 .. 0xFFFFFFF5).
inline bool IsExFatChainCluster(uint64_t cluster) { return cluster >= 2 && cluster < 0xFFFFFFF6; }
