#pragma once
// What the machine offers to scan, kept for the wizard: the open disks, the scan targets, the
// unallocated gaps of more than 204800 sectors and every disk on which no volume was found (whole,
// whatever its size) as lost-partition targets, and the mounted volumes with their free space.
//
// Runs happen on the enumerator's own thread, one at a time, in the order they were asked
// for. The lists belong to the enumerator; readers use them while IsDone() is true (a run
// replaces them). Destroying the enumerator stops and joins its thread before anything is
// freed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/MountPoints.h"
#include "storage/ScanTarget.h"
#include "storage/TargetCollection.h"

// Gaps larger than this many sectors become lost-partition targets.
inline constexpr int64_t kMinLostGapSectors = 204800;

// The gaps between the extents of one disk (start -> count, ascending), and after the last
// one up to totalSectors, that are larger than kMinLostGapSectors. Overlaps are no gaps.
std::vector<std::pair<uint64_t, uint64_t>> FindUnallocatedGaps(
    const std::map<uint64_t, uint64_t>& extents, uint64_t totalSectors);

// "%.2f %s %s %.2f %s" (free, unit, "FreeOf" text, total, unit) with "GB" above 2^30 bytes,
// else "MB"; the language's decimal mark (FixedNumberText). used = (total - free) x 100 / total.
std::string FormatSpaceText(uint64_t totalBytes, uint64_t freeBytes, float* used);
// "%.2f %s" of a size.
std::string FormatSizeText(uint64_t bytes);

class EnumCollectPartition {
 public:
  // Starts the first run unless told not to (tests start runs themselves).
  explicit EnumCollectPartition(bool startFirstRun = true);
  ~EnumCollectPartition();
  EnumCollectPartition(const EnumCollectPartition&) = delete;
  EnumCollectPartition& operator=(const EnumCollectPartition&) = delete;

  // Asks for one more run; returns 0. Nothing happens once the enumerator is stopping.
  int StartEnumThread();

  const std::vector<CDiskVolumeInfo>& GetPartitionList() const { return targets_.Targets; }
  const std::vector<CDiskVolumeInfo>& GetLostPartitionList() const { return lostPartitions_; }
  const DiskList& GetDisks() const { return disks_; }
  const TargetMountTable& GetTargetMounts() const { return targets_.Mounts; }
  const std::vector<VolumeExtentInfo>& GetMountedVolumes() const { return mountedVolumes_; }

  bool IsRunning() const { return EnumRunningFlag.load() != 0; }
  bool IsDone() const { return EnumDoneFlag.load() != 0; }
  // Waits until every run asked for has finished; false on time-out.
  bool WaitUntilIdle(uint32_t timeoutMs);

  // Non-zero while the disk under the record's first extent answers. Neither opens nor reads
  // (the window asks it when devices come and go): a disk released and not asked for since
  // counts as there, for the open before a scan (OpenPartitionDisks) tells.
  int IsPartitionDiskPresent(const CDiskVolumeInfo* record);
  // Reopens the released disks under the record's extents, then answers as
  // IsPartitionDiskPresent. Opening reads the disk, which may stall: a scan calls it on its own
  // thread before its first read, never the window's thread.
  int OpenPartitionDisks(const CDiskVolumeInfo* record);
  // Closes the run's disks while nothing reads them (the target page showing its tiles): a
  // device held open cannot go, so a loop device detached meanwhile would stay attached, silent,
  // and its tile with it. The lists, sizes and names stay; reads fail until they are reopened.
  void ReleaseDisks();
  // Reopens every released disk; each only on the device its path named at the run (a device
  // gone or replaced since stays closed and answers nothing). Reads the disks, as above.
  void ReopenDisks();
  // Free space of a mounted target, or its size; 0.
  // The record's size alone, as a volume that is not mounted shows it.
  int FormatPartitionSizeText(const CDiskVolumeInfo* record, std::string& text);
  int FormatPartitionSpaceText(const CDiskVolumeInfo* record, std::string& text, float& used,
                               char letter);
  // The first mounted volume on that disk starting at exactly that sector, or null.
  const VolumeExtentInfo* FindMountedVolume(int diskNumber, uint64_t startSector) const;

  std::atomic<int> EnumRunningFlag{0};
  std::atomic<int> EnumDoneFlag{0};

 private:
  void ThreadMain();
  void EnumThread();  // one run
  void ClearLists();
  void CollectMountedVolumes();
  // The record's label names it: an unallocated gap "<lost partition>-N" (N counting the gaps
  // of the run), a drive where nothing was found by its device ("sdb", "disk.img").
  void AddLostPartition(CDiskVolumeInfo record, CDiskDevice* disk, uint64_t start, uint64_t count);
  static CDiskVolumeInfo GapRecord(int number);
  static CDiskVolumeInfo WholeDiskRecord(int driveIndex);
  int DiskIndexOf(const IStorageDevice* disk) const;
  // Opens those of the disks that were released; the lists' lock is not held while they read.
  // Caller holds openMutex_.
  void OpenReleased(const std::vector<CDiskDevice*>& disks);

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  int pendingRuns_ = 0;
  bool runActive_ = false;
  bool stopping_ = false;
  std::thread thread_;

  // Held while released disks are opened again, and by a run before it frees the disks: an
  // open that stalls on its device holds up no reader of the lists (the window's tiles).
  std::mutex openMutex_;
  mutable std::mutex listsMutex_;  // held while a run replaces the lists
  std::set<const CDiskDevice*> released_;  // closed by ReleaseDisks, not opened since
  DiskList disks_;
  TargetLists targets_;
  std::vector<CDiskVolumeInfo> lostPartitions_;
  std::vector<std::unique_ptr<CBasicPartitionDevice>> lostDevices_;
  std::vector<VolumeExtentInfo> mountedVolumes_;
};

// The process-wide enumerator, built (and its first run started) on the first call.
EnumCollectPartition* GetEnumCollectPartition();

// Space of the file system holding a folder: the text of FormatSpaceText; -1 when statvfs
// fails or the file system is 100 bytes or smaller; 0 otherwise.
int FormatDriveSpaceText(const std::string& folder, std::string& text, float& used);
// A mounted volume's figures as its mount gives them now: -1 when the folder is no longer where
// the device is mounted (unmounted since, or another file system mounted there), else as
// FormatDriveSpaceText. Never the figures of whatever lies under a mount that went away.
int FormatMountSpaceText(const std::string& mountPoint, const std::string& devicePath, std::string& text,
                         float& used);
// Free bytes (for anyone) of the file system holding a folder; -1 as above, else 0.
int GetDriveFreeBytes(const std::string& folder, uint64_t& freeBytes);
