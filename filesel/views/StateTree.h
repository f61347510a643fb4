#pragma once
// The State tab's tree: "All files (n)", then one row per state the scan knows of a found file
// (FileState), each with its count, in rising order of doubt; one level, no indents. Choosing a row lists that group in
// the right pane, so the list shows only the files in that state; the Path, Type and Time tabs
// narrow it by folder, type and date the same way.
//
// Nothing is filed for it: the counts and the groups are read afresh from the found trees when
// the tab is chosen, when a row is chosen, when browsing starts and after a recovery
// (CWndLeftView::RefreshStates), so a file whose state changed since it was found is counted and
// listed under its state as it is now. A state without files keeps no row unless it is chosen
// (its list is then empty, and the row's "(0)" says why).

#include <QAbstractItemModel>
#include <QTreeView>

#include <array>
#include <string>

#include "filesel/model/StateGroups.h"

namespace FileSelCtrl {

class CFileVirtualNodeManager;

// The tree's own captions, read from the skin's StateTree element.
struct StateTreeTexts {
  std::string All = "All files";
  std::string Whole = "No known damage";
};
StateTreeTexts& GetStateTreeTexts();
// A state's caption in the tree ("Overwritten"; the whole files' own one for FileState::Whole).
QString StateCaption(int state);

// A row for every state, then kFileStateCount rows, one per state, fixed: the view hides the
// empty ones, so a recount never resets the model under the user's selection.
class StateTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  using QAbstractItemModel::QAbstractItemModel;

  void SetCounts(const FileStateCounts& counts);
  const FileStateCounts& Counts() const { return counts_; }
  int64_t CountOf(int state) const;
  // After a change of language.
  void Relabel();

  QModelIndex IndexOfState(int state) const;
  // CFileStateNode::kAnyState for the first row; -2 for none.
  static int StateOf(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  FileStateCounts counts_{};
};

class CFileStateTreeCtrl : public QTreeView {
  Q_OBJECT

 public:
  explicit CFileStateTreeCtrl(CFileVirtualNodeManager& manager, QWidget* parent = nullptr);
  ~CFileStateTreeCtrl() override;

  // Counts every state afresh and lists the chosen group again.
  void Refresh();
  int ChosenState() const { return chosen_; }
  StateTreeModel* Model() const { return model_; }
  // The group shown in the list for a state (kAnyState too).
  CFileStateNode* GroupOf(int state) const;
  void Relabel();
  // What the rows in sight need: the widest one's icon and caption.
  int VisibleRowsWidth() const { return sizeHintForColumn(0); }

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  // Empty rows hidden, the chosen one kept.
  void ShowRows();
  void ListChosen();

  CFileVirtualNodeManager& manager_;
  StateTreeModel* model_;
  std::array<CFileStateNode*, kFileStateCount + 1> groups_{};  // [0]: any state
  int chosen_ = CFileStateNode::kAnyState;
  bool quiet_ = false;
};

}  // namespace FileSelCtrl
