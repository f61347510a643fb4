/*
 * Runs the quick scan of a target: a tree builder is made and initialised, the quick search for
 * the file-system type set beforehand fills it, and the tree is finished only if the search
 * returns 0 and no stop was asked for. Each scan's builder, search and progress wrapper move into
 * a list that keeps them alive until the controller is destroyed, while two plain pointers name
 * the latest pair. One mutex guards that list and those pointers, since partition queries can come
 * from other threads. Builders and searches come from replaceable factories, where null means the
 * real one.
 */
#include "engine/DeletedRecoveryController.h"

#include <array>

#include "engine/DirectoryTreeBuilder.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/FileSystemRegistry.h"
#include "model/SearchController.h"

namespace {

std::atomic<TreeBuilderFactory> g_builderFactory{nullptr};

// Tests put their own quick search in place of the registered one of a type (0-8).
std::array<std::atomic<QuickSearchFactory>, 9>& QuickSearchOverrides() {
  // The braces start each slot at null, which CreateQuickSearch takes as no override.
  static std::array<std::atomic<QuickSearchFactory>, 9> table{};
  return table;
}

}  // namespace

IDirecotryTreeBuilder* MakeScanTreeBuilder() {
  // Loaded once, so the null test and the call see the same pointer even if another thread swaps
  // the factory in between.
  const TreeBuilderFactory factory = g_builderFactory.load();
  return factory ? factory() : CreateDirectoryTreeBuilder();
}

TreeBuilderFactory SetTreeBuilderFactoryForTesting(TreeBuilderFactory factory) {
  return g_builderFactory.exchange(factory);
}

QuickSearchFactory SetQuickSearchFactoryForTesting(int fileSystemType, QuickSearchFactory factory) {
  // Type 9 or -1 would index outside the table, so it changes nothing and gives null, the same
  // answer as for a slot that held no factory.
  if (fileSystemType < 0 || fileSystemType >= static_cast<int>(QuickSearchOverrides().size())) return nullptr;
  return QuickSearchOverrides()[fileSystemType].exchange(factory);
}

IQuickFileSystemSearchController* CDeletedRecoveryController::CreateQuickSearch(int fileSystemType) {
  // A type outside the table skips the overrides and goes straight to the registry.
  if (fileSystemType >= 0 && fileSystemType < static_cast<int>(QuickSearchOverrides().size())) {
    if (const QuickSearchFactory factory = QuickSearchOverrides()[fileSystemType].load()) return factory();
  }
  const FileSystemEntry* fs = FindFileSystemOfType(fileSystemType);
  return fs && fs->makeQuickSearch ? fs->makeQuickSearch() : nullptr;
}

CDeletedRecoveryController::~CDeletedRecoveryController() {
  std::lock_guard<std::mutex> lock(partsMutex_);
  // The searches go first: they hold borrowed pointers into the builder.
  for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) ReleaseParts(*it);
  parts_.clear();
}

void CDeletedRecoveryController::ReleaseParts(ScanParts& parts) {
  // The progress wrapper is not freed here; it goes with the ScanParts itself, after the search
  // and builder that were handed it.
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
  parts.builder = MakeScanTreeBuilder();
  // Until the parts join the list, each early return has to free what was made so far; here there
  // is only the wrapper, which frees itself.
  if (!parts.builder) return SCAN_QUICK_NO_BUILDER;
  parts.builder->SetProgress(parts.progress.get());
  if (parts.builder->Init(DisplayName, resultTree, Filter, 0, target, 0) == 0) {
    ReleaseParts(parts);
    return SCAN_QUICK_BUILDER_INIT;
  }
  parts.search = CreateQuickSearch(FileSystemType);
  // Copied out before the move below, which leaves parts.progress null.
  IDirecotryTreeBuilder* builder = parts.builder;
  IQuickFileSystemSearchController* search = parts.search;
  StopAwareProgress* searchProgress = parts.progress.get();
  {
    std::lock_guard<std::mutex> lock(partsMutex_);
    // Stored even when the search is null, so that the destructor still releases the builder. The
    // lock ends before Search runs, so a query need not wait for the whole scan.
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
  // The root a node hangs under knows its own volume; the last search only knows the last one.
  if (node->GetFileSystemInfo(baseSector, sectorsPerCluster) == 1) return 1;
  IQuickFileSystemSearchController* search;
  {
    std::lock_guard<std::mutex> lock(partsMutex_);
    search = QuickSearch;
    if (search) {
      SearchedPartitionList partitions;
      search->GetSearchedPartitions(partitions);
      // A search without a first partition record ends the query with 0 and leaves both outputs as
      // the node's own lookup left them.
      if (partitions.empty() || !partitions.front()) return 0;
      if (baseSector) *baseSector = partitions.front()->DataStartSector;
      if (sectorsPerCluster) *sectorsPerCluster = partitions.front()->SectorsPerCluster;
      return 1;
    }
  }
  return node->GetFileSystemInfo(baseSector, sectorsPerCluster);
}
