#pragma once
// The complete ("deep") scan: the target is read once, block by block, through the read-ahead
// cache; every complete search analyses each block in place; then the searches hand their
// candidate partitions to the builder, whose evaluation keeps the best, each kept partition gets
// its tree from its own search, and the carved files land in "More Lost Files".
//
// Threads: Scan runs on the driver's scan thread and holds the controller's scan mutex except
// while a call to the progress receiver may block (a pause parks the thread there). The scan
// thread reads the blocks into a window of a few blocks; each search goes through them at its
// own pace, in order, seeing its block through a view of its own, and a block leaves the window
// when every search is done with it. With more than one processor the scan thread and worker
// threads (no more than the processors the process may use) share out the searches' work (and
// carving's first pass in parts) and file found files through one locked builder; on one
// processor the scan thread runs the searches one after the other. Only the scan thread reaches
// the receiver; on a worker, the receiver's calls answer at once, and a worker takes no new work
// while the scan is paused. Stop may be called from any thread: no search starts another block
// after it. GetFileSystemInfo runs on recovery threads: it looks at the searches' partitions only
// while the scan is paused, the mutex is free and no worker is inside a block (none starts one
// while it looks), and never waits for any of them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/RecoveryController.h"
#include "model/SearchController.h"

class CFileNode;
class CSearchBlockView;
class CFoundFileIndex;
class CSharedTreeBuilder;
class CStorageDeviceWithCache;
class IDirecotryTreeBuilder;
class StopAwareProgress;

class CCompleteRecoveryController : public IRecoveryController {
 public:
  // What a scan kept, read after Scan (logged, and printed by the benchmark).
  struct PartitionSummary {
    int fileSystemType = 0;
    int64_t startSector = 0;
    int64_t sectors = 0;
    int64_t dataStartSector = 0;
    int sectorsPerCluster = 0;
    int64_t evidence = 0;
    CFileNode* root = nullptr;  // the builder's; null when the partition got no tree
  };

  CCompleteRecoveryController();
  ~CCompleteRecoveryController() override;
  CCompleteRecoveryController(const CCompleteRecoveryController&) = delete;
  CCompleteRecoveryController& operator=(const CCompleteRecoveryController&) = delete;

  int GetVersion() override { return 1; }
  // Null: 0. Otherwise keeps the filter and makes the carved-file index; 1.
  int Init(IRecoveryFilter* filter) override;
  int Scan(IStorageDevice* target, IProgress* progress, IDirectoryTree* resultTree, const char* displayName,
           int nLossKind) override;
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType type, const char* displayName) override;
  int GetFileSystemInfo(CFileNode* node, int64_t* baseSector, int* sectorsPerCluster) override;
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override { bStop = 1; }

  // How the next scans share their blocks (tests and the benchmark; 0 keeps the default): the
  // blocks a search may run ahead of the slowest one, plus one, and the threads that analyse,
  // the scan thread's own among them (by default the processors the process may use).
  void SetBlockSharing(int window, int threads) {
    windowAsked_ = window;
    threadsAsked_ = threads;
  }
  static constexpr int kDefaultWindow = 3;

  // The partitions the last Scan kept, in the evaluation's order.
  std::vector<PartitionSummary> GetPartitionSummaries();
  // The builder of the last Scan (null before one); it lives until Release.
  IDirecotryTreeBuilder* GetBuilder() { return Builder; }

 private:
  class ScanLockProgress;
  class BlockWindow;

  int AnalyzeAllSectors(CStorageDeviceWithCache* cache, const std::vector<std::unique_ptr<CSearchBlockView>>& views,
                        int windowBlocks, int64_t last, IProgress* progress);
  void FinishScan(IProgress* progress);
  void CreateSearches(IProgress* progress);
  void PrepareSearches(const std::vector<IStorageDevice*>& views, int blockSectors, IProgress* progress);
  ICompleteFileSystemSearchController* FindSearchForPartition(CSearchedPartitionInfo* partition);
  void ReleaseSearches();
  void ReleaseAll();
  void SendProgress(IProgress* progress, uint32_t kind, uint64_t total, uint64_t done);

  IDirecotryTreeBuilder* Builder = nullptr;
  IRecoveryFilter* Filter = nullptr;
  IStorageDevice* Device = nullptr;
  std::vector<ICompleteFileSystemSearchController*> Searches;
  EFileSystemType FileSystemType = FS_UNKNOWN;
  std::string DisplayName;
  CFoundFileIndex* FoundFileIndex = nullptr;
  std::atomic<IProgress*> Progress{nullptr};
  std::atomic<int> bStop{0};

  // Held by the scan thread during Scan, released around blocking progress calls.
  std::mutex scanMutex_;
  std::unique_lock<std::mutex>* heldScanLock_ = nullptr;  // the scan thread's, while in Scan
  std::atomic<bool> searchesLive_{false};
  // The current Scan's window while it reads; GetFileSystemInfo holds its workers through it.
  std::atomic<BlockWindow*> window_{nullptr};
  int windowAsked_ = 0;
  int threadsAsked_ = 0;
  size_t threads_ = 1;  // the current Scan's, the scan thread's own among them
  std::atomic<std::thread::id> scanThread_{};  // the thread of the current Scan
  // Every Scan's builder (the last is Builder) and the wrappers its parts were given; they stay
  // until Release because the browser shows the trees.
  std::vector<IDirecotryTreeBuilder*> builders_;
  std::vector<std::unique_ptr<StopAwareProgress>> stopProgress_;
  std::vector<std::unique_ptr<ScanLockProgress>> lockProgress_;
  // The builder as the searches of a Scan see it when they share each block (the last is
  // SharedBuilder); kept with the builders, as each Scan's searches were given theirs.
  std::vector<std::unique_ptr<CSharedTreeBuilder>> sharedBuilders_;
  CSharedTreeBuilder* SharedBuilder = nullptr;
  bool sideBySide_ = false;  // the current Scan's searches run on more than one thread
  std::mutex summaryMutex_;
  std::vector<PartitionSummary> summaries_;
};

// Where the complete controller reads a device whose sector size it accepts: 0 (read as 512) or
// a power of two from 512 to 65536.
bool IsScannableSectorSize(int sectorSize);
