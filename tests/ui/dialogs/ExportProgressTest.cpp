// The recovery progress dialog with a scripted writer: where a run writes, how the owner's
// answers come back, the confirmed cancel (also when the run ends while the question is open),
// and the bar's pixels and repaints.

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/FileNode.h"
#include "platform/Clock.h"
#include "tests/support/FakeClock.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/ExportProgress.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiDialogs;

namespace {

constexpr LocalTime kJuly3{2026, 7, 3, 16, 5, 9, 0};

// Answers as the test says; "cancellable" runs feed bytes until a callback answer cancels.
struct ScriptedWriter : IExportWriter {
  std::vector<std::string> destinations;
  int treeAnswer = RECOVER_OK;
  int fileAnswer = 1;
  bool cancellable = false;
  int64_t files = 3, bytes = 300;
  std::function<void()> onRun;
  std::function<void()> onDone;  // after the writer's last report, before it returns
  std::vector<std::pair<std::string, std::string>> reports;  // name, text

  int WriteReport(const std::string& name, const std::string& text, std::string* written) override {
    reports.emplace_back(name, text);
    *written = name;
    return 0;
  }

  void CountChecked(const std::vector<CFileSystemNode*>&, int64_t& f, int64_t& b) override {
    f = files;
    b = bytes;
  }
  bool FileFacts(CFileNode*, std::string& name, int64_t& size) override {
    name = "a.jpg";
    size = 1000;
    return true;
  }
  int RecoverTree(IFileRecoverCallback* cb, CFileNode*, int, const std::string& destination) override {
    destinations.push_back(destination);
    if (onRun) onRun();
    if (cancellable && !FeedUntilCancelled(cb)) return RECOVER_CANCELLED;
    cb->SetCurrentFile("one.txt");
    cb->AddBytes(100);
    cb->AddFileCount(1);
    if (onDone) onDone();
    return treeAnswer;
  }
  int RecoverOneFile(IFileRecoverCallback* cb, CFileNode*, int, const std::string& path) override {
    destinations.push_back(path);
    if (onRun) onRun();
    if (cancellable && !FeedUntilCancelled(cb)) return 0;
    return fileAnswer;
  }
  // False once an answer cancelled (bounded, so a broken cancel fails instead of hanging).
  static bool FeedUntilCancelled(IFileRecoverCallback* cb) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (cb->AddBytes(0) == RecoverCancelValue) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

class ExportProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLocalTimeForTesting(&kJuly3); }
  void TearDown() override { SetLocalTimeForTesting(nullptr); }

  // Runs the dialog; posts the given commands to it once it is shown.
  int Run(ExportProgress& dialog, std::vector<int> commands = {}) {
    for (size_t i = 0; i < commands.size(); ++i)
      QTimer::singleShot(50 * static_cast<int>(i + 1), &dialog, [&dialog, id = commands[i]] {
        UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, static_cast<uintptr_t>(id));
      });
    return dialog.exec();
  }

  testsupport::ShippedSkinDir skin;
  CFileSystemNode rootA, rootB;
};

// A run whose files did not all come back whole leaves a report beside them, in the chosen
// language, that names each partial file and each lost one with its cause below the run's
// folder; the summary learns its name. A run where every file came back leaves none.
TEST_F(ExportProgressTest, PartialFilesAreNamedWithTheirCausesInAReportBesideThem) {
  const std::string folder = "/out/Recovered data 07-03-2026 at 16_05_09";
  for (const bool issues : {true, false}) {
    SCOPED_TRACE(issues);
    auto writer = std::make_unique<ScriptedWriter>();
    ScriptedWriter* w = writer.get();
    ExportProgress dialog(nullptr, std::move(writer));
    w->onDone = [&] {
      if (!issues) return;
      const std::string uncertain = folder + "/vol/holes/h3.bin", overwritten = folder + "/vol/holes/h1.bin",
                        lost = folder + "/vol/gone.txt";
      RecoverFileReport r;
      r.result = RECOVER_PARTIAL;
      r.cause = RECOVER_CAUSE_UNCERTAIN;
      r.path = uncertain.c_str();
      dialog.OnFileResult(r);
      r.cause = RECOVER_CAUSE_OVERWRITTEN;
      r.path = overwritten.c_str();
      dialog.OnFileResult(r);
      r.result = RECOVER_FAILED;
      r.cause = RECOVER_CAUSE_DATA_MISSING;
      r.path = lost.c_str();
      dialog.OnFileResult(r);
    };
    rootB.SetCheckState(CHECK_UNCHECKED);
    dialog.roots = {&rootA};
    dialog.targetPath = "/out";
    EXPECT_EQ(Run(dialog), UiCtrl::kIdOk);
    UiCtrl::ExportRun run;
    dialog.ReadIssues(run);
    if (!issues) {
      EXPECT_TRUE(w->reports.empty());
      EXPECT_EQ(run.reportName, "");
      continue;
    }
    ASSERT_EQ(w->reports.size(), 1u);
    EXPECT_EQ(w->reports[0].first, "Recovery report.txt");
    EXPECT_EQ(run.reportName, "Recovery report.txt");
    const std::string& text = w->reports[0].second;
    const size_t partial = text.find("Written, but not whole:\n  vol/holes/h3.bin: uncertain: ");
    const size_t overwritten = text.find("\n  vol/holes/h1.bin: overwritten: ");
    const size_t lost = text.find("Not recovered:\n  vol/gone.txt: the disk no longer holds all of its data\n");
    EXPECT_NE(partial, std::string::npos) << text;
    EXPECT_NE(overwritten, std::string::npos) << text;
    EXPECT_NE(lost, std::string::npos) << text;
    EXPECT_LT(partial, overwritten);
    EXPECT_LT(overwritten, lost);
  }
}

TEST_F(ExportProgressTest, TreeRunsWriteIntoTheDatedFolder) {
  struct Case {
    const char* target;
    const char* destination;
  } cases[] = {
      {"/out", "/out/Recovered data 07-03-2026 at 16_05_09"},
      {"/out/", "/out/Recovered data 07-03-2026 at 16_05_09"},
      {"/", "/Recovered data 07-03-2026 at 16_05_09"},
  };
  for (const Case& c : cases) {
    auto writer = std::make_unique<ScriptedWriter>();
    ScriptedWriter* w = writer.get();
    rootB.SetCheckState(CHECK_UNCHECKED);
    ExportProgress dialog(nullptr, std::move(writer));
    dialog.roots = {&rootA, &rootB};
    dialog.targetPath = c.target;
    EXPECT_EQ(Run(dialog), UiCtrl::kIdOk) << c.target;
    // The unchecked root is left alone.
    EXPECT_EQ(w->destinations, std::vector<std::string>{c.destination});
    EXPECT_EQ(dialog.targetPath, c.destination);
    EXPECT_EQ(dialog.fileTotal(), 3);
    EXPECT_EQ(dialog.filesDone(), 1);
    EXPECT_EQ(dialog.byteTotal(), 300);
    EXPECT_EQ(dialog.percent(), 33);
    EXPECT_EQ(dialog.currentFile(), "one.txt");
    EXPECT_EQ(dialog.result(), RECOVER_OK);
  }
  // Totals the owner counted (under the browser's lock) are taken as they are.
  ExportProgress dialog(nullptr, std::make_unique<ScriptedWriter>());
  dialog.roots = {&rootA};
  dialog.targetPath = "/out";
  dialog.countedFiles = 4;
  dialog.countedBytes = 400;
  EXPECT_EQ(Run(dialog), UiCtrl::kIdOk);
  EXPECT_EQ(dialog.fileTotal(), 4);
  EXPECT_EQ(dialog.byteTotal(), 400);
  EXPECT_EQ(dialog.percent(), 25);
}

TEST_F(ExportProgressTest, SingleFileLeavesItsFolderAndEndsOkEvenWhenItFails) {
  for (int answer : {1, 0}) {
    auto writer = std::make_unique<ScriptedWriter>();
    writer->fileAnswer = answer;
    ScriptedWriter* w = writer.get();
    ExportProgress dialog(nullptr, std::move(writer));
    dialog.singleNode = &rootA;
    dialog.targetPath = "/out/a.jpg";
    EXPECT_EQ(Run(dialog), UiCtrl::kIdOk);
    EXPECT_EQ(w->destinations, std::vector<std::string>{"/out/a.jpg"});
    EXPECT_EQ(dialog.targetPath, "/out/");
    EXPECT_EQ(dialog.fileTotal(), 1);
    EXPECT_EQ(dialog.byteTotal(), 1000);
    EXPECT_EQ(dialog.result(), answer ? RECOVER_OK : RECOVER_FAILED);
  }
}

TEST_F(ExportProgressTest, ACancelMustBeConfirmedAndStopsTheWriterAtItsNextAnswer) {
  struct Case {
    bool single;
    int endCode;
    int result;
  } cases[] = {{false, UiCtrl::kIdCancel, RECOVER_CANCELLED}, {true, UiCtrl::kIdOk, RECOVER_FAILED}};
  for (const Case& c : cases) {
    auto writer = std::make_unique<ScriptedWriter>();
    writer->cancellable = true;
    std::atomic<bool> running{false};
    writer->onRun = [&] { running = true; };
    ExportProgress dialog(nullptr, std::move(writer));
    if (c.single) {
      dialog.singleNode = &rootA;
      dialog.targetPath = "/out/a.jpg";
    } else {
      dialog.roots = {&rootA};
      dialog.targetPath = "/out";
    }
    // No leaves everything as it was; Yes cancels. The button and a lost device (the scan page
    // posts 500) ask the same question.
    testsupport::ScriptedPrompts prompts;
    UiCtrl::SetPrompts(&prompts);
    prompts.ExpectMessageBox(UiCtrl::kIdCancel);
    prompts.ExpectMessageBox(UiCtrl::kIdOk);
    QTimer::singleShot(0, &dialog, [&] {
      ASSERT_TRUE(QTest::qWaitFor([&] { return running.load(); }, 10000));
      UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, ExportProgress::kCancelId);
      QTest::qWait(30);
      EXPECT_FALSE(dialog.cancelled());
      UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, ExportProgress::kCancelId);
    });
    EXPECT_EQ(dialog.exec(), c.endCode) << c.single;
    EXPECT_TRUE(dialog.cancelled());
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_TRUE(prompts.allAnswered());
    ASSERT_EQ(prompts.calls().size(), 2u);
    EXPECT_EQ(prompts.calls()[1].text, GetLangString("ConfirmCancel"));
    UiCtrl::SetPrompts(&skin.prompts);
  }
}

// The question stays open while the run ends: the late Yes must not turn a finished run into a
// cancelled one.
class LateYesPrompts : public UiCtrl::IPrompts {
 public:
  std::function<bool()> runEnded;
  int MessageBox(QWidget*, const std::string&, const char*, int, const char*) override {
    EXPECT_TRUE(QTest::qWaitFor([this] { return runEnded(); }, 10000));
    return UiCtrl::kIdOk;
  }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest&) override { return 1; }
};

TEST_F(ExportProgressTest, AYesAfterTheRunEndedChangesNothing) {
  auto writer = std::make_unique<ScriptedWriter>();
  std::atomic<bool> release{false}, ended{false};
  // Past its last report the writer is not held by the question: it ends while it is open.
  writer->onDone = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ExportProgress dialog(nullptr, std::move(writer));
  dialog.roots = {&rootA};
  dialog.targetPath = "/out";
  LateYesPrompts prompts;
  prompts.runEnded = [&] {
    release = true;
    return ended.load();
  };
  UiCtrl::SetPrompts(&prompts);
  QObject::connect(&dialog, &QDialog::finished, [&] { ended = true; });
  QTimer::singleShot(20, &dialog, [&] {
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.filesDone() == 1; }, 10000));
    // Ended means the worker's 501 arrived; the dialog holds it until the question is answered.
    prompts.runEnded = [&] {
      release = true;
      return dialog.finishPending();
    };
    UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, ExportProgress::kCancelId);
  });
  EXPECT_EQ(dialog.exec(), UiCtrl::kIdOk);
  EXPECT_FALSE(dialog.cancelled());
  EXPECT_EQ(dialog.result(), RECOVER_OK);
  UiCtrl::SetPrompts(&skin.prompts);
}

TEST_F(ExportProgressTest, EmptyFilesOnlyEndNormallyWithAnEmptyBar) {
  auto writer = std::make_unique<ScriptedWriter>();
  writer->files = 2;
  writer->bytes = 0;
  ExportProgress dialog(nullptr, std::move(writer));
  dialog.roots = {&rootA};
  dialog.targetPath = "/out";
  EXPECT_EQ(Run(dialog), UiCtrl::kIdOk);
  EXPECT_EQ(dialog.percent(), 0);
  EXPECT_EQ(dialog.bytesDone(), 0);
}

// The bar is drawn from (15, 80) to (432, 100) in client coordinates, 417 pixels at 100 %.
TEST_F(ExportProgressTest, BarFillFollowsThePercentAndRepaintsOncePerChange) {
  ExportProgress dialog(nullptr, std::make_unique<ScriptedWriter>());
  dialog.setClientSize(447, 215);
  const QColor barColour(0x26, 0xA0, 0xDA);
  auto filledUpTo = [&] {
    const QImage shot = dialog.grab().toImage();
    const int y = 90 + UiCtrl::HomeBaseDialog::clientOrigin().y();
    int x = ExportProgress::kBarLeft;
    while (x < ExportProgress::kBarRight && shot.pixelColor(x, y) == barColour) ++x;
    return x - ExportProgress::kBarLeft;
  };
  dialog.Start(4, 1000);
  struct Step {
    int64_t add;
    int percent;
    int pixels;
  } steps[] = {{0, 0, 0}, {500, 50, 208}, {500, 100, 417}, {700, 100, 417}};
  for (const Step& s : steps) {
    dialog.AddBytes(s.add);
    dialog.OnTimer();
    EXPECT_EQ(dialog.percent(), s.percent);
    EXPECT_EQ(filledUpTo(), s.pixels) << s.percent;
  }
  // Bytes that change neither the percent nor a line ask for no repaint; the next percent asks
  // once.
  testsupport::FakeClock clock;
  ExportProgress counted(nullptr, std::make_unique<ScriptedWriter>());
  counted.Start(1, int64_t{100} << 30);
  counted.OnTimer();
  const int first = counted.timerRepaints();
  for (int i = 0; i < 99; ++i) counted.AddBytes(1);
  counted.OnTimer();
  EXPECT_EQ(counted.timerRepaints(), first);
  counted.AddBytes(int64_t{1} << 30);
  counted.OnTimer();
  counted.OnTimer();
  EXPECT_EQ(counted.timerRepaints(), first + 1);
}

}  // namespace

namespace {

// Writes 100 bytes after every answer that lets it go on, until an answer cancels (bounded).
struct FeedingWriter : IExportWriter {
  std::atomic<int64_t> written{0};
  std::atomic<bool> running{false};
  int RecoverTree(IFileRecoverCallback* cb, CFileNode*, int, const std::string&) override {
    running = true;
    cb->SetCurrentFile("big.bin");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (cb->AddBytes(100) == RecoverCancelValue) return RECOVER_CANCELLED;
      written += 100;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return RECOVER_OK;
  }
  int RecoverOneFile(IFileRecoverCallback*, CFileNode*, int, const std::string&) override { return 0; }
  void CountChecked(const std::vector<CFileSystemNode*>&, int64_t& f, int64_t& b) override {
    f = 2;
    b = 1 << 30;
  }
};

// Answers the stop question after looking at the writer twice while it is open.
class WatchingPrompts : public UiCtrl::IPrompts {
 public:
  std::function<bool()> parked;
  std::function<int64_t()> written;
  std::vector<int> answers;
  std::vector<std::pair<int64_t, int64_t>> seen;  // written when the copy stopped, and 300 ms later
  int MessageBox(QWidget*, const std::string&, const char*, int, const char*) override {
    EXPECT_TRUE(QTest::qWaitFor([this] { return parked(); }, 10000));
    const int64_t first = written();
    QTest::qWait(300);
    seen.push_back({first, written()});
    const int answer = answers.empty() ? UiCtrl::kIdOk : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest&) override { return 1; }
};

}  // namespace

// While the stop question is open the copy waits at its next report: nothing more is written.
// No lets it go on; Yes stops it.
TEST_F(ExportProgressTest, TheCopyWaitsWhileTheStopQuestionIsOpen) {
  auto writer = std::make_unique<FeedingWriter>();
  FeedingWriter* w = writer.get();
  ExportProgress dialog(nullptr, std::move(writer));
  dialog.roots = {&rootA};
  dialog.targetPath = "/out";
  WatchingPrompts prompts;
  prompts.parked = [&] { return dialog.parked(); };
  prompts.written = [&] { return w->written.load(); };
  prompts.answers = {UiCtrl::kIdCancel, UiCtrl::kIdOk};
  UiCtrl::SetPrompts(&prompts);
  int64_t afterNo = 0;
  QTimer::singleShot(0, &dialog, [&] {
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->running.load(); }, 10000));
    UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, ExportProgress::kCancelId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.seen.size() == 1; }, 10000));
    // Answered No: the copy goes on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->written.load() > prompts.seen[0].second + 1000; }, 10000));
    afterNo = w->written.load();
    UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, ExportProgress::kCancelId);
  });
  EXPECT_EQ(dialog.exec(), UiCtrl::kIdCancel);
  ASSERT_EQ(prompts.seen.size(), 2u);
  for (const auto& [first, later] : prompts.seen) EXPECT_EQ(first, later) << "bytes written while the question was open";
  EXPECT_GT(afterNo, prompts.seen[0].second);
  EXPECT_EQ(w->written.load(), prompts.seen[1].second) << "nothing written after Yes";
  EXPECT_TRUE(dialog.cancelled());
  UiCtrl::SetPrompts(&skin.prompts);
}

// The lines under the bar: files done of all (recovered, partial and failed alike), bytes done
// of all in the total's unit, and the time left from the pace so far, once the copy has run
// long enough; the time the stop question held it does not count.
TEST_F(ExportProgressTest, CountsAndTimeLeftFollowTheCopy) {
  testsupport::FakeClock clock;
  ExportProgress dialog(nullptr, std::make_unique<ScriptedWriter>());
  dialog.setClientSize(447, 215);
  EXPECT_EQ(dialog.CountLines()[2], "Time left: calculating...");
  dialog.Start(40, int64_t{2600} << 20);
  for (int i = 0; i < 10; ++i) dialog.AddFileCount(1);
  RecoverFileReport partial;
  partial.result = RECOVER_PARTIAL;
  dialog.OnFileResult(partial);
  RecoverFileReport failed;
  failed.cause = RECOVER_CAUSE_NO_SPACE;
  dialog.OnFileResult(failed);
  struct Step {
    uint64_t advanceMs;
    int64_t addBytes;
    const char* bytes;
    const char* left;
  } steps[] = {
      {0, 0, "Data: 0.00 GB of 2.54 GB", "Time left: calculating..."},
      // Bytes, but too short a run to tell a pace.
      {1000, int64_t{260} << 20, "Data: 0.25 GB of 2.54 GB", "Time left: calculating..."},
      // 2 s for 260 MB of 2600 MB: 18 s for the rest.
      {1000, 0, "Data: 0.25 GB of 2.54 GB", "Time left: 00:00:18"},
      // 1300 MB in 10 s: 10 s left.
      {8000, int64_t{1040} << 20, "Data: 1.27 GB of 2.54 GB", "Time left: 00:00:10"},
  };
  for (const Step& s : steps) {
    clock.Advance(s.advanceMs);
    dialog.AddBytes(s.addBytes);
    const std::vector<std::string> lines = dialog.CountLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Files: 12 of 40");
    EXPECT_EQ(lines[1], s.bytes);
    EXPECT_EQ(lines[2], s.left);
  }
  // Twenty minutes held by the question (answered No) change nothing.
  struct SlowNo : UiCtrl::IPrompts {
    testsupport::FakeClock* clock;
    int MessageBox(QWidget*, const std::string&, const char*, int, const char*) override {
      clock->Advance(20 * 60 * 1000);
      return UiCtrl::kIdCancel;
    }
    int WaitTip(QWidget*, const UiCtrl::WaitTipRequest&) override { return 1; }
  } prompts;
  prompts.clock = &clock;
  UiCtrl::SetPrompts(&prompts);
  dialog.OnCommand(ExportProgress::kCancelId);
  EXPECT_FALSE(dialog.cancelled());
  EXPECT_EQ(dialog.CountLines()[2], "Time left: 00:00:10");
  UiCtrl::SetPrompts(&skin.prompts);
  // A later, slower pace shows; the name and the lines are drawn.
  clock.Advance(5000);
  EXPECT_EQ(dialog.CountLines()[2], "Time left: 00:00:15");
  dialog.SetCurrentFile("holiday/IMG_0042.MOV");
  dialog.OnTimer();
  dialog.show();
  std::filesystem::create_directories(SELVO_SHOTS_DIR);
  EXPECT_TRUE(dialog.grab().save(QString(SELVO_SHOTS_DIR) + "recovery-progress.png"));
}
