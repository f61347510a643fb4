#include "engine/ScanResultTask.h"

#include <cinttypes>
#include <deque>
#include <exception>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/EnumCollectPartition.h"
#include "engine/IResultTree.h"
#include "engine/RSDataEx.h"
#include "engine/RecoveryGraph.h"
#include "engine/TreeClaims.h"
#include "model/FileNode.h"
#include "model/RSData.h"
#include "model/UnreadFolders.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/OwnLog.h"
#include "platform/SafeFiles.h"

CDiskVolumeInfo LoadedTarget;

namespace {

constexpr const char* kExport = "SaveRestoreScanResult::ExportThread";
constexpr const char* kImport = "SaveRestoreScanResult::ImportThread";

// The image device of the last kind-1 load; LoadedTarget points into it.
std::vector<OpenedImageTarget> gLoadedImages;
std::mutex gLoadedImagesMutex;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Shows a loaded quick scan's tree the way the scan showed it: the root's folders at the top of
// the path tree (no partition folder), and the nodes filed in the order the scan found them.
// A folder's children are linked newest first, so each folder's children go in reverse; a
// parent is always filed before its children. The totals are counted as a walk counts them.
void ShowAsQuickScan(IResultTree* control, CFileSystemNode* root, void* countContext) {
  constexpr size_t kBatch = 4096;
  control->AddFileSystemNodeEx(root, nullptr, nullptr, 0);
  if (!RecoveryGraph::CountFileCallback(root, countContext)) return;
  std::vector<CFileNode*> batch;
  std::vector<CFileNode*> children;
  std::deque<CFileNode*> folders{root};
  bool go = true;
  while (go && !folders.empty()) {
    CFileNode* folder = folders.front();
    folders.pop_front();
    children.clear();
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend() && go; ++it) {
      batch.push_back(*it);
      if ((*it)->GetFirstChild()) folders.push_back(*it);
      go = RecoveryGraph::CountFileCallback(*it, countContext);
    }
    if (batch.size() >= kBatch || !go || folders.empty()) {
      control->AddNodes(batch, 1);
      batch.clear();
    }
  }
}

}  // namespace

ScanResultTask::ScanResultTask(int save, RecoveryGraph* graph, EnumCollectPartition* enumerator)
    : nMode(save ? 1 : 0), graph_(graph), enumerator_(enumerator) {}

ScanResultTask::~ScanResultTask() { Wait(); }

RecoveryGraph* ScanResultTask::Graph() const { return graph_ ? graph_ : GetRecoveryGraph(); }

bool ScanResultTask::Start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (started_) return false;
  Graph()->bCancel = 0;
  try {
    if (nMode == 1) {
      thread_ = std::thread([this, path = Path, folder = FolderFd, control = Control] {
        ExportThread(path, folder, control, this, Graph());
      });
    } else {
      thread_ = std::thread([this] { ImportThread(); });
    }
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  return true;
}

void ScanResultTask::Cancel() {
  WriteTraceLine("SaveRestoreScanResult::OnCommand", 67);
  bCancelled = 1;
  bSucceeded = 0;
  Graph()->bCancel = 1;
}

void ScanResultTask::Wait() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int ScanResultTask::Percentage() const {
  const int total = Total.load();
  return total > 0 ? static_cast<int>(static_cast<int64_t>(Position.load()) * 100 / total) : 0;
}

int ScanResultTask::SetRange(const char*, int total) {
  if (total != 0) Total = total;
  return 0;
}

int ScanResultTask::Step(int n) { return SetPos(Position.load() + n); }

int ScanResultTask::SetPos(int position) {
  // Below the total until Finish: a full bar means the work is over.
  const int total = Total.load();
  Position = position >= total ? total - 1 : position;
  return IsCancelled();
}

int ScanResultTask::Finish() {
  Position = Total.load();
  return IsCancelled();
}

int ScanResultTask::IsCancelled() { return bCancelled.load() ? -1 : 0; }

IStorageDevice* ScanResultTask::ScannedDevice() { return Graph()->GetScanDevice(); }

void ScanResultTask::Finished() {
  if (OnFinished) OnFinished(*this);
}

// ---------------------------------------------------------------------------------------------
// Save

unsigned long ScanResultTask::ExportThread(std::string path, int folderFd, IResultTree* control, ScanResultTask* task,
                                           RecoveryGraph* graph) {
  if (!graph) graph = task ? task->Graph() : GetRecoveryGraph();
  const ScopedCreatedOwner owner(task ? task->Owner : CreatedOwner::Keep);
  if (task) task->SetRange("", 100);
  bool ok = false;
  const std::string name = BaseName(path);
  std::string temp;
  int fd = -1;
  if (name.empty() || name == "." || name == ".." || folderFd < 0 ||
      CreateTempFileBeside(folderFd, name.c_str(), &temp, &fd) != 0) {
    WriteTraceLine(kExport, 195);
  } else {
    GiveToInvokingUser(fd);
    CRSDataEx writer(1);
    writer.Attach(fd);
    try {
      RSFileHeader header;
      if (!writer.WriteHeader(&header)) throw CRSException(RS_ERROR_WRITE_FAILED);
      std::vector<std::string> locations;
      graph->GetLocations(locations);
      WriteLocationsSection(&writer, locations);
      CDiskVolumeInfo* target = graph->GetSelectedPartition();
      if (!target) {
        WriteTraceLine(kExport, 223);
      } else {
        CScanTargetSerializer(&writer).WritePartitionSection(target);
        if (!control) graph->GetResultTree(&control);
        FooDIRBuildCallback quiet(graph->GetScanDevice());
        IDIRBuildCallback* receiver = task ? static_cast<IDIRBuildCallback*>(task) : &quiet;
        if (control && control->ExportToRSData(&writer, receiver)) {
          const int mode = graph->GetScanMode();
          WriteScanModeSection(&writer, mode == RECOVERY_MODE_LOADED ? graph->nLoadedScanMode.load() : mode);
          WriteUnreadSectorsSection(&writer, graph->UnreadSectors.load());
          WriteUnreadFoldersSection(&writer, graph->GetFoldersNotRead());
          ok = true;
        } else {
          WriteTraceLine(kExport, 251);
        }
      }
    } catch (const IRSException&) {
      ok = false;
    } catch (const std::exception&) {
      ok = false;
    }
    // A cancel that came after the last query still counts: the user was told it stopped.
    if (task && task->Cancelled()) ok = false;
    if (ok) {
      ok = writer.SyncAndClose();
    } else {
      writer.Close();
    }
    if (ok) ok = ReplaceFileAt(folderFd, temp.c_str(), name.c_str()) == 0;
    if (!ok) RemoveFileAt(folderFd, temp.c_str());
  }
  if (task) {
    if (ok && !task->Cancelled()) task->bSucceeded = 1;
    task->Finish();
    task->Finished();
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Load

unsigned long ScanResultTask::ImportThread() {
  RecoveryGraph* graph = Graph();
  IResultTree* control = nullptr;
  graph->GetResultTree(&control);
  SetRange("", 100);
  CRSDataEx reader(0);
  RSFileHeader header;
  // Set from the stored target's selection until the trees reached the driver: a load that
  // fails in between leaves nothing selected.
  bool selectedOnly = false;
  try {
    if (!reader.Open(Path.c_str(), 0)) {
      WriteTraceLine(kImport, 301);
    } else if (!reader.ReadHeader(&header)) {
      WriteTraceLine(kImport, 308);
    } else if (reader.GetVersion() == 0) {
      WriteTraceLine(kImport, 314);
    } else {
      // A load replaces the result as a scan does: the earlier result and selection go first,
      // so that nothing is ever recovered from the wrong disk.
      graph->ReleaseController(true);
      graph->SelectPartition(nullptr);

      for (const std::string& location : ReadLocationsSection(&reader)) {
        graph->AddLocation(location);
        if (control) control->AddLocationFilter(location);
      }

      EnumCollectPartition* enumerator = enumerator_ ? enumerator_ : GetEnumCollectPartition();
      bool waited = true;
      while (enumerator->EnumDoneFlag.load() == 0) {
        if (bCancelled.load() || graph->bCancel.load() || graph->bExiting.load()) {
          waited = false;
          break;
        }
        SleepMillis(kEnumPollMillis);
      }
      if (!waited) {
        WriteTraceLine(kImport, 340);
        throw CRSException(RS_ERROR_LOAD_CANCELLED);
      }

      // The target page may have let the disks go: the loaded result reads them.
      enumerator->ReopenDisks();
      std::vector<const CDiskVolumeInfo*> present;
      for (const CDiskVolumeInfo& r : enumerator->GetPartitionList()) present.push_back(&r);
      for (const CDiskVolumeInfo& r : enumerator->GetLostPartitionList()) present.push_back(&r);
      std::vector<OpenedImageTarget> images;
      const CDiskVolumeInfo* found = CScanTargetSerializer(&reader).ReadPartitionSection(present, images);
      if (!found) {
        WriteTraceLine(kImport, 363);
      } else {
        {
          std::lock_guard<std::mutex> lock(gLoadedImagesMutex);
          LoadedTarget = *found;
          gLoadedImages.swap(images);
        }
        graph->SelectPartition(&LoadedTarget, 0);
        selectedOnly = true;

        std::vector<CFileSystemNode*> roots;
        const bool loaded = control ? control->ImportFromRSData(&reader, this, roots)
                                    : LoadFileTrees(&reader, roots, this);
        if (!loaded) {
          WriteTraceLine(kImport, 376);
        } else {
          selectedOnly = false;
          const int scanMode = ReadScanModeSection(&reader);
          std::vector<LoadedRecordStamps> stamps;
          ReadRecordStampSection(&reader, roots, stamps);
          graph->nLoadedScanMode = scanMode;
          // A count no larger than the disk it was counted on; a larger one is damage to the
          // section, and the count is not known.
          const uint64_t unread = ReadUnreadSectorsSection(&reader);
          const uint64_t diskSectors = LoadedTarget.Device ? LoadedTarget.Device->GetTotalSectors() : 0;
          const bool believable = diskSectors > 0 ? unread <= diskSectors : unread <= RecoveryGraph::kMostUnreadSectors;
          if (!believable)
            LogInfo("%s: the saved count of unread sectors (%" PRIu64 ") exceeds the disk's %" PRIu64
                    " sectors: not known",
                    __func__, unread, diskSectors);
          graph->UnreadSectors = believable ? unread : RecoveryGraph::kUnreadNotKnown;
          UnreadFolderList folders = ReadUnreadFoldersSection(&reader);
          ReadVolumeStartSection(&reader, roots);
          graph->DoScan(RECOVERY_MODE_LOADED);
          graph->SetLoadedFoldersNotRead(std::move(folders));
          if (control) control->SetRootName(RecoveryGraph::FormatTargetName(LoadedTarget));
          for (size_t i = 0; i < roots.size(); ++i) {
            CFileSystemNode* root = roots[i];
            // Files written since the save may hold clusters of its deleted files now, their
            // records left as they were: what the volume holds now is taken, as in a fresh scan.
            SettleLoadedTree(root, graph->GetScanDevice());
            if (graph->AddRoot(root) != 0) {
              // A root the driver will not keep would belong to no one.
              DeleteFileTree(root);
              continue;
            }
            // Even a root saved without stamps is registered: its files are loaded ones, and a
            // save of it again must not stamp them with what the disk holds now.
            RegisterLoadedRecordStamps(root, i < stamps.size() ? std::move(stamps[i]) : LoadedRecordStamps{});
            if (!control) continue;
            if (scanMode == RECOVERY_MODE_QUICK)
              ShowAsQuickScan(control, root, graph->CountContext());
            else
              control->AddFileSystemNodeEx(root, &RecoveryGraph::CountFileCallback, graph->CountContext(), 1);
          }
          if (!bCancelled.load()) {
            graph->DoReCaculateCheckedFileInfo();
            bSucceeded = 1;
          }
        }
      }
    }
  } catch (const IRSException&) {
  } catch (const std::exception&) {
  }
  if (selectedOnly) graph->SelectPartition(nullptr);
  reader.Close();
  Finish();
  Finished();
  WriteTraceLine(kImport, 409);
  return 0;
}
