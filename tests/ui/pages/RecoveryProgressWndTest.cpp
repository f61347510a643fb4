// The progress strip in a test host placed as the scan page places it: a real quick scan of the
// NTFS test image paused, continued and stopped through its buttons, the search box by keys
// and clicks, and the end states.

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/Language.h"
#include "storage/ScanSettings.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/NodePath.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "uikit/core/Messages.h"
#include "ui/pages/RecoveryProgressWnd.h"
#include "uikit/skin/ResourceManager.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using Strip = RecoveryProgressWnd;

// Notes on which thread each SetScanning came.
class ThreadNotingTree : public RecordingResultTree {
 public:
  void SetScanning(bool scanning) override {
    RecordingResultTree::SetScanning(scanning);
    std::lock_guard<std::mutex> lock(m);
    scanning_.push_back({scanning, std::this_thread::get_id()});
  }
  std::vector<std::pair<bool, std::thread::id>> Scannings() {
    std::lock_guard<std::mutex> lock(m);
    return scanning_;
  }

 private:
  std::mutex m;
  std::vector<std::pair<bool, std::thread::id>> scanning_;
};

class StripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = GetPrompts();
    SetPrompts(&prompts);
    GetScanSettings().bStopScan = 0;
    host.resize(1000, 700);
    strip = std::make_unique<Strip>(&graph);
    strip->Create(&host, 1, 0, 1000, 80, true);
    host.show();
    graph.SetProgressSink(strip.get());
    graph.SetResultTree(&tree);
  }
  void TearDown() override {
    strip.reset();
    graph.SetProgressSink(nullptr);
    graph.SelectPartition(nullptr);
    graph.ReleaseController(true);
    SetPrompts(before_);
    EXPECT_TRUE(prompts.allAnswered());
    GetScanSettings().bStopScan = 0;
    ClearInstalledDriveTable();
  }
  void ClickItem(int id) {
    UiItem* it = strip->item(id);
    ASSERT_NE(it, nullptr);
    ASSERT_TRUE(it->IsShown()) << id;
    Click(strip.get(), Centre(it->GetRect()));
    RunPosted();
  }
  bool Shown(int id) { return strip->item(id) && strip->item(id)->IsShown(); }
  bool Enabled(int id) { return strip->item(id) && strip->item(id)->enabled(); }
  std::vector<unsigned> HostMessages() {
    std::vector<unsigned> out;
    for (const Command& c : host.commands) out.push_back(c.msg);
    return out;
  }
  // The NTFS image as drive 0, enumerated as the program does, its volume selected.
  void SelectNtfsImage() {
    {
      std::ofstream out(tmp.file("ntfs512.img"), std::ios::binary);
      const auto& bytes = NtfsImage("ntfs512");
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    InstallDriveTable(ParseDriveList(tmp.file("ntfs512.img")));
    enumerator = std::make_unique<EnumCollectPartition>(false);
    enumerator->StartEnumThread();
    ASSERT_TRUE(enumerator->WaitUntilIdle(60000));
    for (const CDiskVolumeInfo& r : enumerator->GetPartitionList())
      if (r.FileSystemType == FS_NTFS) target = const_cast<CDiskVolumeInfo*>(&r);
    ASSERT_NE(target, nullptr);
    graph.SelectPartition(nullptr);
    graph.SelectPartition(target);
  }
  // Pause clicked before the scan starts: its first call of Continued parks.
  void StartPausedScan() {
    SelectNtfsImage();
    strip->DoStart();
    ClickItem(Strip::kPause);
    ASSERT_EQ(graph.DoScan(0), 0);
    ASSERT_TRUE(PumpUntil([&] { return !tree.Scannings().empty() && !tree.Scannings().back().first; }));
  }
  bool Finished() {
    for (const Command& c : host.commands)
      if (c.msg == kWmUiCtrlScanFinished) return true;
    return false;
  }

  ShippedDir dir;
  FakeClock clock;
  ScriptedPrompts prompts;
  IPrompts* before_ = nullptr;
  RecordingUsageReporter usage;
  TempDir tmp;
  std::unique_ptr<EnumCollectPartition> enumerator;
  CDiskVolumeInfo* target = nullptr;
  ThreadNotingTree tree;
  RecoveryGraph graph;
  RecordingWindow host;
  std::unique_ptr<Strip> strip;
};

TEST_F(StripTest, PausedRealScanParksUntilContinueThenFilesEveryDeletedEntry) {
  StartPausedScan();
  const std::thread::id gui = std::this_thread::get_id();
  // Parked: for 200 ms nothing reaches the browser.
  QElapsedTimer held;
  held.start();
  PumpUntil([&] { return held.elapsed() >= 200; });
  EXPECT_TRUE(tree.ReceivedNodes().empty());
  EXPECT_EQ(strip->GetState(), 2);
  EXPECT_TRUE(Shown(Strip::kContinue));
  EXPECT_FALSE(Shown(Strip::kPause));
  EXPECT_EQ(strip->StatusText(), GetLangString("Pause"));
  // Composed lines keep a blank between their pieces, whatever blanks the language file kept.
  graph.FoundFileCount = 18;
  EXPECT_EQ(strip->StatusText(), GetLangString("Pause") + " 18 files found");
  graph.FoundFileCount = 0;
  const std::string timeLine = strip->TimeLineText();
  const std::string leftTime = GetLangString("LeftTime");
  ASSERT_GT(timeLine.size(), leftTime.size() + 1);
  EXPECT_EQ(timeLine.substr(0, leftTime.size() + 1), leftTime + " ") << timeLine;
  EXPECT_NE(timeLine[leftTime.size() + 1], ' ') << timeLine;
  const auto scannings = tree.Scannings();
  ASSERT_EQ(scannings.size(), 2u);  // DoStart's 1, then the pause's 0
  EXPECT_EQ(scannings[1], std::make_pair(false, gui));
  SaveShot(*strip, "strip-paused.png");

  ClickItem(Strip::kContinue);
  ASSERT_TRUE(PumpUntil([&] { return Finished(); }));
  graph.WaitScanThread();

  std::set<std::string> received;
  for (CFileNode* n : tree.ReceivedNodes()) received.insert("/" + PathOf(n));
  int deleted = 0;
  for (const JsonValue& e : NtfsTruth("ntfs512")["entries"].items) {
    if (!FoundDeleted(e)) continue;
    ++deleted;
    EXPECT_EQ(received.count(e["path"].text), 1u) << e["path"].text;
  }
  EXPECT_GT(deleted, 0);

  EXPECT_EQ(strip->StatusText(), GetLangString("ScanCompleted"));
  strip->grab();  // the summary is what the paint shows
  EXPECT_NE(strip->foundSummary().find(std::to_string(graph.FileCount.load()) + " files"),
            std::string::npos)
      << strip->foundSummary();
  // What was found can be saved: the link stands after the summary, clear of its text.
  ASSERT_TRUE(Shown(Strip::kSaveLink));
  const int summaryRight =
      Strip::kSummaryLeft + QFontMetrics(CUIResourceManager::Instance()->GetFont(15, 100, false))
                                .horizontalAdvance(QString::fromStdString(strip->foundSummary()));
  EXPECT_GE(strip->item(Strip::kSaveLink)->GetRect().l, summaryRight + 8);
  SaveShot(*strip, "strip-save-link.png");
  ASSERT_TRUE(Shown(Strip::kDeepScan));
  const WinRect deep = strip->item(Strip::kDeepScan)->GetRect();
  EXPECT_EQ(deep.r - deep.l, 88);
  EXPECT_EQ(deep.r, strip->searchFrame().l - 5);
  const std::vector<unsigned> messages = HostMessages();
  auto freeze = std::find(messages.begin(), messages.end(), kWmUiCtrlFreeze);
  auto finished = std::find(messages.begin(), messages.end(), kWmUiCtrlScanFinished);
  ASSERT_NE(freeze, messages.end());
  EXPECT_LT(freeze, finished);
  const auto& last = host.commands[static_cast<size_t>(freeze - messages.begin())];
  EXPECT_EQ(last.wParam, 0u);
  EXPECT_FALSE(strip->tickRunning());
  SaveShot(*strip, "strip-finished.png");
}

TEST_F(StripTest, StopWhileParkedAsksAndEndsTheScanOnYes) {
  StartPausedScan();
  prompts.ExpectMessageBox(kIdCancel);
  ClickItem(Strip::kStop);
  ASSERT_EQ(prompts.calls().size(), 1u);
  EXPECT_EQ(prompts.calls()[0].text, GetLangString("Sure2Stop"));
  EXPECT_EQ(prompts.calls()[0].okText, GetLangString("Stop"));
  EXPECT_EQ(strip->GetState(), 2);
  EXPECT_EQ(strip->bUserStopped.load(), 0);
  EXPECT_EQ(GetScanSettings().bStopScan.load(), 0);
  EXPECT_TRUE(Shown(Strip::kStop));

  prompts.ExpectMessageBox(kIdOk);
  ClickItem(Strip::kStop);
  ASSERT_TRUE(PumpUntil([&] { return Finished(); }));
  graph.WaitScanThread();
  EXPECT_TRUE(tree.ReceivedNodes().empty());  // ended before a record was read
  EXPECT_EQ(strip->bUserStopped.load(), 1);
  EXPECT_EQ(GetScanSettings().bStopScan.load(), 1);
  EXPECT_EQ(strip->StatusText(), GetLangString("ScanStopped"));
  const auto events = usage.Events();
  EXPECT_NE(std::find(events.begin(), events.end(), 8457), events.end());
  EXPECT_EQ(std::find(events.begin(), events.end(), 8458), events.end());
  SaveShot(*strip, "strip-stopped.png");
}

TEST_F(StripTest, TheDriversOwnPauseSwapsNoButtons) {
  strip->DoStart();
  ASSERT_EQ(graph.PauseScan(true), 0);
  EXPECT_EQ(strip->GetState(), 2);
  EXPECT_TRUE(Shown(Strip::kPause));
  EXPECT_FALSE(Shown(Strip::kContinue));
  EXPECT_EQ(strip->StatusText(), GetLangString("Searching"));
  ASSERT_EQ(graph.PauseScan(false), 0);
  EXPECT_EQ(strip->GetState(), 1);
  EXPECT_TRUE(Shown(Strip::kPause));
  // Only DoStart's SetScanning: a driver's pause leaves the browser scanning.
  EXPECT_EQ(tree.Scannings().size(), 1u);
}

// The pause, continue and stop buttons' tip: up over its button, gone with the click that swaps
// pause for continue (not shown again over the button that took its place), back once the
// pointer left the buttons and returned, and gone when the pointer leaves the strip.
TEST_F(StripTest, AButtonsTipGoesWithItsClickAndWhenThePointerLeaves) {
  class TipDialog : public HomeBaseDialog {
   public:
    TipDialog() : HomeBaseDialog(227, nullptr) {}
    bool ShowCaptionTip(int, int, bool show, const QString& text, int) override {
      tip = show ? text : QString();
      return true;
    }
    QString tip;
  } dialog;
  dialog.resize(1000, 700);
  strip = std::make_unique<Strip>(&graph);
  strip->Create(&dialog, 1, 0, 1000, 80, true);
  // The dialog deletes its children: the strip goes first.
  struct DropStrip {
    std::unique_ptr<Strip>& s;
    ~DropStrip() { s.reset(); }
  } drop{strip};
  graph.SetProgressSink(strip.get());
  dialog.show();
  strip->DoStart();
  const QString pauseTip = QString::fromStdString(GetLangString("PauseTip"));
  const QString continueTip = QString::fromStdString(GetLangString("ContinueTip"));
  ASSERT_TRUE(Shown(Strip::kPause));
  const QPoint button = Centre(strip->item(Strip::kPause)->GetRect());
  MoveTo(strip.get(), button);
  EXPECT_EQ(dialog.tip, pauseTip);
  Click(strip.get(), button);
  RunPosted();
  ASSERT_TRUE(Shown(Strip::kContinue));
  EXPECT_TRUE(dialog.tip.isEmpty());
  MoveTo(strip.get(), button + QPoint(1, 0));
  EXPECT_TRUE(dialog.tip.isEmpty()) << dialog.tip.toStdString();
  MoveTo(strip.get(), QPoint(3, 3));
  MoveTo(strip.get(), button);
  EXPECT_EQ(dialog.tip, continueTip);
  Leave(strip.get());
  EXPECT_TRUE(dialog.tip.isEmpty());
}

TEST_F(StripTest, ProgressFromAnEngineThreadMovesTheBarAndDisablesAt96) {
  strip->DoStart();
  clock.Advance(1000);
  ScanProgressInfo info;
  info.Kind = 2;
  info.TotalUnits = 100;
  info.DoneUnits = 37;
  std::thread([&] { strip->OnProgress(&info); }).join();
  RunPosted();
  EXPECT_EQ(strip->model().highestPercent(), 37);
  strip->onTick();
  SaveShot(*strip, "strip-running-37.png");
  EXPECT_TRUE(Enabled(Strip::kPause));
  info.DoneUnits = 96;
  std::thread([&] { EXPECT_EQ(strip->OnProgress(&info), 1); }).join();
  EXPECT_TRUE(Enabled(Strip::kPause));  // the GUI thread does it
  RunPosted();
  EXPECT_FALSE(Enabled(Strip::kPause));
  EXPECT_FALSE(Enabled(Strip::kStop));
  EXPECT_EQ(strip->TimeLineText(), GetLangString("ReConsultTree"));
  SaveShot(*strip, "strip-96.png");
  EXPECT_EQ(strip->OnProgress(nullptr), -1);
}

TEST_F(StripTest, SearchBoxByKeysAndClicks) {
  QApplication::setActiveWindow(&host);
  strip->DoStart();
  QLineEdit* box = strip->searchBox();
  box->setText("abc");
  EXPECT_EQ(strip->DoSearch(), 0);  // running, not paused
  ClickItem(Strip::kPause);
  box->setText(QString(101, 'x'));
  EXPECT_EQ(strip->DoSearch(), -1);
  host.commands.clear();

  // Type and press Return in the box.
  box->clear();
  box->show();
  box->setFocus();
  QTest::keyClicks(box, "abc");
  QTest::keyClick(box, Qt::Key_Return);
  RunPosted();
  ASSERT_EQ(HostMessages(), std::vector<unsigned>{kWmUiCtrlDoSearch});
  EXPECT_EQ(host.commands[0].wParam, 0u);
  EXPECT_TRUE(strip->searchActive());
  EXPECT_FALSE(Shown(Strip::kSearch));
  EXPECT_TRUE(Shown(Strip::kClearSearch));
  SaveShot(*strip, "strip-search.png");

  // Emptying the box of an active search closes it and brings the box back after 100 ms.
  host.commands.clear();
  box->clear();
  RunPosted();
  EXPECT_EQ(HostMessages(), std::vector<unsigned>{kWmUiCtrlSearchClosed});
  EXPECT_FALSE(strip->searchActive());
  EXPECT_TRUE(strip->closeSearchTimerRunning());
  ASSERT_TRUE(PumpUntil([&] { return box->isVisible(); }, 5000));
  EXPECT_EQ(QApplication::focusWidget(), box);
  EXPECT_TRUE(strip->tickRunning());

  // Esc empties the box.
  QTest::keyClicks(box, "xy");
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_TRUE(box->text().isEmpty());

  // A press in the frame shows a hidden box.
  box->hide();
  const WinRect f = strip->searchFrame();
  Press(strip.get(), QPoint(f.l + 40, (f.t + f.b) / 2));
  RunPosted();
  EXPECT_TRUE(box->isVisible());
}

TEST_F(StripTest, TheSearchTextTravelsAsAValue) {
  strip->DoStart();
  ClickItem(Strip::kPause);
  host.commands.clear();
  strip->searchBox()->setText("report");
  ASSERT_EQ(strip->DoSearch(), 1);
  strip->searchBox()->setText("changed before the page reads it");
  RunPosted();
  ASSERT_EQ(host.commands.size(), 1u);
  // The recording host drops the payload; read it from a fresh post.
  struct PayloadHost : QWidget {
    QString text;
    bool event(QEvent* e) override {
      if (e->type() == UiMessageEvent::eventType()) {
        text = static_cast<UiMessageEvent*>(e)->payload.toString();
        return true;
      }
      return QWidget::event(e);
    }
  } other;
  strip->setParent(&other);
  strip->CloseSearch(true);
  strip->searchBox()->setText("abc");
  ASSERT_EQ(strip->DoSearch(), 1);
  strip->searchBox()->setText("");
  RunPosted();
  EXPECT_EQ(other.text, "abc");
  strip->setParent(&host);
}

TEST_F(StripTest, LoadedResultsEndWithImportOkAndNoEndEvents) {
  ASSERT_EQ(graph.DoScan(4), 0);
  strip->OnScanFinished();
  RunPosted();
  EXPECT_EQ(strip->StatusText(), GetLangString("ImportOk"));
  const auto events = usage.Events();
  EXPECT_EQ(std::find(events.begin(), events.end(), 8458), events.end());
  EXPECT_TRUE(Finished());
  SaveShot(*strip, "strip-loaded.png");
}

TEST_F(StripTest, DeepScanButtonWidthFollowsTheLanguage) {
  strip->LayoutEndButtons();
  WinRect deep = strip->item(Strip::kDeepScan)->GetRect();
  EXPECT_EQ(deep.r - deep.l, 88);
  std::ofstream(dir.file("Config.dat")) << "[register]\nLanguage=1\n";
  strip->LayoutEndButtons();
  deep = strip->item(Strip::kDeepScan)->GetRect();
  EXPECT_EQ(deep.r - deep.l, 118);
  // A click only hands the command on: when no deep scan starts (the user declined to drop the
  // results), the offer stays. The scan page decides it afresh at every scan's end.
  ClickItem(Strip::kDeepScan);
  EXPECT_TRUE(Shown(Strip::kDeepScan));
}

TEST_F(StripTest, AFoundFileTipThatIsNoFitIsShownAsWrittenAndLoggedOnce) {
  struct Case {
    const char* text;
  };
  const Case cases[] = {{"%s%n"}, {"%d %d files (%.2f %s)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.PrependLanguage(std::string("FoundFileTip=") + c.text + "\n");
    strip->grab();
    strip->grab();
    EXPECT_EQ(strip->foundSummary(), c.text);
  }
  const std::string log = ReadFileText(dir.file("Bravik.log"));
  size_t lines = 0;
  for (size_t at = log.find("\"FoundFileTip\""); at != std::string::npos;
       at = log.find("\"FoundFileTip\"", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
}

}  // namespace

// The found files' summary and the selected files' text under the list read a size the same way:
// 2655.49 MB of found files is 2.59 GB, as the selection of them all says.
TEST_F(StripTest, TheSummarySaysASizeAsTheSelectionDoes) {
  graph.FileCount = 9;
  graph.TotalBytes = 2784485048;
  strip->grab();
  EXPECT_NE(strip->foundSummary().find("(2.59 GB)"), std::string::npos) << strip->foundSummary();
}
