#pragma once
// The folder tree of an NTFS partition found by the deep search, rebuilt from the FILE records
// the scan saw: the records are read again from the device, sorted into one group per MFT of the
// partition, linked to their parents by record number from the root folder (5) down, and what
// cannot be linked goes into numbered "LostFilesN" folders. Also the position-to-record-number
// arithmetic and the marking of the clusters a found tree uses.
//
// A partition may hold the records of more than one volume: a volume formatted over another
// leaves the records the new one did not overwrite. A record whose own allocation counts other
// clusters than the partition's belongs to such a volume; it is read with its own clusters,
// under a file-system node of its own below the root, where a volume of those clusters is
// confirmed at the partition's start (an MFT of that size found on the disk holds it at its
// number, or its MFT's own surviving records place their first record at a whole cluster of
// that size from the start, where no such MFT is left); unconfirmed, it keeps no runs. The
// volume whose boot sector lies at the start holds the bytes now: the files of every other one
// are deleted files that lose, in sectors, what that volume's $Bitmap and its deleted files
// hold now; its own deleted files lose what its $Bitmap holds.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "fs/ntfs/NTFSSearchedPartitionInfo.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "fs/ntfs/DeletedListFiles.h"
#include "model/FileSample.h"

class CCommonFileRecordInfo;
class CFileNode;
class CFileSystemNode;
class CFoundFileIndex;

class IDataRunList;
class IDirecotryTreeBuilder;
class IProgress;
class IStorageDevice;

// The MFT record number at sector x of a partition (data start b, s sectors per cluster), through
// the MFT's runs; -1 when no run holds the cluster or the position is not a record start.
int64_t SectorToRecordNumber(int64_t x, const CMftRecordInfo& mft, int64_t b, int s);

// Process-wide: NTFS 1, NTFS 2, ... go on across the deep scans of one run.
int NextNtfsTreeIndex();

class CNTFSTreeBuilder {
 public:
  CNTFSTreeBuilder() = default;
  ~CNTFSTreeBuilder();
  CNTFSTreeBuilder(const CNTFSTreeBuilder&) = delete;
  CNTFSTreeBuilder& operator=(const CNTFSTreeBuilder&) = delete;

  // The root "NTFS <treeIndex + 1>" of the partition's tree (the caller owns it), or null when
  // the partition is no NTFS candidate. The records are read on several threads at once: the
  // device must take reads side by side, as a complete scan's device does (its read-ahead reads
  // it on two threads).
  CFileSystemNode* BuildTree(const CNtfsRecordLists& lists, CSearchedPartitionInfo* partition, CFoundFileIndex* index,
                             IStorageDevice* device, int treeIndex, IProgress* progress,
                             IDirecotryTreeBuilder* treeBuilder);
  // At most n threads parse the records (0, the default: the processors the process may use).
  // The tree is the same whatever the count.
  void SetParseThreads(unsigned n) { ParseThreads = n; }
  // Chunks read and parsed at once before they are kept (0, the default: 32 per thread).
  void SetWaveChunks(size_t n) { WaveChunks = n; }

 private:
  // Record infos live in deques, one per chunk read: a large partition keeps one per file until
  // its tree is built, and a deque holds them without an allocation of their own each and never
  // moves them. The groups and the unplaced list point into them.
  using RecordList = std::deque<CCommonFileRecordInfo>;
  using RecordRefs = std::vector<CCommonFileRecordInfo*>;
  struct Group {
    const CMftRecordInfo* Mft = nullptr;
    // The records the MFT holds (its data size); -1 when not known. Its last clusters may hold
    // more, left there by a volume formatted over this one.
    int64_t HeldRecords = -1;
    RecordRefs Records;
    CFileNode* Node = nullptr;  // the temporary parent of the group's records
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group();
  };
  // Records by parent number, sorted with equal parents in the order they were read. A record
  // made a node has handed its properties on: it has none left and is passed over.
  using RecordMap = std::vector<CCommonFileRecordInfo*>;
  static RecordMap MapByParent(const RecordRefs& records);

  // What one chunk's records gave before the filter saw them, in the chunk's order.
  struct ParsedRecord;
  struct ParsedChunk;
  struct Chunk {
    int64_t Start = 0;
    int64_t Sectors = 0;
  };

  // A volume other than the partition's whose records lie in it, with clusters of another size:
  // one formatted over the partition, or (when the partition is itself formatted over) the one
  // there now.
  struct OtherVolume {
    int Spc = 0;   // its clusters, in sectors
    int Unit = 0;  // what its files' runs count in (its node's geometry), in sectors
    RecordRefs Records;
  };
  // A record of a volume formatted over, with the sectors per cluster its runs count in.
  struct RecordOfVolume {
    CCommonFileRecordInfo* Info = nullptr;
    int Spc = 0;
    bool operator<(const RecordOfVolume& o) const { return Info < o.Info; }
  };

  bool MftBelongsToPartition(const CMftRecordInfo& m) const;
  void ReadRecords();
  void ParseChunks(const std::vector<Chunk>& chunks, unsigned most, std::vector<ParsedChunk>& pending);
  void ParseChunk(const Chunk& chunk, std::vector<uint8_t>& buffer, ParsedChunk& out) const;
  // k: the record's number in g's MFT (-1 without g). A deleted file whose attribute list falls
  // short waits (noted in out), unless found says what was found for it since.
  bool ParseRecord(ParsedChunk& out, uint8_t* window, size_t length, int64_t x, Group* g, int64_t k,
                   bool pastMft, const CDeletedListFiles::Found* found = nullptr) const;
  // The MFT group that holds sector x, the record's number in it (-1 without one) and whether it
  // lies past the records that MFT holds. False when the partition reads only MFT records and
  // none holds x.
  bool LocateRecord(int64_t x, Group*& g, int64_t& k, bool& pastMft) const;
  // The deleted files that wait, completed from the free extension records and the folders'
  // stale index keys, and read again.
  void CompleteDeletedListFiles();
  void FindVolumeState();
  void FindCurrentVolume();
  // A volume of those clusters holds the record at x, at the number it states (-1: none),
  // through an MFT of its found on the disk.
  bool FormerMftHolds(int64_t x, int64_t clusterBytes, int64_t number) const;
  // The sector where record 0 of the MFT that put record `number` at x lay; -1 when unknown.
  int64_t ImpliedMftStart(int64_t x, int64_t number) const;
  // Pending records keep their runs where their volume is confirmed; the partition's records its
  // MFTs do not hold go to the volume whose MFT their numbers place them in.
  void ConfirmOtherVolumes();
  // Each other volume's runs in the finer of its clusters and those of the volume there now, so
  // that a cluster of its partly taken keeps the part that is not.
  void SetOtherVolumeUnits();
  void DropTakenClusters();
  OtherVolume& OtherVolumeOf(int spc);
  CFileSystemNode* NewOtherVolumeNode(OtherVolume& volume);
  void KeepChunk(ParsedChunk& chunk);
  void BuildGroupTree(Group& g);
  void LinkChildren(CFileNode* top, RecordMap& map, const CMftRecordInfo* mft);
  void AttachChildrenOf(CFileNode* parent, int64_t number, RecordMap& map, std::vector<std::pair<CFileNode*, int64_t>>& queue,
                        const CMftRecordInfo* mft);
  CFileNode* CollectLostRecords(RecordMap& map);
  // The folders the group's records left without their folder name, whose own record lies on
  // sectors the disk would not give: told to the scan's record by number (their files go to the
  // lost files).
  void TellLostFolderRecords(const RecordMap& map, const CMftRecordInfo& mft);
  CFileNode* NewLostFilesNode();
  CFileNode* NewRecordNode(CCommonFileRecordInfo* r);

  std::vector<std::unique_ptr<Group>> Groups;
  // The sectors per cluster of the volume that holds the partition's bytes now: the partition's
  // own, or those of a volume whose boot sector lies at its start.
  int CurrentSpc = 0;
  // That volume's $Bitmap, when it can be read: deleted files lose the clusters it has in use.
  std::unique_ptr<CNtfsVolumeBitmap> Bitmap;
  // The clusters the records in use name, when every one of them could be read: what the
  // volume's files hold now, Bitmap only seconding it.
  ClusterStretch Named;
  // MFTs seen on the device with other clusters than the partition's, lying inside it: volumes
  // made at its start, whose records are read with their own clusters.
  std::vector<const CMftRecordInfo*> FormerMfts;
  std::vector<OtherVolume> OtherVolumes;
  // The records kept of volumes formatted over, and the records read with other clusters that
  // no MFT found confirms (their own MFT's layout may).
  std::vector<RecordOfVolume> FormerRecords;
  std::vector<RecordOfVolume> PendingRecords;
  // Records read as deleted files of volumes formatted over, and records no geometry places (no
  // runs).
  size_t FormerCount = 0, UnconfirmedCount = 0;
  RecordRefs UnplacedRecords;
  std::deque<RecordList> RecordStore;
  CDeletedListFiles ListFiles;
  // The free extension records the walk met: base reference, sector, number.
  struct FreeExtension {
    uint64_t BaseReference;
    int64_t Sector, Number;
  };
  std::vector<FreeExtension> FreeExtensions;
  // Records that had to wait but found no room among the waiting ones: read again as they stand
  // once the walk is over, as they would have been had nothing been noted.
  std::vector<CDeletedListFiles::Found> Unwaited;
  IStorageDevice* Device = nullptr;
  int SectorSize = 512;
  int64_t DataStartSector = -1;
  uint8_t SectorsPerCluster = 0;
  const CNtfsRecordLists* RecordLists = nullptr;
  CSearchedNTFSPartitionInfo* Partition = nullptr;
  int TreeIndex = -1;
  CFileSystemNode* Root = nullptr;
  int bDone = 0;
  IDirecotryTreeBuilder* TreeBuilder = nullptr;
  int LostFilesCounter = 0;
  unsigned ParseThreads = 0;
  size_t WaveChunks = 0;
};

// ---- Cluster use of a found tree ----

// A bit per cluster, never more than 2^32 bits: clusters from 2^32 on are not marked.
struct NtfsClusterBits {
  std::vector<uint8_t> Bytes;
  uint64_t BitCount = 0;
  explicit NtfsClusterBits(uint64_t clusterCount);
  bool Get(uint64_t c) const { return c < BitCount && (Bytes[c >> 3] >> (c & 7) & 1); }
  // Marks [first, first + count) clipped to the vector; negative starts mark nothing.
  void MarkRange(int64_t first, int64_t count);
};

void MarkRecordCluster(int64_t x, int64_t b, int s, NtfsClusterBits& bits);
// The clusters of a run list up to the file size (sparse runs count toward it and mark nothing).
void MarkRunClusters(IDataRunList* runs, int64_t fileSize, int64_t b, int s, NtfsClusterBits& bits);
// The same for runs that count in clusters of runSpc sectors from runBase: every cluster of the
// bits (b, s) that holds a sector of theirs.
void MarkRunClustersOf(IDataRunList* runs, int64_t fileSize, int64_t runBase, int runSpc, int64_t b, int s,
                       NtfsClusterBits& bits);
// The file-system nodes below root (the volumes formatted over its partition) mark their files
// in the root's clusters.
void MarkNtfsTreeClusters(CFileNode* root, NtfsClusterBits& bits, int64_t b, int s);
// A map over the bits of the clusters the tree under root uses; null when root has no
// file-system info. The caller deletes it; the bits must outlive it.
std::unique_ptr<CClusterUseBitMap> MakeClusterUseMap(CFileNode* root, NtfsClusterBits& bits);
