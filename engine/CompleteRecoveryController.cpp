#include "engine/CompleteRecoveryController.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BlockWorkers.h"
#include "engine/DeletedRecoveryController.h"
#include "engine/FileSystemTree.h"
#include "engine/SharedTreeBuilder.h"
#include "engine/StopAwareProgress.h"
#include "model/FileNode.h"
#include "model/FileSample.h"
#include "model/FoundFileIndex.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawTreeBuilder.h"
#include "model/ScanInterfaces.h"
#include "platform/Cpus.h"
#include "platform/Log.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDeviceWithCache.h"

// Forwards to the scan's receiver with the scan mutex released: a paused scan parks inside
// these calls, and that is when recovery threads may look at the searches' partitions. Only the
// scan's own thread reaches the receiver: a search that analyses a block on a worker is told to
// go on unless the scan was stopped, and its records are dropped (the scan thread reports the
// block), so a pause parks the scan thread alone.
class CCompleteRecoveryController::ScanLockProgress : public IProgress {
 public:
  ScanLockProgress(CCompleteRecoveryController* owner, IProgress* inner) : owner_(owner), inner_(inner) {}

  int OnProgress(ScanProgressInfo* info) override {
    if (!OnScanThread()) return 1;
    Unlocked unlocked(owner_);
    return inner_->OnProgress(info);
  }
  int Continued() override {
    if (!OnScanThread()) return owner_->bStop.load() == 0 ? 1 : 0;
    Unlocked unlocked(owner_);
    return inner_->Continued();
  }
  int GetState() override { return inner_->GetState(); }

 private:
  // Only the scan thread calls through here, and only it holds the lock.
  struct Unlocked {
    explicit Unlocked(CCompleteRecoveryController* owner)
        : lock(owner->heldScanLock_ && owner->heldScanLock_->owns_lock() ? owner->heldScanLock_ : nullptr) {
      if (lock) lock->unlock();
    }
    ~Unlocked() {
      if (lock) lock->lock();
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;
    std::unique_lock<std::mutex>* lock;
  };

  bool OnScanThread() const { return owner_->scanThread_.load() == std::this_thread::get_id(); }

  CCompleteRecoveryController* owner_;
  IProgress* inner_;
};

namespace {

// File-system family of a found partition: FAT12 and FAT16 are asked as FAT32.
int FamilyOfPartition(const CSearchedPartitionInfo* partition) {
  const int type = partition->FileSystemType;
  return type == FS_FAT12 || type == FS_FAT16 ? FS_FAT32 : type;
}

// Lets the partition build the node's runs when the node is of its file system and the runs
// live in the partition's structures (FAT chains, NTFS run lists).
void PrepareNodeRuns(CSearchedPartitionInfo* partition, CFileNode* node) {
  const int type = node->GetFileSystemType();
  if (type != FamilyOfPartition(partition)) return;
  if (type == FS_FAT12 || type == FS_FAT16 || type == FS_FAT32 || type == FS_EXFAT)
    partition->BuildFileDataRuns(node);
}

// The part of a block a search that takes parts sees at a time: well inside a core's own cache.
constexpr int64_t kBlockPartBytes = int64_t{128} << 10;

}  // namespace

// One search's view of the device: the block it is in, served in place from the read-ahead's
// buffers, as the read-ahead itself serves its current block; every other read goes to the
// device. Each search has its own, so each may be in a block of its own.
class CSearchBlockView : public IStorageDevice {
 public:
  CSearchBlockView(CStorageDeviceWithCache* cache, IStorageDevice* device, int window)
      : cache_(cache), device_(device), window_(window) {
    const int size = cache->GetSectorSize();
    sectorSize_ = static_cast<uint64_t>(size > 0 ? size : 512);
    total_ = cache->GetTotalSectors();
  }

  // The block of `blockSectors` at `first` is this search's now; data null: not held.
  void SetBlock(uint64_t first, uint64_t blockSectors, const uint8_t* data) {
    first_ = first;
    blockEnd_ = first + blockSectors;
    end_ = std::min(blockEnd_, total_);  // the zeros past the device's end are not its sectors
    data_ = data;
  }

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t copied = 0;
    // As the read-ahead's own reads: a request that begins inside the block takes what the
    // block holds and the rest from the device; one that begins before it, all from the device.
    if (data_ && first >= first_ && first < blockEnd_) {
      copied = std::min(count, blockEnd_ - first);
      std::memcpy(out, data_ + (first - first_) * sectorSize_, static_cast<size_t>(copied * sectorSize_));
      // Sectors the read-ahead could not read are zeros in the block: the read says so.
      const int whole = cache_->HasUnreadSectors(first, copied) ? 0 : 1;
      if (copied == count) return whole;
      const int rest = device_->ReadSectors(out + copied * sectorSize_, first + copied, count - copied);
      return whole && rest ? 1 : 0;
    }
    return device_->ReadSectors(out + copied * sectorSize_, first + copied, count - copied);
  }
  const uint8_t* GetCachedSectors(uint64_t first, uint64_t count) override {
    if (!data_ || count == 0 || first < first_ || first >= end_ || count > end_ - first) return nullptr;
    return data_ + (first - first_) * sectorSize_;
  }
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override {
    return device_->CountUnreadSectors(first, count);
  }
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override {
    return device_->CountSkippedSectors(first, count);
  }
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override {
    return device_->ReadBackSkipped(first, count, endOfPass, stop);
  }
  bool IsGone() override { return device_->IsGone(); }
  // The read-ahead may be up to the window's blocks past this search: it keeps that many more.
  int KeepPastBlocks(int blocks) override {
    if (blocks < 0) return 0;
    return cache_->KeepPastBlocks(blocks + window_ - 1);
  }
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return cache_->GetSectorSize(); }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  CStorageDeviceWithCache* cache_;
  IStorageDevice* device_;
  int window_;
  uint64_t sectorSize_ = 512;
  uint64_t total_ = 0;
  uint64_t first_ = 0, end_ = 0, blockEnd_ = 0;
  const uint8_t* data_ = nullptr;
};


// The blocks the searches share, and the work on them. The scan thread reads a block into the
// window when the slowest search is fewer than `window` blocks behind; each search then takes
// the blocks in order, one at a time (its first pass in parts first, when it has one, and its
// analysis after them, or beside them for a search that waits for its parts itself), on
// whichever thread is free. A block leaves the window when every search has ended it, so a late
// thread holds back its own search only, and the others by at most the window. Threads with
// nothing to do sleep on the condition variable.
class CCompleteRecoveryController::BlockWindow {
 public:
  struct Lane {
    ICompleteFileSystemSearchController* search = nullptr;
    CSearchBlockView* view = nullptr;
    int parts = 0;      // of its first pass; 0: none
    int64_t next = 0;   // the block it is in, or takes next
    bool inBlock = false;
    int partsGiven = 0, partsDone = 0;
    bool analysing = false;
    bool analysed = false;  // its analysis of the block ended before its parts did
    bool overlaps = false;  // the analysis may begin before the parts end
  };
  struct Task {
    size_t lane = 0;
    int part = -1;  // -1: the search's AnalyzeSectors
  };

  BlockWindow(int window, int64_t lastBlock, int64_t blockSectors, int64_t lastSector)
      : window_(window), lastBlock_(lastBlock), n_(blockSectors), lastSector_(lastSector),
        data_(static_cast<size_t>(window), nullptr) {}

  void AddLane(ICompleteFileSystemSearchController* search, CSearchBlockView* view, int parts) {
    Lane lane;
    lane.search = search;
    lane.view = view;
    lane.parts = parts;
    lane.overlaps = parts > 0 && search->AnalysisOverlapsParts() != 0;
    lanes_.push_back(lane);
    // The searches that analyse whole come first, being the longest; passes in parts fill in.
    order_.clear();
    for (int withParts = 0; withParts < 2; ++withParts)
      for (size_t i = 0; i < lanes_.size(); ++i)
        if ((lanes_[i].parts > 0) == (withParts == 1)) order_.push_back(i);
  }

  // GetFileSystemInfo: true when no worker is inside a block, and then none starts one until
  // Unhold.
  bool TryHold() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busyOnWorkers_ > 0) return false;
    holding_ = true;
    return true;
  }
  void Unhold() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holding_ = false;
    }
    scanCv_.notify_all();
    workCv_.notify_all();
  }

  // The loop of one thread; the scan thread (scanThread) also reads the blocks and reports them.
  void Pump(bool scanThread, CStorageDeviceWithCache* cache, IProgress* progress,
            const std::function<void(uint64_t done)>& report, const std::atomic<int>& stop,
            const std::function<void(ICompleteFileSystemSearchController*, uint64_t, uint64_t)>& analyze) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // First, with the lock let go (the receiver is never called under it), a paused scan: the
      // scan thread parks in the receiver, the workers take nothing new and sleep until it is
      // back. Every check below and the wait then see one state, so no wake-up is missed.
      if (!finished_) {
        lock.unlock();
        bool paused = progress->GetState() == 2;
        bool stopNow = false;
        if (paused && scanThread) {
          stopNow = progress->Continued() == 0;
          paused = !stopNow && progress->GetState() == 2;  // still paused: the receiver did not park
        }
        lock.lock();
        if (stopNow) stopping_ = true;
        if (paused || stopNow) {
          scanCv_.notify_all();
          workCv_.notify_all();
          if (paused && !finished_) (scanThread ? scanCv_ : workCv_).wait_for(lock, std::chrono::milliseconds(20));
          continue;
        }
      }
      if (stop.load() != 0) stopping_ = true;
      if (scanThread) {
        if (reported_ < Low()) {
          const uint64_t done = static_cast<uint64_t>(++reported_);
          lock.unlock();
          report(done);
          lock.lock();
          continue;
        }
        if (!stopping_ && high_ <= lastBlock_ && high_ - Low() < window_) {
          const int64_t b = high_;
          lock.unlock();
          const bool go = progress->Continued() != 0;
          const uint8_t* data = nullptr;
          if (go && cache->SetCurCacheBlock(static_cast<unsigned int>(b))) data = cache->GetBlockData(static_cast<uint64_t>(b));
          lock.lock();
          if (!go) {
            stopping_ = true;
            continue;
          }
          data_[static_cast<size_t>(b % window_)] = data;
          ++high_;
          // Once the window is full, the first search stays on this thread while it can, as when
          // it ran alone here.
          Task task;
          const bool own = high_ - Low() >= window_ && ClaimLocked(task, true);
          WakeLocked();
          if (own) RunLocked(task, lock, scanThread, analyze);
          continue;
        }
      }
      Task task;
      if ((scanThread || !holding_) && ClaimLocked(task, false)) {
        RunLocked(task, lock, scanThread, analyze);
        continue;
      }
      if (finished_) return;
      if (scanThread && running_ == 0 && (stopping_ || high_ > lastBlock_) && reported_ >= Low()) {
        finished_ = true;
        workCv_.notify_all();
        return;
      }
      (scanThread ? scanCv_ : workCv_).wait(lock);
    }
  }

  std::exception_ptr Failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }

 private:
  int64_t Low() const {
    int64_t low = high_;
    for (const Lane& lane : lanes_) low = std::min(low, lane.next);
    return low;
  }

  // The next piece of work: of the search furthest behind that has any (preferFirst: the first
  // search's, if it has any). No search starts a block after a stop or a failure.
  bool ClaimLocked(Task& task, bool preferFirst) {
    if (failure_) return false;
    Lane* best = nullptr;
    size_t bestIndex = 0;
    for (size_t i : order_) {
      Lane& lane = lanes_[i];
      if (!Claimable(lane)) continue;
      if (preferFirst && i == 0) {
        best = &lane;
        bestIndex = i;
        break;
      }
      if (!best || lane.next < best->next) {
        best = &lane;
        bestIndex = i;
      }
    }
    if (!best || (preferFirst && bestIndex != 0)) return false;
    Lane& lane = *best;
    task.lane = bestIndex;
    if (!lane.inBlock) {
      lane.inBlock = true;
      const int64_t first = lane.next * n_;
      lane.view->SetBlock(static_cast<uint64_t>(first), static_cast<uint64_t>(n_),
                          data_[static_cast<size_t>(lane.next % window_)]);
      lane.search->BeginBlock(static_cast<uint64_t>(first), static_cast<uint64_t>(BlockCount(first)), lane.parts);
    }
    if (lane.partsGiven < lane.parts) {
      task.part = lane.partsGiven++;
    } else {
      task.part = -1;
      lane.analysing = true;
    }
    return true;
  }
  // The scan thread always: it reads, reports and ends the loop.
  void WakeLocked() {
    scanCv_.notify_all();
    if (holding_ || failure_) return;
    for (const Lane& lane : lanes_)
      if (Claimable(lane)) {
        workCv_.notify_all();
        return;
      }
  }
  bool Claimable(const Lane& lane) const {
    if (lane.next >= high_) return false;
    if (!lane.inBlock) return !stopping_;
    if (lane.partsGiven < lane.parts) return true;
    return (lane.partsDone == lane.parts || lane.overlaps) && !lane.analysing && !lane.analysed;
  }
  int64_t BlockCount(int64_t first) const { return std::min(n_, lastSector_ - first + 1); }
  // Every part and the analysis of the lane's block have ended: on to its next block.
  static void EndBlock(Lane& lane) {
    ++lane.next;
    lane.inBlock = false;
    lane.partsGiven = lane.partsDone = 0;
    lane.analysing = false;
    lane.analysed = false;
  }

  void RunLocked(Task task, std::unique_lock<std::mutex>& lock, bool scanThread,
                 const std::function<void(ICompleteFileSystemSearchController*, uint64_t, uint64_t)>& analyze) {
    for (;;) {
      ++running_;
      if (!scanThread) ++busyOnWorkers_;
      Lane& lane = lanes_[task.lane];
      ICompleteFileSystemSearchController* search = lane.search;
      const int64_t first = lane.next * n_;
      const int64_t count = BlockCount(first);
      lock.unlock();
      std::exception_ptr failure;
      try {
        if (task.part >= 0)
          search->PrescanSectors(static_cast<uint64_t>(first), static_cast<uint64_t>(count), task.part);
        else
          analyze(search, static_cast<uint64_t>(first), static_cast<uint64_t>(count));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      --running_;
      if (!scanThread) --busyOnWorkers_;
      if (failure && !failure_) failure_ = failure;
      if (failure) stopping_ = true;
      bool more = false;
      if (task.part >= 0) {
        if (++lane.partsDone == lane.parts) {
          if (lane.analysed) {
            EndBlock(lane);
          } else if (!lane.analysing && !failure_) {
            // The last part of a pass to end goes on with its search's analysis, the marks
            // still near.
            lane.analysing = true;
            task.part = -1;
            more = true;
          }
        }
      } else if (lane.partsDone == lane.parts) {
        EndBlock(lane);
      } else {
        // An analysis that overlapped the parts ended first: the last part to end moves on.
        lane.analysing = false;
        lane.analysed = true;
      }
      WakeLocked();
      if (!more) return;
    }
  }

  const int64_t window_;
  const int64_t lastBlock_;
  const int64_t n_;
  const int64_t lastSector_;
  std::mutex mutex_;
  // The scan thread and the workers sleep apart, so that the end of a task wakes a worker only
  // when there is work to take: on a busy machine a thread woken for nothing takes a processor
  // from the threads at work.
  std::condition_variable scanCv_;
  std::condition_variable workCv_;
  std::vector<Lane> lanes_;
  std::vector<size_t> order_;
  std::vector<const uint8_t*> data_;  // by block index modulo the window
  int64_t high_ = 0;                  // the next block to read into the window
  int64_t reported_ = 0;              // blocks reported done
  int running_ = 0;
  int busyOnWorkers_ = 0;
  bool holding_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  std::exception_ptr failure_;
};

bool IsScannableSectorSize(int sectorSize) {
  if (sectorSize == 0) return true;
  if (sectorSize < 512 || sectorSize > 65536) return false;
  return (sectorSize & (sectorSize - 1)) == 0;
}

CCompleteRecoveryController::CCompleteRecoveryController() = default;

CCompleteRecoveryController::~CCompleteRecoveryController() {
  ReleaseSearches();
  // The searches went first: they held borrowed pointers into the builders.
  for (auto it = builders_.rbegin(); it != builders_.rend(); ++it) (*it)->Release();
  builders_.clear();
  Builder = nullptr;
  delete FoundFileIndex;
  FoundFileIndex = nullptr;
}

int CCompleteRecoveryController::Init(IRecoveryFilter* filter) {
  if (!filter) return 0;
  Filter = filter;
  delete FoundFileIndex;
  FoundFileIndex = new CFoundFileIndex();
  return 1;
}

void CCompleteRecoveryController::SetFileSystem(EFileSystemType type, const char* displayName) {
  FileSystemType = type;
  if (displayName) DisplayName = displayName;
}

void CCompleteRecoveryController::SendProgress(IProgress* progress, uint32_t kind, uint64_t total, uint64_t done) {
  ScanProgressInfo info;
  info.Kind = kind;
  info.TotalUnits = total;
  info.DoneUnits = done;
  progress->OnProgress(&info);
}

void CCompleteRecoveryController::CreateSearches(IProgress* progress) {
  const bool carve = GetScanSettings().bScanRaw.load() != 0;
  for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot) {
    if (slot == COMPLETE_SLOT_RAW && !carve) continue;
    const CompleteSearchFactory factory = GetCompleteSearchFactory(slot);
    if (!factory) continue;
    if (ICompleteFileSystemSearchController* search = factory(progress)) Searches.push_back(search);
  }
  searchesLive_ = !Searches.empty();
}

void CCompleteRecoveryController::PrepareSearches(const std::vector<IStorageDevice*>& views, int blockSectors,
                                                  IProgress* progress) {
  // Searches on several threads reach the builder through one lock; on one thread they have it
  // to themselves.
  sideBySide_ = threads_ > 1;
  IDirecotryTreeBuilder* builder = Builder;
  if (sideBySide_) {
    sharedBuilders_.push_back(std::make_unique<CSharedTreeBuilder>(Builder));
    SharedBuilder = sharedBuilders_.back().get();
    SharedBuilder->SetProgress(progress);
    builder = SharedBuilder;
  }
  for (size_t i = 0; i < Searches.size(); ++i) {
    ICompleteFileSystemSearchController* search = Searches[i];
    search->SetDevice(views[i]);
    search->SetBlockSectors(blockSectors);
    search->SetTreeBuilder(builder);
    search->BeginSearch();
    search->SetFoundFileIndex(FoundFileIndex);
  }
}

void CCompleteRecoveryController::ReleaseSearches() {
  searchesLive_ = false;
  for (ICompleteFileSystemSearchController* search : Searches) delete search;
  Searches.clear();
  delete FoundFileIndex;
  FoundFileIndex = nullptr;
}

void CCompleteRecoveryController::ReleaseAll() {
  ReleaseSearches();
  if (Builder) Builder->Release();
  Builder = nullptr;
}

int CCompleteRecoveryController::Scan(IStorageDevice* target, IProgress* progress, IDirectoryTree* resultTree,
                                      const char* displayName, int nLossKind) {
  if (!target || !progress || !resultTree) return SCAN_COMPLETE_BAD_ARGUMENTS;
  std::unique_lock<std::mutex> scanLock(scanMutex_);
  heldScanLock_ = &scanLock;
  scanThread_ = std::this_thread::get_id();
  struct ClearHeld {
    std::unique_lock<std::mutex>** held;
    ~ClearHeld() { *held = nullptr; }
  } clearHeld{&heldScanLock_};

  // The loop, the builder and the searches see a stop at their next unit of work.
  stopProgress_.push_back(std::make_unique<StopAwareProgress>(progress, &bStop));
  lockProgress_.push_back(std::make_unique<ScanLockProgress>(this, stopProgress_.back().get()));
  IProgress* scanProgress = lockProgress_.back().get();

  SendProgress(scanProgress, PROGRESS_STEP, 1, 0);
  Progress = progress;
  Device = target;
  if (displayName) DisplayName = displayName;
  // A second target gets a fresh index; the earlier builder and its trees stay.
  if (!FoundFileIndex) FoundFileIndex = new CFoundFileIndex();

  Builder = MakeScanTreeBuilder();
  if (!Builder) {
    ReleaseAll();
    return SCAN_COMPLETE_NO_BUILDER;
  }
  if (Builder->Init(DisplayName, resultTree, Filter, 1, target, nLossKind) == 0) {
    ReleaseAll();
    return SCAN_COMPLETE_BUILDER_INIT;
  }
  builders_.push_back(Builder);
  Builder->SetProgress(scanProgress);

  CreateSearches(scanProgress);
  if (Searches.empty()) {
    // Nothing to read for; the builder of this target is not kept.
    builders_.pop_back();
    ReleaseAll();
    return SCAN_COMPLETE_NO_SEARCH;
  }

  // A sector size outside what any disk uses would make blocks of gigabytes.
  const int sectorSize = target->GetSectorSize();
  if (!IsScannableSectorSize(sectorSize)) {
    LogInfo("%s: sector size %d refused; the device is not read", __func__, sectorSize);
    SendProgress(scanProgress, PROGRESS_TARGET_DONE, 1, 1);
    ReleaseSearches();
    return SCAN_COMPLETE_NO_SECTORS;
  }
  const int blockSectors = BlockSectorsForSectorSize(static_cast<uint32_t>(sectorSize));

  auto cache = std::make_unique<CStorageDeviceWithCache>(target);
  cache->SetCacheBlockSize(blockSectors);

  const uint64_t total = target->GetTotalSectors();
  const int64_t last = total == 0 ? -1
                       : total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(total - 1);
  // The window: how far the fastest search may run ahead of the slowest, plus one. The
  // read-ahead keeps the window's blocks besides its current one.
  const int window = std::clamp(windowAsked_ > 0 ? windowAsked_ : kDefaultWindow, 1, 16);
  if (window > 1) cache->KeepPastBlocks(window - 1);
  // The threads: never more than the processors the process may use, nor than there is work
  // for at once (each search, and each part of a first pass in parts).
  const size_t cpus = threadsAsked_ > 0 ? static_cast<size_t>(threadsAsked_) : static_cast<size_t>(UsableCpuCount());
  threads_ = cpus;

  std::vector<std::unique_ptr<CSearchBlockView>> views;
  std::vector<IStorageDevice*> viewOf;
  for (size_t i = 0; i < Searches.size(); ++i) {
    views.push_back(std::make_unique<CSearchBlockView>(cache.get(), target, window));
    viewOf.push_back(views.back().get());
  }
  // The searches are set up before the read-ahead starts: what they allocate would otherwise
  // wait on the memory map while the readers fault in their first buffers.
  PrepareSearches(viewOf, blockSectors, scanProgress);
  size_t work = 0;
  for (ICompleteFileSystemSearchController* search : Searches)
    work += static_cast<size_t>(std::max(1, std::clamp(search->PrescanParts(), 0, 64)));
  threads_ = std::max<size_t>(1, std::min(work, cpus));
  cache->StartCache();

  const int result = AnalyzeAllSectors(cache.get(), views, window, last, scanProgress);
  // The read-ahead serves the block loop only: its queued and spare blocks (4 MiB each) go back
  // before the trees are built, which is when the scan holds the most besides. The current and
  // kept past blocks stay: the searches' views and carving's ring still point into them.
  cache->StopCache();
  for (ICompleteFileSystemSearchController* search : Searches) search->EndStream();
  if (result == 0 && bStop.load() == 0) FinishScan(scanProgress);

  cache->StopCache();
  SendProgress(scanProgress, PROGRESS_TARGET_DONE, 1, 1);
  // The searches go first: carving's ring reads through its view.
  ReleaseSearches();
  views.clear();
  cache.reset();
  return result;
}

int CCompleteRecoveryController::AnalyzeAllSectors(CStorageDeviceWithCache* cache,
                                                   const std::vector<std::unique_ptr<CSearchBlockView>>& views,
                                                   int windowBlocks, int64_t last, IProgress* progress) {
  if (!progress) return SCAN_COMPLETE_NO_PROGRESS;
  if (last < 0) return SCAN_COMPLETE_NO_SECTORS;
  const int64_t n = BlockSectorsForSectorSize(static_cast<uint32_t>(std::max(cache->GetSectorSize(), 0)));
  const uint64_t cacheSectors = cache->GetTotalSectors();
  if (cacheSectors == 0) return SCAN_COMPLETE_NO_SECTORS;
  if (static_cast<uint64_t>(last) > cacheSectors - 1) last = static_cast<int64_t>(cacheSectors - 1);

  ScanProgressInfo record;
  record.Kind = PROGRESS_START;
  record.TotalUnits = static_cast<uint64_t>((last + n - 1) / n + 1);
  record.DoneUnits = 0;
  ScanProgressInfo sent = record;
  progress->OnProgress(&sent);
  record.Kind = PROGRESS_STEP;
  BlockWindow window(windowBlocks, last / n, n, last);
  for (size_t i = 0; i < Searches.size(); ++i)
    window.AddLane(Searches[i], views[i].get(), threads_ > 1 ? std::clamp(Searches[i]->PrescanParts(), 0, 64) : 0);
  auto report = [&](uint64_t done) {
    sent = record;
    // The bar stays below 80 % while reading; building the trees fills the rest.
    sent.DoneUnits = static_cast<uint64_t>(static_cast<double>(done) * 0.8);
    progress->OnProgress(&sent);
  };

  // A search that takes a block in parts sees it part by part while the part's bytes are still
  // in the processor's cache: over a whole 4 MiB block, each later check of the search would
  // fetch the block from memory again.
  const int64_t part = std::max<int64_t>(1, std::min<int64_t>(n, kBlockPartBytes / std::max(cache->GetSectorSize(), 1)));
  auto analyze = [part](ICompleteFileSystemSearchController* search, uint64_t first, uint64_t count) {
    if (!search->TakesBlockParts()) {
      search->AnalyzeSectors(first, count);
      return;
    }
    for (uint64_t at = first; at < first + count; at += static_cast<uint64_t>(part))
      search->AnalyzeSectors(at, std::min(static_cast<uint64_t>(part), first + count - at));
  };

  // The scan thread reads, reports and analyses; the workers analyse. Only this thread's calls
  // reach the progress receiver (see ScanLockProgress).
  window_.store(&window);
  struct Unpublish {
    std::atomic<BlockWindow*>& window;
    ~Unpublish() { window.store(nullptr); }
  } unpublish{window_};
  auto pump = [&](size_t job) { window.Pump(job == 0, cache, progress, report, bStop, analyze); };
  if (threads_ > 1) {
    CBlockWorkers workers(threads_);
    workers.Run(pump);
  } else {
    pump(0);
  }
  if (std::exception_ptr failure = window.Failure()) std::rethrow_exception(failure);
  return 0;
}

ICompleteFileSystemSearchController* CCompleteRecoveryController::FindSearchForPartition(
    CSearchedPartitionInfo* partition) {
  const int controllerType = ControllerTypeOfPartition(partition->GetPartitionInfoType());
  if (controllerType < 0) return nullptr;
  for (ICompleteFileSystemSearchController* search : Searches)
    if (search->GetControllerType() == controllerType) return search;
  return nullptr;
}

namespace {

// Answers "used" for a sector inside one of the kept partitions, in the units the carved-file
// placement asks in (the inner device's, scaled as it scales a file's start).
class OutsideKeptPartitions : public IIsClusterUsed {
 public:
  OutsideKeptPartitions(const SearchedPartitionList& kept, IStorageDevice* device) {
    const int64_t ratio = InnerSectorRatio(device);
    for (CSearchedPartitionInfo* p : kept) {
      if (!p || p->GetSectorCount() <= 0 || p->GetStartSector() < 0) continue;
      int64_t first = 0, end = 0;
      if (__builtin_mul_overflow(p->GetStartSector(), ratio, &first) ||
          __builtin_mul_overflow(p->GetStartSector() + std::min<int64_t>(p->GetSectorCount(), INT64_MAX - p->GetStartSector()),
                                 ratio, &end))
        end = INT64_MAX;
      spans_.emplace_back(first, end);
    }
  }
  bool IsClusterUsed(int64_t sector) override {
    for (const auto& [first, end] : spans_)
      if (sector >= first && sector < end) return true;
    return false;
  }

 private:
  std::vector<std::pair<int64_t, int64_t>> spans_;
};

}  // namespace

void CCompleteRecoveryController::FinishScan(IProgress* progress) {
  if (Searches.empty()) return;
  auto stopped = [this] { return bStop.load() != 0; };

  SendProgress(progress, PROGRESS_BUILDING, Builder->GetFoundFileCount(), 100);
  if (stopped()) return;
  for (ICompleteFileSystemSearchController* search : Searches) search->EndSearch();
  if (stopped()) return;

  SearchedPartitionList candidates;
  for (ICompleteFileSystemSearchController* search : Searches) search->GetSearchedPartitions(candidates);
  for (CSearchedPartitionInfo* candidate : candidates)
    if (candidate) Builder->AddCandidatePartition(candidate);
  if (stopped()) return;
  Builder->FinishSearch();
  if (stopped()) return;

  SearchedPartitionList kept;
  Builder->GetSelectedPartitions(kept);
  if (kept.empty()) {
    // No file system survived the evaluation: every carved file goes into one tree of the
    // whole device. Without carved files there is nothing to show, not even an empty folder.
    if (FoundFileIndex && FoundFileIndex->GetCount() > 0) {
      CRawTreeBuilder raw;
      raw.BuildRawTree(Device, FoundFileIndex->GetIterator(), Builder, nullptr, nullptr);
    }
  } else {
    for (CSearchedPartitionInfo* partition : kept) {
      if (stopped()) break;
      if (!partition) continue;
      ICompleteFileSystemSearchController* search = FindSearchForPartition(partition);
      if (!search) continue;
      const SearchedPartitionList one{partition};
      search->BuildPartitionTrees(one);
      Builder->FinishPartition(partition);
      search->AddRawFilesToPartitions(one);
    }
    // A carved file outside every kept partition belongs to none of their trees: such files go
    // into a tree of the whole device of their own, as when no partition is kept.
    if (!stopped() && FoundFileIndex && FoundFileIndex->GetCount() > 0) {
      OutsideKeptPartitions outside(kept, Device);
      CRawTreeBuilder raw;
      raw.BuildRawTree(Device, FoundFileIndex->GetIterator(), Builder, nullptr, &outside);
    }
  }

  std::vector<PartitionSummary> summaries;
  for (CSearchedPartitionInfo* partition : kept) {
    if (!partition) continue;
    PartitionSummary s;
    s.fileSystemType = partition->FileSystemType;
    s.startSector = partition->StartSector;
    s.sectors = partition->SectorCount;
    s.dataStartSector = partition->DataStartSector;
    s.sectorsPerCluster = partition->SectorsPerCluster;
    s.evidence = partition->Evidence;
    s.root = Builder->GetFileSystemRoot(partition);
    LogInfo("%s: kept file system %d at sector %lld, %lld sectors, data at %lld, %d sectors per cluster, "
            "evidence %lld, %s",
            __func__, s.fileSystemType, static_cast<long long>(s.startSector), static_cast<long long>(s.sectors),
            static_cast<long long>(s.dataStartSector), s.sectorsPerCluster, static_cast<long long>(s.evidence),
            s.root ? "with a tree" : "no tree");
    summaries.push_back(s);
  }
  {
    std::lock_guard<std::mutex> lock(summaryMutex_);
    summaries_ = std::move(summaries);
  }
  if (stopped()) return;
  Builder->FinishBuild();
}

std::vector<CCompleteRecoveryController::PartitionSummary> CCompleteRecoveryController::GetPartitionSummaries() {
  std::lock_guard<std::mutex> lock(summaryMutex_);
  return summaries_;
}

int CCompleteRecoveryController::GetFileSystemInfo(CFileNode* node, int64_t* baseSector, int* sectorsPerCluster) {
  if (!node || !searchesLive_.load()) return 0;
  IProgress* progress = Progress.load();
  const int nodeType = node->GetFileSystemType();
  if (!progress || progress->GetState() != 2 || nodeType == FS_EXT2 || nodeType == FS_EXT3)
    return node->GetFileSystemInfo(baseSector, sectorsPerCluster);

  // Paused: the scan thread waits inside the progress receiver with the mutex released. If it
  // holds the mutex it is not parked, and the partitions may change under us.
  std::unique_lock<std::mutex> lock(scanMutex_, std::try_to_lock);
  if (!lock.owns_lock() || !searchesLive_.load()) return node->GetFileSystemInfo(baseSector, sectorsPerCluster);
  // Parked inside a block: the searches on the workers may still be at it. Once they are done
  // their writes are seen here, and none starts another block until we are done.
  BlockWindow* window = window_.load();
  if (window && !window->TryHold()) return node->GetFileSystemInfo(baseSector, sectorsPerCluster);
  struct Unhold {
    BlockWindow* window;
    ~Unhold() {
      if (window) window->Unhold();
    }
  } unhold{window};

  SearchedPartitionList partitions;
  for (ICompleteFileSystemSearchController* search : Searches) search->GetSearchedPartitions(partitions);
  partitions.erase(std::remove(partitions.begin(), partitions.end(), nullptr), partitions.end());
  if (partitions.empty()) return 0;
  auto answer = [&](CSearchedPartitionInfo* p) {
    if (baseSector) *baseSector = p->DataStartSector;
    if (sectorsPerCluster) *sectorsPerCluster = p->SectorsPerCluster;
    return 1;
  };
  for (CSearchedPartitionInfo* p : partitions) {
    PrepareNodeRuns(p, node);
    if (IsNodeInPartition(p, node)) return answer(p);
  }
  for (CSearchedPartitionInfo* p : partitions) {
    if (FamilyOfPartition(p) != nodeType) continue;
    PrepareNodeRuns(p, node);
    return answer(p);
  }
  if (baseSector) *baseSector = 0;
  if (sectorsPerCluster) *sectorsPerCluster = 1;
  return 0;
}
