#include "engine/CompleteRecoveryController.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "engine/BlockWorkers.h"
#include "engine/DeletedRecoveryController.h"
#include "engine/FileSystemTree.h"
#include "engine/SharedTreeBuilder.h"
#include "engine/StopAwareProgress.h"
#include "model/FileNode.h"
#include "model/FoundFileIndex.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawTreeBuilder.h"
#include "model/ScanInterfaces.h"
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

// Threads that analyse a block side by side, the scan's own among them: two cores stay for the
// read-ahead's readers, and a small machine still runs two (carving has had a thread of its own
// everywhere).
size_t SideBySideThreads(size_t tasks) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(tasks, std::max<size_t>(2, cores > 2 ? cores - 2 : 1));
}

}  // namespace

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

void CCompleteRecoveryController::PrepareSearches(CStorageDeviceWithCache* cache, int blockSectors,
                                                  IProgress* progress) {
  // Several searches analyse each block side by side and reach the builder through one lock; a
  // single search has the scan thread and the builder to itself.
  sideBySide_ = Searches.size() > 1;
  IDirecotryTreeBuilder* builder = Builder;
  if (sideBySide_) {
    sharedBuilders_.push_back(std::make_unique<CSharedTreeBuilder>(Builder));
    SharedBuilder = sharedBuilders_.back().get();
    SharedBuilder->SetProgress(progress);
    builder = SharedBuilder;
  }
  for (ICompleteFileSystemSearchController* search : Searches) {
    search->SetDevice(cache);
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
  // The searches are set up before the read-ahead starts: what they allocate would otherwise
  // wait on the memory map while the readers fault in their first buffers.
  PrepareSearches(cache.get(), blockSectors, scanProgress);
  cache->StartCache();

  const uint64_t total = target->GetTotalSectors();
  const int64_t last = total == 0 ? -1
                       : total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(total - 1);
  const int result = AnalyzeAllSectors(cache.get(), last, scanProgress);
  if (result == 0 && bStop.load() == 0) FinishScan(scanProgress);

  cache->StopCache();
  SendProgress(scanProgress, PROGRESS_TARGET_DONE, 1, 1);
  ReleaseSearches();
  cache.reset();
  return result;
}

int CCompleteRecoveryController::AnalyzeAllSectors(CStorageDeviceWithCache* cache, int64_t last,
                                                   IProgress* progress) {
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

  // A search that takes a block in parts sees it part by part while the part's bytes are still
  // in the processor's cache: over a whole 4 MiB block, each later check of the search would
  // fetch the block from memory again.
  const int64_t part = std::max<int64_t>(1, std::min<int64_t>(n, kBlockPartBytes / std::max(cache->GetSectorSize(), 1)));
  int64_t first = 0, count = 0;  // the block of the round
  auto analyze = [&](ICompleteFileSystemSearchController* search) {
    if (!search->TakesBlockParts()) {
      search->AnalyzeSectors(static_cast<uint64_t>(first), static_cast<uint64_t>(count));
      return;
    }
    for (int64_t at = first; at < first + count; at += part)
      search->AnalyzeSectors(static_cast<uint64_t>(at), static_cast<uint64_t>(std::min(part, first + count - at)));
  };

  // Several searches analyse a block side by side. Each search is a task of its own, and so is
  // each part of a first pass that a search lets run apart (carving's); the scan thread and the
  // workers take a block's tasks one at a time until none is left, and the block moves on when
  // all have ended. The searches come first, being the longest; the parts fill in behind them,
  // and the last part of a pass to end runs its search's AnalyzeSectors. Only this thread's
  // calls reach the progress receiver (see ScanLockProgress).
  struct Task {
    ICompleteFileSystemSearchController* search;
    int part;     // -1: the search's AnalyzeSectors; else a part of its first pass
    size_t pass;  // the pass's index in passLeft
  };
  std::vector<Task> tasks;
  std::vector<int> passParts;
  if (sideBySide_) {
    auto partsOf = [](ICompleteFileSystemSearchController* search) {
      return std::clamp(search->PrescanParts(), 0, 64);
    };
    for (ICompleteFileSystemSearchController* search : Searches)
      if (partsOf(search) == 0) tasks.push_back({search, -1, 0});
    for (ICompleteFileSystemSearchController* search : Searches) {
      const int parts = partsOf(search);
      for (int p = 0; p < parts; ++p) tasks.push_back({search, p, passParts.size()});
      if (parts > 0) passParts.push_back(parts);
    }
  }
  std::vector<std::atomic<int>> passLeft(passParts.size());
  // Job j first takes task j, so the first search always runs on the scan thread; the tasks
  // beyond one per job go to whichever job is free first.
  std::atomic<size_t> nextTask{0};
  auto runTasks = [&](size_t job) {
    for (size_t t = job; t < tasks.size(); t = nextTask.fetch_add(1, std::memory_order_relaxed)) {
      const Task& task = tasks[t];
      if (task.part < 0) {
        analyze(task.search);
        continue;
      }
      task.search->PrescanSectors(static_cast<uint64_t>(first), static_cast<uint64_t>(count), task.part);
      if (passLeft[task.pass].fetch_sub(1, std::memory_order_acq_rel) == 1)
        task.search->AnalyzeSectors(static_cast<uint64_t>(first), static_cast<uint64_t>(count));
    }
  };
  std::unique_ptr<CBlockWorkers> workers;
  if (sideBySide_) workers = std::make_unique<CBlockWorkers>(SideBySideThreads(tasks.size()));

  const int64_t lastBlock = last / n;
  for (int64_t b = 0; b <= lastBlock; ++b) {
    if (progress->Continued() == 0) break;
    cache->SetCurCacheBlock(static_cast<unsigned int>(b));
    first = b * n;
    count = std::min(n, last - first + 1);
    if (workers) {
      // Every job has ended before the next block is taken, so the block stays in place for
      // all of them. While any worker job runs, GetFileSystemInfo leaves the searches alone.
      nextTask.store(workers->Jobs(), std::memory_order_relaxed);
      for (size_t i = 0; i < passLeft.size(); ++i) passLeft[i].store(passParts[i], std::memory_order_relaxed);
      workersBusy_.store(static_cast<int>(workers->Jobs() - 1));
      workers->Run([&](size_t job) {
        if (job == 0) {
          runTasks(0);
          return;
        }
        struct Done {
          std::atomic<int>& busy;
          ~Done() { busy.fetch_sub(1, std::memory_order_release); }
        } done{workersBusy_};
        runTasks(job);
      });
    } else {
      for (ICompleteFileSystemSearchController* search : Searches) analyze(search);
    }
    record.DoneUnits += 1;
    sent = record;
    // The bar stays below 80 % while reading; building the trees fills the rest.
    sent.DoneUnits = static_cast<uint64_t>(static_cast<double>(record.DoneUnits) * 0.8);
    progress->OnProgress(&sent);
  }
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
  // Parked inside a block: the searches on the workers may still be at it. No worker starts
  // while we hold the mutex, and once they are done their writes are seen here.
  if (workersBusy_.load(std::memory_order_acquire) != 0) return node->GetFileSystemInfo(baseSector, sectorsPerCluster);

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
