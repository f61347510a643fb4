#pragma once
// The strip across the top of the scan page: status line, animation, a bar that never goes
// back, the time left and the found count while a scan runs; pause, continue and stop; a search
// box for the found files; the summary and the deep-scan offer afterwards. It is the engine's
// progress receiver: engine threads call OnProgress, Continued and GetState, which touch only
// the Qt-free model; everything else runs on the GUI thread.

#include <QTimer>

#include <atomic>
#include <string>

#include "engine/IProgressStrip.h"
#include "uikit/core/ScanProgressModel.h"
#include "uikit/skin/UiSdkWndBase.h"

class QLineEdit;
class RecoveryGraph;

namespace UiCtrl {

class RecoveryProgressWnd : public UiSdkWndBase, public IProgressStrip {
  Q_OBJECT

 public:
  enum ItemId {
    kStop = 400, kPause = 401, kSearch = 402, kSaveLink = 403, kContinue = 404,
    kClearSearch = 405, kDeepScan = 407,
  };
  static constexpr ColorRef kBackground = 0x44392F;
  static constexpr ColorRef kBarDone = 0x00E17A;
  static constexpr ColorRef kBarRest = 0x26211C;
  static constexpr int kMaxSearchLength = 100;
  static constexpr int kTickMs = 10;
  static constexpr int kCloseSearchMs = 100;
  // Where the end-of-scan summary starts, and the room between it and the save link.
  static constexpr int kSummaryLeft = 66;
  static constexpr int kSaveLinkGap = 16;

  // graph null: the process's scan driver.
  explicit RecoveryProgressWnd(RecoveryGraph* graph = nullptr);
  ~RecoveryProgressWnd() override;

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  // Tab over the strip's controls as they are read, left to right, whatever their ids.
  std::vector<UiItem*> FocusOrder() const override;

  // ---- IProgress / IProgressStrip: any thread ----
  int OnProgress(ScanProgressInfo* info) override;
  int Continued() override;
  int GetState() override;
  // Only posts; the end is handled on the GUI thread.
  int OnScanFinished() override;
  // GUI thread (the user's button, or the scan driver's PauseScan).
  int DoPause() override;
  int DoContinue() override;
  // Only posts; the strip shows the read back's stage on the GUI thread.
  void OnReadBackChanged() override;

  // ---- GUI thread ----
  // Opens the strip for a scan of the mode (-1: the driver's present mode). Called before the
  // scan thread starts: the engine's first question must find the strip running.
  int DoStart(int scanMode = -1);
  // ask: the stop question first. -1 when the user declines, else 0.
  int DoStop(bool ask);
  // 0 nothing to do, -1 a text of 0 or more than 100 characters, 1 searched.
  int DoSearch();
  int CloseSearch(bool quiet);
  int ClearEndState();
  int LayoutEndButtons();
  int PlaceSaveLink();
  int ReloadLanguage() override;
  int WndProc(const UiMessageEvent& message) override;
  int OnLButtonDown(const MouseArgs& args) override;
  int OnMouseMove(const MouseArgs& args) override;
  int OnMouseLeave() override;
  int OnSize() override;
  int OnPaint(QPainter& painter) override;
  // Return (13) and Esc (27) while the search box has the focus.
  virtual int OnEditKey(int key, intptr_t lParam);
  // The main window's key handler: Qt key codes of Return, Enter and Esc.
  // The main window's Return and Esc: taken (true) while the search box has the focus.
  static bool OnMainWindowKey(void* context, int key);
  // The 10 ms tick: animation and time left.
  void onTick();

  // ---- what the strip shows (tests and the scan page) ----
  std::atomic<int> bUserStopped{0};
  // Set by the scan page at the end of every scan.
  int bOfferDeepScan = 1;
  ScanProgressModel& model() { return model_; }
  const ScanProgressModel& model() const { return model_; }
  QLineEdit* searchBox() const { return searchBox_; }
  const std::string& searchText() const { return searchText_; }
  bool searchActive() const { return searchActive_; }
  const std::string& foundSummary() const { return foundSummary_; }
  // "Found N files (x MB)." of what the scan or load holds.
  std::string FoundSummaryText() const;
  // "Found N files (size)." in the chosen language, one file in its singular.
  static std::string FoundFilesText(int count, uint64_t bytes);
  // "N files found" as the running scan counts them, one file in the singular.
  static std::string FoundSoFarText(uint64_t found);
  std::string StatusText() const;
  std::string TimeLineText() const;
  WinRect searchFrame() const { return searchFrame_; }
  WinRect barRect() const { return barRect_; }
  bool tickRunning() const { return tickTimer_.isActive(); }
  bool closeSearchTimerRunning() const { return closeSearchTimer_.isActive(); }
  bool PausedByUser() const;

 protected:
  void focusOutEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // The tip text key of the pause, continue and stop buttons; null for any other item.
  static const char* TipKey(int id);
  void HideCaptionTip();
  int OnCommand(int id, intptr_t lParam);
  int OnScanFinishedMsg();
  // While the read back runs: its line and its stop button, redrawn each second.
  void OnReadBackMsg();
  void OnSearchEditChanged();
  void ShowSearchBox();
  void ShowItem(int id, bool shown);
  void EnableItem(int id, bool enabled);
  bool ItemShown(int id) const;
  // GUI-side answers to the engine's reports.
  void OnNearlyDone();
  void OnBuilding(uint32_t total);
  void OnUserPauseReached();
  void AppendFoundCount(std::string& text) const;
  void SendToParent(unsigned msg);
  void Trace(const char* name, int line) const;

  RecoveryGraph* graph_;
  ScanProgressModel model_;
  QLineEdit* searchBox_ = nullptr;
  QTimer tickTimer_;
  QTimer closeSearchTimer_;
  QTimer readBackTimer_;
  WinRect searchFrame_;
  WinRect barRect_;
  std::string searchText_;
  bool searchActive_ = false;
  bool captionTipShown_ = false;
  // A click on a tipped button puts its tip away until the pointer leaves the buttons.
  bool tipHeldBack_ = false;
  std::string foundSummary_;
  bool built_ = false;
};

}  // namespace UiCtrl
