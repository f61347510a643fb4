#include "engine/DeletedRecoveryController.h"

#include <array>

#include "engine/DirectoryTreeBuilder.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/SearchController.h"
#include "fs/fat/FATQuickSearch.h"
#include "fs/ntfs/NTFSQuickSearch.h"

namespace {

std::atomic<TreeBuilderFactory> g_builderFactory{nullptr};

// The quick search of each EFileSystemType (0-8). The FAT, Ext2/Ext3 and exFAT searches take
// their places here as they arrive; RAW and unknown file systems have none.
std::array<std::atomic<QuickSearchFactory>, 9>& QuickSearchFactories() {
  static std::array<std::atomic<QuickSearchFactory>, 9> table{};
  static const bool filled = [] {
    table[FS_NTFS] = &CreateNTFSQuickSearch;
    for (EFileSystemType fat : {FS_FAT12, FS_FAT16, FS_FAT32})
      table[fat] = +[]() -> IQuickFileSystemSearchController* { return CreateFATQuickSearch(); };
    return true;
  }();
  (void)filled;
  return table;
}

IDirecotryTreeBuilder* MakeBuilder() {
  const TreeBuilderFactory factory = g_builderFactory.load();
  return factory ? factory() : CreateDirectoryTreeBuilder();
}

}  // namespace

TreeBuilderFactory SetTreeBuilderFactoryForTesting(TreeBuilderFactory factory) {
  return g_builderFactory.exchange(factory);
}

QuickSearchFactory SetQuickSearchFactoryForTesting(int fileSystemType, QuickSearchFactory factory) {
  if (fileSystemType < 0 || fileSystemType >= static_cast<int>(QuickSearchFactories().size())) return nullptr;
  return QuickSearchFactories()[fileSystemType].exchange(factory);
}

IQuickFileSystemSearchController* CDeletedRecoveryController::CreateQuickSearch(int fileSystemType) {
  if (fileSystemType < 0 || fileSystemType >= static_cast<int>(QuickSearchFactories().size())) return nullptr;
  const QuickSearchFactory factory = QuickSearchFactories()[fileSystemType].load();
  return factory ? factory() : nullptr;
}

CDeletedRecoveryController::~CDeletedRecoveryController() {
  std::lock_guard<std::mutex> lock(partsMutex_);
  // The searches go first: they hold borrowed pointers into the builder.
  for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) ReleaseParts(*it);
  parts_.clear();
}

void CDeletedRecoveryController::ReleaseParts(ScanParts& parts) {
  delete parts.search;
  parts.search = nullptr;
  if (parts.builder) parts.builder->Release();
  parts.builder = nullptr;
}

int CDeletedRecoveryController::Init(IRecoveryFilter* filter) {
  if (!filter) return 0;
  Filter = filter;
  return 1;
}

void CDeletedRecoveryController::SetFileSystem(EFileSystemType type, const char* displayName) {
  FileSystemType = type;
  if (displayName) DisplayName = displayName;
}

void CDeletedRecoveryController::SendProgress(IProgress* progress, uint32_t kind, uint64_t total,
                                              uint64_t done) {
  ScanProgressInfo info;
  info.Kind = kind;
  info.TotalUnits = total;
  info.DoneUnits = done;
  progress->OnProgress(&info);
}

int CDeletedRecoveryController::Scan(IStorageDevice* target, IProgress* progress, IDirectoryTree* resultTree,
                                     const char* displayName, int /*nLossKind*/) {
  if (!target || !progress || !resultTree) return SCAN_OK;
  SendProgress(progress, PROGRESS_STEP, 1, 0);
  if (displayName) DisplayName = displayName;
  Device = target;

  ScanParts parts;
  parts.progress = std::make_unique<StopAwareProgress>(progress, &bStop);
  parts.builder = MakeBuilder();
  if (!parts.builder) return SCAN_QUICK_NO_BUILDER;
  parts.builder->SetProgress(parts.progress.get());
  if (parts.builder->Init(DisplayName, resultTree, Filter, 0, target, 0) == 0) {
    ReleaseParts(parts);
    return SCAN_QUICK_BUILDER_INIT;
  }
  parts.search = CreateQuickSearch(FileSystemType);
  IDirecotryTreeBuilder* builder = parts.builder;
  IQuickFileSystemSearchController* search = parts.search;
  StopAwareProgress* searchProgress = parts.progress.get();
  {
    std::lock_guard<std::mutex> lock(partsMutex_);
    parts_.push_back(std::move(parts));
    Builder = builder;
    QuickSearch = search;
  }
  if (!search) {
    SendProgress(progress, PROGRESS_TARGET_DONE, 1, 1);
    return SCAN_QUICK_NO_SEARCH;
  }

  search->SetTreeBuilder(builder);
  const int result = search->Search(target, searchProgress);
  if (result == 0 && bStop.load() == 0) {
    builder->FinishSearch();
    builder->FinishBuild();
  }
  SendProgress(progress, PROGRESS_TARGET_DONE, 1, 1);
  return result;
}

int CDeletedRecoveryController::GetFileSystemInfo(CFileNode* node, int64_t* baseSector, int* sectorsPerCluster) {
  if (!node) return 0;
  IQuickFileSystemSearchController* search;
  {
    std::lock_guard<std::mutex> lock(partsMutex_);
    search = QuickSearch;
    if (search) {
      SearchedPartitionList partitions;
      search->GetSearchedPartitions(partitions);
      if (partitions.empty() || !partitions.front()) return 0;
      if (baseSector) *baseSector = partitions.front()->DataStartSector;
      if (sectorsPerCluster) *sectorsPerCluster = partitions.front()->SectorsPerCluster;
      return 1;
    }
  }
  return node->GetFileSystemInfo(baseSector, sectorsPerCluster);
}
