// The update check against fake updaters: the answer reaches the dialog on the GUI thread, the
// weekly mode ends itself, and closing joins a stalled worker while serving posted tasks.

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Language.h"
#include "platform/Updater.h"
#include "tests/support/TempDir.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/CheckUpdate.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiItem.h"

using namespace UiDialogs;
using namespace testsupport;

namespace {

// Runs the real CheckUpdate dialog with its updater swapped for a fake whose answer and delay each
// test picks. The fake installs itself when built and uninstalls itself when destroyed, so each
// test declares it before the dialog: locals die in reverse order, and the dialog is gone before
// the updater is. The tests then wait on waiting() or close early, and compare the text, picture,
// buttons and result.
class FakeUpdater : public IUpdater {
 public:
  explicit FakeUpdater(bool present, int stallMs = 0) : present_(present), stallMs_(stallMs) {
    SetUpdaterForTesting(this);
  }
  ~FakeUpdater() override { SetUpdaterForTesting(nullptr); }
  const void* GetRennupInstance() override {
    // Blocks whichever thread asks, which keeps the check unanswered for stallMs_.
    if (stallMs_) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs_));
    return present_ ? this : nullptr;
  }

 private:
  bool present_;
  int stallMs_;
};

class CheckUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* name : {"Resource.xml", "English.dat"})
      fs::copy_file(std::string(SELVO_SHIPPED_DIR) + name, dir.file(name));
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "skin", dir.file("skin"),
             fs::copy_options::recursive);
    SetCurrentLanguageFile(0, "English.dat");
    // Drops pictures cached under another program folder, so that the dialogs load theirs from
    // this copy; TearDown clears again while the folder still exists.
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
  }
  void TearDown() override { UiCtrl::CUIResourceManager::Instance()->ClearPictureCache(); }
  ProgramDirOverride dir;
};

TEST_F(CheckUpdateTest, AutomaticModeEndsItselfWithOkForBothAnswers) {
  for (bool present : {true, false}) {
    FakeUpdater updater(present);
    CheckUpdate check(nullptr);
    check.SetAutomatic(true);
    QTimer guard;
    guard.setSingleShot(true);
    // A dialog that does not end itself within 10 seconds returns 99, so the comparison fails
    // instead of exec() hanging the run.
    QObject::connect(&guard, &QTimer::timeout, &check, [&] { check.done(99); });
    guard.start(10000);
    EXPECT_EQ(check.exec(), UiCtrl::kIdOk) << present;
  }
}

TEST_F(CheckUpdateTest, InteractiveUpToDateWaitsForTheUser) {
  // The int{} gives both ids one type, which a braced list in a range-for needs.
  for (int closeId : {CheckUpdate::kCloseId, int{UiCtrl::kCmdClose}}) {
    FakeUpdater updater(true);
    CheckUpdate check(nullptr);
    check.show();
    // Waiting here also runs the event loop, without which the answer could not reach the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !check.waiting(); }, 5000));
    EXPECT_TRUE(check.isVisible());
    EXPECT_EQ(check.shownMessage(), GetLangString("AlreadyBeNewest"));
    EXPECT_EQ(check.resultPictureId(), CheckUpdate::kUpToDatePicture);
    EXPECT_EQ(std::string(check.bodyItem(CheckUpdate::kCloseId)->GetText()), GetLangString("OK"));
    EXPECT_FALSE(check.bodyItem(CheckUpdate::kDownloadId)->IsShown());
    if (closeId == CheckUpdate::kCloseId) check.grab().save(QString(SELVO_SHOTS_DIR) + "update-newest.png");
    check.OnCommand(closeId);
    EXPECT_EQ(check.result(), UiCtrl::kIdCancel);
  }
}

TEST_F(CheckUpdateTest, NoUpdaterKeepsTheWaitingText) {
  FakeUpdater updater(false);
  CheckUpdate check(nullptr);
  check.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !check.waiting(); }, 5000));
  EXPECT_EQ(check.shownMessage(), GetLangString("Wait4Down"));
  EXPECT_EQ(check.resultPictureId(), 0);
  EXPECT_FALSE(check.bodyItem(CheckUpdate::kDownloadId)->IsShown());
}

TEST_F(CheckUpdateTest, SpinnerWrapsAfterTwelveFrames) {
  FakeUpdater updater(true, 3000);
  CheckUpdate check(nullptr);
  check.show();
  check.grab().save(QString(SELVO_SHOTS_DIR) + "update-waiting.png");
  // Taken after show(), since the starting frame need not be 0; no events run during the loop, so
  // only these Tick() calls count.
  const int start = check.frame();
  for (int i = 0; i < CheckUpdate::kFrames; ++i) check.Tick();
  EXPECT_EQ(check.frame(), start);
  check.OnCommand(CheckUpdate::kCloseId);
}

TEST_F(CheckUpdateTest, ClosingAStalledCheckServesPostedTasksUntilTheJoin) {
  FakeUpdater updater(true, 3000);
  CheckUpdate check(nullptr);
  check.show();
  std::atomic<bool> served{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QMetaObject::invokeMethod(qApp, [&] { served = true; }, Qt::QueuedConnection);
  });
  check.OnCommand(CheckUpdate::kCloseId);  // joins the stalled worker
  // The worker sleeps 3000 ms and the task is posted after about 300 ms, in the middle of the
  // close. join() runs no events, so a true flag means that OnCommand itself served the task.
  poster.join();
  EXPECT_TRUE(served.load());
  EXPECT_EQ(check.result(), UiCtrl::kIdCancel);
}

}  // namespace
