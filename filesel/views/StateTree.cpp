#include "filesel/views/StateTree.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include "filesel/model/NodeManager.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/TreeCtrl.h"

namespace FileSelCtrl {

namespace {

constexpr int kNoState = -2;

// The wait cursor for a recount (it walks every found file).
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// The list's warning mark on its own, so a row of a doubtful state looks like its files do.
QPixmap StateIcon(int state) {
  QPixmap icon(16, 16);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  // The mark sits on an icon's top right corner: this icon's rectangle puts it in the middle.
  DrawFileStateMark(p, QRect(-4, 4, 16, 16), state);
  return icon;
}

}  // namespace

StateTreeTexts& GetStateTreeTexts() {
  static StateTreeTexts texts;
  return texts;
}

QString StateCaption(int state) {
  const StateTreeTexts& texts = GetStateTreeTexts();
  if (state == CFileStateNode::kAnyState) return QString::fromStdString(texts.All);
  if (state == static_cast<int>(FileState::Whole)) return QString::fromStdString(texts.Whole);
  return QString::fromStdString(FileStateText(static_cast<FileState>(state)));
}

// ---- StateTreeModel ----
// Row 0 every state, row 1 + state a state's.

void StateTreeModel::SetCounts(const FileStateCounts& counts) {
  counts_ = counts;
  Relabel();
}

void StateTreeModel::Relabel() { emit dataChanged(index(0, 0), index(kFileStateCount, 0)); }

int64_t StateTreeModel::CountOf(int state) const {
  if (state == CFileStateNode::kAnyState) {
    int64_t all = 0;
    for (int64_t c : counts_) all += c;
    return all;
  }
  return state >= 0 && state < kFileStateCount ? counts_[static_cast<size_t>(state)] : 0;
}

QModelIndex StateTreeModel::IndexOfState(int state) const {
  if (state < CFileStateNode::kAnyState || state >= kFileStateCount) return {};
  return index(state + 1, 0);
}

int StateTreeModel::StateOf(const QModelIndex& index) {
  if (!index.isValid()) return kNoState;
  return index.row() - 1;
}

QModelIndex StateTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || column != 0 || row < 0 || row > kFileStateCount) return {};
  return createIndex(row, 0);
}

QModelIndex StateTreeModel::parent(const QModelIndex&) const { return {}; }

int StateTreeModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kFileStateCount + 1; }

int StateTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant StateTreeModel::data(const QModelIndex& index, int role) const {
  const int state = StateOf(index);
  if (state == kNoState) return {};
  switch (role) {
    case Qt::DisplayRole:
      // As the type and date trees count their files.
      return StateCaption(state) + QStringLiteral(" (") + QString::number(CountOf(state)) + QLatin1Char(')');
    case Qt::DecorationRole:
      // Every row gets an icon, a blank one for whole files and all files, so the captions line up.
      return StateIcon(state < 0 ? static_cast<int>(FileState::Whole) : state);
    case Qt::ToolTipRole:
      if (state < 0) return {};
      // Our own skin's words, not a name from a disk.
      return QString::fromStdString(FileStateCause(static_cast<FileState>(state)));
    default: return {};
  }
}

// ---- CFileStateTreeCtrl ----

CFileStateTreeCtrl::CFileStateTreeCtrl(CFileVirtualNodeManager& manager, QWidget* parent)
    : QTreeView(parent), manager_(manager), model_(new StateTreeModel(this)) {
  setObjectName(QStringLiteral("StateTree"));
  StylePaneTree(this);
  // One level: the pane's width goes to the captions, not to indents.
  setRootIsDecorated(false);
  setModel(model_);
  groups_[0] = new CFileStateNode(&manager_, CFileStateNode::kAnyState);
  for (int s = 0; s < kFileStateCount; ++s) groups_[static_cast<size_t>(s + 1)] = new CFileStateNode(&manager_, s);
  ShowRows();
}

CFileStateTreeCtrl::~CFileStateTreeCtrl() {
  // The list must not keep one of the groups as its folder.
  for (CFileStateNode* g : groups_)
    if (manager_.GetShownFolder() == g) manager_.SetShownFolder(nullptr);
  for (CFileStateNode* g : groups_) g->Release();
}

CFileStateNode* CFileStateTreeCtrl::GroupOf(int state) const {
  if (state < CFileStateNode::kAnyState || state >= kFileStateCount) return nullptr;
  return groups_[static_cast<size_t>(state + 1)];
}

void CFileStateTreeCtrl::Refresh() {
  WaitCursor wait;
  model_->SetCounts(CountFileStates(manager_));
  ShowRows();
  ListChosen();
}

void CFileStateTreeCtrl::Relabel() { model_->Relabel(); }

void CFileStateTreeCtrl::ShowRows() {
  for (int s = 0; s < kFileStateCount; ++s) setRowHidden(s + 1, {}, model_->CountOf(s) == 0 && s != chosen_);
  const QModelIndex want = model_->IndexOfState(chosen_);
  if (currentIndex() != want) {
    quiet_ = true;
    setCurrentIndex(want);
    quiet_ = false;
  }
}

void CFileStateTreeCtrl::ListChosen() {
  if (CFileStateNode* group = GroupOf(chosen_)) manager_.SetShownFolder(group);
}

void CFileStateTreeCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTreeView::currentChanged(current, previous);
  if (quiet_) return;
  const int state = StateTreeModel::StateOf(current);
  if (state == kNoState || state == chosen_) return;
  chosen_ = state;
  // The counts beside the list it opens: both read now.
  Refresh();
}

}  // namespace FileSelCtrl
