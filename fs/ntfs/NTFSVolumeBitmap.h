#pragma once
// Which clusters an NTFS volume gives to its files now, from its $Bitmap (one bit per cluster,
// set when the cluster is in use), asked by the rule for who owns a cluster
// (model/ClusterClaims.h): the clusters of a deleted file's runs that a live file took since
// hold that file's bytes, not its own. Also the same question asked across volumes formatted
// over one another, in sectors.
//
// The bitmap is read a page at a time as it is asked and a bounded number of pages is kept, so
// that a volume of many terabytes costs a few megabytes at most. Threads may ask side by side.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "fs/ntfs/NTFSRunList.h"
#include "model/ClusterClaims.h"

class CNTFSFileRecord;
class IStorageDevice;

class CNtfsVolumeBitmap {
 public:
  // Bytes of the bitmap read at a time (more when a sector is larger), and pages kept.
  static constexpr size_t kPageBytes = 4096;
  static constexpr size_t kMostPages = 2048;

  // The bitmap's bytes lie where runs (of $Bitmap's unnamed $DATA, in clusters of the volume at
  // baseSector with sectorsPerCluster) put them; `bytes` of them are valid.
  CNtfsVolumeBitmap(IStorageDevice* device, int64_t baseSector, int sectorsPerCluster, const CNTFSRunList& runs,
                    int64_t bytes);
  CNtfsVolumeBitmap(const CNtfsVolumeBitmap&) = delete;
  CNtfsVolumeBitmap& operator=(const CNtfsVolumeBitmap&) = delete;

  // From lcn (below end): the end of the stretch of clusters that share lcn's state, at most
  // end, and whether they are in use. A cluster the bitmap does not reach, or whose page cannot
  // be read, counts as free: only what is known to be taken is taken.
  int64_t Stretch(int64_t lcn, int64_t end, bool* inUse);

  // Clusters the bitmap covers.
  int64_t ClusterCount() const { return bytes_ > INT64_MAX / 8 ? INT64_MAX : bytes_ * 8; }

 private:
  // The page, read when it is not kept; null when it cannot be read.
  const uint8_t* Page(int64_t index);

  std::mutex mutex_;  // the pages
  IStorageDevice* device_;
  int64_t base_;
  int spc_;
  int sectorSize_;
  size_t pageBytes_;
  CNTFSRunList runs_;
  int64_t bytes_;
  std::unordered_map<int64_t, size_t> slotOf_;  // page -> slot
  std::vector<std::unique_ptr<uint8_t[]>> slots_;  // null: the page cannot be read
  std::vector<int64_t> pageOf_;                 // slot -> page
  size_t nextVictim_ = 0;
};

// The $Bitmap of the volume whose $MFT has the runs given (record 6, checked to be $Bitmap with
// a non-resident $DATA); null when it cannot be read.
std::unique_ptr<CNtfsVolumeBitmap> OpenNtfsVolumeBitmap(IStorageDevice* device, int64_t baseSector,
                                                        int sectorsPerCluster, const CNTFSRunList& mftRuns,
                                                        int sectorsPerRecord);

// Clusters of a compression unit: the writer decodes a unit whole, so a cluster of it that is
// not the file's loses the whole unit.
inline constexpr int64_t kCompressionUnitClusters = 16;

// `other` (clusters of otherSpc sectors from sector otherBase) asked in the clusters of another
// volume on the same device (spc sectors from base), as when the volumes of a partition
// formatted over with other clusters lie on each other: a cluster is held when any of its
// sectors lies in a held cluster of the other. Sectors before otherBase are free.
ClusterStretch StretchInOtherClusters(ClusterStretch other, int64_t otherBase, int otherSpc, int64_t base, int spc);
// Held where either is.
ClusterStretch EitherHeld(ClusterStretch a, ClusterStretch b);

// Cluster ranges, as a ClusterStretch: Add them all, then ask.
class CClusterRanges {
 public:
  void Add(int64_t first, int64_t count);
  int64_t Stretch(int64_t lcn, int64_t end, bool* held);
  bool Empty() const { return ranges_.empty(); }
  // The clusters both hold (ready to ask).
  CClusterRanges Common(CClusterRanges& other);

 private:
  struct Range {
    int64_t first, end;
  };
  std::vector<Range> ranges_;
  bool sorted_ = true;  // in order and apart
  // Joined as they come past this many: runs that name clusters others named too (cross-links,
  // a hostile table) never make the list longer than the stretches apart.
  size_t joinAt_ = size_t{1} << 16;
};

// The clusters a record in use names: the runs of its non-resident attributes, whatever their
// type (data streams, indexes, bitmaps, an attribute list), added to out. The record is as read
// (its fixups are applied to a copy). False for a record whose state or runs cannot be told (a
// "FILE" record that fails its checks, or one with a torn stride): what it names is not known. A
// record not in use, or no record, adds nothing. Clusters at or past `clusters` (the volume's)
// are no clusters of the volume: not added.
bool AddNamedClusters(const uint8_t* record, size_t length, int64_t clusters, CClusterRanges& out);
// The same for a record already opened from those bytes, before its extension records are
// given (an open record holds the copy, checked and fixed): a walk that reads the record for
// its files gathers what it names without a second copy.
bool AddNamedClusters(const CNTFSFileRecord& file, const uint8_t* record, size_t length, int64_t clusters,
                      CClusterRanges& out);

// What the first mostRecords records (those $MFT's data size holds) of the volume whose $MFT has
// mftRuns name, read record by record; null when a record could not be read or told.
std::shared_ptr<CClusterRanges> ReadNamedClusters(IStorageDevice* device, int64_t baseSector, int sectorsPerCluster,
                                                  const CNTFSRunList& mftRuns, int64_t recordBytes, int64_t mostRecords);

// What holds clusters now: the clusters the records in use name, read through ReadNamedClusters
// the first time a cluster is asked, whatever `bits` (the $Bitmap) says of them, are a record's;
// a bit set that no record names is the bits' alone (it takes nothing, it doubts), and a bit
// cleared under a record in use frees nothing. Where the records cannot be read, the bits say,
// as records. Threads may ask side by side.
HeldNowStretch HeldByRecordsInUse(ClusterStretch bits, IStorageDevice* device, int64_t baseSector,
                                  int sectorsPerCluster, const CNTFSRunList& mftRuns, int64_t recordBytes,
                                  int64_t records);
