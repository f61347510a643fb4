#include "ui/pages/RecoveryGraphWnd.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/DisplayNames.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/IconView.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/views/StateTree.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/ViewModeStrip.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Clock.h"
#include "platform/ExportFolder.h"
#include "platform/InvokingUser.h"
#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "platform/SafeFiles.h"
#include "platform/UsageReporter.h"
#include "uikit/core/IGuiDispatcher.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/RecoveryNames.h"
#include "uikit/core/TextFormat.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/RecoverFile.h"
#include "ui/dialogs/RecoveryTipInScanDlg.h"
#include "ui/dialogs/ScannedArea.h"
#include "ui/dialogs/SelExportPathDlg.h"
#include "ui/pages/GuiScanWaiter.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {

// A mouse button event on the close button in the caption of a skinned window.
bool IsOnCloseButton(QObject* receiver, QEvent* e) {
  if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease) return false;
  auto* dialog = qobject_cast<HomeBaseDialog*>(receiver);
  HomeBaseDialog::CaptionItem* close = dialog ? dialog->captionItem(kCmdClose) : nullptr;
  const QPoint at = static_cast<QMouseEvent*>(e)->position().toPoint();
  return close && close->IsShown() && close->GetRect().contains(at.x(), at.y());
}

constexpr int kUsageDeepScan = 8466;
constexpr int kUsageQuitRunning = 8462;
constexpr int kUsageQuitPaused = 8464;
constexpr int kUsageQuitStopped = 8465;
constexpr int kTipWaitMs = 1000;
constexpr int kStripRight = 1000;
constexpr const char* kSelectedFileTipDefault = "Selected %d files (%.2f %s)";
constexpr const char* kSelectedFileTipOneDefault = "Selected %d file (%.2f %s)";
constexpr const char* kSelectedNoneDefault = "No files selected: tick the files to recover";
constexpr int kUsageRecoverPaused = 8459;
constexpr int kUsageRecoverStopped = 8460;
constexpr int kUsageRecoverRunning = 8461;
constexpr int kUsageSelectedBytes = 12296;
constexpr int kUsageSelectedFiles = 12297;
constexpr int kUsageRecoverTarget = 12300;
constexpr int kUsageFailedRecoveries = 12301;
constexpr int kUsageRecoveredInPause = 12308;
constexpr int kUsageSaveResult = 8704;
constexpr int kMbIconQuestion = 0x20;

// A scan the recovery paused for its run goes on again on every way out: the writer must not
// walk trees the scan thread still changes, nor roots a finished scan may remove.
// The checked files and bytes of the roots, recounted. The caller holds the browser's lock: the
// scan thread files into these trees, and a root goes only through the browser.
void AddChecked(const std::vector<CFileSystemNode*>& roots, int64_t& files, uint64_t& bytes) {
  for (CFileSystemNode* root : roots) {
    root->RecountSelectionStats();
    CSelectionStats stats;
    root->GetSelectionStats(&stats);
    files += static_cast<int64_t>(stats.CheckedFileCount);
    bytes += stats.CheckedSize;
  }
}

class PauseForRun {
 public:
  explicit PauseForRun(RecoveryGraph& graph) : graph_(graph) {}
  ~PauseForRun() {
    if (paused_) graph_.PauseScan(false);
  }
  void Pause() {
    graph_.PauseScan(true);
    paused_ = graph_.bPaused.load() != 0;
  }

 private:
  RecoveryGraph& graph_;
  bool paused_ = false;
};


}  // namespace

// Holds the selected-files worker off: a count in progress ends first, and none starts until
// the hold ends; a count posted before carries an old generation and is dropped.
class RecoveryGraphWnd::TipHold {
 public:
  explicit TipHold(RecoveryGraphWnd& page) : lock_(page.countMutex_) { page.tipGeneration_.fetch_add(1); }

 private:
  std::lock_guard<std::mutex> lock_;
};

RecoveryGraphWnd::RecoveryGraphWnd(RecoveryGraph* graph)
    : UiSdkWndBase("RecoveryGraphWnd", true, false),
      graph_(graph ? graph : GetRecoveryGraph()),
      strip_(graph_),
      self_(std::make_shared<RecoveryGraphWnd*>(this)) {}

RecoveryGraphWnd::~RecoveryGraphWnd() {
  self_.reset();
  StopTipWorker();
  freezeFlag_ = 0;
  if (searchThread_.joinable()) {
    // Its Search-tab call is served here until it ends.
    GuiScanWaiter::WaitUntil([this] { return searchFlag_.load() == 0; });
    searchThread_.join();
  }
  if (browser_) {
    IResultTree* tree = nullptr;
    graph_->GetResultTree(&tree);
    if (tree == browser_) graph_->SetResultTree(nullptr);
    browser_->SetSink(nullptr);
  }
  graph_->SetProgressSink(nullptr);
}

void RecoveryGraphWnd::Trace(const char* name, int line) const {
  WriteLog("P[%04d]:T[%04d] run to %s %d\r\n", CurrentProcessId(), CurrentThreadId(), name, line);
}

int RecoveryGraphWnd::Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) {
  if (!built_) {
    built_ = true;
    setParent(parent);
    strip_.Create(this, 1, 0, kStripRight, kStripHeight, true);
    graph_->SetProgressSink(&strip_);
    const int w = right - left;
    const int h = bottom - top;
    tip_.Create(this, (w - TipInfoWnd::kWidth) / 2, (h - TipInfoWnd::kHeight) / 2,
                (w - TipInfoWnd::kWidth) / 2 + TipInfoWnd::kWidth,
                (h - TipInfoWnd::kHeight) / 2 + TipInfoWnd::kHeight, false);
    LoadItems("RecoveryGraph", 0);
    SetDefaultItem(kRecoverItem);
    homeItem_ = item(kHomeItem);
    recoverItem_ = item(kRecoverItem);
    EnableRecover(false);
    browser_ = FileSelCtrl::CFileSelCtrl::Instance();
    if (browser_) {
      browser_->Create(this, {}, kBrowserId);
      graph_->SetResultTree(browser_);
      browser_->SetLanguage(CLanguageConfig::Instance().GetLanguage());
      browser_->SetSink(this);
      tipManager_ = &browser_->Manager();
    }
    StartTipWorker();
  }
  return UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
}

int RecoveryGraphWnd::ReloadLanguage() {
  for (auto& [id, it] : items()) it->ReloadCaption();
  strip_.ReloadLanguage();
  tip_.ReloadLanguage();
  if (!selectedTipText_.empty()) OnCheckState(someFileChecked_.load() != 0);
  if (browser_) browser_->SetLanguage(CLanguageConfig::Instance().GetLanguage());
  OnSize();
  return 0;
}

void RecoveryGraphWnd::TakeFocus() {
  if (auto* top = findChild<FileSelCtrl::CFileSelCtrlContainer*>())
    if (FileSelCtrl::CWndLeftView* left = top->leftView())
      if (QWidget* tree = left->shownPane(); tree && tree->isVisibleTo(this)) {
        tree->setFocus(Qt::OtherFocusReason);
        return;
      }
  UiSdkWndBase::TakeFocus();
}

std::vector<QWidget*> RecoveryGraphWnd::TabStops() {
  std::vector<QWidget*> stops = {&strip_, strip_.searchBox()};
  if (auto* top = findChild<FileSelCtrl::CFileSelCtrlContainer*>()) {
    if (FileSelCtrl::CWndLeftView* left = top->leftView()) {
      stops.push_back(left->tabCtrl());
      // One tree shows at a time; the hidden ones are passed over.
      for (int k = 0; k < 3; ++k) stops.push_back(left->tree(k));
      stops.push_back(left->stateTree());
    }
    if (auto* right = dynamic_cast<FileSelCtrl::RightView*>(top->rightView())) {
      if (FileSelCtrl::ViewModeStrip* views = right->strip())
        for (int command : {FileSelCtrl::ID_VIEW_LARGEICONS, FileSelCtrl::ID_VIEW_DETAILS, FileSelCtrl::ID_VIEW_PREVIEWPANE})
          stops.push_back(views->button(command));
      stops.push_back(right->details());
      stops.push_back(right->icons());
      if (right->preview()) stops.push_back(right->preview()->previewButton());
    }
  }
  stops.push_back(this);
  return stops;
}

int RecoveryGraphWnd::OnSize() {
  const int result = UiSdkWndBase::OnSize();
  if (!homeItem_) return result;
  const int w = width();
  const int h = height();
  homeItem_->SetRect({w - 270, h - 39, w - 150, h - 7});
  const WinRect home = homeItem_->GetRect();
  // From the footer's left edge to the Home button: a long count or a longer language is not cut.
  selectedTipRect_ = {kSelectedTipLeft, home.t + 2, home.l - 12, home.b};
  if (recoverItem_) recoverItem_->SetRect({w - 140, h - 39, w - 20, h - 7});
  strip_.setGeometry(strip_.x(), strip_.y(), w - 2, strip_.height());
  tip_.move((w - TipInfoWnd::kWidth) / 2, (h - TipInfoWnd::kHeight) / 2);
  if (tip_.isVisible()) tip_.update();
  if (browser_) browser_->MoveWindow({1, kStripHeight, w - 1, h - 48});
  return result;
}

int RecoveryGraphWnd::DrawForeground(QPainter& painter) {
  if (selectedTipText_.empty()) return 0;
  painter.setFont(CUIResourceManager::Instance()->GetFont(16, 100, false));
  painter.setPen(toQColor(kSelectedTextColour));
  painter.drawText(toQRect(selectedTipRect_), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QString::fromStdString(selectedTipText_));
  return 0;
}

int RecoveryGraphWnd::WndProc(const UiMessageEvent& message) {
  switch (message.msg) {
    case kWmCommand: return OnCommand(static_cast<int>(message.wParam & 0xFFFF));
    case kWmUiCtrlScanFinished: return OnScanFinished();
    case kWmUiCtrlDoSearch: return OnDoSearch(message.payload.toString().toStdString());
    case kWmUiCtrlSearchClosed:
      if (browser_) browser_->CloseSearch();
      return 0;
    case kWmUiCtrlFreeze:
      if (graph_->bExiting.load()) return 0;
      return message.wParam ? DoFreeze(true, static_cast<int>(message.lParam)) : DoUnFreeze();
    case kWmUiCtrlCheckState: OnCheckState(message.wParam != 0); return 0;
    default: return UiSdkWndBase::WndProc(message);
  }
}

int RecoveryGraphWnd::OnCommand(int id) {
  switch (id) {
    case kCmdHome:
      Trace("UiCtrl::RecoveryGraphWnd::OnCommand", __LINE__);
      if (!AskToLeaveResults(LeaveFor::Home)) return -1;
      freezeFlag_ = 0;
      Static_ClearUiOnGoHome(this);
      {
        TipHold hold(*this);
        graph_->ReleaseController(false);
      }
      graph_->SelectPartition(nullptr);
      PostCommandToParent(kCmdHome);
      return 0;
    case kCmdDeepScan:
      if (!AskToLeaveResults(LeaveFor::DeepScan)) return -1;
      return DoDeepScan();
    case kRecoverItem:
      OnRecovery(nullptr);
      return 0;
    case kCmdSaveResults:
      DoSaveScanResult();
      return 0;
    case RecoveryProgressWnd::kPause:
      tip_.ShowTip("Sure2Pause");
      return 0;
    case RecoveryProgressWnd::kContinue:
      tip_.HideTip();
      return 0;
    default:
      PostCommandToParent(id);
      return 0;
  }
}

int RecoveryGraphWnd::StartScan(int lossKind) {
  if (lossKind == 1) tip_.ShowTip("TipLostPartitonScan");
  const int mode = lossKind == 0 ? RECOVERY_MODE_QUICK : RECOVERY_MODE_COMPLETE;
  graph_->bDeviceLost = 0;
  // The strip opens first: a scan thread asking it before would find it stopped and end at once.
  strip_.DoStart(mode);
  graph_->DoScan(mode);
  if (browser_) browser_->RedrawAll();
  EnableRecover(false);
  if (homeItem_) homeItem_->Enable(false);
  resultSaved_ = recoveryStarted_ = 0;
  selectedTipText_.clear();
  update();
  return 0;
}

bool RecoveryGraphWnd::OffersDeepScan(int scanMode, bool stopped, int loadedScanMode) {
  switch (scanMode) {
    case RECOVERY_MODE_QUICK: return true;
    // A complete scan that ran to its end read every sector already; one that was stopped
    // may be run again.
    case RECOVERY_MODE_COMPLETE: return stopped;
    case RECOVERY_MODE_LOADED: return loadedScanMode == RECOVERY_MODE_QUICK;
    default: return false;
  }
}

int RecoveryGraphWnd::OnScanFinished() {
  if (graph_->bTargetUnopened.load()) return OnTargetUnopened();
  // A scan ended by its device going away was stopped too: a deep scan of it would read nothing.
  const bool stopped = strip_.bUserStopped.load() != 0 || graph_->bDeviceLost.load() != 0;
  const int mode = graph_->GetScanMode();
  // A loaded result is in its file already: going on from it drops nothing unsaved.
  if (mode == RECOVERY_MODE_LOADED) resultSaved_ = 1;
  // The tips of a scan ("Lost partitions are searched sector by sector...") go with it.
  tip_.HideTip();
  // Every end decides the offer afresh (the strip hides it without a device).
  strip_.bOfferDeepScan = OffersDeepScan(mode, stopped, graph_->nLoadedScanMode.load()) ? 1 : 0;
  strip_.LayoutEndButtons();
  strip_.update();
  // The keyboard stays in the window whatever the scan changed on the page (its links, its tip,
  // the trees refilled): where nothing shown holds it, it goes on from the found tree.
  if (isVisible()) {
    QWidget* focused = window()->focusWidget();
    if (!focused || !focused->isVisible()) TakeFocus();
  }
  if (graph_->bDeviceGone.load()) {
    // The disk went away while it was read: said as for a disk that did not open, but what was
    // found stays listed, to be recovered once the disk is back or saved meanwhile.
    if (IPrompts* prompts = GetPrompts()) prompts->MessageBox(this, GetLangString("NotAvalible"), nullptr, 0);
  } else {
    // Sectors the disk would not give: what lay on them may be missing from the list, or come
    // back only in part. The user is told how much before choosing what to recover, and which
    // folders could not be read whole, below which files may be missing (their sectors may have
    // come back at the end of the scan, too late for the folder). A loaded result's folders are
    // those of its trees, told again; its count of sectors is not.
    std::string text;
    if (const uint64_t unread = graph_->UnreadSectors.load();
        mode != RECOVERY_MODE_LOADED && unread > 0 && unread != RecoveryGraph::kUnreadNotKnown)
      text = FormatLangText("ScanUnreadSectors", {TextArg::String(std::to_string(unread))});
    const std::string folders = UnreadFoldersText(graph_->GetFoldersNotRead());
    if (!folders.empty()) text += (text.empty() ? "" : "\n\n") + folders;
    const std::string journals = JournalNotesText(graph_->GetJournalsMet());
    if (!journals.empty()) text += (text.empty() ? "" : "\n\n") + journals;
    if (IPrompts* prompts = GetPrompts(); prompts && !text.empty())
      prompts->MessageBox(this, text, nullptr, kMbIconInformation);
  }
  if (mode == RECOVERY_MODE_QUICK && !stopped) {
    if (graph_->FileCount.load() == 0) return DoDeepScan();
    if (IPrompts* prompts = GetPrompts())
      prompts->MessageBox(this, GetLangString("canDeepScan"), nullptr, kMbIconInformation);
  }
  if (homeItem_) homeItem_->Enable(true);
  update();
  return 0;
}

std::string RecoveryGraphWnd::UnreadFoldersText(const UnreadFolderList& folders) {
  const auto count = [](uint64_t n) { return TextArg::Int(static_cast<int>(std::min<uint64_t>(n, INT32_MAX))); };
  std::string text;
  if (folders.count > 0) {
    text = FormatLangText("ScanUnreadFolders", {count(folders.count)});
    const size_t shown = std::min(folders.paths.size(), kFoldersShown);
    for (size_t i = 0; i < shown; ++i) text += "\n" + UiDialogs::VisibleName(folders.paths[i]);
    if (folders.count > shown) text += "\n" + FormatLangText("MoreNotListed", {count(folders.count - shown)});
  }
  // Folders known only by their record number: their files are listed, under the lost files.
  if (folders.recordsLost > 0) {
    if (!text.empty()) text += "\n\n";
    text += FormatLangText("ScanFolderRecordsLost", {count(folders.recordsLost)});
    const size_t shown = std::min(folders.records.size(), kFoldersShown);
    for (size_t i = 0; i < shown; ++i) text += "\n" + std::to_string(folders.records[i]);
    if (folders.recordsLost > shown) text += "\n" + FormatLangText("MoreNotListed", {count(folders.recordsLost - shown)});
  }
  return text;
}

std::string RecoveryGraphWnd::JournalNotesText(const JournalNoteList& journals) {
  std::string text;
  const size_t shown = std::min(journals.notes.size(), kFoldersShown);
  for (size_t i = 0; i < shown; ++i) {
    const JournalNote& note = journals.notes[i];
    // Named as the found tree names a volume it lists: its label, then its file system.
    const std::string volume = FileSelCtrl::ListedVolumeText(UiDialogs::VisibleName(note.label), note.fileSystemType);
    if (!text.empty()) text += "\n";
    if (note.notCleanlyUnmounted) {
      text += FormatLangText("ScanNotCleanlyUnmounted", {TextArg::String(volume)});
      continue;
    }
    text += note.applied ? FormatLangText("ScanJournalApplied",
                                          {TextArg::String(volume),
                                           TextArg::Int(static_cast<int>(std::min<uint32_t>(note.transactions, INT32_MAX)))})
                         : FormatLangText("ScanJournalNotApplied", {TextArg::String(volume)});
  }
  if (journals.count > shown)
    text += "\n" + FormatLangText("MoreNotListed", {TextArg::Int(static_cast<int>(std::min<uint64_t>(journals.count - shown, INT32_MAX)))});
  return text;
}

int RecoveryGraphWnd::OnTargetUnopened() {
  // Nothing was read: the user is told, as before a scan, and chooses again on the target page.
  tip_.HideTip();
  if (IPrompts* prompts = GetPrompts()) prompts->MessageBox(this, GetLangString("NotAvalible"), nullptr, 0);
  freezeFlag_ = 0;
  Static_ClearUiOnGoHome(this);
  {
    TipHold hold(*this);
    graph_->ReleaseController(false);
  }
  graph_->SelectPartition(nullptr);
  if (homeItem_) homeItem_->Enable(true);
  update();
  PostCommandToParent(kCmdBackToTargets);
  return 0;
}

int RecoveryGraphWnd::DoDeepScan() {
  Trace("UiCtrl::RecoveryGraphWnd::DoDeepScan", __LINE__);
  strip_.bOfferDeepScan = 0;
  {
    TipHold hold(*this);
    if (browser_) browser_->Reset();
    graph_->ReleaseController(true);
  }
  strip_.DoStart(RECOVERY_MODE_COMPLETE);
  graph_->DoScan(RECOVERY_MODE_COMPLETE);
  resultSaved_ = recoveryStarted_ = 0;
  selectedTipText_.clear();
  EnableRecover(false);
  if (homeItem_) homeItem_->Enable(false);
  update();
  tip_.ShowTip("TipDeep");
  // The keyboard was on the strip's link, which the deep scan hides: it goes on from the found
  // tree, as after the first scan, not from a stop that shows nothing.
  if (QWidget* focused = QApplication::focusWidget(); focused && (focused == this || isAncestorOf(focused)))
    TakeFocus();
  GetUsageReporter().SendEvent(kUsageDeepScan);
  return 0;
}

int RecoveryGraphWnd::OnDoSearch(std::string text) {
  if (text.empty() || !browser_) return -1;
  // One search at a time: a second one would run on the same result list.
  if (searchFlag_.load() != 0) return -3;
  if (searchThread_.joinable()) searchThread_.join();
  searchFlag_ = 1;
  FileSelCtrl::CFileSelCtrl* browser = browser_;
  try {
    searchThread_ = std::thread([this, browser, text] {
      browser->SearchByName(text);
      searchFlag_ = 0;
    });
  } catch (const std::system_error&) {
    searchFlag_ = 0;
    return -2;
  }
  WaitTipRequest request;
  request.watchedFlag = &searchFlag_;
  request.formatKey = "";
  request.text = GetLangString("Wait4Search");
  if (IPrompts* prompts = GetPrompts()) prompts->WaitTip(this, request);
  // The tip may end early (a scripted answer); the search's Search-tab call is still served.
  GuiScanWaiter::WaitUntil([this] { return searchFlag_.load() == 0; });
  searchThread_.join();
  return 0;
}

namespace {

// A mark found in a text: where it starts and how many bytes it takes.
struct Found {
  size_t at = std::string::npos;
  size_t length = 0;
  bool found() const { return at != std::string::npos; }
};

// The last of the marks that starts before `before`, or the first that starts at `from` or after.
Found LastBefore(const std::string& text, size_t before, std::initializer_list<const char*> marks) {
  Found last;
  for (const char* m : marks) {
    const size_t at = before == 0 ? std::string::npos : text.rfind(m, before - 1);
    if (at != std::string::npos && (!last.found() || at > last.at)) last = {at, std::strlen(m)};
  }
  return last;
}
Found FirstFrom(const std::string& text, size_t from, std::initializer_list<const char*> marks) {
  Found first;
  for (const char* m : marks) {
    const size_t at = text.find(m, from);
    if (at != std::string::npos && (!first.found() || at < first.at)) first = {at, std::strlen(m)};
  }
  return first;
}

// Sentence ends and clause marks of the six languages (Japanese writes 。 and 、).
constexpr std::initializer_list<const char*> kSentenceEnds = {".", "\xE3\x80\x82"};
constexpr std::initializer_list<const char*> kClauseMarks = {",", "\xE3\x80\x81"};

}  // namespace

std::string RecoveryGraphWnd::WaitTextWithoutNumber(const std::string& format) {
  const size_t mark = format.find('%');
  if (mark == std::string::npos) return format;
  // The clause holding the number runs from the comma (or sentence start) before it to the
  // sentence's end after it.
  const Found comma = LastBefore(format, mark, kClauseMarks);
  const Found sentence = LastBefore(format, mark, kSentenceEnds);
  const bool wholeSentence = !comma.found() || (sentence.found() && sentence.at > comma.at);
  const size_t from = !wholeSentence ? comma.at : sentence.found() ? sentence.at + sentence.length : 0;
  const Found end = FirstFrom(format, mark, kSentenceEnds);
  // A whole sentence goes with its full stop; a clause leaves the sentence's own.
  const size_t to = !end.found() ? format.size() : wholeSentence ? end.at + end.length : end.at;
  std::string text = format.substr(0, from) + format.substr(to);
  // What is left may start with the sentence's end or a blank.
  while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.erase(0, 1);
  if (text.empty()) text = format.substr(0, mark);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int RecoveryGraphWnd::DoFreeze(bool show, int number) {
  (void)show;
  (void)number;  // the count of files found: no measure of the time left
  tip_.HideTip();
  if (freezeFlag_.load() != 0) return 0;
  freezeFlag_ = 1;
  WaitTipRequest request;
  request.watchedFlag = &freezeFlag_;
  request.text = WaitTextWithoutNumber(
      GetLangString(strip_.bUserStopped.load() ? "Wait4Stoped" : "Wait4Freeze"));
  // The main window's close button still answers (with the exit question); a close asked for
  // meanwhile is carried out once the wait has ended (the main window defers it while busy).
  request.letThrough = [](QObject* receiver, QEvent* e) { return IsOnCloseButton(receiver, e); };
  IPrompts* prompts = GetPrompts();
  GuiScanWaiter::BusyScope busy;
  return prompts ? prompts->WaitTip(nullptr, request) : 0;
}

int RecoveryGraphWnd::DoUnFreeze() {
  // Only the end-of-scan tip: a running name search keeps its own.
  if (freezeFlag_.load() != 0) freezeFlag_ = 0;
  return 0;
}

bool RecoveryGraphWnd::HoldsUnsavedResults() const {
  // Nothing to lose: no scan running, nothing found, or what was found is saved.
  const bool holding = strip_.model().running() || graph_->FileCount.load() != 0;
  return holding && !resultSaved_;
}

std::string RecoveryGraphWnd::LeaveQuestion(LeaveFor reason) {
  struct Question {
    const char* key;
    const char* builtIn;
  };
  static const Question kQuestions[] = {
      {"Sure2GoHome",
       "Going back to the start drops the files found here unless you save the scan results. Do you want "
       "to go back?"},
      {"Sure2DeepScan",
       "A deep scan drops the files found here unless you save the scan results. Do you want to start the "
       "deep scan?"},
      {"Sure2ExitScan",
       "Exiting drops the files found here unless you save the scan results. Do you want to exit Bravik "
       "Data Recovery now?"},
  };
  const Question& q = kQuestions[static_cast<int>(reason)];
  std::string text = GetLangString(q.key);
  return text.empty() ? q.builtIn : text;
}

bool RecoveryGraphWnd::AskToLeaveResults(LeaveFor reason) {
  if (!HoldsUnsavedResults()) return true;
  IPrompts* prompts = GetPrompts();
  if (!prompts) return true;
  return prompts->MessageBox(this, LeaveQuestion(reason), nullptr, kMbYesNo | kMbIconQuestion) == kIdOk;
}

int RecoveryGraphWnd::Static_ClearUiOnGoHome(RecoveryGraphWnd* page) {
  if (!page) return -1;
  page->strip_.bOfferDeepScan = 0;
  page->strip_.CloseSearch(false);
  TipHold hold(*page);
  if (page->browser_) page->browser_->Reset();
  if (page->freezeFlag_.load()) page->graph_->ReleaseController(true);
  page->freezeFlag_ = 0;
  page->selectedTipText_.clear();
  page->EnableRecover(false);
  return 0;
}

void RecoveryGraphWnd::WaitForScanThread() {
  // Served meanwhile: the scan may be inside a blocking call to the views.
  GuiScanWaiter::WaitUntil([this] { return !graph_->IsScanRunning(); });
  graph_->WaitScanThread();
}

int RecoveryGraphWnd::Tip2Quit() {
  if (quitDone_) return 0;
  quitDone_ = true;
  const bool paused = strip_.model().paused();
  const bool stopped = strip_.bUserStopped.load() != 0;
  if (paused) GetUsageReporter().SendEvent(kUsageQuitPaused);
  else if (!stopped && !recoveryStarted_ && isVisible()) GetUsageReporter().SendEvent(kUsageQuitRunning);
  if (stopped && !recoveryStarted_) GetUsageReporter().SendEvent(kUsageQuitStopped);
  graph_->StopScan();
  strip_.DoStop(false);
  if (!browser_) {
    graph_->SetResultTree(nullptr);
    return 0;
  }
  // The scan stops while still filing into the browser, so it is not cut off from it mid-walk;
  // the views keep serving its calls until it has ended.
  WaitForScanThread();
  graph_->SetResultTree(nullptr);
  {
    TipHold hold(*this);
    browser_->Reset();
    graph_->ReleaseController(true);
  }
  StopTipWorker();
  tipManager_ = nullptr;
  browser_->SetSink(nullptr);
  FileSelCtrl::CFileSelCtrl::ReleaseInstance();
  browser_ = nullptr;
  return 0;
}

int RecoveryGraphWnd::CheckLostDevice(int) {
  CDiskVolumeInfo* target = graph_->GetSelectedPartition();
  if (!target) return -2;
  if (GetEnumCollectPartition()->IsPartitionDiskPresent(target)) return 0;
  if (!isVisible()) return -4;
  if (graph_->bDeviceLost.load()) return 0;
  graph_->bDeviceLost = 1;
  graph_->StopScan();
  strip_.DoStop(false);
  // A recovery reading the device asks the user to cancel it, as its own cancel button does.
  if (auto* progress = qobject_cast<UiDialogs::ExportProgress*>(QApplication::activeModalWidget()))
    PostUiMessage(progress, kWmCommand, UiDialogs::ExportProgress::kCancelId);
  if (IPrompts* prompts = GetPrompts()) prompts->MessageBox(this, GetLangString("LostDevice"), nullptr, 0);
  WaitForScanThread();
  return 0;
}

int RecoveryGraphWnd::ClearBrowser() {
  if (!browser_) return -1;
  TipHold hold(*this);
  browser_->Reset();
  return 0;
}

// ---- recovery and saving ----

int RecoveryGraphWnd::OnRecovery(CFileNode* node) {
  recoveryStarted_ = 1;
  IUsageReporter& usage = GetUsageReporter();
  if (strip_.model().paused()) usage.SendEvent(kUsageRecoverPaused);
  else if (strip_.bUserStopped.load()) usage.SendEvent(kUsageRecoverStopped);
  else usage.SendEvent(kUsageRecoverRunning);
  IPrompts* prompts = GetPrompts();
  if (!prompts) return -7;

  // Read before this run pauses the scan itself, which sets the same flag.
  const bool pausedForAction = graph_->bPaused.load() != 0;
  PauseForRun pause(*graph_);
  if (!pausedForAction && graph_->IsScanRunning() && strip_.GetState() == 1) pause.Pause();

  std::vector<CFileSystemNode*> roots;
  if (node) {
    if (!node->GetProperties()) return -5;
  } else {
    if (browser_) browser_->CommitCheckState();
    roots = graph_->GetRoots();
    if (roots.empty()) return -4;
  }

  if (pausedForAction) {
    // A preview dialog that warned of the unfinished scan already spares the user this tip.
    const bool warned = graph_->bPauseTipShown.exchange(0) != 0;
    if (!warned && UiDialogs::RecoveryTipInScanDlg::ShouldShow() && prompts->RecoveryTip(nullptr) != kIdOk)
      return -9;
  }

  const std::vector<ScannedDisk> scanned = UiDialogs::ScannedAreasOf(graph_->GetSelectedPartition());
  std::string target;
  // The folder as judged, open for the whole run: nothing swapped at its path can redirect a write.
  DirHandle folder;
  if (node) {
    if (const int chosen = UiDialogs::ChooseFoundFileTarget(this, node, {scanned}, target, &folder)) return chosen;
  } else {
    ExportFolderRequest request;
    request.checkedBytes = [this](uint64_t& needed) {
      if (graph_->GetRoots().empty()) return false;
      int64_t n = 0;
      CountChecked(n, needed);
      return true;
    };
    request.scannedDisks = scanned;
    request.exportPath = &graph_->ExportPath;
    request.folder = &folder;
    if (prompts->ChooseExportFolder(this, request, target) != kIdOk || target.empty()) return -7;
  }
  usage.SendEvent(kUsageRecoverTarget);

  ExportRun run;
  run.node = node;
  run.roots = roots;
  run.targetPath = target;
  run.folderFd = folder.fd();
  run.owner = OwnerForFolderAt(folder.fd());
  // What is written reads as what was ticked: the browser's names for the folders it made.
  if (browser_) {
    FileSelCtrl::CFileVirtualNodeManager* manager = &browser_->Manager();
    run.folderNamer = [manager](CFileNode* folder) { return manager->RecoveredFolderName(folder); };
  }
  if (!node) {
    // Counted here under the browser's lock: its own workers recount the same trees.
    int64_t files = 0;
    uint64_t bytes = 0;
    CountChecked(files, bytes);
    run.countedFiles = files;
    run.countedBytes = static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX));
  }
  // The thumbnail workers read the scanned device too; a paused scan has them held already.
  const bool holdThumbnails = !pausedForAction && !node && browser_;
  if (holdThumbnails) browser_->PauseThumbnails(true);
  const int endCode = prompts->RunExportProgress(this, run);
  if (holdThumbnails) browser_->PauseThumbnails(false);
  // The recovery's checks may have found files damaged: the State tab files them anew.
  if (auto* top = findChild<FileSelCtrl::CFileSelCtrlContainer*>())
    if (FileSelCtrl::CWndLeftView* left = top->leftView()) left->RefreshStates();
  if (pausedForAction) usage.SendEvent(kUsageRecoveredInPause);
  // The summary's count is the whole task's: what the scan and this recovery could not read,
  // each sector once, as the disks hold it now.
  run.unreadSectors = graph_->CountUnreadSectorsNow();

  // Every run gets its summary, a failed or stopped one too: the user learns what came back and
  // what did not.
  if (endCode == kIdOk || run.cancelled) {
    const bool success = !run.cancelled && RecoverySucceeded(run.filesDone, run.fileTotal);
    usage.SendEvent(kUsageSelectedBytes);
    usage.SendEvent(kUsageSelectedFiles);
    const int answer = prompts->ShowExportResult(this, SummaryOf(run, success));
    if (success) return answer;
  } else {
    usage.SendEvent(kUsageSelectedBytes);
    usage.SendEvent(kUsageSelectedFiles);
  }
  ++failedRecoveries_;
  usage.SendEvent(kUsageFailedRecoveries);
  return -8;
}

void RecoveryGraphWnd::CountChecked(int64_t& files, uint64_t& bytes) {
  files = 0;
  bytes = 0;
  if (!browser_) return AddChecked(graph_->GetRoots(), files, bytes);
  std::lock_guard<FileSelCtrl::NodeManagerMutex> lock(browser_->Manager().GetLock());
  AddChecked(graph_->GetRoots(), files, bytes);
}

int RecoveryGraphWnd::DoSaveScanResult() {
  GetUsageReporter().SendEvent(kUsageSaveResult);
  IPrompts* prompts = GetPrompts();
  if (!prompts) return -1;
  const InvokingUser user = ReadInvokingUser();
  // An account without a home ("/") gets no results folder at the top of the file system.
  const bool hasHome = !user.home.empty() && user.home != "/";
  const std::string folder = hasHome ? ResultFolder(user.home) : user.home;
  const std::vector<ScannedDisk> scanned = UiDialogs::ScannedAreasOf(graph_->GetSelectedPartition());
  if (hasHome) {
    // Made in the user's home, so theirs; but not on the scanned disk, nor where that cannot be
    // told: the home may lie on the disk the user is recovering from.
    DirHandle nearest;
    std::vector<std::string> missing;
    if (OpenNearestFolder(folder, &nearest, &missing) == 0 && !missing.empty() &&
        JudgeDestinationAt(nearest.fd(), scanned).verdict == DestinationVerdict::Elsewhere) {
      const ScopedCreatedOwner owner(OwnerForFolder(user.home));
      DirHandle made;
      (void)MakeFoldersAt(nearest.fd(), missing, &made);
    }
  }
  FileDialogRequest request;
  request.startDir = folder;
  request.name = DefaultResultFileName(graph_->TargetCaption, GetLocalTime());
  request.filters = ConvertFilterText(GetLangString("rsfDesc"));
  const std::string chosen = prompts->SaveFile(this, request);
  if (chosen.empty()) return -1;
  if (chosen.size() < 2) {
    prompts->MessageBox(nullptr, GetLangString("ExportPathInvalid"), nullptr, kMbIconWarning);
    return -2;
  }
  const std::string chosenFolder = FolderOfFilePath(chosen);
  // The folder is opened once and judged as opened, before anything (even the probe for a
  // writable folder) is made in it; the save writes into that open folder, so a symlink or mount
  // swapped at its path afterwards cannot send the file onto the scanned disk.
  DirHandle opened;
  if (chosenFolder == chosen || OpenFolderOfPath(chosen.c_str(), &opened) != 0) {
    prompts->MessageBox(nullptr, GetLangString("ExportPathInvalid"), nullptr, kMbIconWarning);
    return -1;
  }
  const DestinationJudgement judged = JudgeDestinationAt(opened.fd(), scanned);
  if (judged.verdict == DestinationVerdict::OnScannedDisk) {
    prompts->MessageBox(nullptr, GetLangString("ExportOnScannedDisk"), nullptr, kMbIconWarning);
    return -1;
  }
  if (!UiDialogs::AcceptDestination(chosenFolder, judged)) return -1;
  if (ProbeFolderWritableAt(opened.fd()) != 0) {
    prompts->MessageBox(nullptr, GetLangString("ExportPathInvalid"), nullptr, kMbIconWarning);
    return -1;
  }
  const std::string path = WithRsfExtension(chosen);
  // The dialog asked about the name it showed; a file under the name with ".rsf" appended was
  // never named, so it is not replaced unasked.
  const std::string name = path.substr(chosenFolder.size());
  struct stat st {};
  if (path != chosen && ::fstatat(opened.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      prompts->MessageBox(this, GetLangString("OverwriteRsf"), nullptr, kMbYesNo | kMbIconQuestion) != kIdOk)
    return -1;

  ScanResultRun run;
  run.save = true;
  run.path = path;
  run.folderFd = opened.fd();
  run.control = browser_;
  run.owner = OwnerForFolderAt(opened.fd());
  prompts->RunScanResult(this, run);
  if (run.succeeded) resultSaved_ = 1;
  if (!run.cancelled)
    prompts->MessageBox(nullptr, GetLangString(run.succeeded ? "ExportOk" : "ExportFailed"), nullptr,
                        kMbIconInformation);
  return 0;
}

// ---- the browser's host ----

void RecoveryGraphWnd::OnCheckStateChanged(bool someChecked) {
  PostUiMessage(this, kWmUiCtrlCheckState, someChecked ? 1 : 0);
}

void RecoveryGraphWnd::OnSearchClosed() { strip_.CloseSearch(true); }

void RecoveryGraphWnd::GetScanDevice(IStorageDevice** out) {
  if (out) *out = graph_->GetScanDevice();
}

void RecoveryGraphWnd::RecoverFile(CFileNode* node) {
  if (node) OnRecovery(node);
}

void RecoveryGraphWnd::EnableRecover(bool enable) {
  if (recoverItem_) recoverItem_->Enable(enable);
}

void RecoveryGraphWnd::OnCheckState(bool someChecked) {
  someFileChecked_ = someChecked ? 1 : 0;
  WakeTipWorker();
  EnableRecover(someChecked);
  if (recoverItem_) {
    const WinRect r = recoverItem_->GetRect();
    update(toQRect({r.l, r.t, r.r + 8, r.b}));
  }
}

// ---- the selected-files text ----

std::string RecoveryGraphWnd::SelectedFilesText(int count, uint64_t bytes) {
  // The same rule as the found files' summary and the list's sizes.
  const SizeInUnit size = SizeWithUnit(bytes);
  const float value = static_cast<float>(size.value);
  const char* unit = size.unit;
  bool ok = true;
  // One file in the language's singular.
  const char* key = count == 1 ? "SelectedFileTipOne" : "SelectedFileTip";
  std::string text = FormatCountSizeText(GetLangString(key), count, value, unit,
                                         count == 1 ? kSelectedFileTipOneDefault : kSelectedFileTipDefault, &ok);
  if (!ok) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
      WriteLog("language text \"%s\" is not a count, size and unit; the built-in text is shown\r\n", key);
  }
  return text;
}

void RecoveryGraphWnd::StartTipWorker() {
  if (tipThread_.joinable()) return;
  tipExit_ = false;
  tipThread_ = std::thread([this] { TipWorker(); });
}

void RecoveryGraphWnd::StopTipWorker() {
  {
    std::lock_guard<std::mutex> lock(tipMutex_);
    tipExit_ = true;
  }
  tipWake_.notify_all();
  if (tipThread_.joinable()) tipThread_.join();
}

void RecoveryGraphWnd::WakeTipWorker() {
  tipRequest_.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(tipMutex_);
    tipSignalled_ = true;
  }
  tipWake_.notify_all();
}

void RecoveryGraphWnd::TipWorker() {
  std::weak_ptr<RecoveryGraphWnd*> weak = self_;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(tipMutex_);
      tipWake_.wait_for(lock, std::chrono::milliseconds(kTipWaitMs), [this] { return tipSignalled_ || tipExit_; });
      if (tipExit_) return;
      if (!tipSignalled_) continue;
      tipSignalled_ = false;
    }
    const uint64_t request = tipRequest_.load();
    const bool someChecked = someFileChecked_.load() != 0;
    std::string text;
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> hold(countMutex_);
      generation = tipGeneration_.load();
      FileSelCtrl::CFileVirtualNodeManager* manager = tipManager_.load();
      if (someChecked && manager) {
        int64_t files = 0;
        uint64_t bytes = 0;
        std::lock_guard<FileSelCtrl::NodeManagerMutex> treeLock(manager->GetLock());
        AddChecked(graph_->GetRoots(), files, bytes);
        text = SelectedFilesText(static_cast<int>(files), bytes);
      }
    }
    tipCounts_.fetch_add(1);
    IGuiDispatcher* d = GetGuiDispatcher();
    if (!d) continue;
    d->post([weak, generation, request, text, someChecked] {
      if (auto self = weak.lock()) (*self)->ApplySelectedText(generation, request, text, someChecked);
    });
  }
}

void RecoveryGraphWnd::ApplySelectedText(uint64_t generation, uint64_t request, std::string text,
                                         bool someChecked) {
  // A reset since, or a newer check change whose own count follows, makes this one old.
  if (generation != tipGeneration_.load() || request != tipRequest_.load()) return;
  // Nothing ticked is said too: a blank line would leave the user guessing why Recover does not
  // go.
  if (!someChecked) {
    text = GetLangString("SelectedFileTipNone");
    if (text.empty()) text = kSelectedNoneDefault;
  }
  selectedTipText_ = std::move(text);
  if (someChecked) EnableRecover(true);
  update(toQRect(selectedTipRect_));
  if (recoverItem_) {
    const WinRect r = recoverItem_->GetRect();
    update(toQRect({r.l, r.t, r.r + 8, r.b}));
  }
}

}  // namespace UiCtrl
