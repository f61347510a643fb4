/*
 * Runs the strip that shows a scan's progress and takes its pause, continue, stop, search and deep
 * scan clicks. Engine threads feed figures into the progress model and post messages; button
 * state, timers and painting are handled on the GUI thread. DoStart opens a run and its tick
 * timer, which keeps going after DoStop until the posted end of the scan reaches
 * OnScanFinishedMsg. That handler settles the end buttons and the save link, then tells the parent
 * page. Name searches go to the parent as posted text, and CloseSearch reports when one ends.
 */
#include "ui/pages/RecoveryProgressWnd.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <string>

#include "engine/RecoveryGraph.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "platform/UsageReporter.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {

constexpr int kUsageStop = 8457, kUsageStopSeconds = 12294;
constexpr int kUsagePause = 8960, kUsagePauseSeconds = 12293;
constexpr int kUsageContinue = 8463;
constexpr int kUsageSearchText = 12298, kUsageSearch = 8468;
constexpr int kUsageEnd = 8458, kUsageEndSeconds = 12295;

// Whole seconds, the rest cut off: ticks 1000 to 3999 report 2. An end tick that does not lie
// after the start reports 0, since the unsigned difference would otherwise wrap to a huge number.
void UsageSeconds(int id, uint64_t fromTick, uint64_t toTick) {
  const uint64_t seconds = toTick > fromTick ? (toTick - fromTick) / 1000 : 0;
  GetUsageReporter().SetText(id, std::to_string(seconds).c_str());
}

QString Lang(const char* key) { return QString::fromStdString(GetLangString(key)); }

// Joins two pieces of a composed line with one blank: a language file's leading or trailing
// blanks do not survive its reader, so "Paused" and "18 files found" would run together.
void AppendWithBlank(std::string& text, const std::string& piece) {
  size_t from = 0, to = piece.size();
  while (from < to && piece[from] == ' ') ++from;
  while (to > from && piece[to - 1] == ' ') --to;
  // A piece of blanks alone adds nothing and leaves the text's own trailing blanks in place.
  if (from == to) return;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // An empty text gets no leading blank, so the piece then stands alone: "" and " 18 files " give
  // "18 files".
  if (!text.empty()) text += ' ';
  text.append(piece, from, to - from);
}

}  // namespace

// The model's hooks capture this strip, so the strip has to outlive the engine's calls; the
// destructor waits for the scan thread for that reason. The read-back timer just repaints once a
// second, because the count of what is still unread is fetched anew at each paint.
RecoveryProgressWnd::RecoveryProgressWnd(RecoveryGraph* graph)
    : UiSdkWndBase("RecoveryProgressWnd", true, false),
      graph_(graph ? graph : GetRecoveryGraph()),
      model_(ScanProgressModel::Hooks{[this] { OnNearlyDone(); },
                                      [this](uint32_t total) { OnBuilding(total); },
                                      [this] { OnUserPauseReached(); }}) {
  tickTimer_.setTimerType(Qt::PreciseTimer);
  tickTimer_.setInterval(kTickMs);
  connect(&tickTimer_, &QTimer::timeout, this, &RecoveryProgressWnd::onTick);
  readBackTimer_.setInterval(1000);
  connect(&readBackTimer_, &QTimer::timeout, this, [this] { update(); });
  closeSearchTimer_.setSingleShot(true);
  closeSearchTimer_.setInterval(kCloseSearchMs);
  connect(&closeSearchTimer_, &QTimer::timeout, this,
          [this] { PostUiMessage(this, kWmUiCtrlClearSearchEdit); });
}

RecoveryProgressWnd::~RecoveryProgressWnd() {
  // Parked engine threads learn of the stop, and the scan is let go before the strip goes.
  DoStop(false);
  // Engine threads call into this object and its model, so none may still be running when the
  // members are destroyed.
  graph_->WaitScanThread();
  // The box is a child widget, deleted later by the base class; without this its last events would
  // still be filtered through a strip that is partly destroyed.
  if (searchBox_) searchBox_->removeEventFilter(this);
}

void RecoveryProgressWnd::Trace(const char* name, int line) const {
  WriteLog("P[%04d]:T[%04d] run to %s %d\r\n", CurrentProcessId(), CurrentThreadId(), name, line);
}

std::vector<UiItem*> RecoveryProgressWnd::FocusOrder() const {
  // Sorted by left edge, so the keyboard follows the strip from left to right whatever order the
  // items are stored in. The sort is stable because pause and continue share one place and must
  // keep a fixed order.
  std::vector<UiItem*> order = FocusableItems(items());
  std::stable_sort(order.begin(), order.end(),
                   [](const UiItem* a, const UiItem* b) { return a->GetRect().l < b->GetRect().l; });
  return order;
}

int RecoveryProgressWnd::Create(QWidget* parent, int left, int top, int right, int bottom,
                                bool visible) {
  // Items, search box and connections are made once; a repeated Create goes straight to the base
  // class and does not add a second box.
  if (!built_) {
    built_ = true;
    LoadItems("RecoveryProgress", 0);
    // These positions hold until OnSize lays the search field out from the real width.
    searchFrame_ = {right - left - 216, 30, right - left - 16, 52};
    searchBox_ = new QLineEdit(this);
    searchBox_->setObjectName(QStringLiteral("SearchEdit"));
    searchBox_->setFrame(false);
    searchBox_->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; }"));
    searchBox_->setFont(CUIResourceManager::Instance()->GetFont(16, 100, false));
    searchBox_->setGeometry(right - left - 20, 28, 160, 17);
    searchBox_->hide();
    searchBox_->installEventFilter(this);
    // Posted, not handled in place: the handler may clear the box, which raises textChanged again
    // while the box is still reporting the first change.
    connect(searchBox_, &QLineEdit::textChanged, this,
            [this] { PostUiMessage(this, kWmUiCtrlSearchEditChanged); });
    connect(searchBox_, &QLineEdit::returnPressed, this,
            [this] { PostUiMessage(this, kWmCommand, kSearch, 0); });
    ShowItem(kClearSearch, false);
    ShowItem(kDeepScan, false);
  }
  return UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
}

// ---- engine threads ----

int RecoveryProgressWnd::OnProgress(ScanProgressInfo* info) {
  // The info is read during the call and not kept, so the caller may reuse it afterwards.
  if (!info) return -1;
  return model_.OnProgress(info->Kind, info->TotalUnits, info->DoneUnits);
}

int RecoveryProgressWnd::Continued() { return model_.Continued(); }

int RecoveryProgressWnd::GetState() { return model_.GetState(); }

int RecoveryProgressWnd::OnScanFinished() {
  Trace("UiCtrl::RecoveryProgressWnd::OnScanFinished", __LINE__);
  // Called from the engine, so it touches no widget; OnScanFinishedMsg does the work when the GUI
  // thread takes the message.
  PostUiMessage(this, kWmUiCtrlScanFinished);
  return 0;
}

void RecoveryProgressWnd::OnReadBackChanged() { PostUiMessage(this, kWmUiCtrlReadBack); }

// ---- answers to the engine, on the GUI thread ----

void RecoveryProgressWnd::OnNearlyDone() {
  EnableItem(kPause, false);
  EnableItem(kStop, false);
  update();
}

void RecoveryProgressWnd::OnBuilding(uint32_t total) {
  // Raises the page's wait tip with the total to build; OnScanFinishedMsg posts the same message
  // with 0 to take it down.
  PostUiMessage(parentWidget(), kWmUiCtrlFreeze, 1, static_cast<intptr_t>(total));
}

void RecoveryProgressWnd::OnUserPauseReached() {
  // A Continue (or the driver's own pause) that came in between wins.
  if (!PausedByUser()) return;
  IResultTree* tree = nullptr;
  graph_->GetResultTree(&tree);
  Trace("UiCtrl::RecoveryProgressWnd::Continued", __LINE__);
  // The found tree leaves its scanning state while the user looks around in a paused scan;
  // DoContinue puts it back.
  if (tree) tree->SetScanning(false);
  Trace("UiCtrl::RecoveryProgressWnd::Continued", __LINE__);
}

bool RecoveryProgressWnd::PausedByUser() const {
  // A non-zero bPaused marks the driver's own pause. The strip then keeps its searching text and
  // picture, and does not swap pause for continue.
  return model_.running() && model_.paused() && graph_->bPaused.load() == 0;
}

// ---- GUI thread ----

int RecoveryProgressWnd::DoStart(int scanMode) {
  // Estimate for a missing device, replaced below when the scan has one. A negative scanMode means
  // the mode the driver already holds.
  int64_t estimate = ScanProgressModel::EstimateSeconds(0, 0);
  if (IStorageDevice* device = graph_->GetScanDevice())
    estimate = ScanProgressModel::EstimateSeconds(device->GetTotalSectors(),
                                                  static_cast<uint32_t>(device->GetSectorSize()));
  // No tick may run while the buttons and the model are being reset; the timer starts again after
  // the model's Start.
  tickTimer_.stop();
  EnableItem(kSearch, false);
  ShowItem(kClearSearch, false);
  ShowItem(kPause, true);
  EnableItem(kPause, true);
  ShowItem(kStop, true);
  EnableItem(kStop, true);
  ShowItem(kContinue, false);
  ShowItem(kSaveLink, false);
  ShowItem(kDeepScan, false);
  bUserStopped = 0;
  captionTipShown_ = false;
  foundSummary_.clear();
  Trace("UiCtrl::RecoveryProgressWnd::DoStart", __LINE__);
  // Ends a search left from the previous results and tells the page at once. It shows the search
  // button again, which stays disabled until a pause or the end of the scan.
  CloseSearch(false);
  // The model opens the gate last, after every figure of the new run is in place.
  model_.Start(estimate, scanMode >= 0 ? scanMode : static_cast<int>(graph_->GetScanMode()));
  tickTimer_.start();
  IResultTree* tree = nullptr;
  graph_->GetResultTree(&tree);
  if (tree) tree->SetScanning(true);
  Trace("UiCtrl::RecoveryProgressWnd::DoStart", __LINE__);
  update();
  return 0;
}

void RecoveryProgressWnd::onTick() {
  model_.OnTick();
  // Repaints from row 10 down and at most 900 pixels wide, which takes in the texts, the animation
  // and the bar.
  update(QRect(0, 10, 900, height() - 10));
}

int RecoveryProgressWnd::DoPause() {
  model_.Pause();
  // The model pauses in either case, but the buttons change only for the user's pause: during the
  // driver's own pause there is nothing for the user to continue.
  if (graph_->bPaused.load() == 0) {
    ShowItem(kContinue, true);
    EnableItem(kContinue, true);
    ShowItem(kPause, false);
    EnableItem(kSearch, true);
    update();
    GetUsageReporter().SendEvent(kUsagePause);
    UsageSeconds(kUsagePauseSeconds, model_.startTick(), model_.pauseTick());
  }
  Trace("UiCtrl::RecoveryProgressWnd::DoPause", __LINE__);
  return 0;
}

int RecoveryProgressWnd::DoContinue() {
  // In any other state a stray continue does nothing, so the buttons and a search in progress stay
  // as they are.
  if (model_.GetState() != 2) return 0;
  // Read before the model goes on, as the driver may change its flag once its threads are
  // released. The tree's scanning state is restored for a user's pause alone, matching
  // OnUserPauseReached, which clears it for that pause alone.
  const bool byUser = graph_->bPaused.load() == 0;
  model_.Continue();
  EnableItem(kSearch, false);
  ShowItem(kContinue, false);
  ShowItem(kPause, true);
  if (byUser) {
    IResultTree* tree = nullptr;
    graph_->GetResultTree(&tree);
    if (tree) tree->SetScanning(true);
  }
  CloseSearch(false);
  PostUiMessage(parentWidget(), kWmUiCtrlCheckState);
  update();
  GetUsageReporter().SendEvent(kUsageContinue);
  return 0;
}

int RecoveryProgressWnd::DoStop(bool ask) {
  // The question comes up for a running scan only, and without a prompt host it counts as
  // declined, so the scan goes on. Returns -1 when declined, 0 once the stop is made; the
  // destructor passes false because nobody can answer there.
  if (model_.running() && ask) {
    const std::string stop = GetLangString("Stop");
    IPrompts* prompts = GetPrompts();
    const int answer = prompts ? prompts->MessageBox(this, GetLangString("Sure2Stop"), nullptr,
                                                     kMbYesNo | kMbIconExclamation, stop.c_str())
                               : kIdCancel;
    if (answer != kIdOk) return -1;
  }
  for (int id : {kStop, kPause, kContinue}) {
    EnableItem(id, false);
    ShowItem(id, false);
  }
  // The tick timer is left running on purpose: while it is active, OnPaint keeps the progress
  // view, LayoutEndButtons holds back the deep scan, and OnScanFinishedMsg still accepts the end
  // of this run.
  model_.Stop();
  update();
  GetScanSettings().bStopScan = 1;
  Trace("UiCtrl::RecoveryProgressWnd::DoStop", __LINE__);
  return 0;
}

int RecoveryProgressWnd::OnCommand(int id, intptr_t lParam) {
  switch (id) {
    case kStop:
      // Once the list is shown the stop ends the reading again, never the result.
      if (!model_.running() && graph_->IsReadingBack()) {
        graph_->StopReadBack();
        EnableItem(kStop, false);
        update();
        return 0;
      }
      // lParam 0 is a click on the button: it asks first, and a confirmed stop is marked as the
      // user's. Any other value stops without asking and clears that mark, so the end counts as
      // completed unless the device was lost.
      if (lParam == 0) {
        if (DoStop(true) == 0) {
          bUserStopped = 1;
          GetUsageReporter().SendEvent(kUsageStop);
          UsageSeconds(kUsageStopSeconds, model_.startTick(), SteadyMillis());
        }
      } else {
        bUserStopped = 0;
        DoStop(false);
      }
      return 0;
    case kPause:
      DoPause();
      // The page gets the command too, after the strip has changed its own state.
      PostUiMessage(parentWidget(), kWmCommand, kPause, 0);
      return 0;
    case kSearch: DoSearch(); return 0;
    case kSaveLink: PostUiMessage(parentWidget(), kWmCommand, kCmdSaveResults, 0); return 0;
    case kContinue:
      DoContinue();
      PostUiMessage(parentWidget(), kWmCommand, kContinue, 0);
      return 0;
    case kClearSearch:
      searchText_.clear();
      if (searchBox_) searchBox_->clear();
      CloseSearch(false);
      return 0;
    case kDeepScan: {
      // Sent, not posted, so the page's question and its answer are over before the buttons are
      // laid out below.
      UiMessageEvent deep(kWmCommand, kCmdDeepScan, 0);
      // The page may ask first; a deep scan it starts hides the button, a declined one keeps it.
      if (QWidget* main = window(); main && main != this) QCoreApplication::sendEvent(main, &deep);
      LayoutEndButtons();
      update();
      return 0;
    }
    default: return 0;
  }
}

int RecoveryProgressWnd::WndProc(const UiMessageEvent& message) {
  // The base class sees each message first; its result is dropped and the strip's own is returned.
  UiSdkWndBase::WndProc(message);
  switch (message.msg) {
    // The command id is in the low 16 bits of wParam; lParam goes along because the stop command
    // depends on it.
    case kWmCommand: return OnCommand(static_cast<int>(message.wParam & 0xFFFF), message.lParam);
    case kWmUiCtrlScanFinished: return OnScanFinishedMsg();
    case kWmUiCtrlReadBack: OnReadBackMsg(); return 0;
    case kWmUiCtrlClearSearchEdit: ShowSearchBox(); return 0;
    case kWmUiCtrlSearchEditChanged: OnSearchEditChanged(); return 0;
    default: return 0;
  }
}

void RecoveryProgressWnd::ShowSearchBox() {
  if (!searchBox_) return;
  searchBox_->show();
  searchBox_->setFocus(Qt::OtherFocusReason);
  searchBox_->setCursorPosition(0);
}

int RecoveryProgressWnd::DoSearch() {
  // The found tree is still changing while a scan runs, so a search needs a pause or a finished
  // scan. Returns 0 when refused for that, -1 for an empty or too long text, 1 when the search was
  // passed on.
  if (model_.running() && !model_.paused()) return 0;
  const QString text = searchBox_ ? searchBox_->text() : QString();
  searchText_ = text.toStdString();
  // The length counts UTF-16 units of the QString, not the bytes of the UTF-8 copy kept in
  // searchText_.
  if (text.size() < 1 || text.size() > kMaxSearchLength) return -1;
  ShowItem(kSearch, false);
  // The clear button takes the search button's place, and its being shown is what
  // OnSearchEditChanged takes as a sign that results are on view.
  ShowItem(kClearSearch, true);
  update();
  GetUsageReporter().SetText(kUsageSearchText, searchText_.c_str());
  GetUsageReporter().SendEvent(kUsageSearch);
  searchActive_ = true;
  // The text travels as a value: the box may change before the page reads it.
  PostUiMessage(parentWidget(), kWmUiCtrlDoSearch, 0, 0, QVariant(text));
  return 1;
}

void RecoveryProgressWnd::SendToParent(unsigned msg) {
  // Sent directly: the parent's handler has finished when this returns, unlike the posted
  // messages.
  UiMessageEvent event(msg, 0, 0);
  if (QWidget* parent = parentWidget()) QCoreApplication::sendEvent(parent, &event);
}

// Puts the search field back to rest and, if a search was active, tells the parent unless quiet is
// set. Calling it with no search active is harmless and sends nothing, so start, continue and scan
// end call it without checking.
int RecoveryProgressWnd::CloseSearch(bool quiet) {
  searchText_.clear();
  if (searchBox_) {
    searchBox_->clear();
    searchBox_->hide();
  }
  ShowItem(kSearch, true);
  ShowItem(kClearSearch, false);
  update();
  if (searchActive_) {
    // Cleared before the parent is told, so a CloseSearch reached from its handler does not report
    // the same search twice.
    searchActive_ = false;
    if (!quiet) SendToParent(kWmUiCtrlSearchClosed);
  }
  return 0;
}

void RecoveryProgressWnd::OnSearchEditChanged() {
  // With the clear button hidden no result is on view, so typing a first search text changes
  // nothing here.
  if (!ItemShown(kClearSearch) || !searchBox_) return;
  const std::string text = searchBox_->text().toStdString();
  // Acts only when the user has emptied the box. After a search for "abc", cutting it to "ab"
  // keeps the results, while deleting the last letter closes the search.
  if (text == searchText_ || !text.empty()) return;
  CloseSearch(false);
  // CloseSearch has hidden the box; the timer brings it back with the focus shortly after, so the
  // user can type the next text.
  closeSearchTimer_.start();
}

int RecoveryProgressWnd::OnEditKey(int key, intptr_t) {
  if (!searchBox_ || !searchBox_->hasFocus()) return 0;
  // Key 13 is Return and starts the search; 27 is Escape and empties the box, which closes a shown
  // search through the change message.
  if (key == 13) PostUiMessage(this, kWmCommand, kSearch, 0);
  else if (key == 27) searchBox_->clear();
  return 0;
}

bool RecoveryProgressWnd::OnMainWindowKey(void* context, int key) {
  auto* strip = static_cast<RecoveryProgressWnd*>(context);
  // False leaves the key to the main window. With the focus in the box the answer is true for
  // every key, including those that do nothing here.
  if (!strip || !strip->searchBox_ || !strip->searchBox_->hasFocus()) return false;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) strip->OnEditKey(13, 0);
  else if (key == Qt::Key_Escape) strip->OnEditKey(27, 0);
  return true;
}

bool RecoveryProgressWnd::eventFilter(QObject* watched, QEvent* e) {
  if (watched == searchBox_) {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
      OnEditKey(27, 0);
      // Escape ends here and goes no further; a lost focus, below, only takes the tip down and is
      // passed on.
      return true;
    }
    if (e->type() == QEvent::FocusOut) OnMouseLeave();
  }
  return UiSdkWndBase::eventFilter(watched, e);
}

void RecoveryProgressWnd::focusOutEvent(QFocusEvent* e) {
  OnMouseLeave();
  UiSdkWndBase::focusOutEvent(e);
}

int RecoveryProgressWnd::OnLButtonDown(const MouseArgs& args) {
  const UiItem* search = item(kSearch);
  const bool inFrame = searchFrame_.contains(args.x, args.y);
  // A click in the empty field opens the box, provided searching is enabled. A click outside hides
  // it again, but not while it holds text, a search is active or the timer is about to reopen it.
  if (search && search->enabled() && inFrame && searchBox_ && searchBox_->isHidden())
    PostUiMessage(this, kWmUiCtrlClearSearchEdit);
  if (!inFrame && searchBox_ && searchBox_->isVisible() && !closeSearchTimer_.isActive() &&
      !searchActive_ && searchBox_->text().isEmpty())
    searchBox_->hide();
  // The clicked button may give way to another (pause to continue): its tip goes with the click.
  if (const UiItem* hovered = itemHost().hovered(); hovered && TipKey(hovered->id())) {
    // Stays set until the mouse leaves the buttons that have tips, or else the next small move
    // would bring the tip straight back.
    tipHeldBack_ = true;
    HideCaptionTip();
  }
  return UiSdkWndBase::OnLButtonDown(args);
}

int RecoveryProgressWnd::OnMouseMove(const MouseArgs& args) {
  // The base class goes first because it updates which item is hovered, and the lines below rely
  // on that.
  const int result = UiSdkWndBase::OnMouseMove(args);
  auto* main = dynamic_cast<HomeBaseDialog*>(window());
  const UiItem* hovered = itemHost().hovered();
  const char* key = hovered ? TipKey(hovered->id()) : nullptr;
  // The same button ends the reading again once the scan is over, so its tip says that instead.
  if (hovered && hovered->id() == kStop && !model_.running() && graph_->IsReadingBack()) key = "ReadBackStopTip";
  if (!key) tipHeldBack_ = false;
  if (key && !tipHeldBack_) {
    captionTipShown_ = true;
    const QPoint at = mapToGlobal(QPoint(args.x, args.y));
    if (main) main->ShowCaptionTip(at.x(), at.y(), true, Lang(key), 0);
  } else {
    HideCaptionTip();
  }
  return result;
}

const char* RecoveryProgressWnd::TipKey(int id) {
  // Null also tells the callers that an item has no tip.
  switch (id) {
    case kPause: return "PauseTip";
    case kContinue: return "ContinueTip";
    case kStop: return "StopTip";
    default: return nullptr;
  }
}

void RecoveryProgressWnd::HideCaptionTip() {
  // Takes down only a tip this strip put up; the main window's caption tip may be showing for
  // something else.
  if (!captionTipShown_) return;
  captionTipShown_ = false;
  if (auto* main = dynamic_cast<HomeBaseDialog*>(window())) main->ShowCaptionTip(0, 0, false, QString(), 1);
}

int RecoveryProgressWnd::OnMouseLeave() {
  tipHeldBack_ = false;
  HideCaptionTip();
  return UiSdkWndBase::OnMouseLeave();
}

int RecoveryProgressWnd::OnScanFinishedMsg() {
  show();
  const int mode = static_cast<int>(graph_->GetScanMode());
  // Drops a repeated end message. A stopped scan still passes, as its tick timer is active, and so
  // does a loaded result, which never had a run here.
  if (!model_.running() && !tickTimer_.isActive() && mode != RECOVERY_MODE_LOADED) return 0;
  model_.Finish();
  // Both the model and the timer must be at rest before LayoutEndButtons, which otherwise just
  // hides the deep scan button and returns.
  tickTimer_.stop();
  LayoutEndButtons();
  if (!bUserStopped.load() && mode != RECOVERY_MODE_LOADED) {
    GetUsageReporter().SendEvent(kUsageEnd);
    UsageSeconds(kUsageEndSeconds, model_.startTick(), SteadyMillis());
  }
  IResultTree* tree = nullptr;
  graph_->GetResultTree(&tree);
  if (tree) tree->SetScanning(false);
  CloseSearch(false);
  EnableItem(kSearch, true);
  ShowItem(kPause, false);
  ShowItem(kStop, false);
  ShowItem(kContinue, false);
  // Has to follow the hiding of the stop button: if sectors are still being read again, this shows
  // and enables it once more.
  OnReadBackMsg();
  // Whatever was found, scanned or loaded, can be saved: the link stands after the summary.
  const bool found = graph_->FileCount.load() != 0;
  if (found) PlaceSaveLink();
  ShowItem(kSaveLink, found);
  update();
  // Posted ahead of the end message, so the wait tip is told to go before the page reacts to the
  // finished scan.
  PostUiMessage(parentWidget(), kWmUiCtrlFreeze, 0, 0);
  PostUiMessage(parentWidget(), kWmUiCtrlScanFinished, 0, 0);
  return 0;
}

void RecoveryProgressWnd::OnReadBackMsg() {
  // During a scan the stop button belongs to the scan, and OnScanFinishedMsg makes this check
  // again at its end.
  if (model_.running()) return;
  const bool on = graph_->IsReadingBack();
  ShowItem(kStop, on);
  EnableItem(kStop, on);
  if (on)
    readBackTimer_.start();
  else
    readBackTimer_.stop();
  update();
}

int RecoveryProgressWnd::LayoutEndButtons() {
  // An active timer means the end of the scan has not been handled yet, even if the model has
  // already stopped.
  if (model_.running() || tickTimer_.isActive()) {
    ShowItem(kDeepScan, false);
    return 0;
  }
  ShowItem(kPause, false);
  ShowItem(kStop, false);
  ShowItem(kContinue, false);
  // No deep scan of a device that went away.
  ShowItem(kDeepScan, bOfferDeepScan != 0 && graph_->bDeviceLost.load() == 0);
  if (UiItem* deep = item(kDeepScan)) {
    int width = 88;
    switch (CLanguageConfig::Instance().GetLanguage()) {
      case 1: width = 118; break;
      case 2: width = 108; break;
      case 3: width = 68; break;
      default: break;
    }
    // Wider where the language's name of the deep scan needs it, at the caption's own size.
    TextRoom room;
    if (deep->GetTextRoom(room)) {
      // Margins are what the button has beyond its text room: 88 wide with room for 70 leaves 18,
      // so a caption of 100 needs 118. The width never falls below the one set for the language.
      const int margins = deep->GetRect().r - deep->GetRect().l - room.width;
      width = std::max(width, QFontMetrics(room.font).horizontalAdvance(room.text) + margins);
    }
    // The right edge is fixed 5 pixels before the search field and the button grows to the left.
    // With the field at 584 and a width of 88 it spans 491 to 579.
    deep->SetRect({searchFrame_.l - 5 - width, 30, searchFrame_.l - 5, 56});
  }
  return 0;
}

std::string RecoveryProgressWnd::FoundSummaryText() const {
  return FoundFilesText(graph_->FileCount.load(), graph_->TotalBytes.load());
}

std::string RecoveryProgressWnd::FoundFilesText(int count, uint64_t bytes) {
  // The same rule as the selected files' text under the list and the list's sizes.
  const SizeInUnit size = SizeWithUnit(bytes);
  return FormatLangText(count == 1 ? "FoundFileTipOne" : "FoundFileTip",
                        {TextArg::Int(count), TextArg::Double(size.value), TextArg::String(size.unit)});
}

std::string RecoveryProgressWnd::FoundSoFarText(uint64_t found) {
  // Nothing found, or a count that does not fit a signed 64-bit number, gives an empty text, and
  // the status line then goes without it.
  if (found == 0 || found > static_cast<uint64_t>(INT64_MAX)) return {};
  std::string format = GetLangString(found == 1 ? "FoundFileTip1One" : "FoundFileTip1");
  // Only the count is supplied, so the text is cut before its first bracket; a text without one is
  // kept whole.
  format = format.substr(0, format.find('('));
  bool ok = true;
  return FormatTypedText(format, {TextArg::Int64(static_cast<int64_t>(found))}, &ok);
}

int RecoveryProgressWnd::PlaceSaveLink() {
  // Measured in the summary's own font, from where it is drawn: the link starts a gap after it.
  const QFont font = CUIResourceManager::Instance()->GetFont(15, 100, false);
  const int width =
      QFontMetrics(font).horizontalAdvance(QString::fromStdString(FoundSummaryText()));
  const int left = kSummaryLeft + width + kSaveLinkGap;
  // Set wide first, then fitted to the link's caption from the same left edge.
  if (auto* link = dynamic_cast<UILinkItem*>(item(kSaveLink))) {
    link->SetRect({left, 38, left + 300, 58});
    link->FitToText(left);
  }
  return 0;
}

int RecoveryProgressWnd::ClearEndState() {
  if (searchBox_) searchBox_->hide();
  ShowItem(kDeepScan, false);
  foundSummary_.clear();
  update();
  return 0;
}

int RecoveryProgressWnd::ReloadLanguage() {
  // Captions come first: the save link and the deep scan button are both sized from their text
  // just below.
  for (auto& [id, item] : items())
    if (item) item->ReloadCaption();
  PlaceSaveLink();
  LayoutEndButtons();
  if (searchBox_) searchBox_->setFont(CUIResourceManager::Instance()->GetFont(16, 100, false));
  foundSummary_.clear();
  update();
  return 0;
}

int RecoveryProgressWnd::OnSize() {
  const int result = UiSdkWndBase::OnSize();
  const int right = width();
  // Everything hangs on the right edge. At a width of 800 the field spans 584 to 784, stop 519 to
  // 574, pause and continue both 449 to 514, and the bar 66 to 444.
  searchFrame_ = {right - 216, 30, right - 16, 56};
  if (searchBox_) searchBox_->setGeometry(searchFrame_.l + 2, 36, 180, 18);
  const int l = searchFrame_.l;
  UiItem* stop = item(kStop);
  UiItem* cont = item(kContinue);
  UiItem* pause = item(kPause);
  if (stop && cont && pause) {
    auto place = [](UiItem* it, int left, int right) {
      WinRect r = it->GetRect();
      r.l = left;
      r.r = right;
      it->SetRect(r);
    };
    place(stop, l - 65, l - 10);
    place(cont, l - 135, l - 70);
    place(pause, l - 135, l - 70);
    barRect_ = {66, 34, l - 140, 42};
    for (int id : {kSearch, kClearSearch})
      if (UiItem* it = item(id)) place(it, searchFrame_.r - 22, searchFrame_.r - 2);
  }
  // The link keeps its left edge, which depends on the summary's length and not on the window.
  if (auto* link = dynamic_cast<UILinkItem*>(item(kSaveLink))) link->FitToText(link->GetRect().l);
  LayoutEndButtons();
  update();
  return result;
}

void RecoveryProgressWnd::AppendFoundCount(std::string& text) const {
  const std::string piece = FoundSoFarText(graph_->FoundFileCount.load());
  if (piece.empty()) return;
  AppendWithBlank(text, piece);
}

std::string RecoveryProgressWnd::StatusText() const {
  // The list is shown; what the disk did not give yet is being read again.
  if (!model_.running() && graph_->IsReadingBack())
    return FormatLangText("ReadingBack", {TextArg::String(std::to_string(graph_->CountNotReadYetNow()))});
  if (!model_.running() && graph_->ReadBackStopped()) {
    std::string text = GetLangString(graph_->GetScanMode() == RECOVERY_MODE_LOADED ? "ImportOk" : "ScanCompleted");
    AppendWithBlank(text, FormatLangText("ReadBackStopped", {TextArg::String(std::to_string(graph_->CountUnreadSectorsNow()))}));
    return text;
  }
  // Checked before the running state, so a loaded result keeps its own text; the read-back cases
  // above come first because they also apply to loaded results.
  if (graph_->GetScanMode() == RECOVERY_MODE_LOADED) return GetLangString("ImportOk");
  if (model_.running()) {
    std::string text = GetLangString(PausedByUser() ? "Pause" : "Searching");
    AppendFoundCount(text);
    return text;
  }
  // A lost device counts as stopped too, because the target was not read to its end.
  const bool stopped = bUserStopped.load() != 0 || graph_->bDeviceLost.load() != 0;
  return GetLangString(stopped ? "ScanStopped" : "ScanCompleted");
}

std::string RecoveryProgressWnd::TimeLineText() const {
  if (model_.nearlyDone())
    return GetLangString("ReConsultTree");
  const std::string& left = model_.timeLeftText();
  std::string text = GetLangString("LeftTime");
  // Until the model has a time to show, the line says that it is being calculated.
  AppendWithBlank(text, left.empty() ? GetLangString("CalcTime") : left);
  return text;
}

int RecoveryProgressWnd::OnPaint(QPainter& painter) {
  const int w = width(), h = height();
  CUIResourceManager* rm = CUIResourceManager::Instance();
  painter.fillRect(QRect(0, 0, w, h), toQColor(kBackground));
  const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
  painter.setFont(rm->GetFont(16, 100, false));
  painter.setPen(Qt::white);
  // Each line's box is a few pixels taller than its font, so that drawText's clip keeps the
  // descenders ("g", "p", "("), and the lines sit clear of the bar between them (rows 34-41).
  painter.drawText(QRect(66, 14, 784 - 66, 20), flags, QString::fromStdString(StatusText()));
  painter.setFont(rm->GetFont(15, 100, false));
  // The progress view stays after a stop until the end of the scan has been handled, as the timer
  // is still active then.
  if (model_.running() || tickTimer_.isActive()) {
    QImage icon;
    if (PausedByUser()) {
      icon = rm->LoadPicture(kPicStripPaused);
    } else {
      icon = rm->LoadPicture(kPicStripAnimationFirst + model_.animationFrame());
      if (icon.isNull()) icon = rm->LoadPicture(kPicStripFallback);
    }
    rm->DrawPicture(&painter, icon, 16, 20, 58, 62, kBackground);
    const int barWidth = barRect_.r - barRect_.l;
    // Multiplied before dividing, to keep the fraction: a bar from 66 to 444 at 50 percent is
    // filled up to 66 + 378 * 50 / 100 = 255. The percentage drawn below uses the same figure, so
    // the two agree.
    const int done = barRect_.l + barWidth * model_.highestPercent() / 100;
    painter.fillRect(toQRect({barRect_.l, 34, done, 42}), toQColor(kBarDone));
    painter.fillRect(toQRect({done, 34, barRect_.r, 42}), toQColor(kBarRest));
    painter.setPen(Qt::white);
    painter.drawText(QRect(66, 42, 746 - 66, 18), flags, QString::fromStdString(TimeLineText()));
    painter.drawText(toQRect({66, 42, barRect_.r - 2, 60}),
                     Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::asprintf("%d%%", model_.highestPercent()));
  } else {
    rm->DrawPicture(&painter, rm->LoadPicture(kPicStripFinished), 16, 16, 58, 58, kBackground);
    foundSummary_ = FoundSummaryText();
    painter.setPen(Qt::white);
    painter.drawText(QRect(kSummaryLeft, 39, 300, 16), flags, QString::fromStdString(foundSummary_));
  }
  const WinRect f = searchFrame_;
  painter.fillRect(toQRect({f.l, f.t, f.r, f.b}), toQColor(kBackground));
  painter.fillRect(toQRect({f.l + 1, f.t + 1, f.r, f.b - 1}), Qt::white);
  const QColor frame = toQColor(kBackground);
  painter.fillRect(QRect(f.l, f.t, f.r - f.l, 1), frame);
  painter.fillRect(QRect(f.l, f.b - 1, f.r - f.l, 1), frame);
  painter.fillRect(QRect(f.l, f.t, 1, f.b - f.t), frame);
  painter.fillRect(QRect(f.r - 1, f.t, 1, f.b - f.t), frame);
  // The hint shows while no search text is held and the box is empty or hidden; a visible box with
  // typed text must not have it behind.
  if (searchText_.empty() && (!searchBox_ || searchBox_->text().isEmpty() || searchBox_->isHidden())) {
    painter.setPen(Qt::black);
    painter.drawText(toQRect({f.l + 6, f.t + 2, f.r - 20, f.b - 2}), flags, Lang("Find"));
  }
  // Drawn last, since the search and clear buttons lie inside the field painted above.
  for (const auto& [id, item] : items())
    if (item) item->Draw(painter);
  return 1;
}

void RecoveryProgressWnd::ShowItem(int id, bool shown) {
  // An id missing from the loaded layout is passed over, so callers need not check.
  if (UiItem* it = item(id)) it->Show(shown);
}

void RecoveryProgressWnd::EnableItem(int id, bool enabled) {
  if (UiItem* it = item(id)) it->Enable(enabled);
}

bool RecoveryProgressWnd::ItemShown(int id) const {
  const UiItem* it = item(id);
  return it && it->IsShown();
}

}  // namespace UiCtrl
