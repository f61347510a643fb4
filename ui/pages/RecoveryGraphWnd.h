#pragma once
// The wizard's last page: the progress strip, the found-file browser and a bottom band with
// Home (203), Recover (205) and the selected-files text. It starts the quick or complete scan,
// reacts to the scan's end (offering the deep scan, or starting it when nothing was found),
// runs name searches, waits for the scan when the device goes away or the program closes, and
// is the browser's host (IFileSelCtrlSink).
//
// Threads. The page runs on the GUI thread. A name search runs on a thread of the page while a
// wait tip watches the search's own flag; the end-of-scan wait tip watches another, so the end
// of a scan never closes the tip of a running search. The selected-files text is recounted by a
// worker woken on every check change; it counts under NodeManagerLock and posts the text. The
// page holds the worker off (and waits for a count in progress) around every browser reset and
// controller release, and joins it when it goes.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "filesel/model/FileListData.h"
#include "model/JournalNotes.h"
#include "model/UnreadFolders.h"
#include "ui/pages/RecoveryProgressWnd.h"
#include "ui/pages/TipInfoWnd.h"
#include "uikit/skin/UiSdkWndBase.h"

class RecoveryGraph;

namespace FileSelCtrl {
class CFileSelCtrl;
class CFileVirtualNodeManager;
}

namespace UiCtrl {

class RecoveryGraphWnd : public UiSdkWndBase, public FileSelCtrl::IFileSelCtrlSink {
  Q_OBJECT

 public:
  static constexpr int kHomeItem = 203;
  static constexpr int kRecoverItem = 205;
  static constexpr int kBrowserId = 1023;
  static constexpr int kStripHeight = 80;
  static constexpr ColorRef kSelectedTextColour = 0x515151;
  // The selected-files text starts here, at the footer's left, and ends before the Home button.
  static constexpr int kSelectedTipLeft = 16;

  // graph null: the process's scan driver.
  explicit RecoveryGraphWnd(RecoveryGraph* graph = nullptr);
  ~RecoveryGraphWnd() override;

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  int ReloadLanguage() override;
  int WndProc(const UiMessageEvent& message) override;
  int OnSize() override;
  // The keyboard starts in the found tree shown: Space ticks its folder, Return recovers.
  void TakeFocus() override;
  // Tab as the page is read, the same whichever scan filled it: the strip's controls, the tree's
  // tabs, the tree, the view buttons, the list, the pane's button, then Home and Recover; the
  // window's caption buttons come after.
  std::vector<QWidget*> TabStops() override;
  int DrawForeground(QPainter& painter) override;

  int StartScan(int lossKind);
  int OnCommand(int id);
  int OnScanFinished();
  // The scan's target did not open: says so and posts kCmdBackToTargets.
  int OnTargetUnopened();
  int DoDeepScan();
  // -1 without a browser or for an empty text; -3 while a search runs; else 0.
  int OnDoSearch(std::string text);
  int DoFreeze(bool show, int number);
  int DoUnFreeze();
  static int Static_ClearUiOnGoHome(RecoveryGraphWnd* page);
  int Tip2Quit();
  int CheckLostDevice(int driveLetter);
  int ClearBrowser();

  // Recovers one found file into a file the user names, or (null) every checked file into a
  // folder the user chooses. The summary's answer when the files came back; -4 no found tree;
  // -5 the node has no properties; -7 the folder chooser or save dialog was cancelled or the
  // target refused; -9 the scan tip was declined; -8 the run was cancelled or failed.
  int OnRecovery(CFileNode* node);
  // Saves the scan result as a ".rsf" file: 0 when the save dialog ran (whatever its outcome),
  // -1 the file dialog was cancelled or the folder cannot be written, -2 a path under 2
  // characters.
  int DoSaveScanResult();

  // ---- IFileSelCtrlSink ----
  void OnCheckStateChanged(bool someChecked) override;
  void OnSearchClosed() override;
  void GetScanDevice(IStorageDevice** out) override;
  void RecoverFile(CFileNode* node) override;

  // The selected-files text for a count and byte total ("" when nothing is checked).
  static std::string SelectedFilesText(int count, uint64_t bytes);
  // A wait text whose format promises a number of seconds, without that clause: the end of a
  // scan has no estimate to give ("Finishing the scan, %d seconds left. Please wait..." becomes
  // "Finishing the scan. Please wait...").
  static std::string WaitTextWithoutNumber(const std::string& format);
  // What would drop the results shown: going home, a deep scan, the program's exit.
  enum class LeaveFor { Home, DeepScan, Exit };
  // A scan runs, or found files are shown that were neither saved nor loaded from a file.
  bool HoldsUnsavedResults() const;
  // The question asked before results are dropped for that reason.
  static std::string LeaveQuestion(LeaveFor reason);
  // Asks it when results would be lost; true to go on.
  bool AskToLeaveResults(LeaveFor reason);
  // Whether the end of a scan offers a deep scan of its target: after a quick scan, after a
  // stopped complete scan, and after loading a quick scan's result; never after a complete
  // scan that read the target to its end.
  static bool OffersDeepScan(int scanMode, bool stopped, int loadedScanMode);
  // The folders a scan could not read whole, as its end says them: their count, the first
  // kFoldersShown paths and how many more there are; then, apart, the folders known only by
  // their record number (their files went to the lost files), likewise. Empty for none.
  static constexpr size_t kFoldersShown = 5;
  static std::string UnreadFoldersText(const UnreadFolderList& folders);
  // The volumes the scan read through their journal (what is listed is what the journal holds,
  // applied in memory, the disk untouched) or whose journal it could not apply (listed as the
  // disk holds them), one line each, the first kFoldersShown; empty for none.
  static std::string JournalNotesText(const JournalNoteList& journals);

  // ---- what the page shows (tests) ----
  RecoveryProgressWnd& strip() { return strip_; }
  TipInfoWnd& tip() { return tip_; }
  FileSelCtrl::CFileSelCtrl* browser() const { return browser_; }
  UiItem* homeItem() const { return homeItem_; }
  UiItem* recoverItem() const { return recoverItem_; }
  const std::string& selectedTipText() const { return selectedTipText_; }
  WinRect selectedTipRect() const { return selectedTipRect_; }
  bool searchRunning() const { return searchFlag_.load() != 0; }
  bool freezeShown() const { return freezeFlag_.load() != 0; }
  int tipCounts() const { return tipCounts_.load(); }
  int failedRecoveries() const { return failedRecoveries_; }
  int resultSaved() const { return resultSaved_; }

 private:
  void StartTipWorker();
  void StopTipWorker();
  void TipWorker();
  // Holds the worker off while the caller resets or releases what it counts.
  class TipHold;
  void WakeTipWorker();
  void ApplySelectedText(uint64_t generation, uint64_t request, std::string text, bool someChecked);
  void OnCheckState(bool someChecked);
  void EnableRecover(bool enable);
  void WaitForScanThread();
  // The checked files and bytes of every found tree, counted afresh.
  void CountChecked(int64_t& files, uint64_t& bytes);
  void Trace(const char* name, int line) const;

  RecoveryGraph* graph_;
  RecoveryProgressWnd strip_;
  TipInfoWnd tip_;
  FileSelCtrl::CFileSelCtrl* browser_ = nullptr;
  UiItem* homeItem_ = nullptr;
  UiItem* recoverItem_ = nullptr;
  WinRect selectedTipRect_;
  std::string selectedTipText_;
  int resultSaved_ = 0;
  int recoveryStarted_ = 0;
  int failedRecoveries_ = 0;
  bool built_ = false;
  bool quitDone_ = false;

  // Name search: its own flag, its own thread.
  std::atomic<int> searchFlag_{0};
  std::thread searchThread_;
  // End-of-scan wait.
  std::atomic<int> freezeFlag_{0};

  // Selected-files worker.
  std::thread tipThread_;
  std::mutex tipMutex_;
  std::condition_variable tipWake_;
  bool tipSignalled_ = false;
  bool tipExit_ = false;
  std::mutex countMutex_;  // held by a count, and by the page while it resets or releases
  std::atomic<uint64_t> tipGeneration_{0};
  std::atomic<uint64_t> tipRequest_{0};  // bumped by every wake
  std::atomic<int> someFileChecked_{0};
  std::atomic<int> tipCounts_{0};
  std::atomic<FileSelCtrl::CFileVirtualNodeManager*> tipManager_{nullptr};
  std::shared_ptr<RecoveryGraphWnd*> self_;
};

}  // namespace UiCtrl
