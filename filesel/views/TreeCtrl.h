#pragma once
// The browser's tree controls: one QTreeView per tree kind over a BrowserTreeModel.
//
// How a host uses them (the left view):
//   auto* tree = new CFilePathTreeCtrl;            // or CFileTypeTreeCtrl, CFileTimeTreeCtrl
//   tree->CreateTree(leftView, 2032, manager);     // hidden; model made, root shown, tree
//                                                  // registered with the manager (SetTreeCtrl)
//   manager.SetActiveTree(tree->Model());          // the one the left pane shows
//   tree->SetBrowseMode(false / true);             // on every scanning change (EnableBrowsing)
//   tree->RefreshChecks(true);                     // when a stale tree is shown again
//   tree->RelabelAll(); tree->RefreshIfBrowsing(); // after a language change
// Selection: a user's selection (currentChanged) makes the node the manager's shown folder,
// unless BrowserResetInProgress is set; `SelectNodeItem` does the same from code. The signal
// `NodeSelected` tells the host which node was chosen.
// Checks: a press on an item's check image while browsing toggles the node through
// CFileVirtualNodeManager::ClickCheck (1 -> 3, 2 and 3 -> 1) and does not select; while a scan
// runs the press only selects.
// Reset and END_REFRESH come from the manager through the model (ITreeSink); after an
// END_REFRESH the active tree lists its selected item again, or selects its root.
// Timers: timer 1 (1000 ms, type and date trees while scanning) relabels the visible items;
// timer 2 (100 ms, once when browsing starts) refreshes checks and labels (not on the path
// tree) and expands the first level. Their work is the public OnTimer1 / OnTimer2, so tests
// tick instead of waiting.

#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <atomic>

#include "filesel/model/BindingNode.h"
#include "filesel/views/TreeModel.h"

namespace FileSelCtrl {

class CFileVirtualNodeManager;
class CImageStrip;

// 1 while the scan page resets or reloads the browser: the trees ignore selection changes.
extern std::atomic<int> BrowserResetInProgress;

// Whether the engine's scan thread runs (for the usage events of a check click); the host
// installs the driver's test. Without one, "not browsing" stands for it.
using ScanThreadProbe = bool (*)();
void SetScanThreadProbe(ScanThreadProbe probe);

// Draws an item's check image (state 1-3 from the check-state strip) left of its icon and
// text.
class CFileTreeCheckDelegate : public QStyledItemDelegate {
 public:
  explicit CFileTreeCheckDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // A label cut with an ellipsis shows whole as the item's tooltip; a whole one shows none.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // Where the label is drawn in the view's viewport, and whether it is drawn cut there.
  QRect LabelRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
  bool IsLabelCut(const QStyleOptionViewItem& option, const QModelIndex& index, int viewportWidth) const;
  // The check image's rectangle inside an item's visual rectangle.
  static QRect CheckRect(const QRect& itemRect);
  // Width taken by the check image and its gap.
  static int CheckBand();
};

// The left pane's trees look and choose alike: no header, one row chosen at a time, names too
// long cut in their middle, nothing edited or dragged, no frame, a white ground.
void StylePaneTree(QTreeView* tree);

class CFileTreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  static constexpr int kTimer1Ms = 1000;
  static constexpr int kTimer2Ms = 100;
  // Browser background, RGB(255, 255, 255).
  static constexpr unsigned kBrowserBackColor = 0xFFFFFF;

  explicit CFileTreeCtrl(FileTreeKind kind, QWidget* parent = nullptr);
  ~CFileTreeCtrl() override;

  // Makes the model over the manager's root of this kind, registers it, shows nothing yet
  // (hidden). False when the manager has no root for the kind.
  bool CreateTree(QWidget* owner, int controlId, CFileVirtualNodeManager& manager);
  FileTreeKind GetKind() const { return kind_; }
  BrowserTreeModel* Model() const { return model_.get(); }
  CFileVirtualNodeManager* Manager() const { return manager_; }
  // What the rows in sight and about them need: the widest one's indent, check and label.
  int VisibleRowsWidth() const { return sizeHintForColumn(0); }
  bool IsStale() const;
  void SetStale(bool stale);
  bool IsBrowsing() const { return browse_; }
  bool IsActiveTree() const;

  void SetBrowseMode(bool browse);
  // In browse mode: every item shows its node's check (derived again with force or when
  // stale) and label; the stale flag is cleared. Outside browse mode nothing.
  void RefreshChecks(bool force);
  void RefreshIfBrowsing();
  // After a change of language: every item's label, scanning or not.
  void RelabelAll();
  void SelectNodeItem(const QModelIndex& index);
  // What a press on the item's check image does in browse mode: 1 becomes 3, 2 and 3 become
  // 1, the item shows it at once and the propagation's notices are applied. False (nothing
  // changed) outside browse mode or when the model refuses (a root without children).
  bool ClickCheck(const QModelIndex& index);

  void OnTimer1();
  void OnTimer2();
  QTimer& Timer1() { return timer1_; }
  QTimer& Timer2() { return timer2_; }

  // The strip the check images come from (the browser's shared one unless set).
  void SetCheckImages(const CImageStrip* strip);
  const CImageStrip* CheckImages() const;

 signals:
  void NodeSelected(CBindingNode* node);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  // Space toggles the current item's check, as a click on its check image does.
  void keyPressEvent(QKeyEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  // The subclasses' root: the model already shows it; this only registers the tree.
  virtual void InitTree();

 private:
  void RelabelVisible(bool refreshChecks);
  void AfterEndRefresh();
  void OnItemsInserted(const QModelIndex& parent, int first, int last);
  void SendUsageEvent();

  FileTreeKind kind_;
  CFileVirtualNodeManager* manager_ = nullptr;
  std::unique_ptr<BrowserTreeModel> model_;
  std::unique_ptr<CFileTreeCheckDelegate> delegate_;
  const CImageStrip* checkImages_ = nullptr;
  bool browse_ = false;
  bool quietSelect_ = false;  // a selection made by the tree itself lists on its own terms
  QTimer timer1_;
  QTimer timer2_;
};

class CFileTypeTreeCtrl : public CFileTreeCtrl {
 public:
  explicit CFileTypeTreeCtrl(QWidget* parent = nullptr) : CFileTreeCtrl(TREE_KIND_TYPE, parent) {}
};

class CFileTimeTreeCtrl : public CFileTreeCtrl {
 public:
  explicit CFileTimeTreeCtrl(QWidget* parent = nullptr) : CFileTreeCtrl(TREE_KIND_DATE, parent) {}
};

class CFilePathTreeCtrl : public CFileTreeCtrl {
 public:
  explicit CFilePathTreeCtrl(QWidget* parent = nullptr) : CFileTreeCtrl(TREE_KIND_PATH, parent) {}
};

}  // namespace FileSelCtrl
