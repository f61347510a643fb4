// The State tab of the browser's left pane on the offscreen platform: its groups list exactly
// the found files in the chosen state, with the other tabs' narrowing and a name search beside
// it, and a file whose state changes after the groups were counted is counted and listed anew.

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/views/Containers.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/StateTree.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "model/FileProperties.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/ui/support/MouseSend.h"

namespace FileSelCtrl {
namespace {

using browsertest::EngineTree;
using testsupport::RunPosted;

class NoHost : public IFileSelCtrlSink {
 public:
  void OnCheckStateChanged(bool any) override { anyChecked = any; }
  void OnSearchClosed() override {}
  void GetScanDevice(IStorageDevice** out) override { *out = nullptr; }
  void RecoverFile(CFileNode*) override {}
  bool anyChecked = true;
};

constexpr int kAny = CFileStateNode::kAnyState;
constexpr int S(FileState s) { return static_cast<int>(s); }

class StateTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFileVirtualNodeManager::Options o;
    o.resourceDir = SELVO_SHIPPED_RESOURCE;
    o.now = &now_;
    manager_ = std::make_unique<CFileVirtualNodeManager>(o);
    // Shown folders are listed at once, under the lock, as the folder worker would.
    manager_->SetFolderLister([this](CFileListData& list, CBindingNode* node) {
      std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
      list.ListFolderLocked(node);
    });
    config_ = std::make_unique<CFileSelCtrlConfig>(SELVO_SHIPPED_RESOURCE);
    CFileSelCtrl::Setup s;
    s.manager = manager_.get();
    s.config = config_.get();
    s.windows = [this](CFileSelCtrl& f) -> std::unique_ptr<IBrowserWindows> {
      return std::make_unique<BrowserWindows>(f.Manager(), *config_);
    };
    facade_ = std::make_unique<CFileSelCtrl>(std::move(s));
    facade_->SetSink(&host_);
    page_.resize(1000, 700);
    page_.show();
    ASSERT_TRUE(facade_->Create(&page_, {}, 1023));
    facade_->MoveWindow({0, 0, 1000, 572});

    // Two partitions, files at their tops and in folders, in every state.
    CFileSystemNode* vol = engine_.Root("vol");
    CFileSystemNode* other = engine_.Root("other");
    CFileNode* docs = engine_.Folder(vol, "docs");
    CFileNode* deep = engine_.Folder(docs, "deep");
    CFileNode* wide = engine_.Folder(vol, "a folder whose name is long enough to need more than the pane's 240 pixels");
    const struct {
      CFileNode* folder;
      const char* name;
      int flags;
    } files[] = {
        {wide, "whole.txt", FILE_STATUS_DELETED},
        {docs, "checked.txt", FILE_STATUS_DELETED | FILE_STATUS_CONTENT_CHECKED},
        {deep, "summed.txt", FILE_STATUS_DELETED | FILE_STATUS_CHECKSUM_FAILED},
        {vol, "cut.jpg", FILE_STATUS_INCOMPLETE},
        {other, "broken.jpg", FILE_STATUS_DAMAGED},
        {docs, "shared.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN},
        {deep, "shared2.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN},
        {other, "taken.txt", FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN | FILE_STATUS_OVERWRITTEN},
    };
    for (const auto& f : files) {
      file_[f.name] = engine_.File(f.folder, f.name);
      file_[f.name]->GetProperties()->SetStatusFlags(f.flags);
    }
    for (CFileSystemNode* root : {vol, other}) manager_->AddFileSystemNode(root, nullptr, nullptr, true);
    manager_->DrainPending();
    RunPosted();
  }
  void TearDown() override {
    facade_.reset();
    manager_.reset();
  }
  CFileSelCtrlContainer* Top() { return static_cast<BrowserWindows*>(facade_->Windows())->container(); }
  CWndLeftView* Left() { return Top()->leftView(); }
  CFileStateTreeCtrl* States() { return Left()->stateTree(); }
  const TabStripModel& Tabs() { return Left()->tabCtrl()->model(); }
  void ClickTab(int id) {
    CWndTabCtrl* strip = Left()->tabCtrl();
    const TabStripModel::Tab* tab = Tabs().Find(id);
    ASSERT_NE(tab, nullptr);
    const QPoint at((tab->left + tab->right) / 2, 15);
    testsupport::MoveTo(strip, at);
    testsupport::Press(strip, at);
    testsupport::Release(strip, at);
  }
  // The names the list shows, sorted.
  std::set<std::string> Listed() {
    std::set<std::string> names;
    CFileListData* list = manager_->CurrentList();
    for (int r = 0; r < list->GetCount(); ++r) {
      FileList_Item* row = list->GetItem(r);
      names.insert(row->Name);
      row->Release();
    }
    return names;
  }
  // The tree's rows the user sees, top down.
  std::vector<std::string> ShownRows() {
    std::vector<std::string> rows;
    for (QModelIndex i = States()->model()->index(0, 0); i.isValid(); i = States()->indexBelow(i))
      rows.push_back(i.data().toString().toStdString());
    return rows;
  }
  // Chooses a state's row as a user's click does.
  void Choose(int state) {
    const QModelIndex at = States()->Model()->IndexOfState(state);
    ASSERT_TRUE(at.isValid());
    const QRect r = States()->visualRect(at);
    ASSERT_FALSE(r.isEmpty()) << "state " << state << " has no row";
    QTest::mouseClick(States()->viewport(), Qt::LeftButton, {}, r.center());
  }

  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  EngineTree engine_;
  std::map<std::string, CFileNode*> file_;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::unique_ptr<CFileSelCtrlConfig> config_;
  NoHost host_;
  QWidget page_;
  std::unique_ptr<CFileSelCtrl> facade_;
};

TEST_F(StateTreeTest, EachStateListsExactlyItsFilesFromEveryFolderAndPartition) {
  // "State" follows the three trees' tabs; choosing it shows the groups, and all files.
  ASSERT_EQ(Tabs().Tabs().size(), 4u);
  EXPECT_EQ(Tabs().Tabs()[3].id, CWndLeftView::kStateTab);
  ClickTab(CWndLeftView::kStateTab);
  ASSERT_TRUE(Left()->statesChosen());
  EXPECT_TRUE(States()->isVisible());
  EXPECT_FALSE(Left()->tree(0)->isVisible());
  EXPECT_EQ(Left()->shownPane(), States());
  EXPECT_EQ(manager_->GetActiveTree(), nullptr);
  EXPECT_EQ(Listed().size(), file_.size());
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"All files (8)", "No known damage (2)", "Incomplete (1)",
                                                   "Damaged (1)", "Uncertain (3)", "Overwritten (1)"}));

  const struct {
    int state;
    std::set<std::string> files;
  } cases[] = {
      {S(FileState::Overwritten), {"taken.txt"}},
      {S(FileState::Uncertain), {"shared.txt", "shared2.txt", "summed.txt"}},
      {S(FileState::Damaged), {"broken.jpg"}},
      {S(FileState::Incomplete), {"cut.jpg"}},
      {S(FileState::Whole), {"whole.txt", "checked.txt"}},
      {kAny,
       {"whole.txt", "checked.txt", "summed.txt", "cut.jpg", "broken.jpg", "shared.txt", "shared2.txt", "taken.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Choose(c.state);
    EXPECT_EQ(States()->ChosenState(), c.state);
    EXPECT_EQ(Listed(), c.files);
  }
  // By keyboard: Down from the root to the first state's row, and on.
  States()->setFocus();
  QTest::keyClick(States(), Qt::Key_Down);
  EXPECT_EQ(States()->ChosenState(), S(FileState::Whole));
  QTest::keyClick(States(), Qt::Key_Down);
  EXPECT_EQ(States()->ChosenState(), S(FileState::Incomplete));
  EXPECT_EQ(Listed(), std::set<std::string>{"cut.jpg"});

  // "Select all" in a group ticks or clears its files only (found files come ticked).
  const auto ticked = [&] {
    std::set<std::string> names;
    for (const auto& [name, node] : file_)
      if (node->GetCheckState() != 0) names.insert(name);
    return names;
  };
  // The found tree's folders follow, and the host learns whether anything is ticked.
  const auto pathRootCheck = [&] {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    return manager_->GetPathRoot()->GetCheckState();
  };
  Choose(kAny);
  manager_->CurrentList()->CheckAll(false);
  EXPECT_TRUE(ticked().empty());
  EXPECT_EQ(pathRootCheck(), FILE_CHECK_UNCHECKED);
  EXPECT_FALSE(host_.anyChecked);
  Choose(S(FileState::Uncertain));
  manager_->CurrentList()->CheckAll(true);
  EXPECT_EQ(pathRootCheck(), FILE_CHECK_PARTLY);
  EXPECT_TRUE(host_.anyChecked);
  EXPECT_EQ(ticked(), (std::set<std::string>{"shared.txt", "shared2.txt", "summed.txt"}));
  EXPECT_EQ(manager_->CurrentList()->GetListCheckState(), FILE_CHECK_CHECKED);
}

TEST_F(StateTreeTest, ASearchAndTheOtherTabsReturnToTheChosenGroup) {
  ClickTab(CWndLeftView::kStateTab);
  Choose(S(FileState::Uncertain));
  // A name search lists its hits in every state; closing it lists the group again.
  ASSERT_TRUE(facade_->SearchByName("taken"));
  EXPECT_FALSE(States()->isVisible());
  EXPECT_EQ(Listed(), std::set<std::string>{"taken.txt"});
  EXPECT_EQ(Tabs().Tabs().back().id, CWndLeftView::kSearchTab);
  facade_->CloseSearch();
  EXPECT_TRUE(Left()->statesChosen());
  EXPECT_TRUE(States()->isVisible());
  EXPECT_EQ(Listed(), (std::set<std::string>{"shared.txt", "shared2.txt", "summed.txt"}));
  // The path tree and back: the group is still the chosen one.
  ClickTab(1);
  EXPECT_FALSE(States()->isVisible());
  EXPECT_TRUE(Left()->tree(0)->isVisible());
  EXPECT_EQ(manager_->GetActiveTree(), Left()->tree(0)->Model());
  ClickTab(CWndLeftView::kStateTab);
  EXPECT_EQ(States()->ChosenState(), S(FileState::Uncertain));
  EXPECT_EQ(Listed(), (std::set<std::string>{"shared.txt", "shared2.txt", "summed.txt"}));
}

TEST_F(StateTreeTest, AFileWhoseStateChangesIsCountedAndListedUnderItsNewState) {
  ClickTab(CWndLeftView::kStateTab);
  Choose(S(FileState::Damaged));
  ASSERT_EQ(Listed(), std::set<std::string>{"broken.jpg"});
  // A recovery's check finds the incomplete carved file damaged as well, and the only
  // checksum-failed file overwritten.
  file_["cut.jpg"]->GetProperties()->SetStatusFlags(FILE_STATUS_INCOMPLETE | FILE_STATUS_DAMAGED);
  file_["summed.txt"]->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  Left()->RefreshStates();
  EXPECT_EQ(Listed(), (std::set<std::string>{"broken.jpg", "cut.jpg"}));
  // Emptied states lose their rows.
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"All files (8)", "No known damage (2)", "Damaged (2)",
                                                   "Uncertain (2)", "Overwritten (2)"}));
  Choose(S(FileState::Overwritten));
  EXPECT_EQ(Listed(), (std::set<std::string>{"summed.txt", "taken.txt"}));

  // A chosen state that empties keeps its row, at 0, and lists nothing.
  file_["summed.txt"]->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED);
  file_["taken.txt"]->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN);
  // The end of a scan or a pause counts them anew too.
  Left()->EnableBrowsing(true);
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(ShownRows(), (std::vector<std::string>{"All files (8)", "No known damage (3)", "Damaged (2)",
                                                   "Uncertain (3)", "Overwritten (0)"}));
}

// In a wide window the pane takes the width its shown rows need: the tab chosen decides, so a
// switch to another tab fits the pane again.
TEST_F(StateTreeTest, TheLeftPaneFitsTheRowsOfTheTabChosen) {
  facade_->MoveWindow({0, 0, 1600, 572});
  Left()->EnableBrowsing(true);
  Left()->tree(0)->OnTimer2();  // the path tree opens its partition
  Top()->onTreeFitTimer();
  const int path = Top()->splitterPosition();
  EXPECT_GT(path, CFileSelCtrlContainer::kFirstSplitter);
  for (int tab : {2, CWndLeftView::kStateTab, 1}) {
    SCOPED_TRACE(tab);
    ClickTab(tab);
    EXPECT_TRUE(Top()->treeFitTimer().isActive());
    Top()->onTreeFitTimer();
    EXPECT_EQ(Top()->splitterPosition(), tab == 1 ? path : CFileSelCtrlContainer::kFirstSplitter);
    EXPECT_EQ(Left()->width(), Top()->splitterPosition());
  }
}

}  // namespace
}  // namespace FileSelCtrl
