/*
 * Lists the machine's disks, their volumes and the unallocated stretches between them on a worker
 * thread, and answers questions about the resulting records. StartEnumThread queues a run,
 * ThreadMain carries out queued runs one at a time, and EnumThread rebuilds all the lists from
 * scratch. listsMutex_ guards the lists, while openMutex_ keeps a run from freeing disks that are
 * being reopened; where both are needed, openMutex_ is taken first. Records hold raw disk pointers
 * that a later run frees, so methods compare them with the current disks before using them.
 */
#include "engine/EnumCollectPartition.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "platform/DriveTable.h"
#include "platform/Language.h"
#include "platform/Log.h"
#include "platform/MountInfo.h"
#include "platform/OwnLog.h"
#include "platform/UsageReporter.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/VolumeAnalysis.h"

namespace {

constexpr const char* kThreadName = "EnumCollectPartition::EnumThread";
constexpr int kDiskTextId = 8197;
constexpr int kPartitionTextId = 8196;
constexpr uint64_t kGiB = 0x40000000ull;
constexpr uint64_t kMiB = 1048576ull;

// "%.2f" with the language's decimal mark whatever the process locale.
std::string Fixed2(double v) { return FixedNumberText(v, 2); }

}  // namespace

// Returns start and length of each stretch longer than kMinLostGapSectors that no extent covers,
// relying on the map's order by start. With extents 2048+1000 and 5000+1000 on 10,000 sectors the
// candidates are (0, 2048), (3048, 1952) and (6000, 4000).
std::vector<std::pair<uint64_t, uint64_t>> FindUnallocatedGaps(
    const std::map<uint64_t, uint64_t>& extents, uint64_t totalSectors) {
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t e = 0;
  for (const auto& [start, count] : extents) {
    // Signed: an extent that overlaps the previous one gives a negative gap, not a huge one.
    if (static_cast<int64_t>(start - e) > kMinLostGapSectors) gaps.emplace_back(e, start - e);
    e = start + count;
  }
  // Signed as well: damaged extents may end past the disk.
  if (static_cast<int64_t>(totalSectors - e) > kMinLostGapSectors)
    gaps.emplace_back(e, totalSectors - e);
  return gaps;
}

// The total picks the unit for both numbers, so they can be compared at a glance. The test is
// strict: exactly 1 GiB is written as 1024.00 MB.
std::string FormatSpaceText(uint64_t totalBytes, uint64_t freeBytes, float* used) {
  const bool gb = totalBytes > kGiB;
  const double unit = static_cast<double>(gb ? kGiB : kMiB);
  const char* unitName = gb ? "GB" : "MB";
  const std::string text = Fixed2(static_cast<double>(freeBytes) / unit) + " " + unitName + " " +
                           GetLangString("FreeOf") + " " +
                           Fixed2(static_cast<double>(totalBytes) / unit) + " " + unitName;
  // Free space is capped at the total, so the unsigned subtraction cannot wrap. With 200 bytes in
  // all and 50 free, used becomes 75; with a total of 0 it is left unchanged.
  if (used && totalBytes)
    *used = static_cast<float>(static_cast<double>(totalBytes - std::min(freeBytes, totalBytes)) *
                               100.0 / static_cast<double>(totalBytes));
  return text;
}

std::string FormatSizeText(uint64_t bytes) {
  const bool gb = bytes > kGiB;
  const double unit = static_cast<double>(gb ? kGiB : kMiB);
  return Fixed2(static_cast<double>(bytes) / unit) + " " + (gb ? "GB" : "MB");
}

EnumCollectPartition::EnumCollectPartition(bool startFirstRun) {
  // Started in the body, when all members are already constructed. A run requested before the
  // thread waits is not lost, because it is counted in pendingRuns_.
  thread_ = std::thread([this] { ThreadMain(); });
  if (startFirstRun) StartEnumThread();
}

// Queued runs are dropped, but one already under way is finished before the join returns. Only
// then are the lists cleared.
EnumCollectPartition::~EnumCollectPartition() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
    pendingRuns_ = 0;
  }
  queueCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  WriteTraceLine("EnumCollectPartition::~EnumCollectPartition", __LINE__);
  std::lock_guard<std::mutex> lock(listsMutex_);
  ClearLists();
}

// Requests are counted, not merged: two calls in a row cause two runs. The result is 0 in every
// case, also when shutdown has begun and the request is ignored.
int EnumCollectPartition::StartEnumThread() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (stopping_) return 0;
    ++pendingRuns_;
    // Not done from the moment a run is asked for: a reader that polls the flag must not take
    // the lists the new run is about to replace.
    EnumDoneFlag = 0;
  }
  queueCv_.notify_all();
  return 0;
}

// Returns false on timeout. runActive_ is needed besides the counter, because a run leaves
// pendingRuns_ before it starts working.
bool EnumCollectPartition::WaitUntilIdle(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  return queueCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return pendingRuns_ == 0 && !runActive_; });
}

void EnumCollectPartition::ThreadMain() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    queueCv_.wait(lock, [this] { return stopping_ || pendingRuns_ > 0; });
    if (stopping_) return;
    // Both values change under one lock, so WaitUntilIdle cannot see a moment when the run is
    // neither pending nor active.
    --pendingRuns_;
    runActive_ = true;
    // The lock is given up for the length of the run, so new requests can be queued meanwhile.
    lock.unlock();
    EnumThread();
    lock.lock();
    runActive_ = false;
    queueCv_.notify_all();
  }
}

// The caller holds listsMutex_. mountedVolumes_ is not cleared here, since each run assigns it
// anew.
void EnumCollectPartition::ClearLists() {
  // Windows first: they read through the disks.
  lostDevices_.clear();
  lostPartitions_.clear();
  targets_.Targets.clear();
  targets_.TargetDevices.clear();
  targets_.Mounts.clear();
  released_.clear();
  disks_.clear();
}

// One full run: disks, then their volumes, then mounts, then the lost stretches of each disk. Both
// locks are held until the lists are complete, so a reader under listsMutex_ sees a finished set.
void EnumCollectPartition::EnumThread() {
  WriteTraceLine(kThreadName, __LINE__);
  EnumDoneFlag = 0;
  EnumRunningFlag = 1;
  std::string diskText, partitionText;
  {
    std::lock_guard<std::mutex> open(openMutex_);
    std::lock_guard<std::mutex> lock(listsMutex_);
    ClearLists();

    EnumCollectingFlag = 1;
    WriteTraceLine(kThreadName, __LINE__);
    CCollectAllDisk().CollectAllDisk(disks_);
    WriteTraceLine(kThreadName, __LINE__);
    if (!disks_.empty())
      CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(
          disks_, targets_);
    EnumCollectingFlag = 0;
    WriteTraceLine(kThreadName, __LINE__);

    // Needs disks_ filled, as mounts are matched to the drives of this run.
    CollectMountedVolumes();

    char line[160];
    int gaps = 0;
    for (size_t i = 0; i < disks_.size(); ++i) {
      CDiskDevice* d = disks_[i].get();
      const uint64_t s = static_cast<uint64_t>(d->GetSectorSize());
      const uint64_t total = d->GetTotalSectors();
      // Size in MiB, rounded down: 2,097,152 sectors of 512 bytes give 1024.
      std::snprintf(line, sizeof line, "Disk[%d]:size[%" PRIu64 "]M;", static_cast<int>(i),
                    total * s / kMiB);
      diskText += line;

      std::map<uint64_t, uint64_t> extents;
      const std::vector<CDiskVolumeInfo>& targets = targets_.Targets;
      for (size_t j = 0; j < targets.size(); ++j) {
        const CDiskVolumeInfo& r = targets[j];
        if (r.Kind != 0) continue;
        uint64_t sum = 0;
        for (const CDiskVolumeExtent& x : r.Extents) {
          // An extent of all zeros ends the list. One that starts at sector 0 with a count above 0
          // is real and must not stop the loop.
          if (x.StartSector == 0 && x.SectorCount == 0) break;
          if (x.Disk != d) continue;
          // Keyed by start sector, which sorts the extents for the gap search whatever order the
          // volumes came in.
          extents[x.StartSector] = x.SectorCount;
          sum += x.SectorCount;
        }
        // sum covers only this disk's share, so a volume spread over two disks appears once under
        // each with its part there.
        if (sum != 0) {
          std::snprintf(line, sizeof line, "Disk[%d]:partition:[%d]size[%" PRIu64 "]M;",
                        static_cast<int>(i), static_cast<int>(j), sum * s / kMiB);
          partitionText += line;
        }
      }
      // A drive where no volume was found at all (no table, a wiped one, nothing but zeros)
      // is offered whole, whatever its size: only a search of every sector can help there.
      // It is a disk, not a partition: it goes by its device's name, and the lost partitions
      // a deep scan finds on it are numbered apart from it.
      if (extents.empty()) {
        if (total != 0) AddLostPartition(WholeDiskRecord(d->GetDiskIndex()), d, 0, total);
        continue;
      }
      // The number runs on across disks: if the first disk has gaps 1 and 2, the next disk's first
      // gap is 3.
      for (const auto& [start, count] : FindUnallocatedGaps(extents, total))
        AddLostPartition(GapRecord(++gaps), d, start, count);
    }
  }
  EnumDoneFlag = 1;
  EnumRunningFlag = 0;
  WriteTraceLine(kThreadName, __LINE__);
  GetUsageReporter().SetText(kDiskTextId, diskText.c_str());
  GetUsageReporter().SetText(kPartitionTextId, partitionText.c_str());
}

// Makes a record that can be read like a volume, through a window onto part of the disk. The
// caller holds listsMutex_.
void EnumCollectPartition::AddLostPartition(CDiskVolumeInfo r, CDiskDevice* disk, uint64_t start, uint64_t count) {
  r.Kind = 0;
  r.VolumeClass = 0;
  // Nothing was recognised there: the zeroed type would read as FAT12 in every name.
  r.FileSystemType = FS_UNKNOWN;
  r.SetExtent(0, start, count, disk, disk->GetDiskIndex());
  auto window = std::make_unique<CBasicPartitionDevice>(disk, start, count);
  // The record only borrows the window, which lostDevices_ owns. The window's address stays the
  // same when that vector grows.
  r.Device = window.get();
  lostDevices_.push_back(std::move(window));
  lostPartitions_.push_back(r);
}

CDiskVolumeInfo EnumCollectPartition::GapRecord(int number) {
  CDiskVolumeInfo r;
  r.SetLabel(GetLangString("LostDesc") + "-" + std::to_string(number));
  return r;
}

// Uses the last part of the drive's name: /dev/sda becomes sda. If nothing is left, the drive
// index gives a name such as disk3.
CDiskVolumeInfo EnumCollectPartition::WholeDiskRecord(int driveIndex) {
  CDiskVolumeInfo r;
  const DriveEntry entry = GetDriveEntry(driveIndex);
  std::string name = entry.kind == DriveKind::Block ? entry.sysName : entry.path;
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  r.SetLabel(name.empty() ? "disk" + std::to_string(driveIndex) : name);
  return r;
}

void EnumCollectPartition::CollectMountedVolumes() {
  std::vector<TableDrive> drives;
  for (const auto& d : disks_) {
    const DriveEntry entry = GetDriveEntry(d->GetDiskIndex());
    // Only block drives are matched with mounts; the others are left out.
    if (entry.kind != DriveKind::Block) continue;
    drives.push_back(TableDrive{d->GetDiskIndex(), entry.sysName, d->GetSectorSize(),
                                d->GetTotalSectors()});
  }
  mountedVolumes_ = CollectMountedVolumeExtents(drives);
}

// Compares addresses without reading through the pointer, so it may be given the disk of an old
// record and then returns -1.
int EnumCollectPartition::DiskIndexOf(const IStorageDevice* disk) const {
  for (const auto& d : disks_)
    if (d.get() == disk) return d->GetDiskIndex();
  return -1;
}

// Closes the disks but keeps the objects, so pointers in the records stay valid. released_
// remembers which ones OpenReleased may open again.
void EnumCollectPartition::ReleaseDisks() {
  std::lock_guard<std::mutex> lock(listsMutex_);
  for (const auto& d : disks_) {
    d->Close();
    released_.insert(d.get());
  }
}

// Works in three steps so that Open, which may be slow, runs without listsMutex_ and readers are
// not held up. The caller must hold openMutex_ but not listsMutex_, which is taken here twice.
void EnumCollectPartition::OpenReleased(const std::vector<CDiskDevice*>& disks) {
  std::vector<CDiskDevice*> closed;
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    for (CDiskDevice* d : disks)
      if (released_.count(d) && !d->IsOpen()) closed.push_back(d);
  }
  // The disks stay: a run frees them only under openMutex_, which the caller holds.
  for (CDiskDevice* d : closed) d->Open();
  std::lock_guard<std::mutex> lock(listsMutex_);
  for (CDiskDevice* d : closed) released_.erase(d);
}

// The inner block gives listsMutex_ back before OpenReleased, which would otherwise lock it a
// second time and hang.
void EnumCollectPartition::ReopenDisks() {
  std::lock_guard<std::mutex> open(openMutex_);
  std::vector<CDiskDevice*> all;
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    for (const auto& d : disks_) all.push_back(d.get());
  }
  OpenReleased(all);
}

// Reopens the released disks under the record's extents, then answers whether its first disk is
// present. A null record gives 0.
int EnumCollectPartition::OpenPartitionDisks(const CDiskVolumeInfo* record) {
  if (!record) return 0;
  {
    std::lock_guard<std::mutex> open(openMutex_);
    std::vector<CDiskDevice*> under;
    {
      // Only disks of the current run: a record of an earlier run names freed disks.
      std::lock_guard<std::mutex> lock(listsMutex_);
      for (const CDiskVolumeExtent& x : record->Extents) {
        if (!x.Disk || (x.StartSector == 0 && x.SectorCount == 0)) break;
        for (const auto& d : disks_)
          if (d.get() == x.Disk) under.push_back(d.get());
      }
    }
    OpenReleased(under);
  }
  return IsPartitionDiskPresent(record);
}

// Only the disk of the first extent is asked.
int EnumCollectPartition::IsPartitionDiskPresent(const CDiskVolumeInfo* record) {
  if (!record || !record->Device || !record->Extents[0].Disk) return 0;
  std::lock_guard<std::mutex> lock(listsMutex_);
  // Only a disk of the current run is asked: a record of an earlier run names a freed disk.
  for (const auto& d : disks_) {
    if (d.get() != record->Extents[0].Disk) continue;
    // A disk closed by ReleaseDisks cannot be queried but still counts as present.
    if (released_.count(d.get())) return 1;
    DISK_GEOMETRY geometry{};
    return d->GetDriveGeometry(&geometry);
  }
  return 0;
}

// The result points into mountedVolumes_, which the next run replaces, so it may be used only
// while listsMutex_ is held.
const VolumeExtentInfo* EnumCollectPartition::FindMountedVolume(int diskNumber,
                                                                uint64_t startSector) const {
  for (const VolumeExtentInfo& v : mountedVolumes_)
    if (v.DiskNumber == diskNumber && v.StartSector == startSector) return &v;
  return nullptr;
}

// Returns 0 whether or not text was set; a null record leaves text unchanged.
int EnumCollectPartition::FormatPartitionSizeText(const CDiskVolumeInfo* record, std::string& text) {
  if (!record) return 0;
  std::lock_guard<std::mutex> lock(listsMutex_);
  uint64_t size = 0;
  for (const CDiskVolumeExtent& x : record->Extents) {
    if (!x.Disk || (x.StartSector == 0 && x.SectorCount == 0)) break;
    // A disk that is not in the current list must not be read through, so 512 bytes per sector is
    // assumed for it. 2,048,000 such sectors make 1000.00 MB.
    size += x.SectorCount * static_cast<uint64_t>(DiskIndexOf(x.Disk) >= 0 ? x.Disk->GetSectorSize() : 512);
  }
  text = FormatSizeText(size);
  return 0;
}

// The first extent that starts a mounted volume supplies total and free space, and the sum so far
// is discarded. If none does, only the size is written and used keeps its old value.
int EnumCollectPartition::FormatPartitionSpaceText(const CDiskVolumeInfo* record,
                                                   std::string& text, float& used, char) {
  if (!record) return 0;
  std::lock_guard<std::mutex> lock(listsMutex_);
  uint64_t size = 0;
  const VolumeExtentInfo* v = nullptr;
  for (const CDiskVolumeExtent& x : record->Extents) {
    if (!x.Disk || (x.StartSector == 0 && x.SectorCount == 0)) break;
    const int index = DiskIndexOf(x.Disk);
    v = index >= 0 ? FindMountedVolume(index, x.StartSector) : nullptr;
    if (v) break;
    size += x.SectorCount * static_cast<uint64_t>(index >= 0 ? x.Disk->GetSectorSize() : 512);
  }
  if (v) {
    size = v->TotalBytes;
    text = FormatSpaceText(size, v->FreeBytes, &used);
  } else {
    text = FormatSizeText(size);
  }
  return 0;
}

// Made on the first call and destroyed at program exit, where the destructor waits for the worker
// thread.
EnumCollectPartition* GetEnumCollectPartition() {
  static EnumCollectPartition instance;
  return &instance;
}

// On -1 neither text nor used has been changed.
int FormatDriveSpaceText(const std::string& folder, std::string& text, float& used) {
  FsSpace space;
  if (!QueryFsSpace(folder, space) || space.TotalBytes <= 100) return -1;
  text = FormatSpaceText(space.TotalBytes, space.FreeBytes, &used);
  return 0;
}

// Gives the space of a folder only if this very block device is what is mounted there; otherwise
// the figures could belong to another file system. Returns -1 in that case.
int FormatMountSpaceText(const std::string& mountPoint, const std::string& devicePath, std::string& text,
                         float& used) {
  struct stat device {};
  if (mountPoint.empty() || ::stat(devicePath.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return -1;
  // The last mount on a folder is the one it shows.
  const MountInfoEntry* top = nullptr;
  const std::vector<MountInfoEntry> mounts = ReadMountInfo();
  for (const MountInfoEntry& m : mounts)
    if (m.MountPoint == mountPoint) top = &m;
  // A bind mount of a subfolder has a root other than "/" and is refused, as is a folder where
  // another device was mounted on top later.
  if (!top || top->Root != "/" || top->Major != major(device.st_rdev) || top->Minor != minor(device.st_rdev))
    return -1;
  return FormatDriveSpaceText(mountPoint, text, used);
}

// Applies the same tests as FormatDriveSpaceText and leaves freeBytes unchanged on -1.
int GetDriveFreeBytes(const std::string& folder, uint64_t& freeBytes) {
  FsSpace space;
  if (!QueryFsSpace(folder, space) || space.TotalBytes <= 100) return -1;
  freeBytes = space.FreeBytes;
  return 0;
}
