#include "engine/RecoveryGraph.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>

#include "engine/RecordStamps.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/JournalNotes.h"
#include "model/UnreadFolders.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/OwnLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/UsageReporter.h"
#include "storage/ForegroundReads.h"
#include "storage/ScanSettings.h"
#include "storage/ScanTarget.h"
#include "storage/StorageDevice.h"

namespace {

constexpr uint32_t kScanThreadWaitMillis = 10000;
// A scan that ends sooner than this is held a little longer before its end is announced.
constexpr uint64_t kShortScanMillis = 10000;
constexpr uint32_t kShortScanHoldMillis = 3000;
constexpr uint16_t kFolderAttribute = 0x10;
constexpr int64_t kMaxCountedFoundBytes = 0x80000000LL;
constexpr size_t kTargetNameLimit = 259;

// Usage events of the end of a scan (sent to the null reporter).
constexpr int kUsageEventTotalKiB = 12304;
constexpr int kUsageEventFileCount = 12305;
constexpr int kUsageEventFoundCount = 12306;

bool IsCountedFile(CFileNode* node, int64_t* size) {
  IFileProperties* properties = node ? node->GetProperties() : nullptr;
  if (!properties || (properties->GetAttributes() & kFolderAttribute) != 0) return false;
  *size = properties->GetFileSize();
  return true;
}

// The bytes of the carved files under a root: the root itself when the device showed no file
// system, else the carved-files folder among the children of the partition's root.
uint64_t CarvedBytes(CFileSystemNode* root) {
  std::vector<CFileNode*> tops;
  if (root->GetFileSystemType() == FS_RAW) {
    tops.push_back(root);
  } else {
    for (CFileNode* child = root->GetFirstChild(); child; child = child->GetNextSibling())
      if (child->IsFileSystemNode() && static_cast<CFileSystemNode*>(child)->GetFileSystemType() == FS_RAW)
        tops.push_back(child);
  }
  uint64_t bytes = 0;
  for (CFileNode* top : tops) {
    for (CFileNode* node = top; node; node = NextInSubtree(node, top)) {
      int64_t size = 0;
      if (IsCountedFile(node, &size) && size > 0) bytes += static_cast<uint64_t>(size);
    }
  }
  return bytes;
}

}  // namespace

namespace {
// The totals of the last scan, cleared when a scan starts and when the selection is cleared.
void ResetTotals(RecoveryGraph& graph) {
  graph.FileCount = 0;
  graph.TotalBytes = 0;
  graph.FoundFileCount = 0;
  graph.FoundBytes = 0;
  graph.bCancel = 0;
}
}  // namespace

// One run of ScanThread: what DoScan handed it, its own proxy and the thread itself.
struct RecoveryGraph::ScanRun {
  ScanRun(RecoveryGraph* graph, int mode) : detour(graph, mode), mode(mode) {}

  DetourTree detour;
  const int mode;
  std::vector<CDiskVolumeInfo*> targets;
  std::vector<std::string> locations;
  TargetOpener opener;
  IProgress* progress = nullptr;
  IResultTree* tree = nullptr;
  int lossKind = 0;
  int scanRaw = 1;  // "ScanRaw" of Config.dat, read by DoScan before the thread starts

  std::mutex joinMutex;  // guards `thread`
  std::thread thread;
  std::atomic<std::thread::id> id{};
  Event ended{true, false};
  // Set when a caller gave up waiting for the run, or its controller was released while it ran:
  // it then reports nothing more and sets nothing of the driver.
  std::atomic<bool> abandoned{false};
  // A controller the run made but never handed to the driver; the run releases it itself.
  IRecoveryController* unpublished = nullptr;
  // The run's read back is to end (a new scan or load replaces its result).
  std::atomic<bool> stopReadBack{false};
};

// One release: the controller, the run that made it and the roots shown for it.
struct RecoveryGraph::ReleaseJob {
  IRecoveryController* controller = nullptr;
  std::shared_ptr<ScanRun> run;
  std::vector<CFileSystemNode*> roots;
  int mode = 0;

  std::mutex joinMutex;
  std::thread thread;
  std::atomic<std::thread::id> id{};
  Event ended{true, false};
};

// ---------------------------------------------------------------------------------------------
// The proxy

void RecoveryGraph::DetourTree::SetTarget(IResultTree* target) {
  std::lock_guard<std::mutex> lock(Owner->stateMutex_);
  if (!bAbandoned.load()) Target.store(target);
}

void RecoveryGraph::DetourTree::Abandon() {
  std::lock_guard<std::mutex> lock(Owner->stateMutex_);
  bAbandoned.store(true);
  Target.store(nullptr);
}

int RecoveryGraph::DetourTree::SetRootName(const std::string& name) {
  IResultTree* target = Target.load();
  return target ? target->SetRootName(name) : 0;
}

int RecoveryGraph::DetourTree::AddNodes(std::vector<CFileNode*>& nodes, int flag) {
  IResultTree* target = Target.load();
  if (!target) return 0;
  std::vector<CFileNode*> accepted;
  const int result = target->AddNodesFiltered(nodes, accepted, flag);
  if (Mode == RECOVERY_MODE_QUICK) {
    for (CFileNode* node : accepted) {
      int64_t size = 0;
      if (!IsCountedFile(node, &size)) continue;
      Owner->FileCount += 1;
      Owner->TotalBytes += static_cast<uint64_t>(size);
    }
  }
  return result;
}

int RecoveryGraph::DetourTree::AddFileSystemNode(CFileSystemNode* root, int flag) {
  if (!root) return 0;
  IResultTree* target = Target.load();
  if (!target) return 0;
  Owner->AddRoot(root);
  return target->AddFileSystemNodeEx(root, &RecoveryGraph::CountFileCallback, this, flag);
}

int RecoveryGraph::DetourTree::RemoveFileSystemNode(CFileSystemNode* root) {
  // Even when detached: the root list must never keep a root whose tree is about to go.
  Owner->RemoveRoot(root);
  IResultTree* target = Target.load();
  return target ? target->RemoveFileSystemNode(root) : 0;
}

void RecoveryGraph::DetourTree::OnFileFound(CFileNode* node) {
  if (bAbandoned.load()) return;
  int64_t size = 0;
  if (!IsCountedFile(node, &size)) return;
  Owner->FoundFileCount += 1;
  // Larger files are counted without their bytes; a negative size carries none.
  if (size >= 0 && size <= kMaxCountedFoundBytes) Owner->FoundBytes += static_cast<uint64_t>(size);
}

void RecoveryGraph::DetourTree::RefreshFileNode(CFileNode* node) {
  if (IResultTree* target = Target.load()) target->RefreshFileNode(node);
}

// ---------------------------------------------------------------------------------------------
// Construction

RecoveryGraph* GetRecoveryGraph() {
  static RecoveryGraph graph;
  return &graph;
}

RecoveryGraph::RecoveryGraph() = default;

RecoveryGraph::~RecoveryGraph() {
  // At exit a scan still running is stopped first rather than waited out.
  StopScan();
  WaitScanThread();
  ReleaseController(true);
  // Whatever still runs is cut off and joined: no thread outlives the driver.
  for (;;) {
    std::vector<std::shared_ptr<ScanRun>> runs;
    std::vector<std::shared_ptr<ReleaseJob>> jobs;
    bool controllerLeft;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      runs.swap(runs_);
      jobs.swap(releases_);
      controllerLeft = ScanParams.Controller != nullptr;
    }
    if (runs.empty() && jobs.empty() && !controllerLeft) break;
    for (auto& run : runs) {
      run->abandoned = true;
      run->detour.Abandon();
    }
    if (controllerLeft) ReleaseController(false);
    for (auto& run : runs) JoinRun(*run);
    for (auto& job : jobs) {
      std::lock_guard<std::mutex> lock(job->joinMutex);
      if (job->thread.joinable()) job->thread.join();
    }
  }
}

IScanWaiter& RecoveryGraph::Waiter() {
  IScanWaiter* waiter = waiter_.load();
  return waiter ? *waiter : defaultWaiter_;
}

void RecoveryGraph::SetWaiter(IScanWaiter* waiter) { waiter_.store(waiter); }

// ---------------------------------------------------------------------------------------------
// Choosing what to scan

int RecoveryGraph::SelectPartition(CDiskVolumeInfo* record, int /*index*/) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (record) {
    SelectedTargets.push_back(record);
    bDeviceLost = 0;
    return 0;
  }
  SelectedTargets.clear();
  Locations.clear();
  opener_ = nullptr;
  ResetTotals(*this);
  bDeviceLost = 1;
  TargetCaption.clear();
  return 0;
}

void RecoveryGraph::SetTargetOpener(TargetOpener opener) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  opener_ = std::move(opener);
}

int RecoveryGraph::AddLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  Locations.push_back(path);
  return 0;
}

int RecoveryGraph::GetLocations(std::vector<std::string>& out) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (ScanParams.Mode == RECOVERY_MODE_QUICK) out = Locations;
  return 0;
}

void RecoveryGraph::SetFileTypes(int fileTypeMask) { ScanParams.SetFileTypes(fileTypeMask); }

int RecoveryGraph::SetProgressSink(IProgressStrip* strip) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  Strip = strip;
  ScanParams.Progress = strip;
  return 0;
}

int RecoveryGraph::SetResultTree(IResultTree* tree) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  ScanParams.ResultTree = tree;
  return 0;
}

int RecoveryGraph::GetResultTree(IResultTree** out) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (out) *out = ScanParams.ResultTree;
  return 0;
}

IStorageDevice* RecoveryGraph::GetScanDevice() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return SelectedTargets.empty() ? nullptr : SelectedTargets.front()->Device;
}

CDiskVolumeInfo* RecoveryGraph::GetSelectedPartition() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return SelectedTargets.empty() ? nullptr : SelectedTargets.front();
}

uint64_t RecoveryGraph::CountUnreadSectorsNow() {
  std::vector<IStorageDevice*> devices;
  RecoveryMode mode;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    mode = ScanParams.Mode;
    for (CDiskVolumeInfo* record : SelectedTargets)
      if (record && record->Device && std::find(devices.begin(), devices.end(), record->Device) == devices.end())
        devices.push_back(record->Device);
  }
  uint64_t unread = 0, sectors = 0;
  for (IStorageDevice* device : devices) {
    const uint64_t total = device->GetTotalSectors();
    const uint64_t n = std::min(device->CountUnreadSectors(0, total), total);
    unread = n > UINT64_MAX - unread ? UINT64_MAX : unread + n;
    sectors = total > UINT64_MAX - sectors ? UINT64_MAX : sectors + total;
  }
  if (mode == RECOVERY_MODE_LOADED && !loadedMapKnown_.load()) {
    const uint64_t saved = UnreadSectors.load();
    if (saved != kUnreadNotKnown) unread = std::max(unread, saved);
  }
  // A loaded result's count was bounded by its disk when it was read; a device that tells no
  // size bounds nothing.
  return sectors > 0 ? std::min(unread, sectors) : unread;
}

std::vector<IStorageDevice*> RecoveryGraph::TargetDevices() {
  std::vector<IStorageDevice*> devices;
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (CDiskVolumeInfo* record : SelectedTargets)
    if (record && record->Device && std::find(devices.begin(), devices.end(), record->Device) == devices.end())
      devices.push_back(record->Device);
  return devices;
}

uint64_t RecoveryGraph::CountNotReadYetNow() {
  uint64_t n = 0;
  for (IStorageDevice* device : TargetDevices()) {
    const uint64_t total = device->GetTotalSectors();
    n += std::min(device->CountSkippedSectors(0, total), total);
  }
  return n;
}

UnreadFolderList RecoveryGraph::GetFoldersNotRead() {
  std::lock_guard<std::mutex> lock(foldersMutex_);
  return foldersNotRead_;
}

void RecoveryGraph::SetLoadedFoldersNotRead(UnreadFolderList folders) {
  std::lock_guard<std::mutex> lock(foldersMutex_);
  foldersNotRead_ = std::move(folders);
}

JournalNoteList RecoveryGraph::GetJournalsMet() {
  std::lock_guard<std::mutex> lock(foldersMutex_);
  return journalsMet_;
}

RecoveryMode RecoveryGraph::GetScanMode() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return ScanParams.Mode;
}

IRecoveryController* RecoveryGraph::GetController() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return ScanParams.Controller;
}

std::string RecoveryGraph::FormatTargetName(const CDiskVolumeInfo& record) {
  const char* fileSystem = GetFileSystemName(record.FileSystemType);
  const char letter = record.DriveLetter >= 'A' && record.DriveLetter <= 'Z' ? static_cast<char>(record.DriveLetter)
                                                                               : '*';
  std::string name = record.LabelText();
  name += " (";
  name += letter;
  name += ':';
  name += fileSystem ? fileSystem : "";
  name += ')';
  return std::string(TruncateUtf8(name, kTargetNameLimit));
}

// ---------------------------------------------------------------------------------------------
// Running a scan

int RecoveryGraph::DoScan(int mode) {
  WaitScanThread();
  ReapFinished();
  WriteLog("%s %d\r\n", "RecoveryGraph::DoScan", mode);
  ResetTotals(*this);
  bPaused = 0;
  bTargetUnopened = 0;
  bDeviceGone = 0;
  loadedMapKnown_ = false;
  readBackStopped_ = false;
  {
    std::lock_guard<std::mutex> lock(foldersMutex_);
    foldersNotRead_ = {};
    journalsMet_ = {};
  }
  // Cleared here, not on the scan's thread: a Stop given before that thread gets going is kept.
  if (mode != RECOVERY_MODE_LOADED) GetScanSettings().bStopScan = 0;

  std::lock_guard<std::mutex> lock(stateMutex_);
  ScanParams.Mode = static_cast<RecoveryMode>(mode);
  if (mode == RECOVERY_MODE_LOADED) return 0;

  auto run = std::make_shared<ScanRun>(this, mode);
  run->targets = SelectedTargets;
  run->locations = Locations;
  run->opener = opener_;
  run->progress = ScanParams.Progress;
  run->tree = ScanParams.ResultTree;
  run->lossKind = nLossKind.load();
  run->scanRaw = IniFile::ReadInt(GetSettingsDir() + "Config.dat", "register", "ScanRaw", 1);
  {
    std::lock_guard<std::mutex> joinLock(run->joinMutex);
    try {
      run->thread = std::thread([this, run] { ScanThread(run); });
    } catch (const std::system_error&) {
      return -1;
    }
    run->id = run->thread.get_id();
  }
  currentRun_ = run;
  runs_.push_back(run);
  bScanRunning = true;
  return 0;
}

int RecoveryGraph::WaitScanThread() {
  std::shared_ptr<ScanRun> run;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    run = currentRun_;
  }
  if (!run) return 0;
  run->detour.SetTarget(nullptr);
  // Its result gives way: a read back still running ends at its next read.
  run->stopReadBack = true;
  const std::thread::id id = run->id.load();
  if (id != std::this_thread::get_id()) Waiter().WaitForThread(run->ended, id, kScanThreadWaitMillis);
  const bool ended = run->ended.IsSet();
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (currentRun_ == run) {
      currentRun_ = nullptr;
      bScanRunning = false;
    }
  }
  if (!ended) {
    // Given up on: it runs on, owned, and is joined once it ends; nothing it still reports or
    // sets reaches the scan that follows.
    run->abandoned = true;
    run->detour.Abandon();
  }
  ReapFinished();
  return 0;
}

namespace {

// Watches a device while a scan reads it, and stops the scan once the device is gone.
class GoneWatch {
 public:
  GoneWatch(IStorageDevice* device, IRecoveryController* controller) {
    if (!device || !controller) return;
    try {
      thread_ = std::thread([this, device, controller] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
          if (device->IsGone()) {
            controller->Stop();
            return;
          }
          cv_.wait_for(lock, std::chrono::milliseconds(50));
        }
      });
    } catch (const std::system_error&) {
      // Without the watch the scan still ends: every read of a gone disk fails at once.
    }
  }
  ~GoneWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  GoneWatch(const GoneWatch&) = delete;
  GoneWatch& operator=(const GoneWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int RecoveryGraph::ScanThread(const std::shared_ptr<ScanRun>& run) {
  run->id = std::this_thread::get_id();
  const int result = RunScan(run);
  EndRun(run, result);
  return result;
}

int RecoveryGraph::RunScan(const std::shared_ptr<ScanRun>& run) {
  // Leftovers of an earlier scan go first; the release never waits for this thread.
  ReleaseController(true);
  const uint64_t start = SteadyMillis();
  WriteTraceLine("RecoveryGraph::ScanThread", __LINE__);

  IRecoveryController* controller = CreateRecoveryController(run->mode);
  if (!controller) return -1;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (run->abandoned.load()) {
      run->unpublished = controller;
      return -1;
    }
    // A controller that appeared since the release above is handed on, never overwritten.
    if (ScanParams.Controller) StartReleaseLocked();
    ScanParams.Controller = controller;
    controllerRun_ = run;
  }
  if (controller->Init(&ScanParams) != 1) {
    bool mine = false;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      if (ScanParams.Controller == controller) {
        ScanParams.Controller = nullptr;
        controllerRun_ = nullptr;
        mine = true;
      }
    }
    // Otherwise a release took it and deletes it once this thread has ended.
    if (mine) controller->Release();
    return -2;
  }

  CScanSettings& settings = GetScanSettings();
  settings.bScanRaw = run->scanRaw;

  run->detour.SetTarget(run->tree);
  if (run->mode == RECOVERY_MODE_QUICK && run->tree && !run->abandoned.load()) {
    for (const std::string& location : run->locations) run->tree->AddLocationFilter(location);
  }

  UnreadSectors = 0;
  GetUnreadFolders().Clear();
  GetJournalNotes().Clear();
  std::vector<IStorageDevice*> readBack;
  for (CDiskVolumeInfo* record : run->targets) {
    if (run->abandoned.load()) break;
    const std::string name = FormatTargetName(*record);
    if (run->opener && !run->opener(*record)) {
      LogInfo("%s: %s: the disk did not open", __func__, name.c_str());
      if (!run->abandoned.load()) {
        bDeviceLost = 1;
        bTargetUnopened = 1;
      }
      break;
    }
    // A stop given while the disk was opening ends the scan before it reads.
    if (settings.bStopScan.load()) break;
    controller->SetFileSystem(static_cast<EFileSystemType>(record->FileSystemType), name.c_str());
    IStorageDevice* device = record->Device;
    {
      // A disk that goes away ends the scan at once: nothing more can be read from it, and what
      // was found stays.
      GoneWatch watch(device, controller);
      controller->Scan(device, run->progress, &run->detour, name.c_str(), run->lossKind);
    }
    if (device) {
      // What the scan skipped where the disk failed is read back once its list is shown (the
      // good data first); until then those sectors count as unread with the others. What the
      // scan could not read is part of its result: files and folders may be missing for it,
      // and the user is told how much.
      if (!device->IsGone() && device->CountSkippedSectors(0, device->GetTotalSectors()) > 0 &&
          std::find(readBack.begin(), readBack.end(), device) == readBack.end())
        readBack.push_back(device);
      const uint64_t unread = device->CountUnreadSectors(0, device->GetTotalSectors());
      if (unread) LogInfo("%s: %s: %" PRIu64 " sector(s) could not be read", __func__, name.c_str(), unread);
      UnreadSectors += unread;
      if (device->IsGone()) {
        LogInfo("%s: %s: the disk is not available any more", __func__, name.c_str());
        if (!run->abandoned.load()) {
          bDeviceLost = 1;
          bDeviceGone = 1;
        }
        break;
      }
    }
  }

  if (!run->abandoned.load()) {
    const UnreadFolderList folders = GetUnreadFolders().List();
    if (folders.count) LogInfo("%s: %" PRIu64 " folder(s) could not be read whole", __func__, folders.count);
    if (folders.recordsLost)
      LogInfo("%s: %" PRIu64 " folder record(s) could not be read; their files are under the lost files", __func__,
              folders.recordsLost);
    // What is listed of these volumes is what their journal holds, not the disk: part of the
    // result, as the folders are.
    const JournalNoteList journals = GetJournalNotes().List();
    std::lock_guard<std::mutex> lock(foldersMutex_);
    foldersNotRead_ = folders;
    journalsMet_ = journals;
  }
  // The stretches inside what was found are read back first: that is what the user may ask for.
  const auto stopped = [&] {
    return settings.bStopScan.load() != 0 || run->abandoned.load() || bExiting.load() != 0 || run->stopReadBack.load();
  };
  std::vector<ReadBackRange> first;
  if (!readBack.empty() && !stopped() && !bDeviceGone.load()) {
    if (readBack.size() == 1) first = FirstToReadBack(GetRoots(), readBack.front());
    readBackStopAsked_ = false;
    readBackStopped_ = false;
    bReadingBack = 1;
  } else {
    readBack.clear();
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (currentRun_ == run) bScanRunning = false;
  }
  if (SteadyMillis() - start < kShortScanMillis) SleepMillis(kShortScanHoldMillis);
  WriteTraceLine("RecoveryGraph::ScanThread", __LINE__);
  if (bExiting.load() || run->abandoned.load()) {
    bReadingBack = 0;
    return 0;
  }
  const int result = DoReCaculateCheckedFileInfo();
  if (!readBack.empty()) ReadBackStage(run, readBack, first);
  return result;
}

void RecoveryGraph::ReadBackStage(const std::shared_ptr<ScanRun>& run, const std::vector<IStorageDevice*>& devices,
                                  const std::vector<ReadBackRange>& first) {
  bReadingBack = 1;
  TellReadBackChanged();
  const CScanSettings& settings = GetScanSettings();
  const auto ended = [&] {
    return settings.bStopScan.load() != 0 || run->abandoned.load() || bExiting.load() != 0 ||
           run->stopReadBack.load() || readBackStopAsked_.load();
  };
  // The user's reads go first: between its reads the read back waits while they run, and a
  // moment after, so that the next one the user asks for is not held behind a failed read.
  ForegroundReads::Touch();
  const std::function<bool()> stop = [&] {
    while (!ended()) {
      if (!ForegroundReads::ShouldWait()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  const uint64_t before = CountNotReadYetNow();
  uint64_t back = 0;
  for (IStorageDevice* device : devices) {
    if (stop() || device->IsGone()) break;
    std::vector<ReadBackRange> mine;
    for (const ReadBackRange& r : first)
      if (r.device == device || r.device == device->Get512SectorDevice()) mine.push_back(r);
    back += ReadBackInOrder(device, mine, stop);
  }
  readBackStopped_ = ended() && !run->abandoned.load() && !bExiting.load() && !run->stopReadBack.load();
  LogInfo("%s: %" PRIu64 " of %" PRIu64 " sector(s) not read yet came back%s", __func__, back, before,
          readBackStopped_.load() ? "; stopped" : "");
  // A scan's count is its devices' as they stand now; so is a loaded result's that kept its map.
  if (!run->abandoned.load() && (run->mode != RECOVERY_MODE_LOADED || loadedMapKnown_.load()))
    UnreadSectors = CountUnreadSectorsNow();
  bReadingBack = 0;
  if (!run->abandoned.load()) TellReadBackChanged();
}

void RecoveryGraph::TellReadBackChanged() {
  IProgressStrip* strip;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    strip = Strip;
  }
  if (strip) strip->OnReadBackChanged();
}

void RecoveryGraph::StopReadBack() { readBackStopAsked_ = true; }

void RecoveryGraph::StartReadBack() {
  const std::vector<IStorageDevice*> all = TargetDevices();
  std::vector<IStorageDevice*> devices;
  // What the save knew unread, also what failed alone then: it has a later pass now.
  for (IStorageDevice* device : all)
    if (!device->IsGone() && device->CountUnreadSectors(0, device->GetTotalSectors()) > 0) devices.push_back(device);
  if (devices.empty()) return;
  std::vector<ReadBackRange> first;
  if (devices.size() == 1) first = FirstToReadBack(GetRoots(), devices.front());
  auto run = std::make_shared<ScanRun>(this, RECOVERY_MODE_LOADED);
  readBackStopAsked_ = false;
  readBackStopped_ = false;
  bReadingBack = 1;
  std::lock_guard<std::mutex> lock(stateMutex_);
  {
    std::lock_guard<std::mutex> joinLock(run->joinMutex);
    try {
      run->thread = std::thread([this, run, devices, first] {
        run->id = std::this_thread::get_id();
        ReadBackStage(run, devices, first);
        EndRun(run, 0);
      });
    } catch (const std::system_error&) {
      bReadingBack = 0;
      return;
    }
    run->id = run->thread.get_id();
  }
  // Owned like a scan's run: the next scan or load ends it, and a release of the loaded trees
  // joins it before they go.
  currentRun_ = run;
  controllerRun_ = run;
  runs_.push_back(run);
}

void RecoveryGraph::EndRun(const std::shared_ptr<ScanRun>& run, int result) {
  IRecoveryController* unpublished;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (currentRun_ == run) bScanRunning = false;
    unpublished = run->unpublished;
    run->unpublished = nullptr;
    if (!run->abandoned.load()) lastThreadResult = result;
  }
  if (unpublished) unpublished->Release();
  run->ended.Set();
}

int RecoveryGraph::StopScan() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (!ScanParams.Controller) return -1;
  ScanParams.Controller->Stop();
  return 0;
}

int RecoveryGraph::PauseScan(bool pause) {
  IProgressStrip* strip;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    strip = Strip;
  }
  if (!strip) return -1;
  if (pause) {
    if (strip->GetState() == 1) {
      bPaused = 1;
      strip->DoPause();
    }
  } else if (bPaused.load() == 1) {
    strip->DoContinue();
    bPaused = 0;
  }
  return 0;
}

std::shared_ptr<RecoveryGraph::ReleaseJob> RecoveryGraph::StartReleaseLocked() {
  auto job = std::make_shared<ReleaseJob>();
  job->controller = ScanParams.Controller;
  job->run = controllerRun_;
  job->mode = ScanParams.Mode;
  {
    std::lock_guard<std::mutex> lock(rootsMutex_);
    job->roots.swap(RootList);
  }
  ScanParams.Controller = nullptr;
  controllerRun_ = nullptr;
  // The thread asking for the release is not inside its controller's Scan: nothing to wait for.
  if (job->run && job->run->id.load() == std::this_thread::get_id()) job->run = nullptr;

  {
    std::lock_guard<std::mutex> joinLock(job->joinMutex);
    try {
      job->thread = std::thread([this, job] { ReleaseThread(job); });
      job->id = job->thread.get_id();
    } catch (const std::system_error&) {
      job->thread = std::thread();
    }
  }
  releases_.push_back(job);
  return job;
}

int RecoveryGraph::ReleaseController(bool wait) {
  std::shared_ptr<ReleaseJob> job;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    bool noRoots;
    {
      std::lock_guard<std::mutex> rootsLock(rootsMutex_);
      noRoots = RootList.empty();
    }
    // A loaded result's read back (a run without a controller) is ended and joined too.
    if (!ScanParams.Controller && noRoots && !controllerRun_) return 0;
    job = StartReleaseLocked();
  }
  bool started;
  {
    std::lock_guard<std::mutex> joinLock(job->joinMutex);
    started = job->thread.joinable();
  }
  if (!started) {
    // No thread could be made: release here, which waits for the scan without a limit.
    ReleaseThread(job);
  } else if (wait) {
    Waiter().WaitForThread(job->ended, job->id.load(), kInfinite);
  }
  ReapFinished();
  return 0;
}

int RecoveryGraph::WaitForReleases() {
  std::vector<std::shared_ptr<ReleaseJob>> jobs;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    jobs = releases_;
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& job : jobs) {
    if (job->ended.IsSet() || job->id.load() == self) continue;
    bool started;
    {
      std::lock_guard<std::mutex> joinLock(job->joinMutex);
      started = job->thread.joinable();
    }
    // A job without a thread was released by its caller before it returned.
    if (started) Waiter().WaitForThread(job->ended, job->id.load(), kInfinite);
  }
  ReapFinished();
  return 0;
}

void RecoveryGraph::ReleaseThread(const std::shared_ptr<ReleaseJob>& job) {
  if (job->controller) job->controller->Stop();
  if (job->run) {
    job->run->abandoned = true;
    job->run->detour.Abandon();
    // Without a limit: the controller may only go once the thread that runs it has ended.
    JoinRun(*job->run);
  }
  WriteTraceLine("RecoveryGraph::ReleaseThread", __LINE__);
  if (job->controller) {
    job->controller->Release();
  } else if (job->mode == RECOVERY_MODE_LOADED) {
    // Loaded trees belong to no controller. Their stamps go first: a new tree may come to
    // stand at a deleted one's address.
    for (CFileSystemNode* root : job->roots) {
      ForgetLoadedRecordStamps(root);
      DeleteFileTree(root);
    }
  }
  job->controller = nullptr;
  job->roots.clear();
  WriteTraceLine("RecoveryGraph::ReleaseThread", __LINE__);
  job->ended.Set();
}

void RecoveryGraph::JoinRun(ScanRun& run) {
  std::lock_guard<std::mutex> lock(run.joinMutex);
  if (run.thread.joinable() && run.thread.get_id() != std::this_thread::get_id()) run.thread.join();
}

void RecoveryGraph::ReapFinished() {
  std::vector<std::shared_ptr<ScanRun>> runs;
  std::vector<std::shared_ptr<ReleaseJob>> jobs;
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (auto it = runs_.begin(); it != runs_.end();) {
      if ((*it)->ended.IsSet() && (*it)->id.load() != self && *it != currentRun_) {
        runs.push_back(*it);
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = releases_.begin(); it != releases_.end();) {
      if ((*it)->ended.IsSet() && (*it)->id.load() != self) {
        jobs.push_back(*it);
        it = releases_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& run : runs) JoinRun(*run);
  for (auto& job : jobs) {
    std::lock_guard<std::mutex> lock(job->joinMutex);
    if (job->thread.joinable()) job->thread.join();
  }
}

// ---------------------------------------------------------------------------------------------
// Results

int RecoveryGraph::AddRoot(CFileSystemNode* root) {
  if (!root || root->GetFileSystemType() < 0 || root->GetFileSystemType() > FS_UNKNOWN) return -1;
  std::lock_guard<std::mutex> lock(rootsMutex_);
  if (std::find(RootList.begin(), RootList.end(), root) == RootList.end()) RootList.push_back(root);
  return 0;
}

int RecoveryGraph::RemoveRoot(CFileSystemNode* root) {
  if (!root || root->GetFileSystemType() < 0 || root->GetFileSystemType() > FS_UNKNOWN) return -1;
  std::lock_guard<std::mutex> lock(rootsMutex_);
  RootList.erase(std::remove(RootList.begin(), RootList.end(), root), RootList.end());
  return 0;
}

std::vector<CFileSystemNode*> RecoveryGraph::GetRoots() {
  std::lock_guard<std::mutex> lock(rootsMutex_);
  return RootList;
}

bool RecoveryGraph::CountFileCallback(CFileNode* node, void* context) {
  if (!node || !context) return false;
  auto* detour = static_cast<DetourTree*>(context);
  if (detour->IsAbandoned()) return false;
  IFileProperties* properties = node->GetProperties();
  if (!properties) return false;
  if ((properties->GetAttributes() & kFolderAttribute) != 0) return true;
  RecoveryGraph* owner = detour->GetOwner();
  owner->FileCount += 1;
  owner->TotalBytes += static_cast<uint64_t>(properties->GetFileSize());
  return owner->bCancel.load() == 0;
}

int RecoveryGraph::DoReCaculateCheckedFileInfo() {
  RecoveryMode mode;
  bool noLocations;
  IProgressStrip* strip;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    mode = ScanParams.Mode;
    noLocations = Locations.empty();
    strip = Strip;
  }
  // After a quick scan limited to folders the totals counted by the proxy stay.
  if (mode != RECOVERY_MODE_QUICK || noLocations) {
    int files = 0;
    uint64_t bytes = 0;
    uint64_t carved = 0;
    for (CFileSystemNode* root : GetRoots()) {
      root->RecountSelectionStats();
      CSelectionStats stats;
      root->GetSelectionStats(&stats);
      files += static_cast<int>(stats.FileCount);
      bytes += stats.TotalSize;
      carved += CarvedBytes(root);
    }
    // Carved files are pieces of the scanned device. Some lie inside others (a picture within a
    // document or an archive), so their sum may pass the device's size; the bytes found on it
    // never do.
    if (IStorageDevice* device = GetScanDevice()) {
      const int sectorSize = device->GetSectorSize();
      const uint64_t deviceBytes = device->GetTotalSectors() * static_cast<uint64_t>(sectorSize > 0 ? sectorSize : 512);
      if (deviceBytes > 0 && carved > deviceBytes && bytes >= carved) bytes -= carved - deviceBytes;
    }
    FileCount = files;
    TotalBytes = bytes;
  }
  IUsageReporter& usage = GetUsageReporter();
  usage.SendEvent(kUsageEventTotalKiB);
  usage.SendEvent(kUsageEventFileCount);
  usage.SendEvent(kUsageEventFoundCount);
  WriteTraceLine("RecoveryGraph::DoReCaculateCheckedFileInfo", __LINE__);
  return strip ? strip->OnScanFinished() : 0;
}
