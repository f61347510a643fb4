#pragma once
// The deleted-file ("quick") search of one intact NTFS volume. It reads the boot sector at
// sector 0, finds the MFT through $MFT record 0 (or the copy in $MFTMirr), registers the root
// folder named by the volume label, and walks every MFT record in order, handing each base record
// that is not a system file to the tree builder as a found file. Deleted files are those whose
// record is no longer in use; the builder keeps them and the folders leading to them. The
// clusters of a deleted file that a record in use names are another file's: they are dropped
// from its runs and the file is marked overwritten ($Bitmap only seconds the records: a cluster
// it alone gives to a file is read, the file unsure). A deleted file $Bitmap leaves all free is
// listed as the walk meets it; where a record read later names its clusters, the builder
// settles it again at the tree's end.
//
// The walk reads 128 sectors at a time into one buffer and examines the records in place.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/ClusterClaims.h"
#include "model/SearchController.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/DeletedListFiles.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"

class CNtfsVolumeBitmap;
class IStorageDevice;
class IProgress;

// Search results: the high 16 bits tell the place, the low 16 bits the kind. Any other nonzero
// result is the code the builder gave for the last found file it refused.
enum NtfsQuickSearchResult : int {
  NTFS_QUICK_OK = 0,
  NTFS_QUICK_BAD_ARGUMENTS = 0x620005,
  NTFS_QUICK_NO_BOOT_SECTOR = 0x720015,
  NTFS_QUICK_NO_MFT = 0x7D0016,
  NTFS_QUICK_ROOT_REFUSED = 0x8C0017,
  NTFS_QUICK_NO_BUFFER = 0x1BD0004,
};

class CNTFSQuickSearch : public IQuickFileSystemSearchController {
 public:
  // Sectors read at a time by the walk.
  static constexpr int kBatchSectors = 128;

  CNTFSQuickSearch();
  ~CNTFSQuickSearch() override;
  CNTFSQuickSearch(const CNTFSQuickSearch&) = delete;
  CNTFSQuickSearch& operator=(const CNTFSQuickSearch&) = delete;

  // Must be called before Search; the builder is not owned.
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { builder_ = builder; }
  // Appends the record of the searched volume (owned by the search).
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  int Search(IStorageDevice* device, IProgress* progress) override;

  // What the search found (tests): the MFT runs and where record 0 was read (-1 when it came
  // through an attribute list).
  const CNTFSRunList& GetMftRuns() const { return mftRuns_; }
  int64_t GetRecord0Sector() const { return record0Sector_; }
  const std::string& GetLabel() const { return label_; }

 private:
  bool ReadMftRecord0(int64_t sector, int64_t sectorsToRead);
  void ReadMftRunsWithAttributeList(uint8_t* record, size_t length);
  bool ReadVolumeLabelQuick(std::string& label);
  int WalkMft();
  int ProcessBatch(uint8_t* buffer, const int64_t* slotSectors, int64_t sectors, int64_t walkedBefore);
  // One base record found by the walk handed to the builder; false when the builder refused it
  // (result gets its code). A deleted file whose attribute list falls short (no name, extents
  // missing) waits for the second walk, unless found says what that walk found for it.
  // A deleted file of the first walk whose clusters $Bitmap gives to some file waits, its runs
  // not yet settled, until every record was read; one whose clusters it leaves free is listed
  // at once, and settled again at the tree's end where a record read later names them.
  // While the first walk gathers, every record shown (system files and extension records too)
  // adds the clusters it names, read from the one copy the file is read from.
  bool ProcessRecord(uint8_t* record, size_t length, int64_t recordNumber, int64_t sector, int& result,
                     const CDeletedListFiles::Found* found = nullptr);
  // Once the first walk has read every record: the deleted files that waited, settled against
  // what the records in use name, handed over; and the clusters records in use name that files
  // listed before read, given to the builder to settle those files again (SetHeldAtEnd).
  int SettleWaitingFiles();
  // Hands the node to the builder; false (result gets its code) when refused, the node freed.
  bool HandOver(CFileNode* node, int& result);
  // The second walk, over folder and extension records only, for the deleted files that wait;
  // then each is handed over with what it found.
  int CompleteDeletedListFiles();
  bool Continued();
  void SendProgress(uint64_t total, uint64_t done, int result);
  // Reads count sectors at first into a zeroed buffer; a failed read is read again, finer, and
  // only the sectors that fail alone stay zero. False when no sector could be read or the
  // address is unusable (the buffer then stays zero).
  bool ReadZeroed(uint8_t* buffer, int64_t first, int64_t count);
  // The same for a piece of the MFT whose first sector is the walk's `position`th: the records
  // that lose a sector are noted (unreadRecords_).
  bool ReadMftPiece(uint8_t* buffer, int64_t first, int64_t count, int64_t position);
  // A deleted file handed over whose folder's own record could not be read goes to the lost
  // files for want of it: the folder is told to the scan's record, by its number. A folder later
  // in the MFT than the file is checked once the walk has read it.
  void NoteFolderOf(const CFileNode* node);
  void TellFolderRecordLost(int64_t record);

  IDirecotryTreeBuilder* builder_ = nullptr;
  IStorageDevice* device_ = nullptr;
  IProgress* progress_ = nullptr;
  CSearchedPartitionInfo partition_{512};

  int sectorSize_ = 512;        // S
  int sectorsPerCluster_ = 1;   // spc
  int64_t recordSize_ = 0;      // R
  int64_t sectorsPerRecord_ = 0;  // P = R / S
  int64_t baseSector_ = 0;
  int64_t record0Sector_ = -1;
  CNTFSRunList mftRuns_;
  // The bytes of records $MFT holds (its data size); -1 when not known. Its last clusters may
  // hold more, left there by a volume formatted over this one: those are no records of it.
  int64_t mftBytes_ = -1;
  int64_t unconfirmed_ = 0;  // records of the walk whose clusters are not the volume's
  std::unique_ptr<CNtfsVolumeBitmap> bitmap_;
  CDeletedListFiles listFiles_;
  // The walk shows folder and extension records to listFiles_ instead of handing records over.
  bool secondPass_ = false;
  // The clusters records in use name, gathered by the first walk: what files hold now once
  // every record was read (namesKnown_), $Bitmap only seconding them.
  CClusterRanges named_;
  // The clusters the deleted files listed before every record was read read from.
  CClusterRanges listedEarly_;
  bool namesKnown_ = true;
  bool gathering_ = false;
  int64_t volumeClusters_ = 0;
  ClusterStretch namedStretch_;
  std::vector<CFileNode*> waiting_;
  std::string label_;
  // MFT records the first walk could not read whole, and the folders deleted files name that lie
  // later in the MFT than they do; both bounded (kMostNoted), a few on a failing disk.
  static constexpr size_t kMostNoted = 65536;
  std::unordered_set<int64_t> unreadRecords_;
  std::unordered_set<int64_t> laterFolders_;
};

// A new search; the deleted-file controller deletes it through the virtual destructor.
IQuickFileSystemSearchController* CreateNTFSQuickSearch();
