#pragma once
// The scan driver: the one object through which the user interface runs scans. The pages hand
// it the chosen targets, folders and file types; DoScan runs the scan on the driver's own thread,
// which makes a recovery controller for the mode and lets it scan each target. Found trees reach
// the browser through the driver's proxy (DetourTree), which keeps the list of shown roots and
// running totals; progress reaches the strip through IProgress. Releasing a controller with its
// trees runs on a short-lived thread of its own.
//
// Threads: every thread the driver starts is a std::thread it owns and joins. A scan thread the
// caller stopped waiting for stays owned ("abandoned": detached from the browser, its end notice
// and results dropped) and is joined later. A controller is deleted only after the thread that
// ran it has ended, and a release acts only on the controller, roots and thread it was handed,
// never on a scan started after it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/IProgressStrip.h"
#include "engine/IResultTree.h"
#include "engine/ReadBackOrder.h"
#include "engine/RecoveryController.h"
#include "engine/RecoveryFilter.h"
#include "engine/ScanWaiter.h"
#include "model/JournalNotes.h"
#include "model/UnreadFolders.h"
#include "platform/Event.h"

class CFileNode;
class CFileSystemNode;
class IStorageDevice;
struct CDiskVolumeInfo;

class RecoveryGraph {
 public:
  // The proxy the controllers get as their result tree. Each scan gets its own, so a scan that
  // was given up on can be cut off without touching the next one.
  class DetourTree : public IDirectoryTree {
   public:
    explicit DetourTree(RecoveryGraph* owner, int mode = RECOVERY_MODE_QUICK) : Owner(owner), Mode(mode) {}

    // Sets the browser; ignored once the proxy was abandoned.
    void SetTarget(IResultTree* target);
    IResultTree* GetTarget() const { return Target.load(); }
    // Cuts the proxy off for good: nothing more reaches the browser or the driver's totals.
    void Abandon();
    bool IsAbandoned() const { return bAbandoned.load(); }
    RecoveryGraph* GetOwner() const { return Owner; }

    int SetRootName(const std::string& name) override;
    int AddNodes(std::vector<CFileNode*>& nodes, int flag) override;
    int AddFileSystemNode(CFileSystemNode* root, int flag) override;
    int RemoveFileSystemNode(CFileSystemNode* root) override;
    void OnFileFound(CFileNode* node) override;
    void RefreshFileNode(CFileNode* node) override;

   private:
    RecoveryGraph* Owner;
    int Mode;
    std::atomic<IResultTree*> Target{nullptr};
    std::atomic<bool> bAbandoned{false};
  };

  RecoveryGraph();
  ~RecoveryGraph();
  RecoveryGraph(const RecoveryGraph&) = delete;
  RecoveryGraph& operator=(const RecoveryGraph&) = delete;

  // ---- Choosing what to scan ----
  // A record is appended to the selection; null clears the selection, the folders and the totals.
  // The index is not used.
  int SelectPartition(CDiskVolumeInfo* record, int index = 0);
  int AddLocation(const std::string& path);
  // In mode 0 only, replaces the list with the chosen folders.
  int GetLocations(std::vector<std::string>& out);
  void SetFileTypes(int fileTypeMask);
  int SetProgressSink(IProgressStrip* strip);
  int SetResultTree(IResultTree* tree);
  int GetResultTree(IResultTree** out);
  IStorageDevice* GetScanDevice();
  CDiskVolumeInfo* GetSelectedPartition();
  RecoveryMode GetScanMode();
  IRecoveryController* GetController();

  // Run by a scan on its own thread before its first read of each target: opens what the target
  // reads (the target page lets its disks go while it shows them; opening reads the disk, which
  // may stall) and tells whether it answered. A target that did not is not read, and the scan
  // ends with bTargetUnopened set. Cleared with the selection; none: the targets are read as
  // they are.
  using TargetOpener = std::function<bool(const CDiskVolumeInfo&)>;
  void SetTargetOpener(TargetOpener opener);

  // ---- Running a scan ----
  // 0 when started (or for mode 4, which starts no thread), -1 when the thread could not start.
  int DoScan(int mode);
  // Detaches the present scan from the browser and waits at most 10 000 ms for it.
  int WaitScanThread();
  // -1 without a controller.
  int StopScan();
  // -1 without a progress strip.
  int PauseScan(bool pause);
  int ReleaseController(bool wait);
  // Waits (through the waiter) for every release asked for so far, also those asked for
  // without waiting, so that nothing still reads the devices of their targets. Before the
  // targets' devices are freed (a new enumeration run) this must have returned.
  int WaitForReleases();
  // True from DoScan until the scan's last target returned (the pages' busy test).
  bool IsScanRunning() const { return bScanRunning.load(); }
  // The waits that may run on the GUI thread go through this; null restores the blocking one.
  void SetWaiter(IScanWaiter* waiter);

  // ---- Results ----
  int AddRoot(CFileSystemNode* root);
  int RemoveRoot(CFileSystemNode* root);
  std::vector<CFileSystemNode*> GetRoots();
  int DoReCaculateCheckedFileInfo();
  // The continue-callback of the browser's walk; the context is a DetourTree (CountContext()
  // for callers outside a scan), and the counts go to its driver.
  static bool CountFileCallback(CFileNode* node, void* context);
  void* CountContext() { return &Detour; }

  // "label (E:NTFS)", "*" for no drive letter, at most 259 bytes cut on a character boundary.
  static std::string FormatTargetName(const CDiskVolumeInfo& record);

  // ---- Reading back what the scan could not read yet ----
  // Once a scan's list is shown (and a loaded result's), what its disk did not give yet is read
  // back on the scan's thread, the stretches inside what was found first, while the user looks
  // through the list: a recovery or a preview reads first (ForegroundReads), and the read back
  // waits meanwhile. The strip hears when it starts and ends (IProgressStrip::OnReadBackChanged).
  bool IsReadingBack() const { return bReadingBack.load() != 0; }
  // Ends the read back where it stands: what it did not read stays "not read yet", the list and
  // everything else of the result stay.
  void StopReadBack();
  // Whether the last read back was ended by StopReadBack (or a stop of the scan) before its end.
  bool ReadBackStopped() const { return readBackStopped_.load(); }
  // Starts the read back of a loaded result (its disk's map as the save kept it), on a thread of
  // its own that a release or the next scan ends and joins.
  void StartReadBack();
  // Of CountUnreadSectorsNow's sectors, those not read yet (never read alone): what a read back
  // may still give.
  uint64_t CountNotReadYetNow();
  // Set by a load whose file kept its disk's map of unread sectors: the device then counts what
  // is unread, and the saved count only stood for it.
  void SetLoadedMapKnown(bool known) { loadedMapKnown_ = known; }

  // The result of the last scan thread that ended (-1 no controller, -2 Init failed, else the
  // end notice's result); for tests and logs.
  int GetLastScanThreadResult() const { return lastThreadResult.load(); }

  // ---- Shared state the pages read and write ----
  std::atomic<int> nLossKind{0};
  std::string ExportPath;
  std::atomic<int> FileCount{0};
  std::atomic<uint64_t> TotalBytes{0};
  std::atomic<int> bCancel{0};
  std::atomic<int> bExiting{0};
  std::string TargetCaption;
  std::atomic<int> bDeviceLost{0};
  // The last scan ended because its target's disk did not open (bDeviceLost is set too).
  std::atomic<int> bTargetUnopened{0};
  // The last scan ended because its disk went away while it was read (bDeviceLost is set too):
  // "the disk is not available any more". What was found stays.
  std::atomic<int> bDeviceGone{0};
  std::atomic<int> bPaused{0};
  std::atomic<int> bPauseTipShown{0};
  std::atomic<uint64_t> FoundFileCount{0};
  std::atomic<uint64_t> FoundBytes{0};
  // The scan mode that made a loaded result (mode 4): its trees are shown in that scan's shape,
  // and a deep scan of its target is offered only after a quick one.
  std::atomic<int> nLoadedScanMode{RECOVERY_MODE_COMPLETE};
  // The sectors of the targets the last scan (or the loaded result's scan) could not read, as
  // their devices counted them when the scan ended.
  std::atomic<uint64_t> UnreadSectors{0};
  // UnreadSectors of a loaded result whose count could not be believed.
  static constexpr uint64_t kUnreadNotKnown = UINT64_MAX;
  // The largest count believed of a result whose disk is not there to say its size (2^48 sectors).
  static constexpr uint64_t kMostUnreadSectors = uint64_t{1} << 48;
  // The sectors of the scanned disks that could not be read so far, each counted once however
  // often it was asked for: what the scan could not read and what the reads since (previews,
  // recoveries) could not, as the devices' maps of unread sectors hold them now, and never more
  // than the disks hold. A sum of what each file could not read would count a sector its files
  // share twice and leave out what the scan met outside them. Of a loaded result the saved count
  // and what this session met cannot be told apart where they overlap: the larger of the two is
  // what is known.
  uint64_t CountUnreadSectorsNow();
  // The folders of which the last scan could not read every sector of entries (a count and the
  // first paths), as its searches met them: files below them may be missing. Empty until a scan
  // ended; a loaded result has those its file kept (SetLoadedFoldersNotRead).
  UnreadFolderList GetFoldersNotRead();
  // A loaded result's folders, once DoScan(RECOVERY_MODE_LOADED) has begun it: they are saved
  // again with it.
  void SetLoadedFoldersNotRead(UnreadFolderList folders);
  // The volumes the last scan read through their journal, or whose journal it could not apply,
  // as its searches met them. Empty until a scan ended, and for a loaded result (its file keeps
  // none).
  JournalNoteList GetJournalsMet();
  CRecoveryFilter ScanParams;

 private:
  struct ScanRun;
  struct ReleaseJob;

  int ScanThread(const std::shared_ptr<ScanRun>& run);
  // The read back after a list was shown, on the run's thread: the stretches first, then each
  // device whole.
  void ReadBackStage(const std::shared_ptr<ScanRun>& run, const std::vector<IStorageDevice*>& devices,
                     const std::vector<ReadBackRange>& first);
  void TellReadBackChanged();
  std::vector<IStorageDevice*> TargetDevices();
  int RunScan(const std::shared_ptr<ScanRun>& run);
  void EndRun(const std::shared_ptr<ScanRun>& run, int result);
  // Takes the controller, its run and the roots and hands them to a release thread. Caller
  // holds stateMutex_.
  std::shared_ptr<ReleaseJob> StartReleaseLocked();
  void ReleaseThread(const std::shared_ptr<ReleaseJob>& job);
  // Joins the threads that have ended (never the calling one).
  void ReapFinished();
  static void JoinRun(ScanRun& run);
  IScanWaiter& Waiter();

  std::atomic<bool> bScanRunning{false};
  std::atomic<int> bReadingBack{0};
  std::atomic<bool> readBackStopAsked_{false};
  std::atomic<bool> readBackStopped_{false};
  std::atomic<bool> loadedMapKnown_{false};
  std::atomic<int> lastThreadResult{0};

  std::mutex stateMutex_;
  std::vector<CDiskVolumeInfo*> SelectedTargets;
  std::vector<std::string> Locations;
  TargetOpener opener_;
  IProgressStrip* Strip = nullptr;
  std::shared_ptr<ScanRun> currentRun_;     // the run of the last DoScan, until waited for
  std::shared_ptr<ScanRun> controllerRun_;  // the run that made ScanParams.Controller
  std::vector<std::shared_ptr<ScanRun>> runs_;
  std::vector<std::shared_ptr<ReleaseJob>> releases_;

  std::mutex foldersMutex_;
  UnreadFolderList foldersNotRead_;
  JournalNoteList journalsMet_;

  std::mutex rootsMutex_;
  std::vector<CFileSystemNode*> RootList;

  DetourTree Detour{this};  // the proxy outside a scan (loaded results)
  BlockingScanWaiter defaultWaiter_;
  std::atomic<IScanWaiter*> waiter_{nullptr};
};

// The process-wide driver, built on first use.
RecoveryGraph* GetRecoveryGraph();
