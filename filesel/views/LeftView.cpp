/*
 * Runs a tab strip above three file trees and a State pane that share one rectangle, with one of
 * them in sight at a time. SelectTab does the work of a tab change: it tells the node manager the
 * search mode and the active tree, shows the new pane, hides the old one and records the choice.
 * Captions live in one shared table, which the skin fills and ReloadTexts passes on to the strip.
 * OnCreate has to succeed before tabs are chosen, since it creates the trees and the State pane.
 */
#include "filesel/views/LeftView.h"

#include <QApplication>
#include <QResizeEvent>

#include <tinyxml.h>

#include "filesel/model/NodeManager.h"
#include "platform/Log.h"
#include "filesel/views/StateTree.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"

namespace FileSelCtrl {

// Written by SelectTab for a tree or the State tab; choosing "Search" leaves the last value
// standing.
std::atomic<int> ActiveTreeIndex{0};

// Built on the first call and then shared by reference, so a caption read from the skin changes it
// for all callers. Positions matter as well as ids: OnCreate opens row 0, OpenTab takes row 3 as
// "Search", and SelectTab turns ids 1 to 3 into tree indices 0 to 2.
std::array<LeftTabEntry, 5>& LeftTabTable() {
  static std::array<LeftTabEntry, 5> table{{
      {"Path", 1, false},
      {"Type", 2, false},
      {"Time", 3, false},
      {"Search", 4, true},
      {"State", 5, false},
  }};
  return table;
}

namespace {

// The wait cursor for a tab change (it may refresh a whole tree's checks).
class WaitCursor {
 public:
  // Qt stacks override cursors, so each one set needs its own restore; the destructor gives it on
  // the early returns of SelectTab too.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The State tab's row captions hold more than a tab's: they are phrases, not one word.
constexpr size_t kStateCaptionBytes = 63;

// A caption cut to its buffer, on a character boundary.
std::string Caption(const char* text, size_t bytes = CWndLeftView::kCaptionBytes) {
  std::string s(text);
  if (s.size() <= bytes) return s;
  // Steps back while the first byte dropped is a UTF-8 continuation byte. With a limit of 19 and
  // two-byte letters, byte 19 is the second half of the tenth letter, so the cut moves to 18 and
  // nine whole letters stay.
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

CWndLeftView::CWndLeftView(CFileSelCtrlContainer* owner)
    : CWndBaseContainer(0), owner_(owner), tabs_(new CWndTabCtrl(this)) {
  // The trees have no parent yet; CreateTree in OnCreate is given this view. The destructor
  // deletes those still without a parent and leaves the others to Qt.
  trees_[0] = new CFilePathTreeCtrl();
  trees_[1] = new CFileTypeTreeCtrl();
  trees_[2] = new CFileTimeTreeCtrl();
}

CWndLeftView::~CWndLeftView() {
  if (!tabs_->IsWindow()) delete tabs_;
  for (CFileTreeCtrl* t : trees_)
    if (!t->parent()) delete t;
  // First, while the manager lives: the list may hold one of its groups as its folder.
  delete states_;
}

// Without an owner there is no skin to ask, so a band of 32 is used.
int CWndLeftView::BandHeight() const { return owner_ ? owner_->skin().CommandWidth : 32; }

bool CWndLeftView::OnCreate() {
  if (!tabs_->CreateChild(this, QRect(), kTabStripId)) return false;
  const int ids[3] = {kPathTreeId, kTypeTreeId, kDateTreeId};
  // The ids stand in the order of trees_: path, type, date.
  for (size_t i = 0; i < trees_.size(); ++i) {
    if (!trees_[i]->CreateTree(this, ids[i], owner_->manager())) return false;
    trees_[i]->move(0, BandHeight());
  }
  states_ = new CFileStateTreeCtrl(owner_->manager(), this);
  states_->setProperty("controlId", kStateTreeId);
  states_->hide();
  for (const LeftTabEntry& row : LeftTabTable())
    if (!row.closeable) tabs_->AddItem(row.caption, row.id, false);
  tabs_->SelectItem(LeftTabTable()[0].id, true);
  SelectTab(LeftTabTable()[0].id);
  PlaceTrees();
  return true;
}

// All panes get the same rectangle, so showing and hiding alone decides which one is seen. In
// search mode the strip alone is placed. A view 20 high under a band of 32 gives its panes height
// 0, not -12. states_ is null until OnCreate makes it, and a resize may come before that.
void CWndLeftView::PlaceTrees() {
  const int w = width();
  const int h = height();
  tabs_->setGeometry(0, 0, w, BandHeight());
  if (searchMode_) return;
  for (CFileTreeCtrl* t : trees_) t->setGeometry(0, BandHeight(), w, std::max(0, h - BandHeight()));
  if (states_) states_->setGeometry(0, BandHeight(), w, std::max(0, h - BandHeight()));
}

void CWndLeftView::resizeEvent(QResizeEvent* e) {
  CWndBaseContainer::resizeEvent(e);
  PlaceTrees();
}

void CWndLeftView::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  tabs_->move(0, 0);
  if (searchMode_) return;
  for (CFileTreeCtrl* t : trees_) t->move(0, BandHeight());
  if (states_) states_->move(0, BandHeight());
}

QWidget* CWndLeftView::shownPane() const {
  // Asked first, because current_ and statesShown_ keep their values during a search.
  if (searching_) return nullptr;
  if (statesShown_) return states_;
  return current_;
}

void CWndLeftView::RefreshStates() {
  if (statesChosen()) states_->Refresh();
}

// Ids 1 to 3 show a tree, kStateTab the groups and kSearchTab the search results. Each of the
// first two ends a search that was on, in the manager as well as in the owner's layout.
void CWndLeftView::SelectTab(int id) {
  WaitCursor wait;
  for (const LeftTabEntry& row : LeftTabTable())
    if (row.id == id) LogInfo("%s: %s", __func__, row.caption.c_str());
  CFileVirtualNodeManager& manager = owner_->manager();
  if (id >= 1 && id <= 3) {
    CFileTreeCtrl* tree = trees_[static_cast<size_t>(id - 1)];
    ActiveTreeIndex.store(id - 1);
    // Nothing to do when this tree is already in sight. While a search is on, the same tree must
    // go the whole way, as its pane was hidden and the search mode is still set.
    if (tree == current_ && !searching_ && !statesShown_) return;
    manager.SetSearchMode(false, false);
    // Checks that went stale while another pane was active are derived again before the tree is
    // shown.
    if (tree->IsStale()) tree->RefreshChecks(true);
    tree->show();
    if (statesShown_) {
      statesShown_ = false;
      states_->hide();
    }
    if (searching_) {
      searching_ = false;
      owner_->SetSearchMode(false);
    }
    manager.SetActiveTree(tree->Model());
    QModelIndex item = tree->currentIndex();
    // A tree with no current row starts at its first one; an empty tree has none, and the manager
    // is then told that no folder is shown.
    if (!item.isValid() && tree->model()) item = tree->model()->index(0, 0);
    if (item.isValid())
      tree->SelectNodeItem(item);
    else
      manager.SetShownFolder(nullptr);
    // After a search current_ can be this very tree, shown again just above, so it must not be
    // hidden here.
    if (current_ && current_ != tree) current_->hide();
    current_ = tree;
    currentTabId_ = id;
    PlaceTrees();
    // The pane may need another width for this tree's rows.
    owner_->treeFitTimer().start();
    return;
  }
  if (id == kStateTab && states_) {
    ActiveTreeIndex.store(3);
    manager.SetSearchMode(false, false);
    if (searching_) {
      searching_ = false;
      owner_->SetSearchMode(false);
    }
    // No tree is active: a check made in the list leaves all three trees to derive theirs again.
    manager.SetActiveTree(nullptr);
    if (current_) current_->hide();
    current_ = nullptr;
    statesShown_ = true;
    currentTabId_ = id;
    PlaceTrees();
    states_->show();
    states_->Refresh();
    owner_->treeFitTimer().start();
    return;
  }
  // current_, statesShown_ and currentTabId_ are left as they are: they tell CloseTab where to
  // return.
  if (id == kSearchTab) {
    manager.SetSearchMode(true, false);
    owner_->SetSearchMode(true);
    if (current_) current_->hide();
    if (states_) states_->hide();
    searching_ = true;
    manager.CurrentList()->ShowSearchResults();
    return;
  }
  if (current_) current_->hide();
}

// "Search" is the one tab that opens on demand; other ids are refused.
bool CWndLeftView::OpenTab(int id) {
  if (id != kSearchTab) return false;
  const LeftTabEntry& row = LeftTabTable()[3];
  tabs_->AddItem(row.caption, row.id, true);
  tabs_->SelectItem(kSearchTab, true);
  SelectTab(kSearchTab);
  return true;
}

bool CWndLeftView::CloseTab(int id) {
  if (id != kSearchTab) return false;
  const bool removed = tabs_->RemoveItem(kSearchTab, true);
  // The host hears of the closing whether or not the strip still had the tab; the layout goes back
  // only when it did.
  if (IFileSelCtrlSink* sink = owner_->manager().GetFileSelCtrlSink()) sink->OnSearchClosed();
  if (removed) {
    owner_->SetSearchMode(false);
    // With "State" chosen before the search, currentTabId_ is still 5, so 5 is selected again.
    tabs_->SelectItem(currentTabId_, false);
    SelectTab(currentTabId_);
  }
  return removed;
}

// With "Search" open the strip holds ids 1, 2, 3, 5, 4, so captions are looked up by id and not
// taken in table order.
void CWndLeftView::ReloadTexts() {
  if (!IsWindow()) return;
  // In the strip's order, which is not the table's once "State" follows "Search" in it.
  std::vector<std::string> captions;
  for (const TabStripModel::Tab& tab : tabs_->model().Tabs())
    for (const LeftTabEntry& row : LeftTabTable())
      if (row.id == tab.id) captions.push_back(row.caption);
  tabs_->SetCaptions(captions);
  for (CFileTreeCtrl* t : trees_) {
    t->RelabelAll();
    t->RefreshIfBrowsing();
  }
  if (states_) states_->Relabel();
}

void CWndLeftView::EnableBrowsing(bool browsing) {
  for (CFileTreeCtrl* t : trees_) t->SetBrowseMode(browsing);
  // The scan paused or ended: what it found since the groups were counted.
  if (browsing) RefreshStates();
}

// An attribute that is missing leaves its caption as it was, and the strip reads its own part even
// when root is null.
void CWndLeftView::ReadSkin(const TiXmlElement* root) {
  if (root) {
    if (const TiXmlElement* names = root->FirstChildElement("TreeName")) {
      auto& table = LeftTabTable();
      // The number in the name is the table position, not the tab id: TreeName3 is the caption of
      // tab 4.
      for (size_t n = 0; n < table.size(); ++n) {
        const std::string attribute = "TreeName" + std::to_string(n);
        if (const char* text = names->Attribute(attribute.c_str())) table[n].caption = Caption(text);
      }
    }
    if (const TiXmlElement* states = root->FirstChildElement("StateTree")) {
      StateTreeTexts& texts = GetStateTreeTexts();
      if (const char* all = states->Attribute("All")) texts.All = Caption(all, kStateCaptionBytes);
      if (const char* whole = states->Attribute("Whole")) texts.Whole = Caption(whole, kStateCaptionBytes);
    }
  }
  tabs_->ReadSkin(root);
}

// Uses the names ReadSkin looks for, so what is written can be read back. InsertEndChild stores a
// copy, which is why the elements may live on the stack.
void CWndLeftView::WriteSkin(TiXmlNode* parent) {
  if (!parent) return;
  TiXmlElement names("TreeName");
  const auto& table = LeftTabTable();
  for (size_t n = 0; n < table.size(); ++n)
    names.SetAttribute(("TreeName" + std::to_string(n)).c_str(), table[n].caption.c_str());
  parent->InsertEndChild(names);
  TiXmlElement states("StateTree");
  states.SetAttribute("All", GetStateTreeTexts().All.c_str());
  states.SetAttribute("Whole", GetStateTreeTexts().Whole.c_str());
  parent->InsertEndChild(states);
  tabs_->WriteSkin(parent);
}

}  // namespace FileSelCtrl
