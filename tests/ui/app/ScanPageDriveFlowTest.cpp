// The scan page through the main window on a fake drive that serves the NTFS test image and can
// hold the scan at a read gate: pause and browse mid-MFT, the deep scan with the real complete
// search, closing while the scan is held or paused, the drive unplugged mid-scan, and the Tab
// order of the results page after either scan.

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/BindingNode.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/IconView.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/ViewModeStrip.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "platform/DriveTable.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/NtfsImages.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/ModelCheck.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TargetTiles.h"
#include "tests/ui/support/PipeDeviceSource.h"
#include "tests/ui/support/TestPage.h"
#include "ui/app/DeviceWatch.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/Messages.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;
using FileSelCtrl::BrowserTreeModel;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// Where the image's MFT starts, from its boot sector.
uint64_t MftOffset(const std::vector<uint8_t>& image) {
  uint16_t bytesPerSector = 0;
  uint64_t mftCluster = 0;
  std::memcpy(&bytesPerSector, image.data() + 0x0B, 2);
  std::memcpy(&mftCluster, image.data() + 0x30, 8);
  return mftCluster * image[0x0D] * bytesPerSector;
}

// The child of `parent` whose label starts with "name (" or is "name".
QModelIndex ChildNamed(const BrowserTreeModel& model, const QModelIndex& parent, const std::string& name) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex c = model.index(r, 0, parent);
    const std::string label = model.LabelOf(c).toStdString();
    if (label == name || label.rfind(name + " (", 0) == 0) return c;
  }
  return {};
}

// Every engine node of a subtree, the root included.
std::vector<CFileNode*> Subtree(CFileNode* root) {
  std::vector<CFileNode*> out;
  std::vector<CFileNode*> stack{root};
  while (!stack.empty()) {
    CFileNode* n = stack.back();
    stack.pop_back();
    out.push_back(n);
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
  }
  return out;
}

// The files a quick scan finds (deleted, still in the MFT) and their bytes, from the truth;
// without those under `except`. Until the MFT walk ends (`walked`), a file whose name must come
// from its folder's index is not found yet.
std::pair<int, uint64_t> FoundFiles(const std::string& image, bool walked, const std::string& except = "") {
  int files = 0;
  uint64_t bytes = 0;
  for (const JsonValue& e : NtfsTruth(image)["entries"].items) {
    if (!FoundDeleted(e) || (!walked && !e["survived"].boolean) || e["kind"].text == "folder") continue;
    if (!except.empty() && e["path"].text.rfind(except, 0) == 0) continue;
    ++files;
    bytes += static_cast<uint64_t>(e["size"].number);
  }
  return {files, bytes};
}

std::string SelectedText(std::pair<int, uint64_t> found) {
  return UiCtrl::RecoveryGraphWnd::SelectedFilesText(found.first, found.second);
}

// Opens the drive's read gate after `seconds` unless dismissed first: a window held by a read at
// the gate lets the test go on, and fail, instead of hanging.
class GateWatchdog {
 public:
  GateWatchdog(FakeDrive& drive, int seconds)
      : thread_([this, &drive, seconds] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return dismissed_; })) return;
          fired_ = true;
          drive.OpenReadGate();
        }) {}
  ~GateWatchdog() { Dismiss(); }
  // True when the gate had to be opened by the watchdog.
  bool Dismiss() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dismissed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_.load();
  }
  bool Fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool dismissed_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

class ScanPageDriveFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFlowBrowser(browser_, prompts_); }
  void TearDown() override {
    drive_.OpenReadGate();  // nothing may stay held whatever failed
    window_.reset();
    // Pauses, check clicks, the deep scan's reset and refill, a close mid-scan: the trees'
    // models kept to the item-model contract throughout.
    EXPECT_EQ(modelCheck_.Complaints(), std::vector<std::string>{});
    pages_.reset();
    ReleaseFlowBrowser(browser_);
  }

  // The image as the content of the fake drive, the drive as drive 0.
  void InstallDrive(const char* name) {
    const std::vector<uint8_t>& bytes = NtfsImage(name);
    const std::string path = tmp_.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(drive_.SetContentFile(path));
    InstallDriveTable({drive_.Entry(name)});
    mftOffset_ = MftOffset(bytes);
  }

  void OpenWindow() {
    window_.reset();
    pages_ = std::make_unique<WizardPages>();
    OpenMainWindow(window_, *pages_);
  }

  void Post(int id, QWidget* sender) { PostCommand(window_.get(), id, sender); }

  // Next, the volume's tile, then `beforeScan`, then Scan; the trees' models watched from then.
  void ClickThroughToTheScan(const std::function<void()>& beforeScan = {}) {
    bool reached = false;
    testsupport::ClickThroughToTheScan(*window_, *pages_, "TESTVOL", beforeScan, &reached);
    if (!reached) return;
    for (int k = 0; k < 3; ++k) ModelCheck::Watch(&Model(k));
  }

  // Scans until the walk of the MFT is held at its 128th record, with what came before shown.
  // Only the MFT is gated: the walk reads some files' attributes elsewhere on the way.
  void ScanUntilHeldMidMft() {
    ClickThroughToTheScan([&] { drive_.CloseReadGate(mftOffset_ + 128 * 1024, mftOffset_ + 256 * 1024); });
    ASSERT_TRUE(PumpUntil([&] { return drive_.HeldReads() > 0; }));
    ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
    RunPosted();
  }

  bool WaitForTheEnd() {
    UiCtrl::RecoveryGraphWnd* page = pages_->scan();
    return PumpUntil([&] { return ScanShownEnded(page) && manager_->PendingCount() == 0; }, 120000);
  }

  void SendToStrip(int command) {
    UiCtrl::UiMessageEvent e(UiCtrl::kWmCommand, static_cast<uintptr_t>(command), 0);
    QApplication::sendEvent(&pages_->scan()->strip(), &e);
    RunPosted();
  }

  FileSelCtrl::CWndLeftView* Left() { return ScanBrowser(*pages_)->leftView(); }
  // 0 Path, 1 Type, 2 Time; their tabs are 1 to 3.
  FileSelCtrl::CFileTreeCtrl* Tree(int index) { return Left()->tree(index); }
  BrowserTreeModel& Model(int index) { return *Tree(index)->Model(); }

  void ClickCheckBox(FileSelCtrl::CFileTreeCtrl* tree, const QModelIndex& index) {
    tree->scrollTo(index);
    const QPoint box = FileSelCtrl::CFileTreeCheckDelegate::CheckRect(tree->visualRect(index)).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    RunPosted();
  }

  // The selected-files text once a count after the last one read has been shown.
  std::string SettledSelectedText() {
    UiCtrl::RecoveryGraphWnd* page = pages_->scan();
    EXPECT_TRUE(PumpUntil([&] { return page->tipCounts() > countsRead_; }, 10000));
    int counts = -1;
    PumpUntil([&] {
      const int now = page->tipCounts();
      const bool quiet = now == counts;
      counts = now;
      QTest::qWait(30);
      return quiet && page->tipCounts() == now;
    }, 10000);
    RunPosted();
    countsRead_ = page->tipCounts();
    return page->selectedTipText();
  }

  ShippedDir dir_;
  TempDir tmp_;
  RecordingPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  const FlowBrowser browser_{before_, manager_, config_};
  FakeDrive drive_{1};
  uint64_t mftOffset_ = 0;
  std::unique_ptr<WizardPages> pages_;
  std::unique_ptr<CQorUIDlg> window_;
  int countsRead_ = 0;
  ModelCheck modelCheck_;
};

TEST_F(ScanPageDriveFlowTest, PauseMidMftBrowsesChecksAndCountsUntilContinue) {
  InstallDrive("ntfs512");
  OpenWindow();
  ScanUntilHeldMidMft();
  UiCtrl::RecoveryGraphWnd* page = pages_->scan();
  FileSelCtrl::CFileTreeCtrl* path = Tree(0);
  BrowserTreeModel& pm = Model(0);
  const QModelIndex gone = ChildNamed(pm, pm.RootIndex(), "gone");
  ASSERT_TRUE(gone.isValid()) << "the records before the gate are shown";
  EXPECT_FALSE(path->IsBrowsing());
  SaveShot(*page, "scan-page-scanning.png");

  // Pause while the walk is held; once the read returns the engine parks at its next question
  // and the trees browse.
  countsRead_ = page->tipCounts();
  SendToStrip(UiCtrl::RecoveryProgressWnd::kPause);
  EXPECT_EQ(page->strip().GetState(), 2);
  drive_.OpenReadGate();
  ASSERT_TRUE(PumpUntil([&] { return path->IsBrowsing(); }));
  EXPECT_TRUE(Tree(1)->IsBrowsing());
  EXPECT_TRUE(Tree(2)->IsBrowsing());
  EXPECT_TRUE(GetRecoveryGraph()->IsScanRunning());
  // Each tree's first look at browsing (timer 2) is over before the checks change.
  ASSERT_TRUE(PumpUntil([&] { return !Tree(1)->Timer2().isActive() && !Tree(2)->Timer2().isActive(); }));
  const int readsWhileParked = drive_.ReadCalls();

  // Found files start checked: Recover and the text show what the paused scan has found.
  // All nine files whose records kept their names lie before the gate.
  const std::string all = SelectedText(FoundFiles("ntfs512", false));
  const std::string allButGone = SelectedText(FoundFiles("ntfs512", false, "/gone/"));
  ASSERT_EQ(all, "Selected 9 files (1.39 MB)");
  EXPECT_EQ(SettledSelectedText(), all);
  EXPECT_TRUE(page->recoverItem()->enabled());

  // The check box of "gone": it and everything under it is cleared, in the engine's nodes too,
  // and the text counts only the files still checked.
  ASSERT_EQ(pm.CheckOf(gone), FileSelCtrl::FILE_CHECK_CHECKED);
  ClickCheckBox(path, gone);
  EXPECT_EQ(pm.CheckOf(gone), FileSelCtrl::FILE_CHECK_UNCHECKED);
  EXPECT_EQ(pm.CheckOf(pm.RootIndex()), FileSelCtrl::FILE_CHECK_PARTLY);
  CFileNode* goneNode = pm.NodeOf(gone)->GetFileNode();
  ASSERT_NE(goneNode, nullptr);
  manager_->CommitCheckState();
  const std::vector<CFileNode*> goneTree = Subtree(goneNode);
  EXPECT_EQ(goneTree.size(), 4u);  // gone, child.txt, sub, grandchild.txt
  for (CFileNode* n : goneTree) EXPECT_EQ(n->GetCheckState(), CHECK_UNCHECKED);
  EXPECT_EQ(SettledSelectedText(), allButGone);
  EXPECT_TRUE(page->recoverItem()->enabled());
  SaveShot(*page, "scan-page-paused-browse.png");

  // The Type and Time trees learn of it when their tabs are chosen.
  for (int tree : {1, 2}) {
    SCOPED_TRACE(tree);
    BrowserTreeModel& m = Model(tree);
    EXPECT_TRUE(Tree(tree)->IsStale());
    EXPECT_EQ(m.CheckOf(m.RootIndex()), FileSelCtrl::FILE_CHECK_CHECKED);
    Left()->tabCtrl()->SelectItem(tree + 1, true);
    Left()->SelectTab(tree + 1);
    RunPosted();
    EXPECT_FALSE(Tree(tree)->IsStale());
    EXPECT_EQ(m.CheckOf(m.RootIndex()), FileSelCtrl::FILE_CHECK_PARTLY);
  }
  BrowserTreeModel& tm = Model(1);
  QModelIndex txt;
  for (int r = 0; r < tm.rowCount(tm.RootIndex()) && !txt.isValid(); ++r)
    txt = ChildNamed(tm, tm.index(r, 0, tm.RootIndex()), "txt");
  ASSERT_TRUE(txt.isValid());
  EXPECT_EQ(tm.CheckOf(txt), FileSelCtrl::FILE_CHECK_PARTLY);
  Left()->tabCtrl()->SelectItem(1, true);
  Left()->SelectTab(1);
  RunPosted();

  // The partition's own box clears everything: the text says so, no Recover; again brings all
  // back.
  ClickCheckBox(path, pm.RootIndex());
  EXPECT_EQ(SettledSelectedText(), "No files selected: tick the files to recover");
  EXPECT_FALSE(page->recoverItem()->enabled());
  ClickCheckBox(path, pm.RootIndex());
  EXPECT_EQ(SettledSelectedText(), all);
  EXPECT_TRUE(page->recoverItem()->enabled());
  ClickCheckBox(path, gone);
  EXPECT_EQ(SettledSelectedText(), allButGone);
  EXPECT_EQ(drive_.ReadCalls(), readsWhileParked) << "the engine stayed parked";

  // Continue: clicks on a check box only select; the scan runs to its end and the states set
  // while paused are still in the engine's nodes.
  SendToStrip(UiCtrl::RecoveryProgressWnd::kContinue);
  EXPECT_EQ(page->strip().GetState(), 1);
  EXPECT_FALSE(path->IsBrowsing());
  ClickCheckBox(path, gone);
  EXPECT_EQ(path->currentIndex(), gone);
  EXPECT_EQ(pm.CheckOf(gone), FileSelCtrl::FILE_CHECK_UNCHECKED);
  countsRead_ = page->tipCounts();
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  EXPECT_GT(drive_.ReadCalls(), readsWhileParked);
  for (CFileNode* n : Subtree(goneNode)) EXPECT_EQ(n->GetCheckState(), CHECK_UNCHECKED);
  // All found files but gone's two, with the one whose name the walk's end found, checked as
  // every new find is.
  EXPECT_EQ(SettledSelectedText(), SelectedText(FoundFiles("ntfs512", true, "/gone/")));
  EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), 1);
}

// The offer at the end of the quick scan taken: the browser empties, the quick scan's controller
// goes with its tree, and the registered complete search refills the Path tree under the
// partition it found.
TEST_F(ScanPageDriveFlowTest, TheDeepScanCommandRunsTheCompleteSearchIntoAnEmptiedBrowser) {
  InstallDrive("ntfs512");
  OpenWindow();
  ClickThroughToTheScan();
  UiCtrl::RecoveryGraphWnd* page = pages_->scan();
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  ASSERT_EQ(prompts_.Count(GetLangString("canDeepScan")), 1);
  BrowserTreeModel& pm = Model(0);
  ASSERT_TRUE(ChildNamed(pm, pm.RootIndex(), "gone").isValid());

  UiCtrl::PostUiMessage(page, UiCtrl::kWmCommand, UiCtrl::kCmdDeepScan);
  RunPosted();
  EXPECT_EQ(page->tip().tipKey(), "TipDeep");
  EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_COMPLETE);
  EXPECT_FALSE(page->homeItem()->enabled());
  EXPECT_FALSE(ChildNamed(pm, pm.RootIndex(), "gone").isValid()) << "the quick scan's tree is gone";
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();

  std::vector<std::string> top;
  for (int r = 0; r < pm.rowCount(pm.RootIndex()); ++r)
    top.push_back(pm.LabelOf(pm.index(r, 0, pm.RootIndex())).toStdString());
  // The scanned volume itself, found where the target starts: called by its label, not lost.
  EXPECT_EQ(top, std::vector<std::string>{"TESTVOL (NTFS)"});
  const QModelIndex partition = ChildNamed(pm, pm.RootIndex(), "TESTVOL (NTFS)");
  ASSERT_TRUE(partition.isValid());
  const QModelIndex gone = ChildNamed(pm, partition, "gone");
  ASSERT_TRUE(gone.isValid());
  EXPECT_TRUE(ChildNamed(pm, gone, "sub").isValid());
  EXPECT_EQ(GetRecoveryGraph()->GetRoots().size(), 1u);
  // No second offer after a deep scan.
  EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), 1);
}

// How a quick scan ends decides the deep scan with the real searches: one that found nothing
// starts it unasked; one the user stopped neither asks nor starts.
TEST_F(ScanPageDriveFlowTest, AQuickScanThatFindsNothingStartsTheDeepScanAndAStoppedOneNeither) {
  struct Case {
    const char* what;
    int fileTypes;
    bool stop;
    RecoveryMode endMode;
  } cases[] = {
      {"found nothing (no music on the image)", FILE_TYPE_MASK_MUSIC, false, RECOVERY_MODE_COMPLETE},
      {"stopped by the user mid-MFT", FILE_TYPE_MASK_ALL, true, RECOVERY_MODE_QUICK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    prompts_.boxes.clear();
    InstallDrive("ntfs512");
    OpenWindow();
    ClickThroughToTheScan([&] {
      GetRecoveryGraph()->SetFileTypes(c.fileTypes);
      if (c.stop) drive_.CloseReadGate(mftOffset_ + 128 * 1024, mftOffset_ + 256 * 1024);
    });
    UiCtrl::RecoveryGraphWnd* page = pages_->scan();
    if (c.stop) {
      ASSERT_TRUE(PumpUntil([&] { return drive_.HeldReads() > 0; }));
      SendToStrip(UiCtrl::RecoveryProgressWnd::kStop);
      ASSERT_EQ(page->strip().bUserStopped.load(), 1);
      drive_.OpenReadGate();
    }
    // Home comes back only at the end of the last scan, the deep one when it was started.
    ASSERT_TRUE(WaitForTheEnd());
    RunPosted();
    EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), 0);
    EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), c.endMode);
    EXPECT_EQ(page->tip().tipKey() == "TipDeep", c.endMode == RECOVERY_MODE_COMPLETE);
  }
}

// Closing through the close button's "ExitNow" question while the scan is held inside a read,
// and while it is parked by a pause. The wait for the scan serves the GUI (the scan files its
// last nodes meanwhile); a window-manager close during it does nothing; afterwards no scan runs,
// the controller is released and the browser is gone.
TEST_F(ScanPageDriveFlowTest, ClosingMidScanStopsWaitsAndReleasesOnce) {
  struct Case {
    const char* what;
    bool paused;
  } cases[] = {{"held in a read", false}, {"paused", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    prompts_.boxes.clear();
    InstallDrive("ntfs512");
    OpenWindow();
    ScanUntilHeldMidMft();
    UiCtrl::RecoveryGraphWnd* page = pages_->scan();
    if (c.paused) {
      SendToStrip(UiCtrl::RecoveryProgressWnd::kPause);
      drive_.OpenReadGate();
      ASSERT_TRUE(PumpUntil([&] { return Tree(0)->IsBrowsing(); }));
    }
    // While the page waits for the scan: a second close, then the held read returns.
    int waitsSeen = 0;
    bool closedDuringWait = false;
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, [&] {
      if (!UiCtrl::GuiScanWaiter::Busy()) return;
      if (++waitsSeen == 1) {
        window_->close();
        closedDuringWait = window_->isVisible() && GetRecoveryGraph()->IsScanRunning();
      }
      drive_.OpenReadGate();
    });
    during.start(5);

    Post(UiCtrl::kCmdClose, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !window_->isVisible(); }));
    during.stop();
    RunPosted();
    // Asked as Home asks: the running scan's results would go.
    EXPECT_EQ(prompts_.Count(GetLangString("Sure2ExitScan")), 1);
    EXPECT_EQ(prompts_.Count(GetLangString("ExitNow")), 0);
    if (!c.paused) {
      EXPECT_GE(waitsSeen, 1) << "the read was held while the page waited";
      EXPECT_TRUE(closedDuringWait) << "the second close ended nothing during the wait";
    }
    EXPECT_FALSE(GetRecoveryGraph()->IsScanRunning());
    EXPECT_EQ(GetRecoveryGraph()->GetController(), nullptr);
    EXPECT_TRUE(GetRecoveryGraph()->GetRoots().empty());
    EXPECT_FALSE(FileSelCtrl::CFileSelCtrl::HasInstance());
    EXPECT_EQ(page->browser(), nullptr);
    EXPECT_EQ(drive_.HeldReads(), 0);
    window_->close();  // once more after the end: nothing left to do
    RunPosted();
    EXPECT_EQ(prompts_.Count(GetLangString("Sure2ExitScan")), 1);
  }
}

// The stick pulled while the scan reads it: the removal event reaches the page through the
// device watch and the main window; the page tells once, stops the scan and waits for it (the
// read in flight fails meanwhile). A second event finds the loss already handled.
TEST_F(ScanPageDriveFlowTest, AnUnpluggedDriveStopsTheScanAndTellsOnce) {
  InstallDrive("ntfs512");
  OpenWindow();
  PipeDeviceSource source;
  DeviceWatch watch(source, *window_);
  ScanUntilHeldMidMft();
  UiCtrl::RecoveryGraphWnd* page = pages_->scan();

  bool scanRanIntoTheWait = false;
  QTimer during;
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (!UiCtrl::GuiScanWaiter::Busy()) return;
    scanRanIntoTheWait |= GetRecoveryGraph()->IsScanRunning();
    drive_.OpenReadGate();
  });
  during.start(5);
  drive_.Unplug();
  source.Send('r');
  const std::string lost = GetLangString("LostDevice");
  // Home comes back once the page has handled the scan's end.
  ASSERT_TRUE(PumpUntil([&] {
    return prompts_.Count(lost) == 1 && !GetRecoveryGraph()->IsScanRunning() && page->homeItem()->enabled();
  }));
  RunPosted();
  EXPECT_TRUE(scanRanIntoTheWait) << "the page waited for the scan";
  EXPECT_EQ(GetRecoveryGraph()->bDeviceLost.load(), 1);
  EXPECT_FALSE(page->strip().model().running());
  // The strip says the scan stopped and offers no deep scan of the missing drive.
  EXPECT_EQ(page->strip().StatusText(), GetLangString("ScanStopped"));
  EXPECT_FALSE(page->strip().item(UiCtrl::RecoveryProgressWnd::kDeepScan)->IsShown());
  SaveShot(*page, "scan-page-lost-device.png");

  source.Send('r');
  PumpUntil([] { return false; }, 2 * DeviceWatch::kSettleMs);
  EXPECT_EQ(prompts_.Count(lost), 1);
  EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_QUICK) << "no deep scan of a lost drive";
  EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), 0) << "no offer of one either";
  EXPECT_TRUE(page->homeItem()->enabled());
}

// Opening the target's disk for the scan reads it. A disk that stalls there holds the scan, not
// the window: the scan page shows at once and answers, and its Stop ends the scan before it reads
// anything once the disk answers. A disk gone by the time the scan opens it says so, as the page
// said before a scan, and the user is back on the target page with nothing chosen.
TEST_F(ScanPageDriveFlowTest, TheScanOpensItsDiskOffTheWindowsThread) {
  InstallDrive("ntfs512");
  OpenWindow();
  {
    GateWatchdog watchdog(drive_, 30);
    ClickThroughToTheScan([&] { drive_.CloseReadGate(0); });
    ASSERT_TRUE(PumpUntil([&] { return drive_.HeldReads() > 0 || watchdog.Fired(); }));
    ASSERT_FALSE(watchdog.Fired()) << "the disk's open held the window's thread";
    UiCtrl::RecoveryGraphWnd* page = pages_->scan();
    EXPECT_TRUE(GetRecoveryGraph()->IsScanRunning());
    SendToStrip(UiCtrl::RecoveryProgressWnd::kStop);
    EXPECT_EQ(prompts_.Count(GetLangString("Sure2Stop")), 1);
    EXPECT_EQ(page->strip().bUserStopped.load(), 1);
    EXPECT_FALSE(page->strip().model().running());
    EXPECT_GT(drive_.HeldReads(), 0) << "still held: the stop waited for nothing";
    drive_.OpenReadGate();
    ASSERT_TRUE(WaitForTheEnd());
    RunPosted();
    EXPECT_FALSE(watchdog.Dismiss());
    EXPECT_TRUE(GetRecoveryGraph()->GetRoots().empty()) << "a scan stopped while its disk opened read on";
    EXPECT_EQ(page->strip().StatusText(), GetLangString("ScanStopped"));
    EXPECT_EQ(prompts_.Count(GetLangString("NotAvalible")), 0);
    EXPECT_EQ(window_->currentPage(), page);
  }

  TearDown();
  SetUp();
  prompts_.boxes.clear();
  InstallDrive("ntfs512");
  OpenWindow();
  ClickThroughToTheScan([&] { drive_.Unplug(); });
  UiCtrl::SelDataLostPartitionWnd* target = pages_->target();
  ASSERT_TRUE(PumpUntil([&] { return window_->currentPage() == target; }, 30000));
  RunPosted();
  EXPECT_EQ(prompts_.Count(GetLangString("NotAvalible")), 1);
  EXPECT_EQ(prompts_.Count(GetLangString("LostDevice")), 0);
  EXPECT_FALSE(GetRecoveryGraph()->IsScanRunning());
  EXPECT_EQ(GetRecoveryGraph()->GetSelectedPartition(), nullptr);
  EXPECT_FALSE(pages_->scan()->isVisible());
  EXPECT_TRUE(pages_->Window(PageRole::Banner)->isVisible());
  EXPECT_EQ(target->selectedTile(), nullptr);
  EXPECT_FALSE(target->scanItem()->enabled());
  SaveShot(*window_, "target-page-disk-gone.png");
}

}  // namespace


// ---- the keyboard's order on the results page ----

namespace {

// What holds the keyboard, named by its place in the window: "tree", "tabs", "view <command>",
// "list", "icons", "pane", "page <item>" (Home, Recover), "strip <item>" (the scan strip's
// links), "search box", "caption <item>" (the window's buttons), else the widget's class.
std::string StopName(UiCtrl::RecoveryGraphWnd& page, FileSelCtrl::CFileSelCtrlContainer& browser) {
  QWidget* w = QApplication::focusWidget();
  if (!w) return "nothing";
  const auto withItem = [](const char* what, const UiCtrl::UiItem* item) {
    return std::string(what) + " " + (item ? std::to_string(item->id()) : "none");
  };
  if (w == &page) return withItem("page", page.focusedItem());
  if (w == &page.strip()) return withItem("strip", page.strip().focusedItem());
  if (w == page.strip().searchBox()) return "search box";
  if (auto* main = dynamic_cast<UiCtrl::HomeBaseDialog*>(w)) return withItem("caption", main->focusedItem());
  FileSelCtrl::CWndLeftView* left = browser.leftView();
  if (w == left->tabCtrl()) return "tabs";
  if (w == left->currentTree()) return "tree";
  auto* right = static_cast<FileSelCtrl::RightView*>(browser.rightView());
  for (int command : {FileSelCtrl::ID_VIEW_LARGEICONS, FileSelCtrl::ID_VIEW_DETAILS, FileSelCtrl::ID_VIEW_PREVIEWPANE})
    if (w == right->strip()->button(command)) return "view " + std::to_string(command);
  if (w == right->details()) return "list";
  if (w == right->icons()) return "icons";
  if (w == right->preview()->previewButton()) return "pane";
  return w->metaObject()->className();
}

// Whether the focused widget looks focused: its part of the window differs from how it looks
// once the focus has left it (then it is given back as it was).
bool FocusShows(QWidget& window) {
  QWidget* w = QApplication::focusWidget();
  if (!w) return false;
  const QRect area(w->mapTo(&window, QPoint(0, 0)), w->size());
  const QImage focused = window.grab(area).toImage();
  w->clearFocus();
  const QImage left = window.grab(area).toImage();
  w->setFocus(Qt::OtherFocusReason);
  return focused != left;
}

}  // namespace

// Tab goes round the results page as it is read, the same after the quick and the deep scan:
// from the found tree (where the keyboard starts) the view buttons, the list, the pane's button,
// Home and Recover, then the window's caption buttons left to right, last; then the strip's
// links left to right and the tree's tabs before the tree again. Shift+Tab goes the same way back, and every
// stop shows that it has the focus.
TEST_F(ScanPageDriveFlowTest, TabGoesRoundTheResultsPageAsItIsReadAfterEitherScan) {
  InstallDrive("ntfs512");
  OpenWindow();
  ClickThroughToTheScan();
  UiCtrl::RecoveryGraphWnd* page = pages_->scan();
  FileSelCtrl::CFileSelCtrlContainer& browser = *ScanBrowser(*pages_);
  QApplication::setActiveWindow(window_.get());
  // One round from the tree back to it, forwards or backwards: the stops on the way.
  const auto round = [&](bool forward) {
    std::vector<std::string> stops;
    for (int i = 0; i < 40; ++i) {
      QWidget* focused = QApplication::focusWidget();
      if (!focused) break;
      QTest::keyClick(focused, forward ? Qt::Key_Tab : Qt::Key_Backtab);
      RunPosted();
      const std::string name = StopName(*page, browser);
      if (name == "tree") break;
      EXPECT_TRUE(FocusShows(*window_)) << name << " shows no focus";
      stops.push_back(name);
    }
    return stops;
  };
  const std::vector<std::string> quick = {
      "view 4011", "view 4012",  "view 4013",   "list",        "pane",       "page 203",   "page 205",
      "caption 177", "caption 139", "caption 133", "caption 148", "strip 403", "strip 407", "strip 402", "tabs"};

  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  page->TakeFocus();
  ASSERT_EQ(StopName(*page, browser), "tree");
  EXPECT_EQ(round(true), quick);
  std::vector<std::string> back = round(false);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, quick);

  // The strip's offer of a deep scan, three stops back from the tree, taken with Return: the
  // link goes, and the keyboard goes on from the tree.
  for (int i = 0; i < 3; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  ASSERT_EQ(StopName(*page, browser), "strip 407");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  RunPosted();
  EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_COMPLETE);
  EXPECT_EQ(StopName(*page, browser), "tree");
  // The deep scan's page: the same order, without the offer.
  ASSERT_TRUE(WaitForTheEnd());
  RunPosted();
  ASSERT_EQ(StopName(*page, browser), "tree");
  std::vector<std::string> deep = quick;
  deep.erase(std::find(deep.begin(), deep.end(), "strip 407"));
  EXPECT_EQ(round(true), deep);
  SaveShot(*window_, "results-tab-recover.png");
}
