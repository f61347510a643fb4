#pragma once
// The left pane of the browser: the tab strip with "Path", "Type", "Time", "State" (and "Search"
// while a name search is open) over one of the three trees or the State tab's groups. Choosing
// "Search" switches the whole browser to the search layout, in which only the strip of this
// view shows.

#include <array>
#include <atomic>
#include <string>

#include "filesel/views/Containers.h"

namespace FileSelCtrl {

class CFileStateTreeCtrl;
class CFileTreeCtrl;
class CWndTabCtrl;

struct LeftTabEntry {
  std::string caption;
  int id;
  bool closeable;
};

// The tab table: captions are read from the skin (TreeName0 ... TreeName4); the strip shows the
// tabs that are not closeable in this order, then "Search" while it is open.
std::array<LeftTabEntry, 5>& LeftTabTable();
// The tree shown: 0 path, 1 type, 2 date, 3 the State tab's groups.
extern std::atomic<int> ActiveTreeIndex;

class CWndLeftView : public CWndBaseContainer {
  Q_OBJECT

 public:
  static constexpr int kTabStripId = 2031;
  static constexpr int kPathTreeId = 2032;
  static constexpr int kTypeTreeId = 2033;
  static constexpr int kDateTreeId = 2034;
  static constexpr int kSearchTab = 4;
  static constexpr int kStateTab = 5;
  static constexpr int kStateTreeId = 2035;
  static constexpr size_t kCaptionBytes = 19;

  explicit CWndLeftView(CFileSelCtrlContainer* owner);
  ~CWndLeftView() override;

  void SelectTab(int id);
  bool OpenTab(int id);
  bool CloseTab(int id);
  void SetSearchMode(bool on) { searchMode_ = on; }
  bool IsSearchMode() const { return searchMode_; }
  void ReloadTexts();
  void ReadSkin(const TiXmlElement* root) override;
  void WriteSkin(TiXmlNode* parent) override;
  void EnableBrowsing(bool browsing);
  // Counts the State tab's groups afresh and lists the chosen one again, when that tab shows
  // (after a recovery, whose checks may have found files damaged).
  void RefreshStates();

  CWndTabCtrl* tabCtrl() const { return tabs_; }
  CFileTreeCtrl* tree(int index) const { return trees_[static_cast<size_t>(index)]; }
  CFileStateTreeCtrl* stateTree() const { return states_; }
  // The tree shown; null for none, while "Search" or "State" is chosen.
  CFileTreeCtrl* currentTree() const { return searching_ ? nullptr : current_; }
  // What the pane shows under its strip (a tree or the State tab's groups); null while "Search"
  // is chosen.
  QWidget* shownPane() const;
  bool statesChosen() const { return statesShown_ && !searching_; }
  bool searchChosen() const { return searching_; }
  int currentTabId() const { return currentTabId_; }

 protected:
  bool OnCreate() override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  int BandHeight() const;
  void PlaceTrees();

  CFileSelCtrlContainer* owner_;
  CWndTabCtrl* tabs_;
  std::array<CFileTreeCtrl*, 3> trees_{};
  CFileTreeCtrl* current_ = nullptr;
  CFileStateTreeCtrl* states_ = nullptr;
  bool statesShown_ = false;
  bool searching_ = false;
  int currentTabId_ = -1;
  bool searchMode_ = false;
};

}  // namespace FileSelCtrl
