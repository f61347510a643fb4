/*
 * Runs the wizard's main window over a set of pages that a MainWindowPages object supplies. Page
 * buttons post command messages; event() unpacks them, OnClickCmd picks the next page, and one
 * block at its end swaps that page with the current one. OnInitDialog has to come first, because
 * it creates the pages and sets placedFor_, without which PlacePages does nothing. Leaving goes
 * from AskExit through a posted close message to closeEvent and Shutdown, and both AskExit and
 * closeEvent are put off while the scan page waits for a thread.
 */
#include "ui/app/QorUIDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>

#include "engine/RecoveryGraph.h"
#include "filesel/views/ListActions.h"
#include "platform/IniFile.h"
#include "platform/InvokingUser.h"
#include "platform/Language.h"
#include "platform/Opener.h"
#include "platform/OwnLog.h"
#include "platform/ResourceXml.h"
#include "platform/UsageReporter.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/RecoveryNames.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/CheckUpdate.h"
#include "ui/dialogs/SaveRestoreScanResult.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"
#include "uikit/skin/UiSdkWndBase.h"

namespace UiApp {

namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 700;
constexpr int kBannerHeight = 70;
constexpr int kMbIconQuestion = 0x20;
constexpr unsigned kWmCloseMessage = 0x0010;
constexpr int kDeferredCloseMs = 50;
constexpr int kImportButton = 299;
constexpr int kMbIconWarning = 0x30;
constexpr int kUsageImport = 8717;

std::string LangText(const char* key) { return GetLangString(key); }

// A language item's caption key read as written in the current language file.
std::string RawLangText(const char* key) {
  return IniFile::ReadString(CurrentLanguageFilePath(), "string", key, "");
}

void Trace(const char* name, int place) {
  WriteLog("P[%04d]:T[%04d] run to %s %d\r\n", 0, 0, name, place);
}

}  // namespace

CQorUIDlg::CQorUIDlg(MainWindowPages& pages, QWidget* parent)
    : HomeBaseDialog(kMainTemplate, parent), pages_(pages) {
  setObjectName(QStringLiteral("Bravik_UI"));
  // Installed on the application rather than on this window, so eventFilter also sees key presses
  // sent to child widgets; the destructor must take it off again.
  qApp->installEventFilter(this);
}

CQorUIDlg::~CQorUIDlg() {
  qApp->removeEventFilter(this);
  // The tip has no parent widget, so Qt does not delete it; before OnInitDialog it is null, which
  // delete accepts.
  delete captionTip_;
}

// Both corners count as inside: a client area of 1000 x 700 gives columns 2 to 997 and rows 70 to
// 697, so a page of 996 x 628 just below the banner.
QRect CQorUIDlg::PageRect(const QSize& client) {
  return QRect(QPoint(2, kBannerHeight), QPoint(client.width() - 3, client.height() - 3));
}

QSize CQorUIDlg::MinimumWindowSize() { return QSize(kWidth, kHeight + UiCtrl::kCaptionHeight); }

void CQorUIDlg::resizeEvent(QResizeEvent* e) {
  HomeBaseDialog::resizeEvent(e);
  PlacePages();
}

void CQorUIDlg::PlacePages() {
  const QSize client = clientSize();
  // placedFor_ stays empty until OnInitDialog has created the pages, so earlier resizes are
  // dropped here, as is one that leaves the client size unchanged.
  if (placedFor_.isEmpty() || client == placedFor_) return;
  placedFor_ = client;
  const QPoint origin = clientOrigin();
  if (QWidget* banner = pages_.Window(PageRole::Banner))
    banner->setGeometry(QRect(QPoint(2, 0), QPoint(client.width() - 1, kBannerHeight - 1)).translated(origin));
  const QRect page = PageRect(client).translated(origin);
  for (PageRole role : {PageRole::FileType, PageRole::LossReason, PageRole::Target})
    if (QWidget* w = pages_.Window(role)) w->setGeometry(page);
  // The scan page is left out of the loop above because it also covers the banner's strip; this
  // call sizes it.
  OnMaximizeChanged(maximizedBySkin() ? 1 : 0);
}

bool CQorUIDlg::OnInitDialog() {
  HomeBaseDialog::OnInitDialog();
  const QImage icon = UiCtrl::CUIResourceManager::Instance()->LoadPicture(128);
  if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  setClientSize(kWidth, kHeight);
  // Below its layout's size a page would cut its own controls off.
  setMinimumSize(MinimumWindowSize());
  const QPoint origin = clientOrigin();
  const QRect page = PageRect(QSize(kWidth, kHeight)).translated(origin);
  QRect scan = page;
  // setTop leaves the bottom edge where it is, so the scan page gains the banner's 70 rows: 628
  // become 698. The banner is hidden while a scan shows.
  scan.setTop(origin.y());
  pages_.Create(this, QRect(QPoint(2, 0), QPoint(kWidth - 1, kBannerHeight - 1)).translated(origin),
                page, scan);
  placedFor_ = QSize(kWidth, kHeight);
  if (QWidget* banner = pages_.Window(PageRole::Banner)) banner->show();
  currentPage_ = pages_.Window(PageRole::FileType);
  if (currentPage_) {
    currentPage_->show();
    FocusCurrentPage();
  }

  captionTip_ = new QLabel(nullptr, Qt::ToolTip);
  captionTip_->setAttribute(Qt::WA_ShowWithoutActivating);
  captionTip_->setStyleSheet(
      QStringLiteral("QLabel { background: rgb(39, 48, 57); color: white; padding: 3px; }"));
  return true;
}

// A case changes pages by setting next; one that leaves it alone keeps the current page. Where a
// case compares sender with a page, a command from elsewhere, or with a null sender, does not make
// that switch.
int CQorUIDlg::OnClickCmd(int id, QWidget* sender) {
  QWidget* next = currentPage_;
  QWidget* fileType = pages_.Window(PageRole::FileType);
  QWidget* target = pages_.Window(PageRole::Target);
  QWidget* scan = pages_.Window(PageRole::Scan);
  switch (id) {
    case 200:
      Trace("CQorUIDlg::OnClickCmd", 205);
      // Coming from the file type page the banner moves twice, here and at the end of the case,
      // because the loss reason page in between is passed over. In StandInPages step_ goes from 0
      // to 2, shown as "Step 3 of 3".
      if (sender && sender == fileType) pages_.BannerNextStep();
      next = target;
      EnableImport(false);
      pages_.ResetTargetGroups();
      // Device and language changes may set this flag many times while the target page is hidden;
      // one refresh on entry covers them all.
      if (targetsRefreshPending_) {
        Trace("CQorUIDlg::OnClickCmd", 224);
        targetsRefreshPending_ = false;
        pages_.SendCommand(PageRole::Target, 203);
      }
      pages_.BannerNextStep();
      Trace("CQorUIDlg::OnClickCmd", 231);
      break;
    case 201:
      if (sender && sender == target) {
        pages_.BannerPrevStep();
        next = fileType;
        EnableImport(true);
      }
      pages_.BannerPrevStep();
      break;
    case 202:
      // Starting a scan hides the banner but does not move its step, so returning to the targets
      // from that scan needs no step either.
      if (sender && sender == target) {
        if (QWidget* banner = pages_.Window(PageRole::Banner)) banner->hide();
        next = scan;
        pages_.StartScan(GetRecoveryGraph()->nLossKind.load());
      }
      UpdateCaptionSizeButtons();
      break;
    case 203:
      if (scan) scan->hide();
      // The two steps back undo the two that 200 took on the way from the file type page. After an
      // import from the first page there is nothing to undo, and StandInPages stops at step 0.
      pages_.BannerPrevStep();
      pages_.BannerPrevStep();
      if (QWidget* banner = pages_.Window(PageRole::Banner)) banner->show();
      next = fileType;
      EnableImport(true);
      pages_.ResetChoices();
      if (maximizedBySkin()) HomeBaseDialog::OnCommand(UiCtrl::kCmdRestore);
      UpdateCaptionSizeButtons();
      break;
    case UiCtrl::kCmdBackToTargets:
      if (sender && sender == scan) {
        scan->hide();
        if (QWidget* banner = pages_.Window(PageRole::Banner)) banner->show();
        next = target;
        EnableImport(false);
        pages_.SendCommand(PageRole::Target, UiCtrl::kCmdBackToTargets);
        if (maximizedBySkin()) HomeBaseDialog::OnCommand(UiCtrl::kCmdRestore);
        UpdateCaptionSizeButtons();
      }
      break;
    case 204: pages_.SendCommand(PageRole::Scan, 204); break;
    case UiCtrl::kCmdClose: AskExit(); break;
    case 177: OnClickMenu(); break;
    case kImportButton: {
      // A disabled caption button is not a way in.
      UiCtrl::UiItem* button = captionItem(kImportButton);
      // A missing button does not block the import. next goes in by reference: a successful load
      // sets it to the scan page, and the block after the switch shows it.
      if (!button || button->enabled()) ImportScanResult(next);
      break;
    }
    default: break;
  }
  // A command that ends on the page already showing changes neither visibility nor focus.
  if (next && next != currentPage_) {
    if (currentPage_) currentPage_->hide();
    next->show();
    currentPage_ = next;
    FocusCurrentPage();
    update();
  }
  return 0;
}

bool CQorUIDlg::EnterBody(bool forward) {
  auto* page = dynamic_cast<UiCtrl::UiSdkWndBase*>(currentPage_);
  return page && page->isVisible() && page->EnterTabStops(forward);
}

void CQorUIDlg::FocusCurrentPage() {
  // The keyboard goes on where the user now is: the new page's first control.
  if (auto* page = dynamic_cast<UiCtrl::UiSdkWndBase*>(currentPage_))
    page->TakeFocus();
  else if (currentPage_)
    currentPage_->setFocus(Qt::OtherFocusReason);
}

int CQorUIDlg::OnClickMenu() {
  const QPoint cursor = QCursor::pos();
  const TiXmlElement* section = GetResourceXmlSection("MenuItem");
  if (!section) return 0;
  const int canSwitch = IniFile::ReadInt(UiCtrl::CLanguageConfig::ConfigPath(), "register",
                                         "CanSwitchLanguage", 1);
  // The menu builder gets two readers: LangText goes through GetLangString, RawLangText reads the
  // current language file directly.
  const UiCtrl::MainMenu menu =
      UiCtrl::BuildMainMenu(section, canSwitch, UiCtrl::CLanguageConfig::Instance().GetLanguage(),
                            &LangText, &RawLangText);
  const int chosen =
      UiCtrl::GetPrompts()->PopupMenu(this, menu.entries, cursor.x(), cursor.y() + 16);
  WriteLog("%s click %d\r\n", "CQorUIDlg::OnClickMenu", chosen);
  switch (chosen) {
    case UiCtrl::kMenuAbout: {
      UiDialogs::AboutDlg about(this);
      about.exec();
      break;
    }
    case UiCtrl::kMenuHelp: OpenAddressOfKey("helpUrl"); break;
    case UiCtrl::kMenuUpdate:
      if (updateRunner_) {
        updateRunner_(this);
      } else {
        UiDialogs::CheckUpdate check(this);
        check.exec();
      }
      break;
    case UiCtrl::kMenuNews: OpenAddressOfKey("VNUrlMenu"); break;
    default:
      if (chosen >= UiCtrl::kMenuLanguageFirst && chosen <= UiCtrl::kMenuLanguageLast)
        return ChooseLanguage(menu, chosen);
      break;
  }
  return 0;
}

void CQorUIDlg::OpenAddressOfKey(const char* key) {
  const std::string address = GetLangString(key);
  // Only web addresses go to the desktop: a language file is data and must not name a local
  // program or script.
  if (!IsWebAddress(address)) {
    WriteLog("[%s] not a web address, not opened: %s\r\n", "CQorUIDlg::OnClickMenu",
             address.c_str());
    return;
  }
  const int result = GetOpener().OpenAddress(address);
  WriteLog("[%s:%d] goto %s\r\n", "CQorUIDlg::OnClickMenu", result, address.c_str());
}

int CQorUIDlg::ChooseLanguage(const UiCtrl::MainMenu& menu, int id) {
  const std::string file = UiCtrl::LanguageFileForCommand(menu, id);
  if (file.empty()) return -1;
  // Language commands are numbered in a row, so the third one, kMenuLanguageFirst + 2, gives index
  // 2.
  const int index = id - UiCtrl::kMenuLanguageFirst;
  // Both language holders are switched before anything is reloaded, since the captions, the title
  // and the pages below are to pick up the new texts.
  UiCtrl::CUIResourceManager::Instance()->SetLanguageFile(index, file.c_str());
  UiCtrl::CLanguageConfig::Instance().SetLanguage(index, file.c_str());
  for (auto& [itemId, item] : captionItems()) item->ReloadCaption();
  for (auto& [itemId, item] : bodyItems()) item->ReloadCaption();
  setWindowTitle(QString::fromStdString(GetLangString("caption")));
  for (PageRole role : {PageRole::Banner, PageRole::FileType, PageRole::LossReason,
                        PageRole::Target, PageRole::Scan}) {
    pages_.ReloadLanguage(role);
  }
  // The target list is not refreshed here; the next command 200 does it.
  targetsRefreshPending_ = true;
  update();
  return 0;
}

void CQorUIDlg::EnableImport(bool enable) {
  if (UiCtrl::UiItem* button = captionItem(kImportButton)) button->Enable(enable);
}

int CQorUIDlg::ImportScanResult(QWidget*& next) {
  GetUsageReporter().SendEvent(kUsageImport);
  UiCtrl::IPrompts& prompts = *UiCtrl::GetPrompts();
  const std::string home = ReadInvokingUser().home;
  const std::string results = UiCtrl::ResultFolder(home);
  const std::string last = UiDialogs::SaveRestoreScanResult::LastResultFolder();
  UiCtrl::FileDialogRequest request;
  // Where the last result went, else the default results folder, else the home.
  request.startDir = !last.empty() ? last : QDir(QString::fromStdString(results)).exists() ? results : home;
  request.filters = UiCtrl::ConvertFilterText(GetLangString("rsfDesc"));
  const std::string path = prompts.OpenFile(this, request);
  if (path.empty()) return -1;
  if (!UiCtrl::HasRsfExtension(path)) {
    prompts.MessageBox(nullptr, GetLangString("InvalidRsf"), nullptr, kMbIconWarning);
    return -2;
  }
  UiCtrl::ScanResultRun run;
  run.save = false;
  run.path = path;
  // The outcome comes back twice: the return value tells whether the result was loaded, and the
  // fields of run tell a cancel, which stays silent, from a failure, which gets a message.
  if (prompts.RunScanResult(this, run) == UiCtrl::kIdOk) {
    UpdateCaptionSizeButtons();
    if (QWidget* banner = pages_.Window(PageRole::Banner)) banner->hide();
    if (QWidget* scan = pages_.Window(PageRole::Scan)) next = scan;
    EnableImport(false);
    return 0;
  }
  if (!run.cancelled && !run.succeeded)
    prompts.MessageBox(nullptr, GetLangString("ImportFailed"), nullptr, kMbIconWarning);
  // Runs after a cancel as well as after a failure, so no half-loaded result stays in the browser.
  pages_.ClearBrowser();
  return -3;
}

// Polls until the wait ends. For a wait of 120 ms, again runs at about 50, 100 and 150 ms: the
// first two runs come back here, find the wait still on and set a new timer, and the third goes
// through. Further requests meanwhile return true without adding a timer.
bool CQorUIDlg::PutOffWhileWaiting(bool& pending, std::function<void()> again) {
  if (!UiCtrl::GuiScanWaiter::Busy()) return false;
  if (!pending) {
    pending = true;
    // pending is held by reference, so it must be a member of this window. With this as the
    // timer's context, nothing fires once the window is gone.
    QTimer::singleShot(kDeferredCloseMs, this, [&pending, again = std::move(again)] {
      // Cleared before again runs, because again calls this method anew: with the flag still set,
      // a wait that goes on would get no new timer and the request would be lost.
      pending = false;
      again();
    });
  }
  return true;
}

int CQorUIDlg::AskExit() {
  // Never over a wait box (the end of a scan, a lost device): asked once the wait has ended,
  // when it is known what the exit would drop.
  if (PutOffWhileWaiting(exitAskDeferred_, [this] { AskExit(); })) return 1;
  const std::string question = pages_.HoldsUnsavedResults()
                                   ? UiCtrl::RecoveryGraphWnd::LeaveQuestion(UiCtrl::RecoveryGraphWnd::LeaveFor::Exit)
                                   : GetLangString("ExitNow");
  if (UiCtrl::GetPrompts()->MessageBox(this, question, nullptr, UiCtrl::kMbYesNo | kMbIconQuestion) ==
      UiCtrl::kIdOk) {
    // Posted, not called, so the close starts from the event loop after this handler has returned;
    // event() then calls close(), which leads to closeEvent.
    UiCtrl::PostUiMessage(this, kWmCloseMessage);
  }
  return 0;
}

int CQorUIDlg::SetKeyHandler(KeyHandler handler, void* context) {
  keyHandler_ = handler;
  keyHandlerContext_ = context;
  return 0;
}

bool CQorUIDlg::ShowCaptionTip(int x, int y, bool show, const QString& text, int flag) {
  if (!captionTip_) return false;
  // A null text hides the tip even when show is true; an empty but non-null text still shows it.
  if (show && !text.isNull()) {
    captionTip_->setText(text.left(259));
    captionTip_->adjustSize();
    // x is a screen position either way. With flag set, y is ignored and the tip sits 12 pixels
    // below the window's top; otherwise y is a screen position too, and 100 puts the tip at 130.
    const int tipY = flag ? mapToGlobal(QPoint(x, 12)).y() : y + 30;
    captionTip_->move(x, tipY);
    captionTip_->show();
    captionTip_->raise();
  } else {
    captionTip_->hide();
  }
  return true;
}

// The argument is not used: the size comes from clientSize(), so the same code serves maximizing,
// restoring and the plain resizes that PlacePages handles.
int CQorUIDlg::OnMaximizeChanged(int) {
  if (QWidget* scan = pages_.Window(PageRole::Scan)) {
    const QSize client = clientSize();
    scan->setGeometry(QRect(clientOrigin() + QPoint(2, 1),
                            QSize(client.width() - 4, client.height() - 4)));
  }
  return 0;
}

void CQorUIDlg::OnCommand(int id) {
  switch (id) {
    case UiCtrl::kCmdMaximize:
    case UiCtrl::kCmdRestore:
    case UiCtrl::kCmdMinimize:
      HomeBaseDialog::OnCommand(id);
      break;
    // No sender is known on this path, so 202 and kCmdBackToTargets, which ask for a certain page
    // as sender, switch nothing when they arrive this way.
    default: OnClickCmd(id, nullptr); break;
  }
}

void CQorUIDlg::OnDeviceChange(UiCtrl::DeviceAction action) {
  const UiCtrl::DevicePosts posts = UiCtrl::DeviceEventFor(action);
  QWidget* target = pages_.Window(PageRole::Target);
  if (target && target->isVisible()) {
    UiCtrl::PostUiMessage(this, UiCtrl::kWmMainRefreshTargets);
  } else {
    targetsRefreshPending_ = true;
  }
  // Both messages end in CheckLostDevice: the first passes the low byte of its wParam, 0 here, and
  // the second a fixed 0.
  if (posts.volumeRemoved) UiCtrl::PostUiMessage(this, UiCtrl::kWmMainVolumeRemoved, 0);
  if (posts.nodesChanged) UiCtrl::PostUiMessage(this, UiCtrl::kWmMainDevnodesChanged);
}

bool CQorUIDlg::event(QEvent* e) {
  if (e->type() == UiCtrl::UiMessageEvent::eventType()) {
    const auto* m = static_cast<UiCtrl::UiMessageEvent*>(e);
    switch (m->msg) {
      // The command id is the low 16 bits of wParam, so 0x000100C8 is read as 0xC8, command 200.
      case UiCtrl::kWmCommand: {
        // lParam names the sending page; it is only compared, never followed.
        const int id = static_cast<int>(m->wParam & 0xFFFF);
        if (id == UiCtrl::kCmdMaximize || id == UiCtrl::kCmdRestore || id == UiCtrl::kCmdMinimize)
          HomeBaseDialog::OnCommand(id);
        else
          OnClickCmd(id, reinterpret_cast<QWidget*>(m->lParam));
        return true;
      }
      case UiCtrl::kWmMainRefreshTargets:
        pages_.SendCommand(PageRole::Target, 203);
        return true;
      case UiCtrl::kWmMainVolumeRemoved:
        pages_.CheckLostDevice(static_cast<int>(m->wParam & 0xFF));
        return true;
      case UiCtrl::kWmMainDevnodesChanged:
        pages_.CheckLostDevice(0);
        return true;
      case kWmCloseMessage:
        close();
        return true;
      default: return true;
    }
  }
  return HomeBaseDialog::event(e);
}

bool CQorUIDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    const int key = static_cast<QKeyEvent*>(e)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // A file list previews its row on Return: that key is its own.
    const bool listTakesIt = enter && widget->property(FileSelCtrl::ListActions::kTakesReturnProperty).toBool();
    // The search box's keys go to the strip; every other widget's to the keyboard as usual
    // (Return presses the page's main button).
    // A key the focused widget leaves travels on to its parents: the handler sees it once.
    QWidget* focused = focusWidget() ? focusWidget() : this;
    // The handler is called last, after the other tests have passed, because the call itself may
    // act on the key; true from it ends the event here.
    if ((enter || key == Qt::Key_Escape) && !listTakesIt && widget->window() == this && widget == focused &&
        keyHandler_ && keyHandler_(keyHandlerContext_, key))
      return true;
  }
  return HomeBaseDialog::eventFilter(watched, e);
}

void CQorUIDlg::closeEvent(QCloseEvent* e) {
  // Refused at once in each case, so Qt does not close the window on its own; it ends through
  // done() in Shutdown.
  e->ignore();
  if (shuttingDown_) return;
  // The scan page waits for a thread while serving events (a lost device, a deep scan's
  // release): the close runs once, after that wait.
  if (PutOffWhileWaiting(closeDeferred_, [this] { close(); })) return;
  Shutdown();
}

void CQorUIDlg::Shutdown() {
  shuttingDown_ = true;
  if (captionTip_) captionTip_->hide();
  // Raised before Tip2Quit, so code that reads the flag can see the exit while a scan is still
  // stopping.
  GetRecoveryGraph()->bExiting = 1;
  // May pump events while a scan stops; a close arriving meanwhile is ignored above.
  pages_.Tip2Quit();
  done(UiCtrl::kIdCancel);
}

}  // namespace UiApp
