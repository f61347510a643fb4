#pragma once
// Selvo's main window: the skinned 1000 x 700 window that holds the wizard's pages, routes
// their commands, shows the main menu and asks before exiting.

#include <QPointer>
#include <functional>

#include "ui/app/MainWindowPages.h"
#include "uikit/core/MainMenu.h"
#include "uikit/skin/HomeBaseDialog.h"

class QLabel;

namespace UiApp {

class CQorUIDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  // True when it took the key (the strip's search box did); else the key goes on as usual.
  using KeyHandler = bool (*)(void* context, int key);
  // Runs the update check dialog in its interactive mode (menu 8); the result is unused.
  using UpdateRunner = std::function<int(QWidget* parent)>;

  explicit CQorUIDlg(MainWindowPages& pages, QWidget* parent = nullptr);
  ~CQorUIDlg() override;

  bool OnInitDialog() override;
  // The command router; sender is the page window that sent it, or null.
  int OnClickCmd(int id, QWidget* sender);
  int OnClickMenu();
  // The exit question (with what an exit would drop); Yes closes the window. 1 when it is put
  // off until a wait box has gone, else 0.
  int AskExit();
  // Loads a saved scan result (299): 0 loaded (next becomes the scan page), -1 the file dialog
  // was cancelled, -2 not a ".rsf" file ("InvalidRsf"), -3 the load failed ("ImportFailed")
  // or was cancelled; the scan page's browser is then emptied.
  int ImportScanResult(QWidget*& next);
  int SetKeyHandler(KeyHandler handler, void* context);
  bool ShowCaptionTip(int x, int y, bool show, const QString& text, int flag) override;
  int OnMaximizeChanged(int maximized) override;
  void OnCommand(int id) override;
  void OnDeviceChange(UiCtrl::DeviceAction action);
  // The current page's own Tab order, when it sets one.
  bool EnterBody(bool forward) override;

  void SetUpdateRunner(UpdateRunner runner) { updateRunner_ = std::move(runner); }

  QWidget* currentPage() const { return currentPage_; }
  bool targetsRefreshPending() const { return targetsRefreshPending_; }
  QLabel* captionTip() const { return captionTip_; }
  static QRect PageRect(const QSize& client);
  // The smallest window at which every page shows whole: the pages' own layout.
  static QSize MinimumWindowSize();

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // The pages over the client area as it is now: the banner and the wizard's pages across it,
  // the scan page filling it.
  void PlacePages();
  void FocusCurrentPage();
  void Shutdown();
  // True while the scan page waits for a thread (serving events meanwhile): `again` then runs
  // once the wait has ended, one pending run per flag.
  bool PutOffWhileWaiting(bool& pending, std::function<void()> again);
  int ChooseLanguage(const UiCtrl::MainMenu& menu, int id);
  void OpenAddressOfKey(const char* key);
  void EnableImport(bool enable);

  MainWindowPages& pages_;
  QWidget* currentPage_ = nullptr;
  bool targetsRefreshPending_ = false;
  KeyHandler keyHandler_ = nullptr;
  void* keyHandlerContext_ = nullptr;
  QLabel* captionTip_ = nullptr;
  QSize placedFor_;  // the client size the pages were last placed for
  UpdateRunner updateRunner_;
  // Set while the window shuts down: closes that arrive meanwhile (from events pumped by the
  // scan page's wait) are ignored, and the window ends once, after.
  bool shuttingDown_ = false;
  // A close asked for during one of the scan page's waits, run once the wait has ended.
  bool closeDeferred_ = false;
  // The exit question asked for during such a wait, asked once it has ended.
  bool exitAskDeferred_ = false;
};

}  // namespace UiApp
