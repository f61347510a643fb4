/*
 * Lays out the browser window: trees on the left, lists on the right, a draggable bar between them
 * and a one-pixel line below. CWndBaseContainer handles creation, delayed redraws and the bar's
 * mouse work, and leaves the widths to ClampSplitter and ApplyLayout, which CFileSelCtrlContainer
 * implements. The constructor reads the skin, then the pictures, then builds the right pane;
 * CreateChild later makes the windows through OnCreate. The splitter follows the width of the
 * visible tree rows until a position is accepted through the drag path, and keeps that position
 * afterwards. BrowserWindows wraps the container for the CFileSelCtrl facade.
 */
#include "filesel/views/Containers.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>

#include <algorithm>

#include <tinyxml.h>

#include "filesel/model/NodeManager.h"
#include "filesel/preview/ImageDecoder.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/IconView.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/views/SkinHeaderView.h"
#include "filesel/views/SkinScrollBar.h"
#include "filesel/views/StateTree.h"
#include "filesel/views/ViewModeStrip.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "uikit/skin/QtConvert.h"

namespace FileSelCtrl {

using UiCtrl::toQColor;

namespace {

// The skin's scroll bars in place of the style's, on any of the browser's scrolled views.
void SkinScrollBars(QAbstractScrollArea& area, const PublicResourceValues& skin) {
  const BrowserBitmaps& b = GetBrowserBitmaps();
  for (Qt::Orientation o : {Qt::Vertical, Qt::Horizontal}) {
    // The cast finds a bar that an earlier call installed, so repeated calls only renew its
    // strips. Installing a new bar makes the area delete the one it replaces.
    auto* bar = qobject_cast<SkinScrollBar*>(o == Qt::Vertical ? area.verticalScrollBar() : area.horizontalScrollBar());
    if (!bar) {
      bar = new SkinScrollBar(o, &area);
      if (o == Qt::Vertical)
        area.setVerticalScrollBar(bar);
      else
        area.setHorizontalScrollBar(bar);
    }
    bar->setStrips(b.ScrollNormal, b.ScrollHover, b.ScrollClick, skin.ScrollBarSize);
  }
}

// The right pane draws with the browser's shared pictures: check marks, the lost-file mark,
// the header's sort arrows, the view buttons and the scroll bars.
void GiveRightViewPictures(RightView& view, const PublicResourceValues& skin) {
  const BrowserBitmaps& b = GetBrowserBitmaps();
  ListImages images;
  images.checkStrip = b.CheckState.Image();
  // Without a loaded check strip, the default width of ListImages stays in force.
  images.checkWidth = b.CheckState.ItemWidth() > 0 ? b.CheckState.ItemWidth() : images.checkWidth;
  images.lostFile = b.LostFile.Frame(0);
  view.details()->setImages(images);
  view.icons()->setImages(images);
  view.iconStrip()->setImages(images);
  view.details()->skinHeader()->setImages(b.CheckState.Image(), images.checkWidth, b.Arrow.Image(), b.Arrow.ItemWidth());
  // The order must match the command ids, which are taken as consecutive from ID_VIEW_LARGEICONS:
  // icons +0, report +1, splitter +2.
  const CImageStrip* buttons[] = {&b.IconViewButton, &b.ReportViewButton, &b.SplitterViewButton};
  for (int i = 0; i < 3; ++i)
    if (CButtonEx* button = view.strip()->button(ID_VIEW_LARGEICONS + i))
      button->setImageStrip(buttons[i]->Image(), buttons[i]->ItemWidth());
  SkinScrollBars(*view.details(), skin);
  SkinScrollBars(*view.icons(), skin);
}

}  // namespace

// ---- CWndBaseContainer ----

CWndBaseContainer::CWndBaseContainer(unsigned flags, QWidget* parent) : QWidget(parent), flags_(flags) {
  relayoutTimer_.setSingleShot(true);
  relayoutTimer_.setInterval(kRelayoutDelayMs);
  connect(&relayoutTimer_, &QTimer::timeout, this, &CWndBaseContainer::onRelayoutTimer);
  // Without tracking, Qt sends moves only while a button is down, and the hover part of
  // mouseMoveEvent would never run.
  if (HasBar()) setMouseTracking(true);
  hide();
}

CWndBaseContainer::~CWndBaseContainer() {
  if (grabbed_) releaseMouse();
}

bool CWndBaseContainer::CreateChild(QWidget* parent, const QRect& rect, int id) {
  if (created_) return false;
  if (parent) setParent(parent);
  id_ = id;
  setGeometry(rect);
  created_ = true;
  // created_ is already set while OnCreate runs. A failure clears it again, so CreateChild can be
  // called once more.
  if (!OnCreate()) {
    created_ = false;
    return false;
  }
  show();
  return true;
}

// Starting a running timer restarts it, so a burst of moves ends in a single redraw after the last
// one.
void CWndBaseContainer::PostRelayout() { relayoutTimer_.start(); }

void CWndBaseContainer::RedrawAll() {
  ++redraws_;
  // The search goes through all levels of children, and repaint draws at once instead of queueing,
  // so this is costly for a full window.
  for (QWidget* w : findChildren<QWidget*>()) w->repaint();
  repaint();
}

void CWndBaseContainer::onRelayoutTimer() {
  relayoutTimer_.stop();
  RedrawAll();
}

void CWndBaseContainer::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  ApplyLayout(false, 0);
}

int CWndBaseContainer::Coordinate(const QPoint& p) const {
  // A vertical bar moves sideways, so its position is an x; a horizontal bar's is a y.
  return (flags_ & kVerticalBar) ? p.x() : p.y();
}

void CWndBaseContainer::SetResizeCursor() {
  setCursor((flags_ & kVerticalBar) ? Qt::SplitHCursor : Qt::SplitVCursor);
}

QRect CWndBaseContainer::trackerRect() const {
  return tracker_ && tracker_->isVisible() ? tracker_->geometry() : QRect();
}

void CWndBaseContainer::ShowTracker(int position) {
  if (!tracker_) tracker_ = new QRubberBand(QRubberBand::Line, this);
  // One pixel larger than the client area on each side, so the ends of the line fall outside the
  // window.
  const QRect client = rect().adjusted(-1, -1, 1, 1);
  QRect r = client;
  if (flags_ & kVerticalBar) {
    r.setLeft(position);
    // QRect's right edge is inclusive: a bar 4 wide at position 200 covers 200 to 203.
    r.setRight(position + SplitterWidth() - 1);
  } else {
    r.setTop(position);
    r.setBottom(position + SplitterWidth() - 1);
  }
  tracker_->setGeometry(r);
  tracker_->show();
}

// Works in two states. While hovering, the first move takes the mouse grab and remembers its place
// as the anchor; while dragging, each move shifts only the tracker, and the panes stay put until
// the release.
void CWndBaseContainer::mouseMoveEvent(QMouseEvent* e) {
  if (HasBar()) {
    const int c = Coordinate(e->position().toPoint());
    if (!dragging_) {
      SetResizeCursor();
      if (hoverAnchor_ == -1) {
        hoverAnchor_ = c;
        // The gap is narrow, and without the grab the moves that tell the pointer has left it
        // would go to a child instead.
        grabMouse();
        grabbed_ = true;
      } else if (std::abs(c - hoverAnchor_) >= kGrabDistance) {
        if (grabbed_) releaseMouse();
        grabbed_ = false;
        hoverAnchor_ = -1;
        unsetCursor();
      }
    } else {
      SetResizeCursor();
      const int clamped = ClampSplitter(c);
      // The tracker is redrawn only when the clamped place changes, not while the pointer moves on
      // beyond a limit.
      if (clamped != dragPos_) {
        dragPos_ = clamped;
        ShowTracker(dragPos_);
      }
    }
  }
  // A container is the last stop: a click on a child never reaches its parent's bar.
  e->accept();
}

void CWndBaseContainer::mousePressEvent(QMouseEvent* e) {
  if (HasBar() && e->button() == Qt::LeftButton && !dragging_) {
    dragging_ = true;
    SetResizeCursor();
    dragPos_ = Coordinate(e->position().toPoint());
    // The hover may already hold the grab; grabbed_ keeps it to one grab and one release.
    if (!grabbed_) grabMouse();
    grabbed_ = true;
    ShowTracker(dragPos_);
    hoverAnchor_ = -1;
  }
  e->accept();
}

void CWndBaseContainer::mouseReleaseEvent(QMouseEvent* e) {
  if (HasBar() && e->button() == Qt::LeftButton && dragging_) {
    dragging_ = false;
    if (grabbed_) releaseMouse();
    grabbed_ = false;
    if (tracker_) tracker_->hide();
    unsetCursor();
    // dragPos_ is the last clamped place, or the raw press point if the mouse never moved.
    // ApplyLayout checks the limits again, so a press point out of range changes nothing.
    ApplyLayout(true, dragPos_);
    repaint();
  }
  e->accept();
}

void CWndBaseContainer::leaveEvent(QEvent* e) {
  if (flags_ & kReportLeave) OnHoverEnd();
  QWidget::leaveEvent(e);
}

// ---- plain windows ----

void CWndRightView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
}

void CBottomLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), toQColor(static_cast<UiCtrl::ColorRef>(skin_.SplitterColor)));
}

// ---- CFileSelCtrlContainer ----

CFileSelCtrlContainer::CFileSelCtrlContainer(CFileVirtualNodeManager& manager, CFileSelCtrlConfig& config)
    : CWndBaseContainer(kVerticalBar),
      manager_(manager),
      config_(config),
      listModel_(new FileListModel()),
      leftView_(new CWndLeftView(this)),
      rightView_(nullptr),
      bottomLine_(new CBottomLine(skin_)) {
  // paintEvent fills the whole rectangle, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The order matters: the skin names the picture files and their widths, and the right pane takes
  // both the skin and the loaded pictures. At this point rightView_ is still null, which ReadSkin
  // allows for.
  LoadSkin();
  LoadBrowserBitmaps(config_.GetLanguageDir(), skin_);
  listModel_->setList(manager_.CurrentList());
  auto* right = new RightView(listModel_, rightSkin_, skin_, manager_.GetResourceDir());
  right->setManager(&manager_);
  GiveRightViewPictures(*right, skin_);
  rightView_ = right;
}

CFileSelCtrlContainer::~CFileSelCtrlContainer() {
  // The right pane's views go before the list model they show; children that never became
  // windows have no parent to delete them.
  delete rightView_;
  // A list the model is not showing now may still name it as its view, and would be left with a
  // dangling pointer after the delete below.
  for (CFileListData* list : {&manager_.FolderList(), &manager_.SearchList()})
    if (list != listModel_->list() && list->GetView() == static_cast<IFileListView*>(listModel_)) list->SetView(nullptr);
  delete listModel_;  // it leaves the list it shows, once that list's workers let go of it
  if (!leftView_->IsWindow()) delete leftView_;
  if (!bottomLine_->IsWindow()) delete bottomLine_;
}

// Takes ownership of the view and deletes the pane it replaces. It has an effect only before the
// container's window is created, since OnCreate makes the windows of the panes in place at that
// time.
void CFileSelCtrlContainer::SetRightView(CWndRightView* view) {
  if (IsWindow() || !view) return;
  if (!rightView_->IsWindow()) delete rightView_;
  rightView_ = view;
}

bool CFileSelCtrlContainer::LoadSkin() {
  TiXmlDocument doc;
  const bool loaded = doc.LoadFile(config_.GetSkinFilePath().c_str(), TIXML_ENCODING_UTF8);
  // With no readable file the shared values keep what they had, but both panes are still called,
  // with a null root.
  ReadSkin(loaded ? doc.RootElement() : nullptr);
  return loaded;
}

bool CFileSelCtrlContainer::SaveSkin() {
  TiXmlDocument doc;
  TiXmlElement root("FileSelCtrl");
  WriteSkin(&root);
  // TinyXML inserts a copy of the element, so the local root may go out of scope, and anything
  // added to it after this line would not be saved.
  doc.InsertEndChild(root);
  return doc.SaveFile(config_.GetSkinFilePath().c_str());
}

void CFileSelCtrlContainer::ReadSkin(const TiXmlElement* root) {
  if (root) {
    ReadPublicResource(root, skin_);
    ReadTreeCaptions(root);
    ReadRightViewSkin(root, rightSkin_);
    // The pane, the lists and the preview dialog share these texts: a language's file sets them.
    ReadPreviewWnd(root, PreviewTexts());
  }
  leftView_->ReadSkin(root);
  if (rightView_) rightView_->ReadSkin(root);
}

void CFileSelCtrlContainer::WriteSkin(TiXmlNode* parent) {
  WritePublicResource(parent, skin_);
  leftView_->WriteSkin(parent);
  WriteTreeCaptions(parent);
  WriteRightViewSkin(parent, rightSkin_);
  rightView_->WriteSkin(parent);
}

bool CFileSelCtrlContainer::OnCreate() {
  splitterPos_ = 0;
  leftView_->CreateChild(this, QRect(), kLeftViewId);
  for (int k = 0; k < 3; ++k)
    if (CFileTreeCtrl* tree = leftView_->tree(k)) SkinScrollBars(*tree, skin_);
  if (leftView_->stateTree()) SkinScrollBars(*leftView_->stateTree(), skin_);
  rightView_->CreateChild(this, QRect(), kRightViewId);
  bottomLine_->CreateChild(this, QRect(), kBottomLineId);
  // The first layout needs all three children in place, as it sets the geometry of each.
  ApplyLayout(false, 0);
  // A tree that lists more, or opens a folder, may need more of a wide window; a batch of rows
  // filed during a scan moves the splitter once.
  treeFitTimer_.setSingleShot(true);
  // Each signal restarts the wait, so the fit comes after 200 ms of quiet: signals at 0, 100 and
  // 250 ms give one fit at 450 ms.
  treeFitTimer_.setInterval(200);
  connect(&treeFitTimer_, &QTimer::timeout, this, &CFileSelCtrlContainer::onTreeFitTimer);
  for (int k = 0; k < 3; ++k) {
    CFileTreeCtrl* tree = leftView_->tree(k);
    if (!tree) continue;
    const auto fit = [this] { treeFitTimer_.start(); };
    connect(tree, &QTreeView::expanded, this, fit);
    connect(tree, &QTreeView::collapsed, this, fit);
    if (QAbstractItemModel* model = tree->model()) {
      connect(model, &QAbstractItemModel::rowsInserted, this, fit);
      connect(model, &QAbstractItemModel::modelReset, this, fit);
      connect(model, &QAbstractItemModel::layoutChanged, this, fit);
    }
  }
  // The State tab's counts are relabelled in place.
  if (CFileStateTreeCtrl* states = leftView_->stateTree())
    connect(states->model(), &QAbstractItemModel::dataChanged, this, [this] { treeFitTimer_.start(); });
  return true;
}

// Computes the width the left pane would like, without applying it. The result lies between
// kFirstSplitter and 24 % of the window, and is kFirstSplitter when no pane is found to measure.
int CFileSelCtrlContainer::FittedSplitter() const {
  // Up to 24 % of the width (the skin's 240 of the 1000 the pages are laid out for): the list
  // keeps the most of any window.
  const int most = width() * 6 / 25;
  // This return also keeps the clamp at the end valid, which requires its lower bound not to
  // exceed the upper one.
  if (most <= kFirstSplitter) return kFirstSplitter;
  // The pane shown under the tabs: the tab chosen last decides, not the path tree.
  QAbstractScrollArea* pane = nullptr;
  int rows = 0;
  if (CFileStateTreeCtrl* states = leftView_->statesChosen() ? leftView_->stateTree() : nullptr) {
    pane = states;
    rows = states->VisibleRowsWidth();
  } else if (CFileTreeCtrl* tree = leftView_->currentTree() ? leftView_->currentTree() : leftView_->tree(0)) {
    pane = tree;
    rows = tree->VisibleRowsWidth();
  }
  if (!pane) return kFirstSplitter;
  // What the longest visible row needs (its indent, check and label) beside the tree's frame and
  // its vertical bar, by 20 pixels: a count that grows by a digit moves nothing.
  const int need = rows + 2 * pane->frameWidth() + pane->verticalScrollBar()->sizeHint().width() + 8;
  // Rounds up to the next multiple of 20: 201 gives 220, and 220 stays 220.
  const int stepped = (need + 19) / 20 * 20;
  return std::clamp(stepped, kFirstSplitter, most);
}

void CFileSelCtrlContainer::onTreeFitTimer() {
  treeFitTimer_.stop();
  // A position set through the drag path outranks the fit, and in search mode there is no splitter
  // to move.
  if (userSplitter_ || leftView_->IsSearchMode() || rect().isEmpty()) return;
  if (FittedSplitter() != splitterPos_) ApplyLayout(false, 0);
}

// Limits a place during a drag. For a window 1000 wide, a bar of 4 and a right minimum of 300,
// position 800 would leave 1000 - 800 - 4 - 1 = 195, so 695 is returned, which leaves exactly the
// 300 that ApplyLayout accepts.
int CFileSelCtrlContainer::ClampSplitter(int position) {
  if (rect().isEmpty()) return position;
  const int w = width();
  const int sw = skin_.SplitterWidth;
  const int requested = position;
  if (position < kMinLeft) position = kMinLeft;
  const int minRight = rightView_->GetMinWidth();
  if (w - requested - sw - 1 < minRight) return w - minRight - sw - 1;
  return position;
}

// Chooses the splitter position and places the children. A position passed with fromDrag is either
// taken as it is or refused whole; without fromDrag the position argument is ignored and the
// fitted or the earlier place is used.
void CFileSelCtrlContainer::ApplyLayout(bool fromDrag, int position) {
  if (rect().isEmpty() || !IsWindow()) return;
  const int w = width();
  const int h = height();
  const int sw = skin_.SplitterWidth;
  if (fromDrag) {
    // Both refusals return before anything is stored, so the old layout and the automatic fit
    // remain as they were.
    if (position < kMinLeft) return;
    if (w - position - sw - 1 < rightView_->GetMinWidth()) return;
    splitterPos_ = position;
    // From here on the tree fit no longer moves the splitter.
    userSplitter_ = true;
  } else if (!userSplitter_) {
    // Grown only where the right view keeps its minimum.
    splitterPos_ = std::max(kFirstSplitter, std::min(FittedSplitter(), w - rightView_->GetMinWidth() - sw - 1));
  } else if (splitterPos_ == 0) {
    splitterPos_ = kFirstSplitter;
  }
  if (!leftView_->IsSearchMode()) {
    // The height stops one pixel short, because the last row belongs to the bottom line.
    leftView_->setGeometry(0, 0, splitterPos_, h - 1);
    const QRect right(splitterPos_ + sw, 0, w - splitterPos_ - sw, h - 1);
    // Moving before growing (or shrinking before moving) keeps the panes from overlapping.
    if (w - splitterPos_ < rightView_->width()) {
      rightView_->move(right.topLeft());
      rightView_->resize(right.size());
    } else {
      rightView_->resize(right.size());
      rightView_->move(right.topLeft());
    }
  } else {
    // In search mode the right pane takes the full width. The left pane keeps the small geometry
    // SetSearchMode gave it.
    rightView_->setGeometry(0, 0, w, h - 1);
  }
  bottomLine_->setGeometry(0, h - 1, w, 1);
  update();
}

void CFileSelCtrlContainer::EnsurePreviewRoom() {
  const int sw = skin_.SplitterWidth;
  if (width() - splitterPos_ - sw >= kPreviewRoom) return;
  // Subtracting one more pixel makes the room ApplyLayout measures exactly kPreviewRoom. Going
  // through the drag path has two effects: a window too narrow for it is left alone, and an
  // accepted place counts as the user's, which ends the automatic fit.
  ApplyLayout(true, width() - sw - kPreviewRoom - 1);
}

// Switches between the two-pane layout and the search layout; asking for the mode already in force
// does nothing.
void CFileSelCtrlContainer::SetSearchMode(bool on) {
  if (on) {
    if (leftView_->IsSearchMode()) return;
    rightView_->SetSearchMode(true);
    rightView_->setGeometry(rect());
    leftView_->SetSearchMode(true);
    leftView_->setGeometry(0, 0, kSearchLeftWidth, skin_.CommandWidth);
    // Both panes now start at the top-left corner, so the left one must be on top to be seen.
    leftView_->raise();
  } else if (leftView_->IsSearchMode()) {
    leftView_->SetSearchMode(false);
    rightView_->SetSearchMode(false);
    // This has to follow both mode changes: ApplyLayout asks the left pane for its mode and would
    // otherwise lay out the search view again.
    ApplyLayout(false, 0);
  }
}

// Reads the skin file first, because the texts renewed below come from it. Before the window
// exists only the skin is read. The shared pictures are not loaded again here.
void CFileSelCtrlContainer::ReloadLanguage() {
  LoadSkin();
  if (!IsWindow()) return;
  manager_.ReloadRootTexts();
  treeFitTimer_.start();  // names of another length
  for (CFileListData* list : {&manager_.FolderList(), &manager_.SearchList()}) list->ReloadTexts();
  leftView_->ReloadTexts();
  rightView_->ReloadTexts();
}

void CFileSelCtrlContainer::EnableBrowsing(bool browsing) {
  // A pane without a window is skipped, so the call is allowed before creation.
  if (leftView_->IsWindow()) leftView_->EnableBrowsing(browsing);
  if (rightView_->IsWindow()) rightView_->EnableBrowsing(browsing);
}

void CFileSelCtrlContainer::ClearPreview() {
  if (rightView_->IsWindow()) rightView_->ClearPreview();
}

bool CFileSelCtrlContainer::OpenSearchTab() { return leftView_->OpenTab(CWndLeftView::kSearchTab); }

bool CFileSelCtrlContainer::CloseSearchTab() { return leftView_->CloseTab(CWndLeftView::kSearchTab); }

void CFileSelCtrlContainer::paintEvent(QPaintEvent*) {
  // Only the splitter gap shows; the children cover the rest.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int w = width();
  const int band = skin_.CommandWidth;
  // This fill must cover everything and come first, as Qt erases nothing for an opaque widget; the
  // header band and its border lines are drawn over it.
  p.fillRect(rect(), toQColor(static_cast<UiCtrl::ColorRef>(skin_.SplitterColor)));
  QLinearGradient g(0, 0, 0, band);
  g.setColorAt(0, toQColor(static_cast<UiCtrl::ColorRef>(skin_.CommandColorTop)));
  g.setColorAt(1, toQColor(static_cast<UiCtrl::ColorRef>(skin_.CommandColorBottom)));
  p.fillRect(QRect(0, 0, w, band), g);
  const QColor border = toQColor(GetTabCtrlLook().crItemBorder);
  p.fillRect(QRect(0, 0, w, 1), border);
  p.fillRect(QRect(w - 1, 0, 1, band), border);
  p.fillRect(QRect(0, band - 1, w, 1), border);
}

// ---- BrowserWindows ----

BrowserWindows::BrowserWindows(CFileVirtualNodeManager& manager, CFileSelCtrlConfig& config)
    : container_(new CFileSelCtrlContainer(manager, config)) {}

BrowserWindows::~BrowserWindows() {
  // The window first (with its trees, which let go of the manager), then the object: both are
  // the same widget here. Nothing is touched once Qt has ended.
  if (container_ && QCoreApplication::instance()) delete container_.data();
}

bool BrowserWindows::CreateWindow(void* parent, const UiCtrl::WinRect& rect, int id) {
  if (!container_) return false;
  // The pointer must have been a QWidget* when it was turned into void*. A pointer to another base
  // of the same object could differ in address, and the cast cannot notice it.
  return container_->CreateChild(static_cast<QWidget*>(parent), UiCtrl::toQRect(rect), id);
}

bool BrowserWindows::IsWindow() const { return container_ && container_->IsWindow(); }

void BrowserWindows::MoveWindow(const UiCtrl::WinRect& rect) {
  if (!IsWindow()) return;
  container_->setGeometry(UiCtrl::toQRect(rect));
  // The new geometry lays the panes out through resizeEvent; the full redraw follows once the
  // moves have stopped.
  container_->PostRelayout();
}

void BrowserWindows::RedrawAll() {
  if (!container_) return;
  QPointer<CFileSelCtrlContainer> c = container_;
  // The call returns at once and the painting runs later from the event loop of the container's
  // thread. The captured QPointer turns null if the container is deleted in between.
  QMetaObject::invokeMethod(
      c.data(), [c] { if (c) c->RedrawAll(); }, Qt::QueuedConnection);
}

void BrowserWindows::Enable(bool enable) {
  if (container_) container_->setEnabled(enable);
}

void BrowserWindows::EnableBrowsing(bool browsing) {
  if (container_) container_->EnableBrowsing(browsing);
}

void BrowserWindows::ClearPreview() {
  if (container_) container_->ClearPreview();
}

// Without a container, opening reports true while closing reports false.
bool BrowserWindows::OpenSearchTab() { return container_ ? container_->OpenSearchTab() : true; }

bool BrowserWindows::CloseSearchTab() { return container_ ? container_->CloseSearchTab() : false; }

void BrowserWindows::ReloadLanguage() {
  if (container_) container_->ReloadLanguage();
}

void BrowserWindows::ResetRightView() {
  if (container_ && container_->rightView()->IsWindow()) container_->rightView()->Reset();
}

bool BrowserWindows::SaveSkin() { return container_ ? container_->SaveSkin() : false; }

void InstallBrowserWindows(CFileSelCtrl::Setup setup) {
  // The factory keeps this pointer and uses it each time it makes windows, so the configuration
  // must outlive the facade's use of it.
  CFileSelCtrlConfig* config = setup.config ? setup.config : &CFileSelCtrlConfig::Instance();
  setup.windows = [config](CFileSelCtrl& facade) -> std::unique_ptr<IBrowserWindows> {
    return std::make_unique<BrowserWindows>(facade.Manager(), *config);
  };
  // setup is moved from here, so the factory has to be filled in before this line.
  CFileSelCtrl::Configure(std::move(setup));
}

namespace {
QtImageDecoder& ThumbnailDecoder() {
  // Being static, the decoder keeps its address until the process ends, so the pointer handed to
  // the thumbnail services stays valid after the install returns.
  static QtImageDecoder decoder;
  return decoder;
}
}  // namespace

void InstallThumbnailDecoder() {
  ThumbnailServices services;
  services.decoder = &ThumbnailDecoder();
  InstallThumbnailServices(services);
}

void ShutdownThumbnails(CFileVirtualNodeManager& manager) {
  // The thumbnail work of both lists is shut down before the services are replaced by empty ones;
  // the other order would withdraw the decoder while the lists could still be using it.
  for (CFileListData* list : {&manager.FolderList(), &manager.SearchList()}) list->Thumbnails().Shutdown();
  InstallThumbnailServices({});
}

}  // namespace FileSelCtrl
