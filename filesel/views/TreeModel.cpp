/*
 * Turns batches of node notices into row insertions, removals and dataChanged signals over a
 * private tree of items. ApplyBatch gathers neighbouring prepends and appends in a Run, which
 * FlushRun puts into the tree and announces; sorted nodes go in one at a time. Changed items are
 * queued by Touch and reported by EmitTouched, so code that alters a label or check has to end
 * with that call. Row numbers are cached in the items and recomputed by RowOf once a parent's
 * rowsDirty is set.
 */
#include "filesel/views/TreeModel.h"

#include <QLocale>

#include <algorithm>
#include <mutex>

#include "filesel/model/NodeManager.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/FileTypeInfo.h"

namespace FileSelCtrl {

namespace {
using Lock = std::lock_guard<NodeManagerMutex>;
}

// Kept small: a deep scan may show a million folders.
struct BrowserTreeModel::TreeItem {
  // Null only in the invisible root; walks that start at the top-level row use it without a test.
  CBindingNode* node = nullptr;
  TreeItem* parent = nullptr;
  std::vector<TreeItem*> children;  // owned
  QString label;
  int32_t icon = 0;
  int32_t row = 0;           // valid unless the parent's rowsDirty is set
  // The two counts cut children into three bands. With firstCount 2 and sortedCount 3, rows 0-1
  // are "first", 2-4 sorted, and appended ones start at 5. Each insert or removal must keep the
  // counts in step, or SortedRow searches the wrong band.
  uint32_t firstCount = 0;   // children of the "first" kind, on top
  uint32_t sortedCount = 0;  // then the sorted children
  uint8_t check = FILE_CHECK_UNCHECKED;
  uint8_t nodeKind = INSERT_LAST;
  uint8_t rank = 0;  // see NodeView::rank
  bool rowsDirty = false;
  // True while the item waits in touched_, so it is queued once and FreeSubtree knows whether to
  // take it out.
  bool touched = false;
};

// Consecutive inserts at the same end of the same parent, announced as one row range.
struct BrowserTreeModel::Run {
  TreeItem* parent = nullptr;
  // INSERT_FIRST or INSERT_LAST while a run is open, -1 otherwise; sorted nodes never enter a run.
  int position = -1;
  // In arrival order. These items already hold their nodes and are found by ItemOf, but are not
  // yet in the parent's children.
  std::vector<TreeItem*> items;
};

// Without a root for this kind the model simply has no rows, a case the refreshes test for first.
// The root row goes in without beginInsertRows, as no view can be attached during construction.
BrowserTreeModel::BrowserTreeModel(CFileVirtualNodeManager& manager, FileTreeKind kind, QObject* parent)
    : QAbstractItemModel(parent), manager_(manager), kind_(kind), invisibleRoot_(std::make_unique<TreeItem>()) {
  collator_.setCaseSensitivity(Qt::CaseInsensitive);
  // Digits compare as characters, so "10" sorts before "2".
  collator_.setNumericMode(false);
  CBindingNode* root = manager_.GetRoot(kind_);
  if (!root) return;
  NodeView v;
  {
    Lock lock(manager_.GetLock());
    v.node = root;
    v.label = root->GetText();
    v.icon = root->GetIconIndex();
    v.check = root->GetCheckState();
    v.nodeKind = INSERT_LAST;
  }
  TreeItem* item = MakeItem(v, invisibleRoot_.get());
  item->row = 0;
  invisibleRoot_->children.push_back(item);
}

// Going through FreeSubtree clears each node's item pointer, so no node is left pointing into a
// model that is gone.
BrowserTreeModel::~BrowserTreeModel() {
  for (TreeItem* c : invisibleRoot_->children) FreeSubtree(c);
  invisibleRoot_->children.clear();
}

// ---------------------------------------------------------------------------------------------
// Items

BrowserTreeModel::TreeItem* BrowserTreeModel::ItemOf(CBindingNode* node) const {
  return node ? static_cast<TreeItem*>(node->GetTreeItem()) : nullptr;
}

BrowserTreeModel::TreeItem* BrowserTreeModel::ItemAt(const QModelIndex& index) const {
  // An index of another model carries a foreign internal pointer, which must not be cast to a
  // TreeItem.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<TreeItem*>(index.internalPointer());
}

// Renumbers all siblings on the first question after a change, so a burst of inserts or removals
// costs one pass. When A, B, C lose B, the next call sets A to 0 and C to 1 and clears the flag.
int BrowserTreeModel::RowOf(TreeItem* item) const {
  TreeItem* p = item->parent;
  if (p && p->rowsDirty) {
    int row = 0;
    for (TreeItem* c : p->children) c->row = row++;
    p->rowsDirty = false;
  }
  return item->row;
}

QModelIndex BrowserTreeModel::IndexOfItem(TreeItem* item) const {
  // Qt stands for the top level with an invalid index, so the invisible root must never get a real
  // one.
  if (!item || item == invisibleRoot_.get()) return {};
  return createIndex(RowOf(item), 0, item);
}

CBindingNode* BrowserTreeModel::NodeOf(const QModelIndex& index) const {
  TreeItem* item = ItemAt(index);
  return item ? item->node : nullptr;
}

QModelIndex BrowserTreeModel::IndexOf(CBindingNode* node) const { return IndexOfItem(ItemOf(node)); }

CBindingNode* BrowserTreeModel::RootNode() const {
  return invisibleRoot_->children.empty() ? nullptr : invisibleRoot_->children.front()->node;
}

int BrowserTreeModel::CheckOf(const QModelIndex& index) const {
  TreeItem* item = ItemAt(index);
  // 0 lies outside the states 1 to 3 and so tells "no item" from "unchecked".
  return item ? item->check : 0;
}

QString BrowserTreeModel::LabelOf(const QModelIndex& index) const {
  TreeItem* item = ItemAt(index);
  return item ? item->label : QString();
}

// Changes the item alone; the node keeps its own state. A state already shown emits nothing.
void BrowserTreeModel::ShowCheck(const QModelIndex& index, int state) {
  TreeItem* item = ItemAt(index);
  if (!item || item->check == state) return;
  item->check = static_cast<uint8_t>(state);
  Touch(item);
  EmitTouched();
}

// The node points to its item from here on, so a second notice for it in the same batch finds the
// item even while it still waits in a run. The caller must place the item under its parent.
BrowserTreeModel::TreeItem* BrowserTreeModel::MakeItem(const NodeView& v, TreeItem* parent) {
  auto* item = new TreeItem;
  item->node = v.node;
  item->parent = parent;
  item->label = QString::fromStdString(v.label);
  item->icon = v.icon;
  // A state outside 1 to 3 shows as unchecked, and below an unknown insert kind counts as
  // INSERT_LAST, so an item always belongs to one of the three bands.
  item->check = static_cast<uint8_t>(v.check >= 1 && v.check <= 3 ? v.check : FILE_CHECK_UNCHECKED);
  item->nodeKind = static_cast<uint8_t>(v.nodeKind == INSERT_FIRST || v.nodeKind == INSERT_SORTED ? v.nodeKind : INSERT_LAST);
  // Clamped to fit the byte: 300 becomes 255, whereas a bare cast would make it 44 and sort it too
  // early.
  item->rank = static_cast<uint8_t>(std::clamp(v.rank, 0, 255));
  v.node->AddRef();
  v.node->SetTreeItem(item);
  ++itemCount_;
  return item;
}

// Frees the item and all below it without any row signals. The caller must take the item out of
// its parent's children and announce the removal.
void BrowserTreeModel::FreeSubtree(TreeItem* item) {
  // Iterative: a hostile tree may be deeper than the stack.
  std::vector<TreeItem*> stack{item};
  while (!stack.empty()) {
    TreeItem* t = stack.back();
    stack.pop_back();
    // The children are copied to the stack before their parent is deleted below.
    stack.insert(stack.end(), t->children.begin(), t->children.end());
    // A pointer left in touched_ would be used by the next EmitTouched after the item is deleted.
    if (t->touched) std::erase(touched_, t);
    if (t->node) {
      // Cleared before Release, since this may be the last reference to the node.
      t->node->SetTreeItem(nullptr);
      t->node->Release();
    }
    --itemCount_;
    delete t;
  }
}

void BrowserTreeModel::RemoveItem(TreeItem* item) {
  TreeItem* p = item->parent;
  if (!p || p == invisibleRoot_.get()) return;  // the root stays
  // The row is needed twice, for the announcement and the erase, and must be read before the list
  // changes. One row covers the whole subtree, as Qt drops everything below it.
  const int row = RowOf(item);
  beginRemoveRows(IndexOfItem(p), row, row);
  p->children.erase(p->children.begin() + row);
  if (item->nodeKind == INSERT_FIRST && p->firstCount) --p->firstCount;
  if (item->nodeKind == INSERT_SORTED && p->sortedCount) --p->sortedCount;
  // Later siblings have moved up by one, so their cached rows no longer hold.
  p->rowsDirty = true;
  FreeSubtree(item);
  endRemoveRows();
}

// An item changed several times before EmitTouched still yields one dataChanged.
void BrowserTreeModel::Touch(TreeItem* item) {
  if (item->touched) return;
  item->touched = true;
  touched_.push_back(item);
}

void BrowserTreeModel::EmitTouched() {
  std::vector<TreeItem*> touched;
  // Swapping the list out first means a slot that touches items fills a fresh list instead of the
  // one being walked.
  touched.swap(touched_);
  for (TreeItem* t : touched) {
    t->touched = false;
    const QModelIndex i = IndexOfItem(t);
    emit dataChanged(i, i);
  }
}

// ---------------------------------------------------------------------------------------------
// Inserting

int BrowserTreeModel::SortedRow(TreeItem* parent, const TreeItem* item) const {
  // The sorted run lies between the "first" items and the appended ones, by rank, then label;
  // equal ones keep their arrival order.
  auto begin = parent->children.begin() + parent->firstCount;
  auto end = begin + parent->sortedCount;
  // upper_bound lands behind equal entries. With two "first" children and sorted "alpha", "Delta"
  // of the same rank, "beta" gets row 3, and so would "ALPHA", just behind "alpha".
  auto pos = std::upper_bound(begin, end, item, [this](const TreeItem* a, const TreeItem* t) {
    if (a->rank != t->rank) return a->rank < t->rank;
    return collator_.compare(a->label, t->label) < 0;
  });
  return static_cast<int>(pos - parent->children.begin());
}

void BrowserTreeModel::FlushRun(Run& run) {
  if (run.items.empty()) return;
  TreeItem* p = run.parent;
  const int n = static_cast<int>(run.items.size());
  const QModelIndex parentIndex = IndexOfItem(p);
  int first = 0;
  // Arrivals A, B, C become rows 0 to 2 as C, B, A. The old children all move down by three, hence
  // rowsDirty.
  if (run.position == INSERT_FIRST) {
    beginInsertRows(parentIndex, 0, n - 1);
    // Each one goes on top of the ones before it.
    p->children.insert(p->children.begin(), run.items.rbegin(), run.items.rend());
    p->firstCount += static_cast<uint32_t>(n);
    p->rowsDirty = true;
  } else {
    // Appending moves no existing row, so a clean cache can stay clean: with five children and two
    // new items, they get rows 5 and 6. A dirty parent is left for RowOf to number.
    first = static_cast<int>(p->children.size());
    beginInsertRows(parentIndex, first, first + n - 1);
    int row = first;
    for (TreeItem* t : run.items) {
      if (!p->rowsDirty) t->row = row;
      ++row;
      p->children.push_back(t);
    }
  }
  endInsertRows();
  run.items.clear();
  run.parent = nullptr;
  run.position = -1;
  emit ItemsInserted(parentIndex, first, first + n - 1);
}

void BrowserTreeModel::Insert(const NodeView& v, TreeItem* parent, Run& run) {
  if (!v.node || !parent) return;
  // A node has room for one item pointer, so a repeated announcement changes nothing and takes no
  // second reference.
  if (TreeItem* existing = ItemOf(v.node)) {
    (void)existing;
    return;
  }
  TreeItem* made = MakeItem(v, parent);
  if (made->nodeKind == INSERT_SORTED) {
    // Waiting prepends are not yet in children or firstCount. With three of them pending, a row
    // worked out before the flush would be three too low.
    FlushRun(run);
    const int row = SortedRow(parent, made);
    beginInsertRows(IndexOfItem(parent), row, row);
    parent->children.insert(parent->children.begin() + row, made);
    ++parent->sortedCount;
    parent->rowsDirty = true;
    endInsertRows();
    emit ItemsInserted(IndexOfItem(parent), row, row);
  } else {
    // A run can be announced as one range only while parent and kind both stay the same.
    if (run.parent != parent || run.position != made->nodeKind) {
      FlushRun(run);
      run.parent = parent;
      run.position = made->nodeKind;
    }
    run.items.push_back(made);
  }
  // Inserts show each new node's own state only: the labels and checks above may lag.
  SetStale(true);
}

// Applies the notices strictly in order, because a node can only hang on a parent that already has
// an item. It works from the copies the notices carry and takes no lock.
void BrowserTreeModel::ApplyBatch(const std::vector<TreeNotice>& batch) {
  Run run;
  auto relabel = [&](const NodeView& v, bool withCheck) {
    TreeItem* item = ItemOf(v.node);
    if (!item) return;
    item->label = QString::fromStdString(v.label);
    // A state outside 1 to 3 leaves the shown one as it is.
    if (withCheck && v.check >= 1 && v.check <= 3) item->check = static_cast<uint8_t>(v.check);
    Touch(item);
  };
  for (const TreeNotice& n : batch) {
    if (!n.node.node) continue;
    switch (n.op) {
      case TreeNotice::kAddNode: {
        TreeItem* parent = ItemOf(n.parent.node);
        // A parent never told has nothing to hang the node on.
        if (!parent) continue;
        // The parent may itself be waiting in the run; the flush puts it into the tree before
        // anything is hung on it.
        if (run.parent != parent) FlushRun(run);
        relabel(n.parent, false);
        Insert(n.node, parent, run);
        break;
      }
      case TreeNotice::kUpdateNode:
        FlushRun(run);
        if (!ItemOf(n.node.node)) {
          // The missing ancestors top down (the last one listed is the root), then the node.
          const auto& a = n.ancestors;
          // A chain can only grow from a root that already has an item; otherwise the notice is
          // dropped.
          if (a.empty() || !ItemOf(a.back().node)) continue;
          // The list runs from the nearest ancestor up. For {C, B, A} with A the root, i = 2 puts
          // B under A, i = 1 puts C under B, and the node then goes under C. Insert passes over
          // those already there.
          for (size_t i = a.size() - 1; i > 0; --i) {
            Insert(a[i - 1], ItemOf(a[i].node), run);
            FlushRun(run);
          }
          Insert(n.node, ItemOf(a.front().node), run);
          FlushRun(run);
          break;
        }
        // Ancestors are refreshed only when wParam is 0, and in the path tree they take the label
        // but keep their check.
        if (n.wParam == 0)
          for (const NodeView& a : n.ancestors) relabel(a, kind_ != TREE_KIND_PATH);
        relabel(n.node, true);
        break;
      case TreeNotice::kUpdateCheck:
        FlushRun(run);
        relabel(n.node, true);
        break;
      default: break;
    }
  }
  // The last run is still waiting here; without this flush its items would hold their nodes but
  // never show. The dataChanged signals follow once all rows are in place.
  FlushRun(run);
  EmitTouched();
}

// ---------------------------------------------------------------------------------------------
// Removals and refreshes

void BrowserTreeModel::EndRefresh(const std::vector<CBindingNode*>& removed, const std::vector<NodeView>& present) {
  // Labels first: an item removed below may be the parent of one relabelled.
  for (const NodeView& v : present) {
    TreeItem* item = ItemOf(v.node);
    if (!item) continue;
    item->label = QString::fromStdString(v.label);
    if (v.check >= 1 && v.check <= 3) item->check = static_cast<uint8_t>(v.check);
    Touch(item);
  }
  EmitTouched();
  // A listed node whose item went with a removed parent has a null item pointer by now and is
  // skipped. The lookup still reads the node, so the caller must keep the listed nodes alive
  // throughout.
  for (CBindingNode* n : removed)
    if (TreeItem* item = ItemOf(n)) RemoveItem(item);
  for (const NodeView& v : present)
    if (v.empty)
      if (TreeItem* item = ItemOf(v.node)) RemoveItem(item);
  emit RefreshEnded();
}

void BrowserTreeModel::ResetTree() {
  if (invisibleRoot_->children.empty()) return;
  TreeItem* root = invisibleRoot_->children.front();
  // beginRemoveRows needs at least one row; without children the range would be 0 to -1.
  if (!root->children.empty()) {
    beginRemoveRows(IndexOfItem(root), 0, static_cast<int>(root->children.size()) - 1);
    std::vector<TreeItem*> children;
    // Detached before being freed, so the root already answers with no children while the subtrees
    // go.
    children.swap(root->children);
    root->firstCount = root->sortedCount = 0;
    root->rowsDirty = false;
    for (TreeItem* c : children) FreeSubtree(c);
    endRemoveRows();
  }
  {
    Lock lock(manager_.GetLock());
    root->label = QString::fromStdString(root->node->GetText());
  }
  root->check = FILE_CHECK_UNCHECKED;
  Touch(root);
  EmitTouched();
}

// Gathers the texts in one pass under the lock, then compares and stores them outside it. Only
// labels that differ are reported.
void BrowserTreeModel::RelabelItems(const std::vector<QModelIndex>& items) {
  std::vector<std::pair<TreeItem*, QString>> labels;
  labels.reserve(items.size());
  {
    Lock lock(manager_.GetLock());
    for (const QModelIndex& i : items)
      if (TreeItem* t = ItemAt(i)) labels.emplace_back(t, QString::fromStdString(t->node->GetText()));
  }
  for (auto& [t, label] : labels) {
    if (t->label == label) continue;
    t->label = std::move(label);
    Touch(t);
  }
  EmitTouched();
}

// Uses the same two passes as RelabelItems over the whole tree; the order of the walk does not
// matter, since no label depends on another here.
void BrowserTreeModel::RelabelAll() {
  std::vector<std::pair<TreeItem*, QString>> labels;
  labels.reserve(itemCount_);
  {
    Lock lock(manager_.GetLock());
    std::vector<TreeItem*> stack(invisibleRoot_->children.begin(), invisibleRoot_->children.end());
    while (!stack.empty()) {
      TreeItem* t = stack.back();
      stack.pop_back();
      labels.emplace_back(t, QString::fromStdString(t->node->GetText()));
      stack.insert(stack.end(), t->children.begin(), t->children.end());
    }
  }
  for (auto& [t, label] : labels) {
    if (t->label == label) continue;
    t->label = std::move(label);
    Touch(t);
  }
  EmitTouched();
}

std::vector<CBindingNode*> BrowserTreeModel::RefreshSubtree(bool force) {
  struct Seen {
    TreeItem* item;
    int check;
    QString label;
  };
  std::vector<Seen> seen;
  std::vector<CBindingNode*> derived;
  if (invisibleRoot_->children.empty()) return derived;
  seen.reserve(itemCount_);
  {
    Lock lock(manager_.GetLock());
    // Children before their parent, so a parent derives from states already derived.
    std::vector<std::pair<TreeItem*, bool>> stack{{invisibleRoot_->children.front(), false}};
    while (!stack.empty()) {
      auto [t, childrenDone] = stack.back();
      stack.pop_back();
      // Each item is popped twice: first it goes back marked done beneath its children, then it is
      // handled. For a root R with children A and B the order is A, B, R.
      if (!childrenDone) {
        stack.push_back({t, true});
        for (auto it = t->children.rbegin(); it != t->children.rend(); ++it) stack.push_back({*it, false});
        continue;
      }
      CBindingNode* n = t->node;
      if (force) {
        n->OnCheckChanged(n->ComputeCheckState(), false, false);
        // The returned pointers carry no reference of their own; the items keep the nodes alive.
        derived.push_back(n);
      }
      seen.push_back({t, n->GetCheckState(), QString::fromStdString(n->GetText())});
    }
  }
  for (Seen& s : seen) {
    if (s.item->check == s.check && s.item->label == s.label) continue;
    s.item->check = static_cast<uint8_t>(s.check);
    s.item->label = std::move(s.label);
    Touch(s.item);
  }
  EmitTouched();
  return derived;
}

void BrowserTreeModel::RefreshAll() {
  if (invisibleRoot_->children.empty()) return;
  TreeItem* root = invisibleRoot_->children.front();
  std::vector<std::pair<TreeItem*, QString>> labels;
  std::vector<TreeItem*> gone;
  {
    Lock lock(manager_.GetLock());
    // The root is always relabelled and never tested for being empty, so the walk starts at its
    // children.
    labels.emplace_back(root, QString::fromStdString(root->node->GetText()));
    std::vector<TreeItem*> stack(root->children.rbegin(), root->children.rend());
    while (!stack.empty()) {
      TreeItem* t = stack.back();
      stack.pop_back();
      CBindingNode* n = t->node;
      // An empty item takes its subtree with it, so nothing below it is visited.
      if (n->IsEmpty()) {
        gone.push_back(t);
        continue;
      }
      const bool variable = n->HasVariableText();
      if (variable) labels.emplace_back(t, QString::fromStdString(n->GetText()));
      // In the path tree a folder whose text does not vary ends the walk: neither labels nor empty
      // items below it are looked at.
      if (kind_ == TREE_KIND_PATH && !variable) continue;
      stack.insert(stack.end(), t->children.rbegin(), t->children.rend());
    }
  }
  // Nothing relabelled lies below an item that goes: the walk stopped there.
  for (auto& [t, label] : labels) {
    if (t->label == label) continue;
    t->label = std::move(label);
    Touch(t);
  }
  EmitTouched();
  // No entry lies below another, since the walk stops at an empty item, so removing one leaves the
  // other pointers valid.
  for (TreeItem* t : gone) RemoveItem(t);
}

size_t BrowserTreeModel::HeapBytes() const {
  constexpr size_t kBlockHeader = 16;
  size_t bytes = 0;
  std::vector<const TreeItem*> stack{invisibleRoot_.get()};
  while (!stack.empty()) {
    const TreeItem* t = stack.back();
    stack.pop_back();
    bytes += sizeof(TreeItem) + kBlockHeader;
    // Spare capacity is allocated too, so it counts instead of the size; a vector with none owns
    // no block. With 8-byte pointers a capacity of 4 adds 4 * 8 + 16 = 48 bytes.
    if (t->children.capacity()) bytes += t->children.capacity() * sizeof(TreeItem*) + kBlockHeader;
    // A label's text block: its characters and the shared-data header.
    if (!t->label.isNull()) bytes += static_cast<size_t>(t->label.capacity() + 1) * sizeof(QChar) + 16 + kBlockHeader;
    stack.insert(stack.end(), t->children.begin(), t->children.end());
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Qt model

QModelIndex BrowserTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // An invalid parent means the invisible root, whose only child is the tree's visible root.
  TreeItem* p = parent.isValid() ? ItemAt(parent) : invisibleRoot_.get();
  if (!p || row >= static_cast<int>(p->children.size())) return {};
  TreeItem* c = p->children[static_cast<size_t>(row)];
  if (!p->rowsDirty) c->row = row;
  return createIndex(row, 0, c);
}

QModelIndex BrowserTreeModel::parent(const QModelIndex& child) const {
  TreeItem* t = ItemAt(child);
  if (!t || !t->parent || t->parent == invisibleRoot_.get()) return {};
  return IndexOfItem(t->parent);
}

int BrowserTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (parent.isValid() && parent.column() != 0) return 0;
  TreeItem* p = parent.isValid() ? ItemAt(parent) : invisibleRoot_.get();
  return p ? static_cast<int>(p->children.size()) : 0;
}

int BrowserTreeModel::columnCount(const QModelIndex&) const { return 1; }

Qt::ItemFlags BrowserTreeModel::flags(const QModelIndex& index) const {
  if (!ItemAt(index)) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant BrowserTreeModel::data(const QModelIndex& index, int role) const {
  TreeItem* t = ItemAt(index);
  if (!t) return {};
  switch (role) {
    case Qt::DisplayRole: return t->label;
    case Qt::DecorationRole: return IconFor(t->icon);
    case kCheckStateRole: return static_cast<int>(t->check);
    case kNodeKindRole: return static_cast<int>(t->nodeKind);
    case kIconIndexRole: return t->icon;
    // Qt::CheckStateRole ends here too, so a stock delegate draws no check box; the state is
    // offered under kCheckStateRole instead.
    default: return {};
  }
}

QIcon BrowserTreeModel::IconFor(int iconIndex) const {
  // The index alone is enough as a key, because kind_ is fixed at construction.
  auto it = icons_.find(iconIndex);
  if (it != icons_.end()) return it->second;
  BrowserIcons& icons = BrowserIcons::Instance();
  QIcon icon;
  switch (kind_) {
    case TREE_KIND_TYPE: icon = icons.StripFrame(GetBrowserBitmaps().TreeType, iconIndex); break;
    case TREE_KIND_DATE: icon = icons.StripFrame(GetBrowserBitmaps().TreeTime, iconIndex); break;
    case TREE_KIND_PATH: {
      IconRecord* drive = manager_.GetDriveIconRecord();
      // Only the drive record's own index gets the drive icon; every other index in the path tree
      // shows the folder icon.
      if (drive && drive->IconIndex == iconIndex)
        icon = icons.ForRecord(drive, icons.ByName(kDriveIconName));
      else
        icon = icons.ForRecord(manager_.GetFolderIconRecord(), icons.ByName(kFolderIconName));
      break;
    }
  }
  // A strip not loaded yet is asked again next time.
  if (!icon.isNull()) icons_.emplace(iconIndex, icon);
  return icon;
}

}  // namespace FileSelCtrl
