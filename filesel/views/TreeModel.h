#pragma once
// The Qt model behind one of the browser's three trees: a GUI-thread mirror of the display
// nodes the node manager announced for that tree. Each item caches its label, icon index and
// check state as the last notice or refresh left them, so data() never touches the Qt-free
// model; the refreshes below read it under NodeManagerLock, release the lock and only then
// change the mirror and emit signals.
//
// One model per (manager, kind) at a time: items are found through the node's GUI-only item
// pointer (CBindingNode::SetTreeItem). Every item holds one reference on its node, dropped when
// the item goes.
//
// Sibling order: nodes of the "first" kind on top, newest first; "sorted" nodes next, in
// case-insensitive text order; "last" nodes at the end in arrival order.

#include <QAbstractItemModel>
#include <QCollator>
#include <QIcon>
#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "filesel/model/BindingNode.h"
#include "filesel/model/TreeSink.h"

namespace FileSelCtrl {

class CFileVirtualNodeManager;

enum BrowserTreeRole : int {
  kCheckStateRole = Qt::UserRole + 1,  // int FileCheckState, 1-3
  kNodeKindRole,                       // int insert position of the node
  kIconIndexRole,                      // int icon index of the node
};

class BrowserTreeModel : public QAbstractItemModel, public ITreeSink {
  Q_OBJECT

 public:
  // Shows the kind's root (already made by CreateRoots) as the single top-level row. Does not
  // register itself: the tree control does that (SetTreeCtrl).
  BrowserTreeModel(CFileVirtualNodeManager& manager, FileTreeKind kind, QObject* parent = nullptr);
  ~BrowserTreeModel() override;

  // ---- ITreeSink (GUI thread; the manager calls without its lock) ----
  int GetKind() const override { return kind_; }
  void ApplyBatch(const std::vector<TreeNotice>& batch) override;
  void BeginRefresh() override {}
  // Path tree: the items of `removed` go. Type and date trees: every item listed in `present`
  // takes its label and check; an empty one goes with its subtree (never the root). Items
  // already gone are skipped.
  void EndRefresh(const std::vector<CBindingNode*>& removed, const std::vector<NodeView>& present) override;
  // Every item but the root goes; the root is relabelled and shows unchecked.
  void ResetTree() override;

  // ---- QAbstractItemModel ----
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // ---- Items ----
  CBindingNode* NodeOf(const QModelIndex& index) const;
  // Invalid when the node has no item here.
  QModelIndex IndexOf(CBindingNode* node) const;
  QModelIndex RootIndex() const { return index(0, 0); }
  CBindingNode* RootNode() const;
  int CheckOf(const QModelIndex& index) const;
  QString LabelOf(const QModelIndex& index) const;
  // Shows a state at once (a click's own item); the notices bring the rest.
  void ShowCheck(const QModelIndex& index, int state);
  size_t ItemCount() const { return itemCount_; }
  // What the mirror holds on the heap: items, their child lists and label texts (allocator
  // headers counted at 16 bytes a block). HeapBytes() / ItemCount() is the cost of a tree item.
  size_t HeapBytes() const;

  // ---- Refreshes (GUI thread; each takes the lock itself) ----
  // Labels of the given items from their nodes.
  void RelabelItems(const std::vector<QModelIndex>& items);
  // Every item's label from its node (after a change of language: the names the program makes
  // up follow it at every depth).
  void RelabelAll();
  // Depth first from the root: with `force` each node's state is derived again from the
  // model and stored on the node alone, else the stored state is read; every item then shows
  // its node's state and label. Returns the nodes whose state was derived again.
  std::vector<CBindingNode*> RefreshSubtree(bool force);
  // Drops the items whose node counts no entries (never the root) and relabels the ones whose
  // label varies: the path tree only walks below partition folders, the type and date trees
  // below every node.
  void RefreshAll();

  // The icon for an icon index of this tree; cached, GUI thread.
  QIcon IconFor(int iconIndex) const;

 signals:
  // Rows were inserted under an item in one run (for the view's scroll-into-view rule).
  void ItemsInserted(const QModelIndex& parent, int first, int last);
  // An EndRefresh was applied (the view lists its selection again).
  void RefreshEnded();

 private:
  struct TreeItem;
  struct Run;

  TreeItem* ItemOf(CBindingNode* node) const;
  TreeItem* ItemAt(const QModelIndex& index) const;
  QModelIndex IndexOfItem(TreeItem* item) const;
  int RowOf(TreeItem* item) const;
  // A new item for the node (one reference), not yet under its parent.
  TreeItem* MakeItem(const NodeView& view, TreeItem* parent);
  void Insert(const NodeView& view, TreeItem* parent, Run& run);
  void FlushRun(Run& run);
  int SortedRow(TreeItem* parent, const TreeItem* item) const;
  void RemoveItem(TreeItem* item);
  void FreeSubtree(TreeItem* item);
  void Touch(TreeItem* item);
  void EmitTouched();

  CFileVirtualNodeManager& manager_;
  FileTreeKind kind_;
  std::unique_ptr<TreeItem> invisibleRoot_;
  size_t itemCount_ = 0;
  std::vector<TreeItem*> touched_;
  QCollator collator_;
  mutable std::map<int, QIcon> icons_;
};

}  // namespace FileSelCtrl
