// The browser facade without Qt: what it files, what it asks of the windows and when, the
// singleton's life, and a pause report that arrives after the user already continued.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/FileSelCtrlConfig.h"
#include "tests/filesel/BrowserFixture.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Records every window call in order, as one text each.
class FakeWindows : public IBrowserWindows {
 public:
  // The log belongs to the fixture and is only referenced here, so it has to outlive the windows.
  explicit FakeWindows(std::vector<std::string>& log) : log_(log) {}
  bool CreateWindow(void*, const UiCtrl::WinRect&, int id) override {
    log_.push_back("create " + std::to_string(id));
    created_ = true;
    return true;
  }
  // False until CreateWindow has run, which lets a test see what the facade does before there is a
  // window.
  bool IsWindow() const override { return created_; }
  void MoveWindow(const UiCtrl::WinRect& r) override {
    // Only the width is kept, enough to recognise the rectangle: left 1 and right 999 give "move
    // 998".
    log_.push_back("move " + std::to_string(r.width()));
  }
  void RedrawAll() override { log_.push_back("redraw"); }
  void Enable(bool on) override { log_.push_back(on ? "enable" : "disable"); }
  void EnableBrowsing(bool on) override { log_.push_back(on ? "browse" : "scan"); }
  void ClearPreview() override { log_.push_back("clear preview"); }
  bool OpenSearchTab() override {
    log_.push_back("open search");
    return true;
  }
  bool CloseSearchTab() override {
    log_.push_back("close search");
    return true;
  }
  void ReloadLanguage() override { log_.push_back("reload"); }
  void ResetRightView() override { log_.push_back("reset right"); }
  bool SaveSkin() override { return true; }

 private:
  std::vector<std::string>& log_;
  bool created_ = false;
};

// Owns what the facade borrows: the configuration, the log and, through the base fixture, the
// manager and the dispatcher. Each test builds its facade with Make or goes through the singleton.
class Facade : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    config_ = std::make_unique<CFileSelCtrlConfig>(resource_.dirWithSlash());
  }
  // The facade and the singleton go first because they use the manager and the configuration by
  // pointer. The empty setup then drops the stored window factory, which captured this fixture and
  // would dangle in the next test.
  void TearDown() override {
    facade_.reset();
    CFileSelCtrl::ReleaseInstance();
    CFileSelCtrl::Configure({});
    BrowserTest::TearDown();
  }
  // Without windows the factory stays empty, and the facade has to work with no window object at
  // all.
  CFileSelCtrl::Setup MakeSetup(bool withWindows) {
    CFileSelCtrl::Setup s;
    if (withWindows)
      s.windows = [this](CFileSelCtrl&) { return std::make_unique<FakeWindows>(log_); };
    s.manager = &M();
    s.config = config_.get();
    s.dispatcher = &gui_;
    return s;
  }
  // A second call destroys the facade made by the first, so a reference from an earlier call must
  // not be used after it.
  CFileSelCtrl& Make(bool withWindows = true) {
    facade_ = std::make_unique<CFileSelCtrl>(MakeSetup(withWindows));
    return *facade_;
  }

  std::vector<std::string> log_;
  std::unique_ptr<CFileSelCtrlConfig> config_;
  std::unique_ptr<CFileSelCtrl> facade_;
};

TEST_F(Facade, CreatesItsWindowOnceAndSkipsWindowStepsWithoutOne) {
  CFileSelCtrl& f = Make();
  f.MoveWindow({0, 0, 500, 300});  // no window yet: nothing
  EXPECT_TRUE(f.Create(nullptr, {}, 1023));
  EXPECT_FALSE(f.Create(nullptr, {}, 1023));
  f.MoveWindow({1, 80, 999, 652});
  // The early move left no entry and the refused second Create did not reach the windows.
  EXPECT_EQ(log_, (std::vector<std::string>{"create 1023", "move 998"}));

  CFileSelCtrl& bare = Make(false);
  EXPECT_FALSE(bare.Create(nullptr, {}, 1023));
  EXPECT_FALSE(bare.CloseSearch());
  EXPECT_FALSE(bare.SaveSkin());
  EXPECT_TRUE(bare.SearchByName("x"));  // nothing to open: the search itself answers
}

TEST_F(Facade, AddNodesFilteredReturnsOnlyWhatTheLocationsLetThrough) {
  CFileSelCtrl& f = Make();
  CFileSystemNode* root = engine_.Root("vol");
  CFileNode* keep = engine_.Folder(root, "keep");
  CFileNode* in = engine_.File(keep, "in.txt");
  CFileNode* out = engine_.File(root, "out.txt");
  CFileNode* other = engine_.Folder(root, "other");
  f.AddFileSystemNode(root, 0);
  f.AddLocationFilter("/keep");
  std::vector<CFileNode*> nodes{keep, in, out, other};
  std::vector<CFileNode*> accepted;
  // The 1 is not a count, since two nodes pass: the folder named by the filter and the file below
  // it. The file beside that folder and the other folder are held back.
  EXPECT_EQ(f.AddNodesFiltered(nodes, accepted, 0), 1);
  EXPECT_EQ(accepted, (std::vector<CFileNode*>{keep, in}));
}

TEST_F(Facade, SearchOpensTheTabOnTheGuiThreadEvenForARefusedText) {
  CFileSelCtrl& f = Make();
  CFileSystemNode* root = engine_.Root("vol");
  engine_.File(root, "report.txt");
  f.AddFileSystemNodeEx(root, nullptr, nullptr, 1);
  Drain();

  // From here the dispatcher treats the caller as a foreign thread, so opening the tab has to go
  // through a blocking call, one for each search.
  gui_.guiThread = false;  // the page's search thread
  EXPECT_TRUE(f.SearchByName("port"));
  EXPECT_EQ(M().SearchList().GetCount(), 1);
  // A refused text still opens the tab and answers true, but it empties the earlier result.
  EXPECT_TRUE(f.SearchByName("a:b"));
  EXPECT_EQ(M().SearchList().GetCount(), 0);
  EXPECT_EQ(gui_.blockingCalls, 2);
  EXPECT_EQ(log_, (std::vector<std::string>{"open search", "open search"}));
  EXPECT_TRUE(M().SearchListActive());
}

TEST_F(Facade, APausePostedFromTheEngineIsDroppedWhenContinueCameFirst) {
  CFileSelCtrl& f = Make();
  struct Case {
    const char* what;
    bool continueFirst;
    std::vector<std::string> expected;
  } cases[] = {
      {"pause reaches the GUI", false, {"browse"}},
      {"continue came first", true, {"scan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one facade, so the log of the first must not count in the second.
    log_.clear();
    gui_.guiThread = false;
    // Off the GUI thread this only posts the change. Nothing may reach the windows before the
    // queue is drained, which the empty log below confirms.
    f.SetScanning(false);  // a parked engine thread
    gui_.guiThread = true;
    EXPECT_TRUE(log_.empty());
    // Continue is applied while the pause still waits in the queue. When the drain gets to that
    // pause it is out of date, and "browse" must not follow "scan".
    if (c.continueFirst) f.SetScanning(true);
    Drain();
    EXPECT_EQ(log_, c.expected);
  }
}

TEST_F(Facade, ARemovalDisablesTheWindowsAroundTheViewsUpdate) {
  CFileSelCtrl& f = Make();
  CFileSystemNode* root = engine_.Root("vol");
  engine_.Folder(root, "docs");
  f.AddFileSystemNodeEx(root, nullptr, nullptr, 1);
  Drain();
  ASSERT_GT(Path().Size(), 2u);  // the root, the partition, docs
  // Only the calls made by the removal are to be compared.
  log_.clear();
  gui_.guiThread = false;  // the scan thread
  EXPECT_EQ(f.RemoveFileSystemNode(root), 1);
  EXPECT_EQ(log_, (std::vector<std::string>{"disable", "clear preview", "enable"}));
  // No drain was needed: the tree is already down to its root when the removal returns, so the
  // views never keep rows of a removed partition.
  EXPECT_EQ(Path().Size(), 1u);
}

TEST_F(Facade, ResetEmptiesTheTreesAndSwitchesTheViewsToScanning) {
  CFileSelCtrl& f = Make();
  CFileSystemNode* root = engine_.Root("vol");
  engine_.Folder(root, "docs");
  // Deliberately not drained, so that the reset happens with view updates still waiting.
  f.AddFileSystemNodeEx(root, nullptr, nullptr, 1);
  // Set to a value other than 0, so that the reset has something to clear.
  M().SetPartitionFolderFlag(1);
  log_.clear();
  f.Reset();
  Drain();  // a drain posted before the reset finds nothing left
  EXPECT_EQ(log_, (std::vector<std::string>{"reset right", "scan"}));
  EXPECT_EQ(Path().Size(), 1u);
  EXPECT_EQ(M().GetPartitionFolderFlag(), 0);
}

TEST_F(Facade, ReleaseInstanceLeavesNothingAndTheNextInstanceHasNewRoots) {
  // The singleton is built from the stored setup, so this has to come before the first Instance
  // call.
  CFileSelCtrl::Configure(MakeSetup(true));
  CFileSelCtrl* first = CFileSelCtrl::Instance();
  EXPECT_EQ(CFileSelCtrl::Instance(), first);
  CFileSystemNode* root = engine_.Root("vol");
  engine_.Folder(root, "docs");
  first->AddFileSystemNodeEx(root, nullptr, nullptr, 1);
  Drain();
  ASSERT_FALSE(M().GetPathRoot()->GetChildren()->empty());

  // The manager outlives the singleton here, so each of the three trees must let go of its view
  // before the views are destroyed on the next line.
  for (int k = 0; k < 3; ++k) M().SetTreeCtrl(nullptr, static_cast<FileTreeKind>(k));
  sinks_.clear();  // the views go with the windows
  CFileSelCtrl::ReleaseInstance();
  EXPECT_FALSE(CFileSelCtrl::HasInstance());
  // Releasing the instance takes the roots out of the manager, although the manager itself lives
  // on. The next instance has to create them again.
  EXPECT_EQ(M().GetPathRoot(), nullptr);
  CFileSelCtrl* second = CFileSelCtrl::Instance();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(M().GetPathRoot(), nullptr);
  EXPECT_TRUE(M().GetPathRoot()->GetChildren()->empty());
  EXPECT_NE(M().GetTypeRoot(), nullptr);
  EXPECT_NE(M().GetDateRoot(), nullptr);
}

TEST_F(Facade, ALanguageChangeReloadsTheWindowsOnlyWhenTheIdChanged) {
  CFileSelCtrl& f = Make();
  f.SetLanguage(config_->GetLanguageId());
  EXPECT_TRUE(log_.empty());
  // Picks an id that is sure to differ, whatever the configuration started with.
  f.SetLanguage(config_->GetLanguageId() == 1 ? 0 : 1);
  EXPECT_EQ(log_, std::vector<std::string>{"reload"});
}

}  // namespace
}  // namespace browsertest
