// The recovery summary and the scan tip: which form shows what, who opens the folder, the
// counts, the setting the tip's check box writes and the dialogs' end codes.

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

#include "platform/IniFile.h"
#include "tests/support/FakeOpener.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/RecoveryTipInScanDlg.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UIPicButton.h"
#include "uikit/skin/UiCheckBtn.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiDialogs;

namespace {

int EndWith(UiCtrl::HomeBaseDialog& dialog, std::vector<int> commands) {
  QTimer::singleShot(0, &dialog, [&dialog, commands] {
    for (int id : commands) UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, static_cast<uintptr_t>(id));
  });
  return dialog.exec();
}

class SummaryTest : public ::testing::Test {
 protected:
  testsupport::ShippedSkinDir skin;
  testsupport::FakeOpener opener;
};

TEST_F(SummaryTest, SuccessOpensTheFolderOnceAndLinksToIt) {
  ExportResult dialog(nullptr);
  dialog.targetPath = "/out/Recovered data 07-03-2026 at 16_05_09";
  dialog.recovered = 5;
  dialog.failed = 0;
  dialog.EnsureInitialized();
  EXPECT_EQ(opener.folders, std::vector<std::string>{dialog.targetPath});
  auto* link = dynamic_cast<UiCtrl::UILinkItem*>(dialog.bodyItem(ExportResult::kLinkId));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsShown());
  EXPECT_EQ(std::string(link->GetText()), dialog.targetPath);
  EXPECT_TRUE(link->link().empty());  // never handed over as a web address
  EXPECT_EQ(link->GetRect().t, 100);
  EXPECT_EQ(dialog.TitleText(), GetLangString("RecoveryCompleted"));
  EXPECT_EQ(dialog.TitleRect().top(), 68);
  EXPECT_EQ(dialog.CountLine(true), "Recovered files: 5");
  EXPECT_EQ(dialog.CountLine(false), "Files that failed: 0");
  // The link opens the folder again; Close ends with IDOK.
  EXPECT_EQ(EndWith(dialog, {ExportResult::kLinkId, ExportResult::kCloseId}), UiCtrl::kIdOk);
  EXPECT_EQ(opener.folders.size(), 2u);
}

TEST_F(SummaryTest, FailureOpensNothingAndShowsTheWarning) {
  ExportResult dialog(nullptr);
  dialog.targetPath = "/out/x";
  dialog.success = false;
  dialog.recovered = 0;
  dialog.failed = 2;
  dialog.EnsureInitialized();
  EXPECT_TRUE(opener.folders.empty());
  EXPECT_FALSE(dialog.bodyItem(ExportResult::kLinkId)->IsShown());
  EXPECT_FALSE(dialog.bodyItem(ExportResult::kLabelId)->IsShown());
  auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(dialog.bodyItem(ExportResult::kPictureId));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->CurrentPicture(),
            UiCtrl::CUIResourceManager::Instance()->LoadPicture(UiCtrl::kPicRecoveryWarning));
  EXPECT_EQ(dialog.TitleText(), GetLangString("RecoveryFailed"));
  EXPECT_EQ(dialog.TitleRect().top(), 80);
  EXPECT_EQ(dialog.CountLine(false), "Files that failed: 2");
  // The caption's close ends with IDCANCEL.
  EXPECT_EQ(EndWith(dialog, {UiCtrl::kCmdClose}), UiCtrl::kIdCancel);
}

// Whenever anything was written the summary shows the folder and every count; only a run that
// wrote nothing has the failure form. The warning picture stands for any file not back whole.
TEST_F(SummaryTest, TextLinkAndPictureFollowTheCounts) {
  struct Case {
    const char* what;
    int64_t recovered, partial, failed;
    bool folder;   // link shown and folder opened
    bool warning;  // the warning picture
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"all ok", 5, 0, 0, true, false, {"Recovered files: 5", "Files that failed: 0"}},
      {"some failed", 148, 0, 1, true, true, {"Recovered files: 148", "Files that failed: 1"}},
      {"under half recovered", 53, 0, 95, true, true, {"Recovered files: 53", "Files that failed: 95"}},
      {"none recovered", 0, 0, 2, false, true, {"Recovered files: 0", "Files that failed: 2"}},
      {"partial ones", 3, 2, 1, true, true,
       {"Recovered files: 3", "Partly recovered files: 2", "Files that failed: 1"}},
      {"only partial ones", 0, 4, 0, true, true,
       {"Recovered files: 0", "Partly recovered files: 4", "Files that failed: 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    opener.folders.clear();
    ExportResult dialog(nullptr);
    dialog.targetPath = "/out/Recovered data";
    dialog.success = c.recovered * 2 >= c.recovered + c.failed;  // the caller's share rule
    dialog.recovered = c.recovered;
    dialog.partial = c.partial;
    dialog.failed = c.failed;
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.bodyItem(ExportResult::kLinkId)->IsShown(), c.folder);
    EXPECT_EQ(dialog.bodyItem(ExportResult::kLabelId)->IsShown(), c.folder);
    EXPECT_EQ(opener.folders.size(), c.folder ? 1u : 0u);
    EXPECT_EQ(dialog.TitleText(), GetLangString(c.folder ? "RecoveryCompleted" : "RecoveryFailed"));
    auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(dialog.bodyItem(ExportResult::kPictureId));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->CurrentPicture() ==
                  UiCtrl::CUIResourceManager::Instance()->LoadPicture(UiCtrl::kPicRecoveryWarning),
              c.warning);
    EXPECT_EQ(dialog.CountLines(), c.lines);
  }
}

// Where no desktop opener works, a click on the link tells the user where the folder is.
TEST_F(SummaryTest, AFolderThatCannotBeOpenedIsNamed) {
  opener.result = -1;
  ExportResult dialog(nullptr);
  dialog.targetPath = "/out/Recovered data";
  dialog.recovered = 2;
  dialog.EnsureInitialized();
  skin.prompts.ExpectMessageBox(UiCtrl::kIdOk);
  EXPECT_EQ(EndWith(dialog, {ExportResult::kLinkId, ExportResult::kCloseId}), UiCtrl::kIdOk);
  const auto calls = skin.prompts.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].text.find("/out/Recovered data"), std::string::npos) << calls[0].text;
  EXPECT_TRUE(skin.prompts.allAnswered());
}

TEST_F(SummaryTest, AnEmptyPathTakesTheLastConfirmedFolder) {
  ExportResult dialog(nullptr);
  dialog.recovered = 1;
  dialog.fallbackPath = "/media/u/KEY";
  dialog.EnsureInitialized();
  EXPECT_EQ(std::string(dialog.bodyItem(ExportResult::kLinkId)->GetText()), "/media/u/KEY");
  EXPECT_EQ(opener.folders, std::vector<std::string>{"/media/u/KEY"});
}

TEST_F(SummaryTest, TipCheckBoxWritesTheSettingAndTheButtonsEndIt) {
  struct Case {
    const char* what;
    int clicks;
    int endId;
    int endCode;
    const char* setting;  // "" when nothing was written
  } cases[] = {
      {"checked, go on", 1, RecoveryTipInScanDlg::kGoOnId, UiCtrl::kIdOk, "0"},
      {"checked twice, go on", 2, RecoveryTipInScanDlg::kGoOnId, UiCtrl::kIdOk, "1"},
      {"back out", 0, RecoveryTipInScanDlg::kBackOutId, UiCtrl::kIdCancel, ""},
      {"caption close", 1, UiCtrl::kCmdClose, UiCtrl::kIdCancel, "0"},
  };
  const std::string config = UiCtrl::CLanguageConfig::ConfigPath();
  for (const Case& c : cases) {
    std::remove(config.c_str());
    EXPECT_TRUE(RecoveryTipInScanDlg::ShouldShow());
    RecoveryTipInScanDlg tip(nullptr);
    tip.EnsureInitialized();
    ASSERT_NE(tip.checkBox(), nullptr);
    const UiCtrl::WinRect r = tip.checkBox()->GetRect();
    QTimer::singleShot(0, &tip, [&] {
      for (int i = 0; i < c.clicks; ++i)
        QTest::mouseClick(&tip, Qt::LeftButton, {}, QPoint(r.l + 5, r.t + 5) + UiCtrl::HomeBaseDialog::clientOrigin());
      UiCtrl::PostUiMessage(&tip, UiCtrl::kWmCommand, static_cast<uintptr_t>(c.endId));
    });
    EXPECT_EQ(tip.exec(), c.endCode) << c.what;
    EXPECT_EQ(IniFile::ReadString(config, "register", "ShowTip", ""), c.setting) << c.what;
    EXPECT_EQ(RecoveryTipInScanDlg::ShouldShow(), std::string(c.setting) != "0") << c.what;
  }
}

}  // namespace
