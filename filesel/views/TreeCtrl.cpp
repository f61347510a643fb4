/*
 * Shows one kind of the manager's node tree as a Qt tree view whose rows carry a check image, and
 * turns presses, keys and timer ticks into calls on the manager. A selection goes out through
 * SetShownFolder; a toggle goes through ClickCheck and comes back as notices applied to the model.
 * browse_ decides whether checks may be toggled or refreshed, and quietSelect_ marks selections
 * made by the code itself. CreateTree must succeed before the tree does useful work, and the
 * manager must outlive the tree because the destructor calls into it.
 */
#include "filesel/views/TreeCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <mutex>

#include "filesel/model/NodeManager.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/DetailsView.h"
#include "model/FileNode.h"
#include "platform/UsageReporter.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/TextFit.h"

namespace FileSelCtrl {

// Any value but 0 makes currentChanged return before it touches the manager; SelectNodeItem does
// not look at it.
std::atomic<int> BrowserResetInProgress{0};

namespace {

// While this is null, SendUsageEvent falls back on the tree's own browse_ flag.
std::atomic<ScanThreadProbe> g_scanThreadProbe{nullptr};

constexpr int kCheckWidth = 16;
constexpr int kCheckGap = 2;

// Usage events of a check-image click: scan running, then not, for the path, type and date
// trees as the left pane orders them.
constexpr int kClickWhileScanning = 8469;
// LeftPaneIndex (0 to 2) is added to these bases, so the two ranges meet without overlapping: 8469
// to 8471 while scanning, 8472 to 8474 otherwise.
constexpr int kClickWhileBrowsing = 8472;

int LeftPaneIndex(int kind) {
  switch (kind) {
    case TREE_KIND_PATH: return 0;
    case TREE_KIND_TYPE: return 1;
    default: return 2;
  }
}

// The wait cursor for the length of a scope.
class WaitCursor {
 public:
  // Qt keeps override cursors on a stack, so each push needs exactly one pop; a copied object
  // would pop twice, hence the deleted copies.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

void SetScanThreadProbe(ScanThreadProbe probe) { g_scanThreadProbe.store(probe); }

// ---------------------------------------------------------------------------------------------
// Check images

QRect CFileTreeCheckDelegate::CheckRect(const QRect& itemRect) {
  // The rectangle takes the full row height, so a press just above or below the image still counts
  // as a hit. For an item starting at x = 40 it covers x = 41 to 56.
  return QRect(itemRect.left() + 1, itemRect.top(), kCheckWidth, itemRect.height());
}

// 1 + 16 + 2 = 19 pixels. Painting, label measuring and the size hint all use this figure and must
// agree, or text would be cut or placed wrongly.
int CFileTreeCheckDelegate::CheckBand() { return 1 + kCheckWidth + kCheckGap; }

void CFileTreeCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  // The delegate finds its tree through its QObject parent; under any other parent it draws from
  // the shared strip.
  const auto* tree = qobject_cast<const CFileTreeCtrl*>(parent());
  const CImageStrip* strip = tree ? tree->CheckImages() : &GetBrowserBitmaps().CheckState;
  const QRect check = CheckRect(option.rect);
  if (strip && !strip->IsEmpty()) {
    const int state = index.data(kCheckStateRole).toInt();
    // Centres the image in the row: a strip 16 high in a row 20 high starts 2 pixels below the
    // row's top.
    strip->Draw(*painter, state, QPoint(check.left(), check.top() + (check.height() - strip->Height()) / 2));
  }
  QStyleOptionViewItem rest(option);
  rest.rect.setLeft(option.rect.left() + CheckBand());
  rest.state &= ~QStyle::State_HasFocus;  // the style's own mark, if any, is not the program's
  // Fills in the text and font from the model, so it has to come before the eliding below, which
  // it would otherwise overwrite.
  initStyleOption(&rest, index);
  // A name too long for the column is cut where it says least: a lost partition keeps its number
  // and file system ("消失した…-2 (NTFS)"), a folder its start and its end.
  const QStyle* style = rest.widget ? rest.widget->style() : QApplication::style();
  // Subtracted once for each side: with a margin of 3, a text rectangle 100 wide leaves 94 for the
  // name. IsLabelCut uses the same sum, so the tooltip appears just when the name is cut here.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &rest, rest.widget) + 1;
  QRect room = style->subElementRect(QStyle::SE_ItemViewItemText, &rest, rest.widget);
  if (tree) room.setRight(std::min(room.right(), tree->viewport()->width() - 1));
  rest.text = UiCtrl::ElideKeepingEnd(QFontMetrics(rest.font), rest.text, room.width() - 2 * margin);
  style->drawControl(QStyle::CE_ItemViewItem, &rest, painter, rest.widget);
  // The focus: the current item framed, the check box with it (Space toggles it).
  if ((option.state & QStyle::State_HasFocus) && UiCtrl::FocusCuesShown(tree)) {
    const QRect label = LabelRect(option, index);
    const QRect r = QRect(check.topLeft(), QPoint(label.right(), option.rect.bottom())).adjusted(-1, 0, 1, 0);
    // QRect's right and bottom are the last pixels inside, while the frame is given the edges one
    // past them, hence the + 1.
    UiCtrl::DrawFocusFrame(*painter, {r.left(), r.top(), r.right() + 1, r.bottom() + 1});
  }
}

// Moves the left edge by CheckBand as paint does, then asks the style, so an icon and the style's
// own spacing are accounted for.
QRect CFileTreeCheckDelegate::LabelRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  opt.rect.setLeft(option.rect.left() + CheckBand());
  const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
  return style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
}

bool CFileTreeCheckDelegate::IsLabelCut(const QStyleOptionViewItem& option, const QModelIndex& index,
                                        int viewportWidth) const {
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  QRect room = LabelRect(option, index);
  // The viewport's edge cuts too, where the column reaches past it.
  room.setRight(std::min(room.right(), viewportWidth - 1));
  // The style keeps a margin inside the rectangle it elides in.
  const int margin = (opt.widget ? opt.widget->style() : QApplication::style())
                         ->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, opt.widget) + 1;
  // Compares the full, unelided text with the room paint has for it; a name that fits exactly is
  // not cut.
  return QFontMetrics(opt.font).horizontalAdvance(opt.text) > room.width() - 2 * margin;
}

bool CFileTreeCheckDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (!event || event->type() != QEvent::ToolTip || !index.isValid() || !view)
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  // Returning true for a whole label also keeps the base delegate from putting up a tooltip of its
  // own; hideText removes one left over from another row.
  if (!IsLabelCut(option, index, view->viewport()->width())) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  ShowPlainToolTip(event->globalPos(), index.data().toString(), view->viewport(), LabelRect(option, index));
  return true;
}

QSize CFileTreeCheckDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  s.setWidth(s.width() + CheckBand());
  // At least 18 pixels, so the check image keeps a little air even with a small font.
  s.setHeight(std::max(s.height(), kCheckWidth + 2));
  return s;
}

// ---------------------------------------------------------------------------------------------
// The tree

void StylePaneTree(QTreeView* tree) {
  tree->setHeaderHidden(true);
  // Qt then takes one row's height for all rows, which spares measuring each item in a large tree;
  // no row may need a height of its own.
  tree->setUniformRowHeights(true);
  tree->setTextElideMode(Qt::ElideMiddle);
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setDragEnabled(false);
  tree->setAcceptDrops(false);
  tree->setFrameShape(QFrame::NoFrame);
  QPalette pal = tree->palette();
  pal.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
  tree->setPalette(pal);
}

CFileTreeCtrl::CFileTreeCtrl(FileTreeKind kind, QWidget* parent) : QTreeView(parent), kind_(kind) {
  // The delegate cuts names itself; what it still leaves too long is cut in its middle.
  StylePaneTree(this);
  setRootIsDecorated(true);
  // The view does not own its delegate. It is a QObject child as well, but the unique_ptr member
  // goes first and takes it off the child list, so it is deleted once.
  delegate_ = std::make_unique<CFileTreeCheckDelegate>(this);
  setItemDelegate(delegate_.get());
  timer1_.setInterval(kTimer1Ms);
  timer2_.setInterval(kTimer2Ms);
  timer2_.setSingleShot(true);
  connect(&timer1_, &QTimer::timeout, this, &CFileTreeCtrl::OnTimer1);
  connect(&timer2_, &QTimer::timeout, this, &CFileTreeCtrl::OnTimer2);
}

CFileTreeCtrl::~CFileTreeCtrl() {
  timer1_.stop();
  timer2_.stop();
  if (manager_ && model_) {
    // The manager holds plain pointers to the model. Each is cleared only if it still points to
    // this one, so a tree registered later for the same kind stays in place.
    if (manager_->GetTreeCtrl(kind_) == model_.get()) manager_->SetTreeCtrl(nullptr, kind_);
    if (manager_->GetActiveTree() == model_.get()) manager_->SetActiveTree(nullptr);
  }
  // The view lets go of the model before the model is destroyed.
  setModel(nullptr);
  model_.reset();
}

bool CFileTreeCtrl::CreateTree(QWidget* owner, int controlId, CFileVirtualNodeManager& manager) {
  // A second call is refused too, which leaves the first model and its registration untouched.
  if (model_ || !manager.GetRoot(kind_)) return false;
  if (owner) setParent(owner);
  setProperty("controlId", controlId);
  // An explicit hide also keeps the tree from appearing along with its owner when that is shown.
  hide();
  manager_ = &manager;
  model_ = std::make_unique<BrowserTreeModel>(manager, kind_);
  setModel(model_.get());
  // Connected before InitTree hands the model to the manager, so signals that follow the
  // registration find their slots.
  connect(model_.get(), &BrowserTreeModel::ItemsInserted, this, &CFileTreeCtrl::OnItemsInserted);
  connect(model_.get(), &BrowserTreeModel::RefreshEnded, this, &CFileTreeCtrl::AfterEndRefresh);
  InitTree();
  return true;
}

void CFileTreeCtrl::InitTree() { manager_->SetTreeCtrl(model_.get(), kind_); }

bool CFileTreeCtrl::IsStale() const { return model_ && model_->IsStale(); }

void CFileTreeCtrl::SetStale(bool stale) {
  if (model_) model_->SetStale(stale);
}

bool CFileTreeCtrl::IsActiveTree() const { return manager_ && model_ && manager_->GetActiveTree() == model_.get(); }

void CFileTreeCtrl::SetCheckImages(const CImageStrip* strip) {
  // Kept as a plain pointer and not owned: the strip must live as long as it is set here. Null
  // goes back to the shared strip.
  checkImages_ = strip;
  viewport()->update();
}

const CImageStrip* CFileTreeCtrl::CheckImages() const {
  return checkImages_ ? checkImages_ : &GetBrowserBitmaps().CheckState;
}

void CFileTreeCtrl::SetBrowseMode(bool browse) {
  if (browse) {
    timer1_.stop();
    // Starting a running timer begins its wait again, so repeated calls within 100 ms still lead
    // to one OnTimer2.
    timer2_.start();
  } else if (kind_ != TREE_KIND_PATH) {
    // The path tree gets no timer while scanning: its labels do not change.
    timer1_.start();
  }
  browse_ = browse;
}

void CFileTreeCtrl::RefreshChecks(bool force) {
  if (!browse_ || !model_) return;
  // The stale flag is read here, before the next line clears it. If the shown folder is among the
  // nodes returned, it is set again below so that the list catches up; an active search list is
  // left alone.
  const std::vector<CBindingNode*> derived = model_->RefreshSubtree(force || IsStale());
  SetStale(false);
  CBindingNode* shown = manager_->GetShownFolder();
  if (shown && !manager_->SearchListActive() && std::find(derived.begin(), derived.end(), shown) != derived.end())
    manager_->SetShownFolder(shown);
}

void CFileTreeCtrl::RefreshIfBrowsing() {
  if (!browse_ || !model_) return;
  model_->RefreshAll();
  CBindingNode* root = model_->RootNode();
  // Here the folder is set again just when it is this tree's root; another shown folder is not
  // touched.
  if (root && manager_->GetShownFolder() == root && !manager_->SearchListActive()) manager_->SetShownFolder(root);
}

void CFileTreeCtrl::RelabelAll() {
  if (model_) model_->RelabelAll();
}

void CFileTreeCtrl::SelectNodeItem(const QModelIndex& index) {
  if (!model_ || !index.isValid()) return;
  // Selected from code: the shown folder follows even during a reset.
  quietSelect_ = true;
  // currentChanged stays quiet during this call, so the folder is set and the signal sent once,
  // below. That also works when the index is already current and Qt reports no change.
  setCurrentIndex(index);
  quietSelect_ = false;
  if (CBindingNode* node = model_->NodeOf(index)) {
    manager_->SetShownFolder(node);
    emit NodeSelected(node);
  }
}

void CFileTreeCtrl::RelabelVisible(bool) {
  if (!model_) return;
  std::vector<QModelIndex> visible;
  const int bottom = viewport()->height();
  // Walks down from the row at the top edge and stops at the first row starting below the
  // viewport, so the cost depends on the rows in sight and not on the size of the tree. The bool
  // parameter is not used.
  for (QModelIndex i = indexAt(QPoint(0, 0)); i.isValid(); i = indexBelow(i)) {
    if (visualRect(i).top() > bottom) break;
    visible.push_back(i);
  }
  model_->RelabelItems(visible);
}

void CFileTreeCtrl::OnTimer1() {
  RelabelVisible(false);
  // Of the trees whose timers run, just the active one touches the list, so its labels are not
  // refreshed once per tree.
  if (IsActiveTree()) manager_->CurrentList()->RefreshFolderLabels();
}

void CFileTreeCtrl::OnTimer2() {
  // Cancels a shot still pending when this is called directly, so the work is not repeated.
  timer2_.stop();
  if (!model_) return;
  if (kind_ != TREE_KIND_PATH) {
    RefreshChecks(IsStale());
    if (IsActiveTree()) manager_->CurrentList()->RefreshFolderLabels();
  }
  const QModelIndex root = model_->RootIndex();
  if (model_->rowCount(root) > 0) {
    const QModelIndex first = model_->index(0, 0, root);
    QModelIndex target;
    if (kind_ == TREE_KIND_PATH) {
      if (CBindingNode* node = model_->NodeOf(first)) {
        bool fileSystem = false;
        {
          // The lock covers just the look at the bound file node and is released before the view
          // expands or scrolls.
          std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
          CFileNode* bound = node->GetFileNode();
          fileSystem = bound && bound->IsFileSystemNode();
        }
        // With a file system as first child, both the root and that child are opened; otherwise
        // the root alone. A missing node leaves the target invalid, and nothing is expanded.
        target = fileSystem ? first : root;
      }
    } else {
      target = first;
    }
    if (target.isValid()) {
      if (target != root) expand(root);
      scrollTo(target);
      expand(target);
    }
  }
  // The tree scrolls back to its left edge.
  horizontalScrollBar()->setValue(0);
}

void CFileTreeCtrl::OnItemsInserted(const QModelIndex& parent, int, int last) {
  // Follows growing content only under the selected item, so insertions elsewhere do not move the
  // view.
  if (!IsActiveTree() || !parent.isValid() || parent != currentIndex()) return;
  scrollTo(model_->index(last, 0, parent));
}

void CFileTreeCtrl::AfterEndRefresh() {
  if (!IsActiveTree()) return;
  QModelIndex current = currentIndex();
  if (!current.isValid()) {
    current = model_->RootIndex();
    // Quiet, because the folder is listed directly below; otherwise currentChanged would set it as
    // well and emit NodeSelected.
    quietSelect_ = true;
    setCurrentIndex(current);
    quietSelect_ = false;
  }
  if (CBindingNode* node = model_->NodeOf(current)) manager_->CurrentList()->ShowFolder(node);
}

void CFileTreeCtrl::SendUsageEvent() {
  ScanThreadProbe probe = g_scanThreadProbe.load();
  const bool scanning = probe ? probe() : !browse_;
  // This tree's own kind stands in when the manager has no active tree. With the type tree active
  // and no scan, the event is 8472 + 1 = 8473.
  int shown = LeftPaneIndex(kind_);
  if (manager_)
    if (ITreeSink* active = manager_->GetActiveTree()) shown = LeftPaneIndex(active->GetKind());
  GetUsageReporter().SendEvent((scanning ? kClickWhileScanning : kClickWhileBrowsing) + shown);
}

void CFileTreeCtrl::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = model_ ? indexAt(pos) : QModelIndex();
  if (!index.isValid()) {
    QTreeView::mousePressEvent(event);
    return;
  }
  // Sent for a press with any button anywhere on an item's row, before it is known whether the
  // check image was hit.
  SendUsageEvent();
  if (browse_ && event->button() == Qt::LeftButton &&
      CFileTreeCheckDelegate::CheckRect(visualRect(index)).contains(pos)) {
    // A click on the check image toggles and never selects; a refused one does nothing.
    ClickCheck(index);
    event->accept();
    return;
  }
  QTreeView::mousePressEvent(event);
}

void CFileTreeCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
    if (browse_) ClickCheck(currentIndex());
    // Accepted even while scanning, when nothing toggles, so that the base view does not act on
    // Space itself.
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

bool CFileTreeCtrl::ClickCheck(const QModelIndex& index) {
  if (!browse_ || !model_) return false;
  CBindingNode* node = model_->NodeOf(index);
  if (!node) return false;
  int before = FILE_CHECK_UNCHECKED;
  {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    // Read before the manager's ClickCheck changes it, since the new image is worked out from the
    // old state; the lock is released before that call.
    before = node->GetCheckState();
  }
  WaitCursor wait;
  if (!manager_->ClickCheck(node)) return false;
  // Shows the clicked item's result first: unchecked becomes checked, and either other state
  // becomes unchecked.
  model_->ShowCheck(index, before == FILE_CHECK_UNCHECKED ? FILE_CHECK_CHECKED : FILE_CHECK_UNCHECKED);
  // The propagation's own notices bring the children and parents.
  manager_->DrainPending();
  return true;
}

void CFileTreeCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  // Leaves out selections whose caller does the listing itself and those made during a reset; the
  // base class has already updated the view by then.
  if (quietSelect_ || BrowserResetInProgress.load() || !model_ || !manager_) return;
  CBindingNode* node = model_->NodeOf(current);
  if (!node) return;
  WaitCursor wait;
  manager_->SetShownFolder(node);
  emit NodeSelected(node);
}

}  // namespace FileSelCtrl
