// The scan page over scripted controllers: the end of a scan (offer, automatic deep scan,
// nothing after a stop), the deep scan refilling the browser, searches and the end-of-scan wait,
// quitting and a lost device mid-scan, and the selected-files text.

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/Containers.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "model/FileNode.h"
#include "model/JournalNotes.h"
#include "model/UnreadFolders.h"
#include "storage/ScanTarget.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/MemDevice.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/RecordingPrompts.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/TextFormat.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/RecoveryProgressWnd.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

// The status line with nothing ticked.
constexpr const char* kNothingSelected = "No files selected: tick the files to recover";

CNTFSFileProperties* Props(const char* name, int64_t size, bool folder = false) {
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  if (folder) {
    SetNtfsFolderProperties(p, name);
  } else {
    p->SetName(name);
    p->SetFileSize(size);
    p->SetAttributes(0x20);
  }
  return p;
}

// What a scripted scan does: show a tree of some files (walked), or nothing; optionally hold
// until stopped.
struct ScanScript {
  int files = 0;
  bool holdUntilStopped = false;
  // Reports progress and parks in Continued, as the engine does, until the flag is set.
  std::atomic<bool>* runUntil = nullptr;
  // Reads every sector of the device, as a scan does.
  bool readAll = false;
  // Folders the scan could not read whole, as a search records them ("/docs/sub0", ...).
  int unreadFolders = 0;
  // Volumes read through their journal, or whose journal could not be applied, as the ext2
  // search records them.
  std::vector<JournalNote> journals = {};
};

// A found tree: a root, its folder "docs" and the files in it; folder out.
CFileSystemNode* MakeFoundTree(int files, CFileNode** folderOut = nullptr) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemType(FS_NTFS);
  root->SetProperties(Props("Root", 0, true));
  CFileNode* folder = NewFileNode();
  folder->SetProperties(Props("docs", 0, true));
  root->AddChild(folder);
  for (int i = 0; i < files; ++i) {
    CFileNode* f = NewFileNode();
    const std::string name = "file" + std::to_string(i) + ".txt";
    f->SetProperties(Props(name.c_str(), 1000));
    folder->AddChild(f);
  }
  if (folderOut) *folderOut = folder;
  return root;
}

class ScriptedController : public IRecoveryController {
 public:
  ScriptedController(int mode, ScanScript script, std::atomic<int>& running)
      : mode_(mode), script_(script), running_(running) {}
  ~ScriptedController() override {
    for (CFileSystemNode* r : trees_) DeleteFileTree(r);
  }
  int GetVersion() override { return mode_; }
  int Init(IRecoveryFilter*) override { return 1; }
  int Scan(IStorageDevice* device, IProgress* progress, IDirectoryTree* tree, const char*, int) override {
    ++running_;
    if (script_.readAll && device) {
      std::vector<uint8_t> all(static_cast<size_t>(device->GetTotalSectors()) * 512);
      device->ReadSectors(all.data(), 0, device->GetTotalSectors());
    }
    for (int i = 0; i < script_.unreadFolders; ++i)
      GetUnreadFolders().Add(nullptr, static_cast<uint64_t>(i), "/docs/sub" + std::to_string(i));
    for (size_t i = 0; i < script_.journals.size(); ++i) GetJournalNotes().Add(nullptr, i, script_.journals[i]);
    if (script_.files > 0) {
      CFileNode* folder = nullptr;
      CFileSystemNode* root = MakeFoundTree(script_.files, &folder);
      trees_.push_back(root);
      tree->AddFileSystemNode(root, 1);
      lastFolder = folder;
    }
    while (script_.holdUntilStopped && !stopped_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (script_.runUntil && !script_.runUntil->load() && !stopped_.load()) {
      progress->Continued();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --running_;
    return 0;
  }
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType, const char*) override {}
  int GetFileSystemInfo(CFileNode*, int64_t*, int*) override { return 0; }
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override { stopped_ = true; }

  static inline std::atomic<CFileNode*> lastFolder{nullptr};

 private:
  int mode_;
  ScanScript script_;
  std::atomic<int>& running_;
  std::atomic<bool> stopped_{false};
  std::vector<CFileSystemNode*> trees_;
};


class ScanPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecoveryControllerFactoryForTesting([this](int mode) -> IRecoveryController* {
      std::lock_guard<std::mutex> lock(scriptMutex_);
      modes_.push_back(mode);
      const ScanScript s = mode == 1 ? deep_ : quick_;
      return new ScriptedController(mode, s, running_);
    });
    before_ = GetPrompts();
    SetPrompts(&prompts_);
    FileSelCtrl::CFileSelCtrl::ReleaseInstance();
    FileSelCtrl::CFileVirtualNodeManager::Options o;
    o.resourceDir = std::string(SELVO_SHIPPED_DIR) + "Resource/";
    manager_ = std::make_unique<FileSelCtrl::CFileVirtualNodeManager>(o);
    config_ = std::make_unique<FileSelCtrl::CFileSelCtrlConfig>(o.resourceDir);
    FileSelCtrl::CFileSelCtrl::Setup setup;
    setup.manager = manager_.get();
    setup.config = config_.get();
    FileSelCtrl::InstallBrowserWindows(setup);
    graph_.SetWaiter(&GetGuiScanWaiter());
    graph_.SetFileTypes(127);
    target_.Device = &faulty_;
    target_.FileSystemType = FS_NTFS;
    target_.SetLabel("Data");
    graph_.SelectPartition(&target_);
    window_.resize(1000, 700);
    page_ = std::make_unique<RecoveryGraphWnd>(&graph_);
    page_->Create(&window_, 0, 0, 996, 627, true);
    window_.show();
  }
  void TearDown() override {
    page_->Tip2Quit();
    page_.reset();
    graph_.SetResultTree(nullptr);
    graph_.SetProgressSink(nullptr);
    graph_.SelectPartition(nullptr);
    FileSelCtrl::CFileSelCtrl::ReleaseInstance();
    FileSelCtrl::CFileSelCtrl::Configure({});
    SetRecoveryControllerFactoryForTesting(nullptr);
    graph_.SetWaiter(nullptr);
    manager_.reset();
    SetPrompts(before_);
  }
  bool WaitForTheEnd() {
    return PumpUntil([&] {
      return !graph_.IsScanRunning() && !page_->strip().model().running() && page_->homeItem()->enabled();
    }, 20000);
  }
  std::vector<int> Modes() {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    return modes_;
  }
  FileSelCtrl::CWndLeftView* Left() {
    auto* w = static_cast<FileSelCtrl::BrowserWindows*>(page_->browser()->Windows());
    return w->container()->leftView();
  }
  std::vector<std::string> PathChildren() {
    FileSelCtrl::BrowserTreeModel& m = *Left()->tree(0)->Model();
    std::vector<std::string> out;
    for (int r = 0; r < m.rowCount(m.RootIndex()); ++r)
      out.push_back(m.LabelOf(m.index(r, 0, m.RootIndex())).toStdString());
    return out;
  }

  ShippedDir dir_;
  RecordingPrompts prompts_;
  IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  MemDevice device_{std::vector<uint8_t>(512 * 64)};
  testsupport::FaultyDevice faulty_{&device_};
  CDiskVolumeInfo target_;
  RecoveryGraph graph_;
  QWidget window_;
  std::unique_ptr<RecoveryGraphWnd> page_;
  std::mutex scriptMutex_;
  std::vector<int> modes_;
  ScanScript quick_;
  ScanScript deep_;
  std::atomic<int> running_{0};
};

// Sectors the disk would not give are said once the scan ends, with their count: what lay on them
// may be missing from the list. A scan that read everything says nothing of it.
TEST_F(ScanPageTest, TheEndOfAScanSaysHowManySectorsCouldNotBeRead) {
  faulty_.FailRange(10, 3);
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "the failing sectors read" : "never read");
    TearDown();
    prompts_.boxes.clear();
    deep_ = {2, false};
    deep_.readAll = reads;
    SetUp();
    page_->StartScan(1);
    ASSERT_TRUE(WaitForTheEnd());
    RunPosted();
    const std::string said = UiCtrl::FormatLangText("ScanUnreadSectors", {UiCtrl::TextArg::String("3")});
    ASSERT_NE(said.find('3'), std::string::npos);
    EXPECT_EQ(prompts_.Count(said), reads ? 1 : 0);
    EXPECT_EQ(graph_.UnreadSectors.load(), reads ? 3u : 0u);
  }
}

// Folders the scan could not read whole are named at its end, with the unread sectors when the
// disk still counts any (a folder's sectors may have come back at the end, too late for it).
TEST_F(ScanPageTest, TheEndOfAScanNamesTheFoldersItCouldNotRead) {
  using UiCtrl::FormatLangText;
  using UiCtrl::TextArg;
  faulty_.FailRange(10, 3);
  auto paths = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\n/docs/sub" + std::to_string(i);
    return s;
  };
  struct Case {
    const char* what;
    int folders;
    bool reads;  // the failing sectors are read, and stay unread
    std::string said;
  } cases[] = {
      {"two folders, their sectors read back", 2, false, FormatLangText("ScanUnreadFolders", {TextArg::Int(2)}) + paths(2)},
      {"seven folders and sectors not read", 7, true,
       FormatLangText("ScanUnreadSectors", {TextArg::String("3")}) + "\n\n" +
           FormatLangText("ScanUnreadFolders", {TextArg::Int(7)}) + paths(5) + "\n" +
           FormatLangText("MoreNotListed", {TextArg::Int(2)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    prompts_.boxes.clear();
    deep_ = {2, false};
    deep_.readAll = c.reads;
    deep_.unreadFolders = c.folders;
    SetUp();
    page_->StartScan(1);
    ASSERT_TRUE(WaitForTheEnd());
    RunPosted();
    ASSERT_NE(c.said.find("/docs/sub1"), std::string::npos);
    EXPECT_EQ(prompts_.Count(c.said), 1);
    EXPECT_EQ(graph_.GetFoldersNotRead().count, static_cast<uint64_t>(c.folders));
  }
  // The next scan starts afresh: the disk still counts its sectors, the folders are gone.
  TearDown();
  prompts_.boxes.clear();
  deep_ = {2, false};
  SetUp();
  page_->StartScan(1);
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  EXPECT_EQ(graph_.GetFoldersNotRead().count, 0u);
  EXPECT_EQ(prompts_.Count(FormatLangText("ScanUnreadSectors", {TextArg::String("3")})), 1);

  // A loaded result names the folders its file kept, as the load gives them to the driver; the
  // sectors it counted were of the disk then, and are not told again.
  prompts_.boxes.clear();
  page_->OnCommand(kCmdHome);
  graph_.SelectPartition(&target_);
  CFileSystemNode* root = MakeFoundTree(2);
  graph_.nLoadedScanMode = RECOVERY_MODE_COMPLETE;
  graph_.UnreadSectors = 9;
  graph_.DoScan(RECOVERY_MODE_LOADED);
  graph_.SetLoadedFoldersNotRead({2, {"/docs/sub0", "/docs/sub1"}, 1, {4321}});
  ASSERT_EQ(graph_.AddRoot(root), 0);
  page_->browser()->AddFileSystemNodeEx(root, &RecoveryGraph::CountFileCallback, graph_.CountContext(), 1);
  graph_.DoReCaculateCheckedFileInfo();
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  // With the folders known only by their record (NTFS), whose files went to the lost files.
  EXPECT_EQ(prompts_.Count(FormatLangText("ScanUnreadFolders", {TextArg::Int(2)}) + paths(2) + "\n\n" +
                           FormatLangText("ScanFolderRecordsLost", {TextArg::Int(1)}) + "\n4321"),
            1);
  EXPECT_EQ(prompts_.Count(FormatLangText("ScanUnreadSectors", {TextArg::String("9")})), 0);
}

// A volume read through its journal lists what the journal holds, not what the disk does: the end
// of a scan, quick or deep, says so beside the folders it could not read, and says of a journal
// it could not apply that the volume is listed as the disk holds it; likewise of a volume that
// says its driver did not close it (a FAT stick pulled out without eject). A loaded result's file
// keeps no such note: it says none, whatever the scan before it said.
TEST_F(ScanPageTest, TheEndOfAScanSaysWhichJournalsItApplied) {
  using UiCtrl::FormatLangText;
  using UiCtrl::TextArg;
  const JournalNote journal{"JOURNAL", FS_EXT3, 3, true};
  const std::string applied = FormatLangText("ScanJournalApplied", {TextArg::String("JOURNAL (EXT3)"), TextArg::Int(3)});
  const std::string notApplied = FormatLangText("ScanJournalNotApplied", {TextArg::String("EXT3")});
  JournalNote unclean{"STICK", FS_FAT32, 0, false};
  unclean.notCleanlyUnmounted = true;
  const std::string notClean = FormatLangText("ScanNotCleanlyUnmounted", {TextArg::String("STICK (FAT32)")});
  ASSERT_NE(notClean.find("STICK (FAT32)"), std::string::npos);
  ASSERT_NE(applied.find("JOURNAL (EXT3)"), std::string::npos);
  std::string fiveApplied = applied;
  for (int i = 1; i < 5; ++i) fiveApplied += "\n" + applied;
  struct Case {
    const char* what;
    int lossKind;  // 0 quick, 1 deep
    std::vector<JournalNote> journals = {};
    int folders;
    std::string said;
  } cases[] = {
      {"quick, one applied", 0, {journal}, 0, applied},
      {"deep, one applied and one not, beside a folder", 1, {journal, {"", FS_EXT3, 0, false}}, 1,
       FormatLangText("ScanUnreadFolders", {TextArg::Int(1)}) + "\n/docs/sub0\n\n" + applied + "\n" + notApplied},
      {"quick, a FAT volume not cleanly unmounted", 0, {unclean}, 0, notClean},
      {"deep, seven applied", 1, std::vector<JournalNote>(7, journal), 0,
       fiveApplied + "\n" + FormatLangText("MoreNotListed", {TextArg::Int(2)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    prompts_.boxes.clear();
    quick_ = deep_ = {2, false};
    (c.lossKind ? deep_ : quick_).journals = c.journals;
    deep_.unreadFolders = c.folders;
    SetUp();
    page_->StartScan(c.lossKind);
    ASSERT_TRUE(WaitForTheEnd());
    RunPosted();
    EXPECT_EQ(prompts_.Count(c.said), 1);
    EXPECT_EQ(graph_.GetJournalsMet().count, c.journals.size());
  }

  prompts_.boxes.clear();
  page_->OnCommand(kCmdHome);
  graph_.SelectPartition(&target_);
  CFileSystemNode* root = MakeFoundTree(2);
  graph_.nLoadedScanMode = RECOVERY_MODE_COMPLETE;
  graph_.DoScan(RECOVERY_MODE_LOADED);
  ASSERT_EQ(graph_.AddRoot(root), 0);
  page_->browser()->AddFileSystemNodeEx(root, &RecoveryGraph::CountFileCallback, graph_.CountContext(), 1);
  graph_.DoReCaculateCheckedFileInfo();
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  EXPECT_EQ(graph_.GetJournalsMet().count, 0u);
  for (const std::string& box : prompts_.boxes) EXPECT_EQ(box.find(applied), std::string::npos) << box;
}

TEST_F(ScanPageTest, TheEndOfAQuickScanOffersStartsOrSkipsTheDeepScan) {
  struct Case {
    const char* what;
    int quickFiles;
    bool stop;
    int offers;
    std::vector<int> modes;
  } cases[] = {
      {"found files: offered once", 3, false, 1, {0}},
      {"found nothing: started without a question", 0, false, 0, {0, 1}},
      {"stopped: neither", 0, true, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    modes_.clear();
    prompts_.boxes.clear();
    prompts_.tips.clear();
    quick_ = {c.quickFiles, c.stop};
    deep_ = {2, false};
    SetUp();
    page_->StartScan(0);
    EXPECT_FALSE(page_->homeItem()->enabled());
    if (c.stop) {
      ASSERT_TRUE(PumpUntil([&] { return running_.load() > 0; }));
      page_->strip().bUserStopped = 1;
      graph_.StopScan();
    }
    ASSERT_TRUE(WaitForTheEnd());
    ASSERT_TRUE(PumpUntil([&] { return Modes() == c.modes && !graph_.IsScanRunning() && page_->homeItem()->enabled(); }));
    RunPosted();
    EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), c.offers);
    EXPECT_EQ(Modes(), c.modes);
    EXPECT_EQ(page_->tip().tipKey() == "TipDeep", c.modes.size() == 2);
  }
}

// The deep scan offered at the end of each kind of scan, and the question before a deep scan
// drops the results shown: none for a loaded result, which is in its file.
TEST_F(ScanPageTest, TheDeepScanOfferAndItsQuestionAfterEachKindOfScan) {
  enum class Before { FirstQuick, AfterHome, LoadedQuick, LoadedDeep, StoppedQuick, Complete };
  struct Row {
    const char* what;
    Before before;
    bool offered;
    bool asked;
  };
  const Row rows[] = {
      {"the first quick scan", Before::FirstQuick, true, true},
      {"a quick scan after Home", Before::AfterHome, true, true},
      {"a loaded quick scan", Before::LoadedQuick, true, false},
      {"a loaded deep scan", Before::LoadedDeep, false, false},
      {"a stopped quick scan", Before::StoppedQuick, true, true},
      {"a complete scan", Before::Complete, false, false},
  };
  const std::string question = RecoveryGraphWnd::LeaveQuestion(RecoveryGraphWnd::LeaveFor::DeepScan);
  ASSERT_EQ(question, GetLangString("Sure2DeepScan"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    modes_.clear();
    prompts_.boxes.clear();
    quick_ = {3, row.before == Before::StoppedQuick};
    deep_ = {2, false};
    SetUp();
    const auto quickScan = [&] {
      page_->StartScan(0);
      if (row.before == Before::StoppedQuick) {
        ASSERT_TRUE(PumpUntil([&] { return running_.load() > 0; }));
        page_->strip().bUserStopped = 1;
        graph_.StopScan();
      }
      ASSERT_TRUE(WaitForTheEnd());
    };
    // What a load does to the driver: the trees shown in mode 4, the end reported.
    const auto load = [&](int scanMode) {
      page_->OnCommand(kCmdHome);
      graph_.SelectPartition(&target_);
      CFileSystemNode* root = MakeFoundTree(2);
      graph_.nLoadedScanMode = scanMode;
      graph_.DoScan(RECOVERY_MODE_LOADED);
      ASSERT_EQ(graph_.AddRoot(root), 0);
      page_->browser()->AddFileSystemNodeEx(root, &RecoveryGraph::CountFileCallback, graph_.CountContext(), 1);
      graph_.DoReCaculateCheckedFileInfo();
      ASSERT_TRUE(WaitForTheEnd());
    };
    switch (row.before) {
      case Before::FirstQuick:
      case Before::StoppedQuick: quickScan(); break;
      case Before::AfterHome:
        quickScan();
        page_->OnCommand(kCmdHome);
        graph_.SelectPartition(&target_);
        quickScan();
        break;
      case Before::LoadedQuick: load(RECOVERY_MODE_QUICK); break;
      case Before::LoadedDeep: load(RECOVERY_MODE_COMPLETE); break;
      case Before::Complete:
        page_->StartScan(1);
        ASSERT_TRUE(WaitForTheEnd());
        break;
    }
    RunPosted();
    UiItem* offer = page_->strip().item(RecoveryProgressWnd::kDeepScan);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->IsShown(), row.offered);
    if (!row.offered) continue;
    ASSERT_GT(graph_.FileCount.load(), 0);

    // Declined: nothing dropped, still offered.
    prompts_.answer = kIdCancel;
    const size_t scans = Modes().size();
    UiMessageEvent deep(kWmCommand, kCmdDeepScan, 0);
    QApplication::sendEvent(page_.get(), &deep);
    RunPosted();
    EXPECT_EQ(prompts_.Count(question), row.asked ? 1 : 0);
    if (row.asked) {
      EXPECT_EQ(Modes().size(), scans);
      EXPECT_GT(graph_.FileCount.load(), 0);
      EXPECT_TRUE(offer->IsShown());
      prompts_.answer = kIdOk;
      QApplication::sendEvent(page_.get(), &deep);
    }
    prompts_.answer = kIdOk;
    // The deep scan runs to its end: no deep scan is offered after it.
    ASSERT_TRUE(PumpUntil([&] { return Modes().size() == scans + 1; }));
    EXPECT_EQ(Modes().back(), RECOVERY_MODE_COMPLETE);
    ASSERT_TRUE(WaitForTheEnd());
    RunPosted();
    EXPECT_FALSE(offer->IsShown());
  }
}

TEST_F(ScanPageTest, TheDeepScanCommandEmptiesTheBrowserAndRefillsItFromTheWalkedRoot) {
  quick_ = {3, false};
  deep_ = {2, false};
  page_->StartScan(0);
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  const std::vector<std::string> quick = PathChildren();
  ASSERT_FALSE(quick.empty());
  SaveShot(*page_, "scan-page-deep-offer-page.png");

  UiMessageEvent deep(kWmCommand, kCmdDeepScan, 0);
  QApplication::sendEvent(page_.get(), &deep);
  EXPECT_EQ(page_->tip().tipKey(), "TipDeep");
  EXPECT_EQ(graph_.GetScanMode(), RECOVERY_MODE_COMPLETE);
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  EXPECT_EQ(Modes(), (std::vector<int>{0, 1}));
  EXPECT_EQ(PathChildren(), std::vector<std::string>{"Lost partition-1 (NTFS)"});
  // Only the deep scan's tree is left: the quick one was released with its controller.
  EXPECT_EQ(graph_.GetRoots().size(), 1u);
}

TEST_F(ScanPageTest, ALostPartitionScanShowsItsTipAndRunsTheCompleteSearch) {
  page_->StartScan(1);
  EXPECT_EQ(page_->tip().tipKey(), "TipLostPartitonScan");
  EXPECT_EQ(graph_.GetScanMode(), RECOVERY_MODE_COMPLETE);
  ASSERT_TRUE(WaitForTheEnd());
}

TEST_F(ScanPageTest, TheEndOfAScanLeavesARunningSearchsTipOpen) {
  quick_ = {3, false};
  page_->StartScan(0);
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  bool searchStillWatched = false;
  int freezeTips = 0;
  prompts_.onWaitTip = [&](const WaitTipRequest& search) {
    // The search thread waits for the Search tab, which this thread opens after the tip: the
    // search is running now. The engine reports its end twice meanwhile.
    page_->DoFreeze(true, 5);
    page_->DoFreeze(true, 5);
    freezeTips = static_cast<int>(prompts_.tips.size()) - 1;
    page_->DoUnFreeze();
    searchStillWatched = search.watchedFlag && search.watchedFlag->load() == 1;
    EXPECT_EQ(page_->OnDoSearch("again"), -3);  // one search at a time
  };
  EXPECT_EQ(page_->OnDoSearch("file"), 0);
  EXPECT_TRUE(searchStillWatched);
  EXPECT_EQ(freezeTips, 1);
  EXPECT_FALSE(page_->searchRunning());
  EXPECT_TRUE(Left()->searchChosen());
  EXPECT_EQ(manager_->SearchList().GetCount(), 3);
  EXPECT_EQ(page_->OnDoSearch(""), -1);
}

TEST_F(ScanPageTest, QuittingMidScanStopsWaitsAndReleasesOnce) {
  quick_ = {3, true};
  page_->StartScan(0);
  ASSERT_TRUE(PumpUntil([&] { return running_.load() > 0; }));
  EXPECT_EQ(page_->Tip2Quit(), 0);
  EXPECT_FALSE(graph_.IsScanRunning());
  EXPECT_EQ(running_.load(), 0);
  EXPECT_FALSE(FileSelCtrl::CFileSelCtrl::HasInstance());
  EXPECT_EQ(page_->browser(), nullptr);
  EXPECT_EQ(page_->Tip2Quit(), 0);  // the second call does nothing
}

TEST_F(ScanPageTest, ALostDeviceStopsTheScanOnceAndWaitsForIt) {
  quick_ = {3, true};
  page_->StartScan(0);
  ASSERT_TRUE(PumpUntil([&] { return running_.load() > 0; }));
  // The target names no disk of the enumeration: it is gone.
  EXPECT_EQ(page_->CheckLostDevice(0), 0);
  EXPECT_EQ(prompts_.Count(GetLangString("LostDevice")), 1);
  EXPECT_FALSE(graph_.IsScanRunning());
  EXPECT_EQ(graph_.bDeviceLost.load(), 1);
  EXPECT_EQ(page_->CheckLostDevice(0), 0);
  EXPECT_EQ(prompts_.Count(GetLangString("LostDevice")), 1);
  SaveShot(*page_, "scan-page-lost-device.png");
}

TEST_F(ScanPageTest, PauseParksTheEngineAndTheTreesBrowseUntilContinue) {
  std::atomic<bool> finish{false};
  quick_ = {3, false, &finish};
  page_->StartScan(0);
  ASSERT_TRUE(PumpUntil([&] { return running_.load() > 0 && ScriptedController::lastFolder.load(); }));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  FileSelCtrl::CFileTreeCtrl* tree = Left()->tree(0);
  EXPECT_FALSE(tree->IsBrowsing());

  // Pause: the strip's command; the engine thread parks and the trees switch to browsing.
  UiMessageEvent pause(kWmCommand, RecoveryProgressWnd::kPause, 0);
  QApplication::sendEvent(&page_->strip(), &pause);
  ASSERT_TRUE(PumpUntil([&] { return tree->IsBrowsing(); }));
  EXPECT_EQ(page_->strip().GetState(), 2);
  RunPosted();
  EXPECT_EQ(page_->tip().tipKey(), "Sure2Pause");

  // A click on the check box of "docs" clears it and its files, in the engine's nodes too.
  FileSelCtrl::BrowserTreeModel& m = *tree->Model();
  tree->expandAll();
  QModelIndex docs;
  for (int r = 0; r < m.rowCount(m.RootIndex()) && !docs.isValid(); ++r) {
    const QModelIndex partition = m.index(r, 0, m.RootIndex());
    for (int c = 0; c < m.rowCount(partition); ++c)
      if (m.LabelOf(m.index(c, 0, partition)).startsWith("docs")) docs = m.index(c, 0, partition);
    if (m.LabelOf(partition).startsWith("docs")) docs = partition;
  }
  ASSERT_TRUE(docs.isValid());
  tree->scrollTo(docs);
  const QPoint box = FileSelCtrl::CFileTreeCheckDelegate::CheckRect(tree->visualRect(docs)).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
  RunPosted();
  CFileNode* folder = ScriptedController::lastFolder.load();
  manager_->CommitCheckState();
  for (CFileNode* f = folder->GetFirstChild(); f; f = f->GetNextSibling()) EXPECT_EQ(f->GetCheckState(), 0);
  // Nothing ticked is said on the status line, not left blank.
  ASSERT_TRUE(PumpUntil([&] { return page_->selectedTipText() == kNothingSelected && !page_->recoverItem()->enabled(); }, 5000))
      << page_->selectedTipText();
  SaveShot(*page_, "scan-page-paused-browse.png");

  // Continue: the scan goes on, a click on a check box only selects.
  UiMessageEvent go(kWmCommand, RecoveryProgressWnd::kContinue, 0);
  QApplication::sendEvent(&page_->strip(), &go);
  RunPosted();
  EXPECT_EQ(page_->strip().GetState(), 1);
  EXPECT_FALSE(tree->IsBrowsing());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
  RunPosted();
  for (CFileNode* f = folder->GetFirstChild(); f; f = f->GetNextSibling()) EXPECT_EQ(f->GetCheckState(), 0);
  EXPECT_EQ(tree->currentIndex(), docs);

  finish = true;
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  // The states set while paused are still in the engine's nodes.
  for (CFileNode* f = folder->GetFirstChild(); f; f = f->GetNextSibling()) EXPECT_EQ(f->GetCheckState(), 0);
  ScriptedController::lastFolder = nullptr;
}

TEST_F(ScanPageTest, SelectedFilesTextPicksItsUnitAndFollowsTheChecks) {
  struct Case {
    uint64_t bytes;
    const char* expected;
  } cases[] = {
      {1048576, "Selected 2 files (1024.00 KB)"},
      {1048577, "Selected 2 files (1.00 MB)"},
      {1073741824, "Selected 2 files (1024.00 MB)"},
      {1073741825, "Selected 2 files (1.00 GB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecoveryGraphWnd::SelectedFilesText(2, c.bytes), c.expected) << c.bytes;

  quick_ = {3, false};
  page_->StartScan(0);
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  // Found files start checked: the text and Recover show at the end of the scan.
  ASSERT_TRUE(PumpUntil([&] { return !page_->selectedTipText().empty(); }, 5000));
  EXPECT_EQ(page_->selectedTipText(), "Selected 3 files (2.93 KB)");
  EXPECT_TRUE(page_->recoverItem()->enabled());
  // A click on the partition folder's check box unchecks all three, a second checks them again.
  FileSelCtrl::CFileTreeCtrl* tree = Left()->tree(0);
  FileSelCtrl::BrowserTreeModel& m = *tree->Model();
  const QModelIndex partition = m.index(0, 0, m.RootIndex());
  ASSERT_TRUE(partition.isValid());
  ASSERT_TRUE(tree->IsBrowsing());
  tree->scrollTo(partition);
  const QPoint box = FileSelCtrl::CFileTreeCheckDelegate::CheckRect(tree->visualRect(partition)).center();
  auto clickBox = [&] {
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    RunPosted();
  };
  clickBox();
  ASSERT_TRUE(PumpUntil([&] { return page_->selectedTipText() == kNothingSelected; }, 5000)) << page_->selectedTipText();
  EXPECT_FALSE(page_->recoverItem()->enabled());
  clickBox();
  ASSERT_TRUE(PumpUntil([&] { return page_->selectedTipText().rfind("Selected ", 0) == 0; }, 5000));
  EXPECT_EQ(page_->selectedTipText(), "Selected 3 files (2.93 KB)");
  EXPECT_TRUE(page_->recoverItem()->enabled());
  SaveShot(*page_, "scan-page-checked.png");
}

}  // namespace

// The end-of-scan wait has no estimate: a text that promises seconds is shown without them,
// never with the number of files found standing in.
TEST(ScanPageWaitText, DropsTheClauseThatHoldsTheNumber) {
  struct Case {
    const char* format;
    const char* shown;
  };
  const Case cases[] = {
      {"Finishing the scan, %d seconds left. Please wait...", "Finishing the scan. Please wait..."},
      {"Stopping the scan, %d seconds left. Please wait...", "Stopping the scan. Please wait..."},
      {"Please wait. %d seconds left.", "Please wait."},
      {"Finishing %d", "Finishing"},
      {"Finishing the scan. Please wait...", "Finishing the scan. Please wait..."},
      // Japanese ends its sentences with 。 and sets its clauses off with 、.
      {"スキャンを終了しています。残り %d 秒。お待ちください...", "スキャンを終了しています。お待ちください..."},
      {"スキャンを終了しています、残り %d 秒。お待ちください...", "スキャンを終了しています。お待ちください..."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecoveryGraphWnd::WaitTextWithoutNumber(c.format), c.shown) << c.format;
}

namespace {

// The status line of the ticked files, the scan's summary of what it found and its running count
// say one file in each language's singular and more in its plural.
TEST(SelectedFilesText, OneFileIsSaidInTheSingular) {
  testsupport::ShippedDir shipped;
  const struct {
    int id;
    const char* file;
    const char* one;
    const char* two;
    const char* foundOne;
    const char* foundTwo;
    const char* soFarOne;
  } cases[] = {
      {0, "English.dat", "Selected 1 file (", "Selected 2 files (", "Found 1 file (", "Found 2 files (",
       "1 file found "},
      {2, "Deutsch.dat", "1 Datei ausgewählt (", "2 Dateien ausgewählt (", "1 Datei gefunden (",
       "2 Dateien gefunden (", "1 Datei gefunden "},
      {3, "French.dat", "1 fichier sélectionné (", "2 fichiers sélectionnés (", "1 fichier trouvé (",
       "2 fichiers trouvés (", "1 fichier trouvé "},
      {4, "Spanish.dat", "1 archivo seleccionado (", "2 archivos seleccionados (", "1 archivo hallado (",
       "2 archivos hallados (", "1 archivo encontrado "},
      {5, "Portuguesa(Br).dat", "1 arquivo selecionado (", "2 arquivos selecionados (", "1 arquivo achado (",
       "2 arquivos achados (", "1 arquivo encontrado "},
  };
  for (const auto& c : cases) {
    SetCurrentLanguageFile(c.id, c.file);
    EXPECT_EQ(UiCtrl::RecoveryGraphWnd::SelectedFilesText(1, 2048).rfind(c.one, 0), 0u) << c.file;
    EXPECT_EQ(UiCtrl::RecoveryGraphWnd::SelectedFilesText(2, 2048).rfind(c.two, 0), 0u) << c.file;
    EXPECT_EQ(UiCtrl::RecoveryProgressWnd::FoundFilesText(1, 2048).rfind(c.foundOne, 0), 0u) << c.file;
    EXPECT_EQ(UiCtrl::RecoveryProgressWnd::FoundFilesText(2, 2048).rfind(c.foundTwo, 0), 0u) << c.file;
    EXPECT_EQ(UiCtrl::RecoveryProgressWnd::FoundSoFarText(1), c.soFarOne) << c.file;
  }
  SetCurrentLanguageFile(0, "English.dat");
}

}  // namespace
