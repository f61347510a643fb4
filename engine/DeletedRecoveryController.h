#pragma once
// The deleted-file ("quick") scan of one known file system: a tree builder in quick mode and the
// quick search of the target's file system, run once per target.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/RecoveryController.h"
#include "engine/StopAwareProgress.h"

class IDirecotryTreeBuilder;
class IQuickFileSystemSearchController;

class CDeletedRecoveryController : public IRecoveryController {
 public:
  CDeletedRecoveryController() = default;
  ~CDeletedRecoveryController() override;
  CDeletedRecoveryController(const CDeletedRecoveryController&) = delete;
  CDeletedRecoveryController& operator=(const CDeletedRecoveryController&) = delete;

  int GetVersion() override { return 0; }
  // Null: 0. Otherwise keeps the filter and answers 1.
  int Init(IRecoveryFilter* filter) override;
  int Scan(IStorageDevice* target, IProgress* progress, IDirectoryTree* resultTree, const char* displayName,
           int nLossKind) override;
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType type, const char* displayName) override;
  // Null node: 0. The geometry of the file-system root the node hangs under; for a node without
  // one, the first partition record of the last search (1), or 0 when there is none.
  int GetFileSystemInfo(CFileNode* node, int64_t* baseSector, int* sectorsPerCluster) override;
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override { bStop = 1; }

  // The quick search for a file-system type (from the file-system registry, unless a test put its
  // own in place), or null when none exists for it.
  static IQuickFileSystemSearchController* CreateQuickSearch(int fileSystemType);

 private:
  void SendProgress(IProgress* progress, uint32_t kind, uint64_t total, uint64_t done);

  // One Scan call's builder, search and the progress wrapper they were given. A controller is
  // normally given one target; the parts of earlier targets stay alive (their trees are shown)
  // until the controller is released.
  struct ScanParts {
    IDirecotryTreeBuilder* builder = nullptr;
    IQuickFileSystemSearchController* search = nullptr;
    std::unique_ptr<StopAwareProgress> progress;
  };
  void ReleaseParts(ScanParts& parts);

  IDirecotryTreeBuilder* Builder = nullptr;
  IRecoveryFilter* Filter = nullptr;
  IStorageDevice* Device = nullptr;
  IQuickFileSystemSearchController* QuickSearch = nullptr;
  EFileSystemType FileSystemType = FS_UNKNOWN;
  std::string DisplayName;
  std::atomic<int> bStop{0};

  std::mutex partsMutex_;  // GetFileSystemInfo runs on recovery threads while a scan may start
  std::vector<ScanParts> parts_;
};

// Tests replace how builders and quick searches are made; null restores the real ones.
using TreeBuilderFactory = IDirecotryTreeBuilder* (*)();
TreeBuilderFactory SetTreeBuilderFactoryForTesting(TreeBuilderFactory factory);
// A builder from the factory in place (the real one unless a test replaced it); null when none
// could be made. Both controllers make theirs here.
IDirecotryTreeBuilder* MakeScanTreeBuilder();
using QuickSearchFactory = IQuickFileSystemSearchController* (*)();
// Puts a factory in place of the registered search of one file-system type (0-8); null gives the
// registered one back. Returns the factory that was in place before.
QuickSearchFactory SetQuickSearchFactoryForTesting(int fileSystemType, QuickSearchFactory factory);
