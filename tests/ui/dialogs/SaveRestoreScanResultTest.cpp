// The save/load progress dialog over the engine's task: its title, the hidden close, the cancel
// button that goes for good past half, and the end codes of the task's outcome.

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "engine/ScanResultTask.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/SaveRestoreScanResult.h"
#include "uikit/skin/UiItem.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiDialogs;

namespace {

// Drives the progress dialog in two ways. The first two tests turn the task's start off and feed
// the dialog by hand, through its task's range and position, a direct timer call or a posted
// command. The last lets exec() run a real load to its end.
class SaveRestoreTest : public ::testing::Test {
 protected:
  testsupport::ShippedSkinDir skin;
};

TEST_F(SaveRestoreTest, TitleAndHiddenClose) {
  for (bool save : {true, false}) {
    SaveRestoreScanResult dialog(nullptr, save);
    dialog.setStartTask(false);
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.title(), GetLangString(save ? "Export" : "Import"));
    ASSERT_NE(dialog.captionItem(UiCtrl::kCmdClose), nullptr);
    EXPECT_FALSE(dialog.captionItem(UiCtrl::kCmdClose)->IsShown());
  }
}

TEST_F(SaveRestoreTest, CancelGoesForGoodPastHalfAndTheEndFollowsTheOutcome) {
  SaveRestoreScanResult dialog(nullptr, true);
  dialog.setStartTask(false);
  dialog.EnsureInitialized();
  UiCtrl::UiItem* cancel = dialog.bodyItem(SaveRestoreScanResult::kCancelId);
  ASSERT_NE(cancel, nullptr);
  dialog.task().SetRange("", 100);
  // The order matters: 50 of 100 still shows the button, 51 hides it, and 20 proves that falling
  // back below half doesn't return it, though the shown percentage does drop to 20.
  for (int position : {50, 51, 20}) {
    dialog.task().SetPos(position);
    dialog.OnTimer();
    EXPECT_EQ(dialog.shownPercent(), position);
    EXPECT_EQ(cancel->IsShown() != 0, position == 50) << position;
  }
  // Not succeeded: the end is IDCANCEL.
  QTimer::singleShot(0, &dialog, [&] {
    UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, SaveRestoreScanResult::kFinishedId);
  });
  EXPECT_EQ(dialog.exec(), UiCtrl::kIdCancel);
}

TEST_F(SaveRestoreTest, ALoadOfAMissingFileEndsWithCancel) {
  testsupport::TempDir dir;
  SaveRestoreScanResult dialog(nullptr, false);
  dialog.path = dir.file("missing.rsf");
  QTimer guard;
  guard.setSingleShot(true);
  // If the load never ends, 99 closes the dialog after 20 seconds, so the test fails instead of
  // hanging.
  QObject::connect(&guard, &QTimer::timeout, &dialog, [&] { dialog.done(99); });
  guard.start(20000);
  EXPECT_EQ(dialog.exec(), UiCtrl::kIdCancel);
  EXPECT_FALSE(dialog.succeeded());
}

}  // namespace
