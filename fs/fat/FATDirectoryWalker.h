#pragma once
// Turns the directories of one FAT file system into a tree of found-file nodes, and repairs what
// deletion did to FAT32 entries (lost high words of first clusters) and to folders (clusters no
// directory reaches any more).
//
// The quick walk (deleted-file search) goes breadth-first from the root and hands every node to
// the tree builder as soon as it exists; deleted folders wait until the end of the walk, as a
// later entry may still replace them. Run lists count clusters from cluster 2.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "fs/fat/FATDirEntry.h"
#include "model/RecycleBin.h"
#include "storage/ScanSettings.h"

class CDoubleFATTable;
class CFATDataRunList;
class CFATFileProperties;
class CFATSearchedPartitionInfo;
class CFileNode;
class CFileSystemNode;
class IDirecotryTreeBuilder;
class IRawFileAnalyser;
class IProgress;
class IStorageDevice;

// A set of clusters: a bit each below `limit` (the clusters the volume has; a tree node would
// cost 40 bytes a cluster), made at the first one added, and a tree for any past it.
class CFatClusterSet {
 public:
  explicit CFatClusterSet(const uint64_t& limit) : limit_(limit) {}
  bool Has(uint32_t cluster) const {
    if (cluster < limit_) return cluster / 64 < bits_.size() && ((bits_[cluster / 64] >> (cluster % 64)) & 1);
    return outside_.count(cluster) != 0;
  }
  void Add(uint32_t cluster) {
    if (cluster >= limit_) {
      outside_.insert(cluster);
      return;
    }
    if (bits_.empty()) bits_.assign(static_cast<size_t>((limit_ + 63) / 64), 0);
    bits_[cluster / 64] |= uint64_t{1} << (cluster % 64);
  }

 private:
  const uint64_t& limit_;
  std::vector<uint64_t> bits_;
  std::set<uint32_t> outside_;
};

// What the walker needs from the search that made it.
class IFatWalkOwner {
 public:
  virtual IDirecotryTreeBuilder* GetTreeBuilder() = 0;
  virtual IProgress* GetProgress() = 0;  // null: nothing reported, never stopped
  // The quick search's volume record; null for a complete search (which makes a complete walk).
  virtual CFATSearchedPartitionInfo* GetQuickPartition() = 0;

 protected:
  ~IFatWalkOwner() = default;
};

// A directory sector the complete search recorded: its sector and the clusters its "." and
// ".." entries name (0xFFFFFFFF when it does not begin a sub-directory).
struct FatDirSectorRecord {
  uint64_t Sector = 0;
  uint32_t OwnCluster = 0xFFFFFFFF;
  uint32_t ParentCluster = 0xFFFFFFFF;
};

using FatNodeList = std::list<CFileNode*>;

// What the walk is told by its search, read from the settings once before the walk.
struct FatWalkOptions {
  FatEntryChecks Checks;
  int bRevise = 1;  // the FAT32 first-cluster repair of deleted entries
};

// The process-wide "DIR%d" counter of rebuilt folders; never reset, so later scans go on.
extern std::atomic<uint32_t> gLostDirectoryCounter;

// Clusters per value of the high word of a FAT32 first cluster (a deletion may clear that word).
inline constexpr uint64_t kFatHighWordStep = 0x10000;

// The siblings of one folder as the FAT32 first-cluster repair weighs them, sorted by creation
// time once so that each deleted entry's guess costs O(log n) instead of a pass over the folder.
class FatRepairIndex {
 public:
  FatRepairIndex(const FatNodeList& siblings, uint64_t clusterBytes);
  // The repaired first cluster of a deleted entry of the folder (cluster when left alone).
  uint64_t Repair(uint64_t size, uint64_t cluster, uint64_t creationTime) const;

 private:
  struct Entry {
    int64_t seconds;  // creation time
    size_t order;     // position in the folder: of equal times the later one counts
    uint64_t first, size;
  };
  std::vector<Entry> live_, deleted_;  // sorted by (seconds, order)
  Entry firstDeleted_{};
  uint64_t liveEnd_ = 0;  // where the live sibling with the highest first cluster ends
  uint64_t clusterBytes_;
};

class CFatDirectoryWalker {
 public:
  static constexpr int kStateRunning = 0;
  static constexpr int kStateStopped = 2;

  CFatDirectoryWalker(IFatWalkOwner* owner, IStorageDevice* device, EFileSystemType fatType, uint64_t startSector,
                      uint32_t sectorsPerCluster, uint64_t rootDirSector, uint32_t rootDirSectors, uint32_t rootCluster,
                      int rootKnown, uint64_t dataStart, uint64_t totalSectors, CDoubleFATTable* fatTable,
                      const FatWalkOptions& options = {});
  ~CFatDirectoryWalker();
  CFatDirectoryWalker(const CFatDirectoryWalker&) = delete;
  CFatDirectoryWalker& operator=(const CFatDirectoryWalker&) = delete;

  // The quick walk over the whole volume.
  void WalkVolume(int bAllFiles);

  int ParseDirectoryBuffer(const uint8_t* data, size_t length, CFileNode* dir, FatNodeList& pendingDirs,
                           FatNodeList& siblingDirs, FatNodeList& siblingFiles, int bStopAtInvalid, int bAllFiles);
  int ParseDirectoryChain(CFileNode* dir, uint32_t firstCluster, FatNodeList& pendingDirs, int bIsRoot, int bAllFiles);
  int ParseRootDirectory(CFileNode* root, FatNodeList& pendingDirs, int bAllFiles);
  // Null when no run can be built (a deleted file of size 0, a chain leaving the volume). A
  // deleted file is read by the undelete rule (ReadOverFreeClusters) and settled against the
  // clusters the FAT gives to files now (SettleHeldClusters): those of its reading become holes,
  // overwritten tells that its first cluster was among them (there are no runs when nothing of
  // it is left), uncertain that its guess met or passed over clusters files hold. A live file
  // follows its chain (from a first cluster the FAT read lost, the other copy's, while those
  // clusters stay free in it); damaged tells that the chain breaks off before the size is
  // covered: the runs end there, never read on by guess.
  CFATDataRunList* BuildRunList(uint32_t firstCluster, uint64_t size, bool bDeleted, bool* overwritten = nullptr,
                                bool* uncertain = nullptr, bool* damaged = nullptr);
  // The FAT (a copy that passed its checks) gives the cluster to a chain: neither free nor bad.
  bool IsClusterLive(uint64_t cluster);
  // For a folder's cluster: live, or held by the other FAT copy where the one read is free (a
  // stretch lost from it): the entries there that are not deleted are read as live.
  bool IsFolderClusterLive(uint64_t cluster);
  CFileSystemNode* CreateRootNode();
  void FreeWalkTree(CFileSystemNode* root);
  static void RemoveFromList(CFileNode* node, FatNodeList& list);

  // ---- repair and lost folders ----
  bool IsKnownFileStart(uint64_t cluster);
  uint64_t RepairFirstCluster(const FatNodeList& siblings, uint64_t size, uint64_t cluster, uint64_t creationTime);
  // The deleted-directory retry: reads a deleted FAT32 folder at the same low 16 bits under the
  // next high words. False when the walk was stopped meanwhile.
  bool RetryDeletedDirectory(CFileNode* node, FatNodeList& pendingDirs, int bAllFiles);
  CFileNode* CreateLostFoldersNode();
  CFileNode* CreateLostDirectoryNode(uint32_t ownCluster, uint32_t parentCluster);
  int ReplaceTempDirectories(CFileNode* folder);
  int AddLostClusterDirectories(CFileNode* lostFolders, const std::vector<FatDirSectorRecord>& records);

  // ---- the complete walk ----
  // The tree of a partition the deep scan found, rebuilt from the directory sectors it recorded
  // (in sector order): every recorded first sector of a sub-directory is read, folders whose
  // parent is not known go under "Lost Folders", lone directory clusters become "DIR%d" there.
  // The tree is the caller's; null only when no root could be made.
  CFileSystemNode* BuildPartitionTree(const std::vector<FatDirSectorRecord>& records);
  // Parses the entries of one sector into the root (FAT12/16 root sectors of a partition whose
  // boot sector is gone).
  void ParseLooseSector(uint64_t sector);
  // The same for count consecutive sectors read as one buffer (one by one when that read fails).
  void ParseLooseSectors(uint64_t first, uint32_t count);
  // Bit i: cluster i + 2 lies in a run list the walk built.
  const std::vector<uint64_t>& GetClusterBitmap() const { return clusterBitmap_; }

  // ---- small operations ----
  static bool IsPEImage(const uint8_t* bytes, uint64_t length);
  bool IsClusterStartSector(uint64_t sector) const;
  uint32_t SectorToCluster(uint64_t sector) const;
  uint64_t ClusterToSector(uint64_t cluster) const;
  // The cluster's first sector lies inside the file system.
  bool IsClusterInVolume(uint64_t cluster) const;
  void HandOverNode(CFileNode* node, bool bFileSystemRoot);
  bool IsScanContinuing();
  void ReportWalkProgress(uint64_t done, uint64_t total);

  int GetState() const { return state_; }
  CFileSystemNode* GetRoot() const { return root_; }
  uint64_t GetBitmapBits() const { return bitmapBits_; }
  bool IsClusterMarked(uint64_t cluster) const;
  int GetRevise() const { return bRevise_; }
  void SetRevise(int on) { bRevise_ = on; }
  std::map<uint32_t, CFileNode*>& NodeMap() { return nodeMap_; }

 private:
  bool IsQuickWalk() const;
  // The live volume-label entry of the root directory's first cluster, or empty.
  std::string ReadRootLabel();
  // The quick walk's loop over the folders still to read.
  void WalkPending(FatNodeList& pending, int bAllFiles, uint64_t& processed, uint64_t& lastPercent);
  // The quick walk, after a deleted folder whose read clusters were full (it grew into clusters
  // no chain reaches now): reads the free clusters after it that no walk read (a bounded amount)
  // and hands over the entries of those that hold directory entries, each in a lost folder of
  // its own. True when folders were found or wait in pending.
  bool ReadOrphanDirectoryClusters(FatNodeList& pending, int bAllFiles);
  // Hands a node over, or holds it back: a deleted folder (a later entry may replace it) waits
  // for the end of the walk.
  void HandOverOrDefer(CFileNode* node);
  // Reads count sectors of the folder `dir` at first; a failed read is retried sector by sector
  // and what still fails reads as zeros, each such sector logged with the folder it belongs to:
  // the entries it held are lost, and the log says where.
  void ReadTolerant(uint8_t* buffer, uint64_t first, uint64_t count, CFileNode* dir);
  // ParseDirectoryBuffer over entries read from a cluster the FAT gives to a live chain
  // (liveCluster): they are the live directory's entries, whatever node they are read through,
  // and a deleted or lost folder does not make them deleted.
  int ParseEntries(const uint8_t* data, size_t length, CFileNode* dir, FatNodeList& pendingDirs,
                   FatNodeList& siblingDirs, FatNodeList& siblingFiles, int bStopAtInvalid, int bAllFiles,
                   bool liveCluster);
  // A deleted folder's entry that names a cluster a live chain holds now: what lies there is not
  // the folder's.
  bool IsDeletedFolderAtLiveCluster(CFileNode* node, uint64_t cluster);
  // Properties of the entry at pos (long-name run from lfn), with parent and first cluster set.
  CFATFileProperties* EntryProperties(const uint8_t* data, size_t lfn, size_t pos, CFileNode* dir);
  CFileNode* NewEntryNode(CFATFileProperties* properties, CFileNode* dir, uint32_t firstCluster);
  void RepairChildren(CFileNode* dir, const FatNodeList& siblings);
  // The quick walk, once a folder is read and repaired: its files were handed over (clones that
  // share their properties) and nothing of the walk reads them again, so the walk's own nodes of
  // them go, and only one node per file is alive at the scan's peak. The folder is remembered
  // as read, as its files once told.
  void DropHandedFiles(CFileNode* dir);
  // A folder whose chain is gone ends where the walk read it, maybe inside an entry set whose
  // long-name entries run on into the folder's next cluster, wherever that lies: the entries are
  // kept by the cluster they end, and the next folder cluster the walk finds after it takes them
  // in front of its own (a long name's checksum tells whether they belong there).
  void KeepLongNameTail(uint32_t lastCluster, const uint8_t* entries, size_t bytes);
  // The entries kept by the nearest cluster before `cluster`, taken; empty when none are.
  std::vector<uint8_t> TakeLongNameTail(uint32_t cluster);
  // ParseEntries over one loose folder cluster (one no chain reaches) with the entries a cluster
  // read before it ended on in front; what it ends on itself is kept in turn.
  int ParseLooseCluster(const uint8_t* data, size_t length, uint32_t cluster, CFileNode* dir, FatNodeList& pendingDirs,
                        int bAllFiles, bool liveCluster);
  // A folder was read: it has children, or had files that were dropped.
  bool WasRead(CFileNode* folder) const;
  bool IsVisited(uint32_t cluster) const;
  void MarkVisited(uint32_t cluster);
  bool IsLiveFirst(uint32_t cluster) const;
  void NoteLiveFirst(uint32_t cluster);
  void MarkRuns(const CFATDataRunList& list);
  // The first cluster at or after c that the FAT does not give to a file (free or bad).
  uint64_t EndOfUsedRun(uint64_t c);
  uint64_t ClusterBytes() const { return static_cast<uint64_t>(sectorsPerCluster_) * sectorSize_; }
  // Hangs every folder of the map that has no parent under its recorded parent, or under
  // "Lost Folders" when that parent is unknown or would close a loop.
  CFileNode* LinkOrphanFolders(CFileNode* lostFolders);
  // Frees the folders of the map that did not end in the tree below root.
  void FreeDetachedFolders(CFileNode* root);
  // The complete walk's tree, once built: live files that share a first cluster are uncertain,
  // and deleted files are read along the chains a delete cut short left.
  void MarkCrossLinkedLiveFiles(CFileNode* root);
  // Records a folder of the built tree whose entries were never read because the disk would not
  // give its first cluster (the sector analysis could not see them).
  void TellIfNeverRead(CFileNode* folder);
  // The chain a delete cut short left whole for a deleted file (its own record), or null.
  CFATDataRunList* LeftChainOf(uint32_t first, uint64_t size);
  // A deleted file read along such a chain, when there is one.
  void ReadLeftChain(CFileNode* node);

  IFatWalkOwner* owner_;
  IStorageDevice* device_;
  EFileSystemType fatType_;
  FatEntryChecks checks_;
  uint64_t startSector_;
  uint32_t sectorsPerCluster_;
  uint64_t rootDirSector_;
  uint32_t rootDirSectors_;
  uint32_t rootCluster_;
  int rootKnown_;
  uint64_t dataStart_;
  uint64_t totalSectors_;
  CDoubleFATTable* fatTable_;
  int state_ = kStateRunning;
  std::map<uint32_t, CFileNode*> nodeMap_;
  std::unordered_set<const CFileNode*> droppedFiles_;  // folders whose files DropHandedFiles freed
  std::map<uint64_t, uint64_t> usedRuns_;  // [first, end) runs of used clusters met so far
  std::vector<uint64_t> clusterBitmap_;
  uint64_t bitmapBits_ = 0;
  CFatClusterSet visited_{bitmapBits_};  // the directory clusters read
  CFileSystemNode* root_ = nullptr;
  uint32_t sectorSize_ = 512;
  FatNodeList deferredDirs_;
  std::vector<uint32_t> openDeletedFolders_;  // first clusters of deleted folders that may go on
  std::map<uint32_t, std::vector<uint8_t>> longNameTails_;  // by the cluster they end
  // The quick walk's deleted files whose first cluster a chain holds, handed over at its end.
  std::vector<CFileNode*> deferredFiles_;
  // The first clusters live entries name, and which clusters a FAT link leads into (made when
  // first asked), more than one link: for the chains a delete cut short left.
  CFatClusterSet liveFirsts_{bitmapBits_};
  std::vector<bool> linkedTo_, linkedTwice_;
  std::unique_ptr<uint8_t[]> fileStartBuffer_;
  std::vector<IRawFileAnalyser*> analysers_;  // borrowed from the carving registry
  int bRevise_ = 0;
  // Copies of live entries kept for one directory's repair; freed after it.
  std::vector<CFileNode*> reviseCopies_;
  RecyclePendingList* recyclePending_ = nullptr;
};

class IFileProperties;
// Which of two folders with the same first cluster stays: 0 or more the existing one, negative
// the new one.
int CompareSameClusterDirectories(IFileProperties* existing, IFileProperties* fresh);
int CompareFileTimes(uint64_t a, uint64_t b);
