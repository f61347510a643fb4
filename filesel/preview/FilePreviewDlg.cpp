/*
 * Runs the preview dialog, which shows one file as a picture, as text or as hex rows.
 * PreparePreview reads the content, either beforehand for SetContent or from LoadViews, and
 * OnInitDialog creates the views, tabs and buttons before it loads and lays them out. Text and hex
 * share one scroll state; its position counts lines of the view that owns it and is converted
 * through a byte offset when the other view takes over. Tab changes, scrolling and layout all end
 * in RefreshView, where a throttle draws at once or leaves the page to a timer.
 */
#include "filesel/preview/FilePreviewDlg.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewEdit.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/PreviewMessages.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/XPTabCtrl.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/CMsBtn.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace FileSelCtrl {

namespace {

constexpr int kIdRecovery = 1;
constexpr int kIdClose = 2;
constexpr int kModeImageWidth = 24;
constexpr int kGerman = 2;

// Red sits in the lowest byte and blue in the third, the reverse of the usual RRGGBB notation:
// 0x0000FF gives pure red.
QColor FromColorRef(unsigned c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Best Fit and Actual Size: four 24-pixel looks side by side in a strip of the language folder
// (normal, hover, pressed, disabled); without the strip a plain frame with a sign.
class ModeButton : public QAbstractButton {
 public:
  ModeButton(const std::string& stripPath, const QString& sign, QWidget* parent)
      : QAbstractButton(parent), sign_(sign) {
    strip_.load(QString::fromStdString(stripPath));
    setFixedSize(kModeImageWidth, kModeImageWidth);
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Pressed wins over disabled and disabled over hover. The number is also the place in the
    // strip: look 2 is cut from x = 48 to 71.
    const int look = isDown() ? 2 : !isEnabled() ? 3 : underMouse() ? 1 : 0;
    // A strip narrower than 96 pixels lacks at least one look and is treated like a missing one.
    if (strip_.width() >= 4 * kModeImageWidth) {
      p.drawImage(QPoint(0, 0), strip_, QRect(look * kModeImageWidth, 0, kModeImageWidth, kModeImageWidth));
      return;
    }
    p.fillRect(rect(), look == 3 ? QColor(230, 230, 230) : QColor(250, 250, 250));
    p.setPen(look == 3 ? QColor(170, 170, 170) : QColor(80, 80, 80));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawText(rect(), Qt::AlignCenter, sign_);
  }

 private:
  QImage strip_;
  QString sign_;
};

}  // namespace

QString PreviewTitle(const QString& name, const QString& suffix) {
  // The suffix reads "- File Preview" in the skin files: the name and the dash stay apart.
  if (name.isEmpty() || suffix.isEmpty() || suffix.front().isSpace()) return name + suffix;
  return name + QLatin1Char(' ') + suffix;
}

// Works without any widget: the result owns the opened pages and is moved into the dialog later.
// When the file cannot be opened for the sniff, binary keeps its initial value.
PreparedPreview PreparePreview(const std::string& path, const QSize& pictureBox) {
  PreparedPreview out;
  out.text = std::make_unique<TextPreviewPages>();
  out.hex = std::make_unique<HexPreviewPages>();
  out.text->Open(path);
  out.hex->Open(path);
  out.image = ReadPreviewPicture(path, pictureBox);
  std::vector<uint8_t> head(kTextSniffSize);
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    // Shrinks the buffer to the bytes really read, so that a short file is not judged by the zeros
    // behind its end.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    out.binary = !LooksLikeText(head.data(), head.size());
  }
  return out;
}

// ---- warning bar --------------------------------------------------------------------------

namespace {

// The skin file of the browser the preview belongs to, which need not be the process's default
// configuration.
std::string BrowserSkinFile() {
  if (CFileSelCtrl::HasInstance()) return CFileSelCtrl::Instance()->Config().GetSkinFilePath();
  return CFileSelCtrlConfig::Instance().GetSkinFilePath();
}

}  // namespace

CWarningDialog::CWarningDialog(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)), close_(new UiCtrl::CMsBtn(this)) {
  setObjectName("CWarningDialog");
  text_->setObjectName("UncompletedWarning");
  const QImage icon = UiCtrl::CUIResourceManager::Instance()->LoadPicture(kIconPicture);
  if (!icon.isNull()) {
    icon_->setPixmap(QPixmap::fromImage(icon));
    iconSize_ = icon.size();
  }
  icon_->setAlignment(Qt::AlignCenter);
  text_->setText(Utf8(ReadUncompletedWarning(BrowserSkinFile())));
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  text_->setAttribute(Qt::WA_TranslucentBackground, true);
  const int side = closeSize_.width();
  // One picture holds the four states as squares side by side, state i starting at i times the
  // side.
  close_->SetBitmap(kClosePicture, {0, 0, side, side}, {side, 0, 2 * side, side},
                    {2 * side, 0, 3 * side, side}, {3 * side, 0, 4 * side, side});
  // The bar hides itself before it signals, so the owner's new layout already runs without it.
  connect(close_, &QAbstractButton::clicked, this, [this] {
    hide();
    emit Closed();
  });
}

QString CWarningDialog::text() const { return text_->text(); }

// Each part starts from the one before it: an icon 24 pixels wide gets the box from 20 to 49, and
// the text begins at 54. A bar too narrow for the text would give a negative width, which is cut
// to 0 below.
void CWarningDialog::LayoutInRect(int width, int height) {
  const UiCtrl::WinRect icon{20, 8, iconSize_.width() + 25, iconSize_.height() + 8};
  const UiCtrl::WinRect text{icon.r + 5, 8, width - closeSize_.width() - 50, icon.b};
  // The close button's top would lie above a 40-row bar; it starts at the bar's edge instead.
  const UiCtrl::WinRect close{width - closeSize_.width() - 10,
                              std::max(0, height / 2 - closeSize_.height() / 2 - 8), width - 10,
                              height / 2 + 5};
  for (auto [w, r] : {std::pair<QWidget*, UiCtrl::WinRect>{icon_, icon}, {text_, text}, {close_, close}})
    w->setGeometry(r.l, r.t, std::max(0, r.width()), std::max(0, r.height()));
}

void CWarningDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FromColorRef(kBackground));
}

// ---- buttons ------------------------------------------------------------------------------

PreviewButtons PreviewButtons::Create(QWidget* parent) {
  PreviewButtons out;
  // The recovery and close pictures exist in a German set and a general one; the captions are
  // drawn over either.
  const bool german = UiCtrl::CLanguageConfig::Instance().GetLanguage() == kGerman;
  out.recovery = german ? new CButtonPlus(385, 384, 386, 383, parent) : new CButtonPlus(350, 349, 351, 348, parent);
  out.close = german ? new CButtonPlus(204, 203, 205, 202, parent) : new CButtonPlus(374, 372, 376, 370, parent);
  out.recovery->setText(Utf8(PreviewTexts().ButRecovery.value));
  out.close->setText(Utf8(PreviewTexts().ButClose.value));
  // The language file's words win where it has them.
  if (const std::string word = GetLangString("Recovery"); !word.empty()) out.recovery->setText(Utf8(word));
  if (const std::string word = GetLangString("Cancel"); !word.empty()) out.close->setText(Utf8(word));
  return out;
}

// Returns the recovery button's height, which LayoutBody keeps free at the bottom, or 0 while that
// button does not exist. With a client 800 wide and pictures 90 wide, close starts at 700 and
// recovery at 600, leaving 10 between them. Recovery counts its own width twice, so the gap holds
// only if both pictures are equally wide.
int PreviewButtons::Place(QPoint origin, QSize client) const {
  const int cw = client.width(), ch = client.height();
  int height = 0;
  if (close) {
    const QSize size = close->GetBitmapSize();
    close->move(cw - size.width() - 10 + origin.x(), ch - size.height() - 10 + origin.y());
  }
  if (recovery) {
    const QSize size = recovery->GetBitmapSize();
    recovery->move(cw - 2 * size.width() - 20 + origin.x(), ch - size.height() - 10 + origin.y());
    height = size.height();
  }
  return height;
}

// sendEvent delivers synchronously: the receiver has handled the request when this returns, which
// is also why the event can live on the stack.
void RequestNodeRecovery(QObject* notify, void* node) {
  if (!notify) return;
  UiCtrl::UiMessageEvent event(WM_FILESEL_RECOVER_NODE, 0, reinterpret_cast<intptr_t>(node));
  QCoreApplication::sendEvent(notify, &event);
}

void RestoreCentred(UiCtrl::HomeBaseDialog& dialog, int clientWidth, int clientHeight) {
  // The size has to be set first, because the centring below works from the resulting geometry.
  dialog.setClientSize(clientWidth, clientHeight);
  if (QScreen* s = dialog.screen() ? dialog.screen() : QGuiApplication::primaryScreen()) {
    QRect frame = dialog.geometry();
    frame.moveCenter(s->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
}

// ---- dialog -------------------------------------------------------------------------------

CFilePreViewDlg::CFilePreViewDlg(void* node, QWidget* parent)
    : HomeBaseDialog(kTemplate, parent, /*maximizeBox=*/true), node_(node) {
  // Single shot: RefreshView and RunDueRefresh arm it anew whenever a page is still owed.
  trailing_.setSingleShot(true);
  connect(&trailing_, &QTimer::timeout, this, &CFilePreViewDlg::RunDueRefresh);
}

// Takes back the flag that ShowWarningBar may have set, however the dialog ended.
CFilePreViewDlg::~CFilePreViewDlg() {
  if (RecoveryGraph* graph = GetRecoveryGraph()) graph->bPauseTipShown = 0;
}

void CFilePreViewDlg::SetFile(const std::string& path, const QString& displayName) {
  path_ = path;
  displayName_ = displayName;
}

// Takes ownership of pages read beforehand; the flag makes LoadViews use them instead of reading
// the file itself.
void CFilePreViewDlg::SetContent(PreparedPreview content) {
  content_ = std::move(content);
  haveContent_ = true;
}

bool CFilePreViewDlg::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  // The layout file gives the size; without its section the dialog keeps its own.
  if (LoadSkinSection("Preview") != 0) setClientSize(kClientWidth, kClientHeight);
  CreateViews();
  InsertTabs();
  CreateButtons();
  ShowWarningBar();
  setWindowTitle(PreviewTitle(displayName_, Utf8(PreviewTexts().FilePreview.value)));
  LoadViews();
  // The first layout ran before the buttons existed; the bottom margin comes from them. The
  // views have their size now: the first page is built at once, and the throttle starts afresh.
  LayoutBody();
  RefreshView(true);
  throttle_.Reset();
  trailing_.stop();
  return result;
}

void CFilePreViewDlg::CreateViews() {
  tabs_ = new CXPTabCtrl(this);
  text_ = new CTextFilePreViewEdit(this);
  hex_ = new CHexFilePreViewEdit(this);
  image_ = new CImageWindow(this);
  image_->SetMessage(Utf8(PreviewTexts().NotSupport.value));
  vscroll_ = new CVscrollwnd(this);
  status_ = new QWidget(this);
  status_->setAutoFillBackground(true);
  QPalette white = status_->palette();
  white.setColor(QPalette::Window, Qt::white);
  status_->setPalette(white);
  const std::string dir = CFileSelCtrlConfig::Instance().GetLanguageDir();
  bestFit_ = new ModeButton(dir + "bestfit.bmp", QStringLiteral("F"), this);
  actualSize_ = new ModeButton(dir + "actualsize.bmp", QStringLiteral("1"), this);
  bestFit_->setToolTip("Best Fit");
  actualSize_->setToolTip("Actual Size");
  connect(bestFit_, &QAbstractButton::clicked, this, &CFilePreViewDlg::OnBestFit);
  connect(actualSize_, &QAbstractButton::clicked, this, &CFilePreViewDlg::OnActualSize);
  // Scroll requests come posted, after the event that caused them.
  connect(vscroll_, &CVscrollwnd::ScrollRequested, this, &CFilePreViewDlg::OnVScroll, Qt::QueuedConnection);
  // These requests carry no thumb position, hence the 0.
  for (CFilePreViewEdit* view : {static_cast<CFilePreViewEdit*>(text_), static_cast<CFilePreViewEdit*>(hex_)})
    connect(view, &CFilePreViewEdit::ScrollRequested, this, [this](int request) { OnVScroll(request, 0); },
            Qt::QueuedConnection);
  // A view that now holds another number of lines shows its page again at once.
  connect(text_, &CFilePreViewEdit::LinesPerPageChanged, this, [this] {
    if (CurrentView() == kTextView) RefreshView(true);
  });
  connect(hex_, &CFilePreViewEdit::LinesPerPageChanged, this, [this] {
    if (CurrentView() == kHexView) RefreshView(true);
  });
  connect(tabs_, &CXPTabCtrl::SelChanged, this, [this](int) { ShowCurrentView(); });
  // The tab control lies under the views it frames.
  tabs_->lower();
}

// LoadViews removes tabs by number and relies on this order: picture 0, text 1, hex 2.
void CFilePreViewDlg::InsertTabs() {
  const PreviewWndValues& texts = PreviewTexts();
  tabs_->addTab(Utf8(texts.ImgPreview.value));
  tabs_->addTab(Utf8(texts.TextPreview.value));
  tabs_->addTab(Utf8(texts.HexPreview.value));
}

void CFilePreViewDlg::CreateButtons() {
  // The disabled button marks the mode in force, so this and the image window's setting must
  // change together, as they do in OnBestFit and OnActualSize.
  bestFit_->setEnabled(false);
  image_->SetBestFit(true);
  const PreviewButtons buttons = PreviewButtons::Create(this);
  recovery_ = buttons.recovery;
  close_ = buttons.close;
  connect(recovery_, &QAbstractButton::clicked, this, [this] { OnCommand(kIdRecovery); });
  connect(close_, &QAbstractButton::clicked, this, [this] { OnCommand(kIdClose); });
}

// The bar appears only while a recovery graph exists and is paused, and not for file kind 1. It is
// created before the first full layout, which then reserves its band.
void CFilePreViewDlg::ShowWarningBar() {
  RecoveryGraph* graph = GetRecoveryGraph();
  if (!graph || !graph->bPaused.load() || fileKind_ == 1) return;
  graph->bPauseTipShown = 1;
  warningShown_ = true;
  warning_ = new CWarningDialog(this);
  connect(warning_, &CWarningDialog::Closed, this, &CFilePreViewDlg::OnWarningClosed);
  warning_->show();
}

// The hidden bar stays a child of the dialog; clearing the flag is what makes LayoutBody give its
// band back to the views.
void CFilePreViewDlg::OnWarningClosed() {
  warningShown_ = false;
  LayoutBody();
  update();
}

void CFilePreViewDlg::LoadViews() {
  if (!haveContent_) content_ = PreparePreview(path_, PreviewPictureBox());
  // Prepared content serves one load; a further call would read the file at path_ again.
  haveContent_ = false;
  if (content_.text) text_->Adopt(std::move(content_.text));
  if (content_.hex) hex_->Adopt(std::move(content_.hex));
  // Both counts are kept because each becomes the scroll range whenever its view takes over the
  // scroll state.
  textLines_ = text_->GetLineCount();
  hexRows_ = hex_->GetLineCount();
  text_->SetScrollTarget(true);
  hex_->SetScrollTarget(true);
  image_->SetImage(content_.image);
  content_.image = QImage();
  const bool binary = content_.binary;

  // One of the first two tabs always goes, picture or text, so hex ends up at index 1 in both
  // cases. CurrentView depends on that.
  if (image_->HasImage() || fileKind_ == 0) {
    tabs_->setCurrentIndex(0);
    tabs_->removeTab(1);
    imageTabRemoved_ = false;
  } else {
    // Text is selected before the picture tab is removed. Afterwards text has index 0 and hex
    // index 1, so the binary case below selects hex.
    tabs_->setCurrentIndex(1);
    tabs_->removeTab(0);
    imageTabRemoved_ = true;
    // A file that is neither picture nor text opens where its bytes can be read.
    if (binary) tabs_->setCurrentIndex(1);
  }
  // The shared state starts out in text lines with owner 1. If hex is the first view shown,
  // ShowCurrentView converts it.
  scroll_.SetRange(0, static_cast<int>(textLines_));
  scroll_.SetPos(0);
  scrollOwner_ = 1;
  // Needed even if the tab changes above already switched views, since the removal flag and the
  // scroll range are final only here.
  ShowCurrentView();
  throttle_.Reset();
}

// Index 0 means picture or text, depending on which tab was removed. Any other index, including -1
// before the tabs exist, counts as hex.
CFilePreViewDlg::View CFilePreViewDlg::CurrentView() const {
  const int index = tabs_ ? tabs_->currentIndex() : -1;
  if (index == 0) return imageTabRemoved_ ? kTextView : kImageView;
  return kHexView;
}

// Hides everything first, then shows the set belonging to the current tab. The scroll position is
// converted only if the other paged view owns it; the picture view leaves it untouched, so passing
// through that tab loses nothing.
void CFilePreViewDlg::ShowCurrentView() {
  for (QWidget* w : {static_cast<QWidget*>(text_), static_cast<QWidget*>(hex_), static_cast<QWidget*>(image_),
                     status_, static_cast<QWidget*>(bestFit_), static_cast<QWidget*>(actualSize_),
                     static_cast<QWidget*>(vscroll_)})
    w->hide();
  switch (CurrentView()) {
    case kImageView:
      image_->show();
      status_->show();
      bestFit_->show();
      actualSize_->show();
      bestFit_->raise();
      actualSize_->raise();
      image_->setFocus();
      break;
    case kTextView:
      text_->show();
      vscroll_->show();
      text_->setFocus();
      if (scrollOwner_ == 2) SyncScrollToText();
      break;
    case kHexView:
      hex_->show();
      vscroll_->show();
      hex_->setFocus();
      if (scrollOwner_ == 1) SyncScrollToHex();
      break;
  }
  // A tab the user just chose shows its page at once; only scrolling is throttled.
  RefreshView(true);
}

void CFilePreViewDlg::SyncScrollToHex() {
  const uint32_t offset = text_->OffsetFromLine(static_cast<uint32_t>(scroll_.pos()));
  const uint32_t row = hex_->LineFromOffset(offset);
  scroll_.SetRange(0, static_cast<int>(hexRows_));
  scroll_.SetPos(static_cast<int>(row));
  scrollOwner_ = 2;
  PushScrollToBar();
}

// The way back from hex rows to text lines, with the same rule: take the byte offset first, then
// change the range and the owner.
void CFilePreViewDlg::SyncScrollToText() {
  const uint32_t offset = hex_->OffsetFromLine(static_cast<uint32_t>(scroll_.pos()));
  const uint32_t line = text_->LineFromOffset(offset);
  scroll_.SetRange(0, static_cast<int>(textLines_));
  scroll_.SetPos(static_cast<int>(line));
  scrollOwner_ = 1;
  PushScrollToBar();
}

void CFilePreViewDlg::PushScrollToBar() {
  // Without the blocker, setting the range and value could come back as scroll requests of the
  // user.
  const QSignalBlocker block(vscroll_);
  // Qt's maximum is the highest value the thumb itself can take, so the last thumb position goes
  // in here and not the last line.
  vscroll_->setRange(scroll_.min(), scroll_.LastThumbPos());
  vscroll_->setPageStep(std::max(1, scroll_.page()));
  vscroll_->setSingleStep(1);
  vscroll_->setValue(std::min(scroll_.pos(), scroll_.LastThumbPos()));
  vscroll_->setEnabled(scroll_.CanScroll());
}

// Draws now if the throttle agrees or force is set. Otherwise it arms the timer for the time left
// plus one millisecond: a page due in 30 ms starts a timer of 31. A running timer is left alone,
// so steady scrolling cannot keep pushing the page back.
void CFilePreViewDlg::RefreshView(bool force) {
  const int64_t now = static_cast<int64_t>(SteadyMillis());
  if (!throttle_.Request(force, now)) {
    if (const auto due = throttle_.PendingDueIn(now); due && !trailing_.isActive())
      trailing_.start(static_cast<int>(*due) + 1);
    return;
  }
  // This draw covers whatever was still waiting, so the pending timer is dropped.
  trailing_.stop();
  ++refreshCount_;
  switch (CurrentView()) {
    case kImageView: image_->viewport()->update(); break;
    case kTextView: RefreshTextView(); break;
    case kHexView: RefreshHexView(); break;
  }
}

// The timer's half of the throttle. If it fires too early it arms itself for the rest, and if
// nothing is pending it does nothing. The page is built from the scroll position at this moment,
// so several postponed requests end in one draw of the latest place.
void CFilePreViewDlg::RunDueRefresh() {
  const int64_t now = static_cast<int64_t>(SteadyMillis());
  if (!throttle_.TakeDue(now)) {
    if (const auto due = throttle_.PendingDueIn(now)) trailing_.start(static_cast<int>(*due) + 1);
    return;
  }
  ++refreshCount_;
  switch (CurrentView()) {
    case kImageView: image_->viewport()->update(); break;
    case kTextView: RefreshTextView(); break;
    case kHexView: RefreshHexView(); break;
  }
}

void CFilePreViewDlg::RefreshTextView() {
  text_->ShowPage(scroll_.pos());
  // Puts the cursor at the start of the new page, so that the view shows it from its first line.
  text_->moveCursor(QTextCursor::Start);
  // The page size is taken over before the bar is updated, because the thumb's range and page step
  // are computed from it.
  scroll_.SetPage(text_->GetLinesPerPage());
  PushScrollToBar();
  vscroll_->show();
}

void CFilePreViewDlg::RefreshHexView() {
  hex_->ShowPage(scroll_.pos());
  scroll_.SetPage(hex_->GetLinesPerPage());
  PushScrollToBar();
  vscroll_->show();
}

// A request that moves nothing, such as line up at the top, ends here without a redraw. Otherwise
// the bar follows at once, while the page itself may be held back by the throttle unless the step
// is forced.
void CFilePreViewDlg::OnVScroll(int request, int thumb) {
  if (CurrentView() == kImageView) return;
  const ScrollState::Step step = scroll_.Apply(request, thumb);
  if (!step.moved) return;
  PushScrollToBar();
  RefreshView(step.forced);
}

void CFilePreViewDlg::OnBestFit() {
  bestFit_->setEnabled(false);
  actualSize_->setEnabled(true);
  image_->SetBestFit(true);
  image_->setFocus();
}

void CFilePreViewDlg::OnActualSize() {
  bestFit_->setEnabled(true);
  actualSize_->setEnabled(false);
  image_->SetBestFit(false);
  image_->setFocus();
}

void CFilePreViewDlg::OnOK() {
  // The flag is set once and not cleared, so a second click, even one arriving while the host
  // handles the request, cannot ask for the recovery again.
  if (recovering_) return;
  recovering_ = true;
  done(UiCtrl::kIdOk);
  // The request goes out after the end was asked for and before the modal run returns, so the
  // host recovers the file while the preview's temporary copy still exists.
  RequestNodeRecovery(notify_.data(), node_);
}

// Escape acts like the Close button: the dialog ends with the cancel result and no recovery is
// requested.
void CFilePreViewDlg::OnEscape() { OnCommand(kIdClose); }

void CFilePreViewDlg::OnCommand(int id) {
  switch (id) {
    case kIdRecovery: OnOK(); break;
    case kIdClose: done(UiCtrl::kIdCancel); break;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

// Leaving the maximized state brings back the fixed client size, centred on the screen, and not
// the size the window had before.
int CFilePreViewDlg::OnMaximizeChanged(int maximized) {
  if (!maximized) RestoreCentred(*this, kClientWidth, kClientHeight);
  LayoutBody();
  return 0;
}

void CFilePreViewDlg::resizeEvent(QResizeEvent* e) {
  HomeBaseDialog::resizeEvent(e);
  LayoutBody();
}

// Takes a rectangle in client coordinates and shifts it by the client origin into the widget's
// own. Missing widgets are skipped and negative sizes become 0, so early or very small layouts do
// no harm.
void CFilePreViewDlg::place(QWidget* w, const UiCtrl::WinRect& r) {
  if (!w) return;
  const QPoint origin = clientOrigin();
  w->setGeometry(r.l + origin.x(), r.t + origin.y(), std::max(0, r.width()), std::max(0, r.height()));
}

void CFilePreViewDlg::LayoutBody() {
  // Resize events can arrive before CreateViews has run.
  if (!tabs_) return;
  const int cw = clientSize().width(), ch = clientSize().height();
  const int W = kScrollBarWidth;
  // Each tab gets a quarter of the width left beside the scroll bar: with 800 and a bar of 17 that
  // is 195.
  tabs_->SetItemSize((cw - W - 1) / 4, 27);
  const int H = std::max(tabs_->tabRect(0).height() + 2, 28);
  const int buttonHeight = PreviewButtons{recovery_, close_}.Place(clientOrigin(), clientSize());
  // With a client height of 600 and buttons 30 high, the body ends at 555 and the buttons start at
  // 560. A shown warning bar takes its band from the bottom of the body; without it the body ends
  // 4 rows higher.
  UiCtrl::WinRect body{4, 2, cw - 4, ch - buttonHeight - 15};
  if (warning_ && warningShown_) {
    body.b -= CWarningDialog::kBandHeight;
    place(tabs_, body);
    place(warning_, {body.l, body.b, body.r, body.b + CWarningDialog::kBandHeight});
    warning_->LayoutInRect(body.width(), CWarningDialog::kBandHeight);
  } else {
    body.b -= 4;
    place(tabs_, body);
  }
  UiCtrl::WinRect inner{body.l + 1, body.t + 1 + H, body.r - 1, body.b - 1};
  const int b = actualSize_ ? actualSize_->height() : 24;
  // The strip under the picture is two rows higher than the mode buttons. The picture reaches one
  // row into it, so no gap shows between them.
  const UiCtrl::WinRect strip{inner.l, inner.b - b - 2, inner.r, inner.b};
  place(status_, strip);
  place(image_, {inner.l, inner.t, inner.r, strip.t + 1});
  if (bestFit_ && actualSize_) {
    const int a = actualSize_->width();
    const int x = (strip.width() - 2 * a) / 2;
    bestFit_->move(x + clientOrigin().x(), strip.t + 2 + clientOrigin().y());
    actualSize_->move(x + a + clientOrigin().x(), strip.t + 2 + clientOrigin().y());
    // The buttons are siblings of the strip they lie on and must be stacked above it to be seen.
    bestFit_->raise();
    actualSize_->raise();
  }
  // Text and hex share one rectangle, since only one of them is visible at a time. The width W
  // stays free on the right for the scroll bar, which ends W above the bottom.
  place(text_, {inner.l, inner.t, inner.r - W, inner.b});
  place(hex_, {inner.l, inner.t, inner.r - W, inner.b});
  place(vscroll_, {inner.r - W, inner.t, inner.r, inner.b - W});
  // Not forced: dragging the window edge causes many layouts in a row, and the throttle keeps each
  // from rebuilding the page.
  RefreshView(false);
  update();
}

}  // namespace FileSelCtrl
