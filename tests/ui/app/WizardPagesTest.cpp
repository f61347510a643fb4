// The wizard's first steps through the real main window with the shipped skin: the file-type
// page, the banner and the hidden loss-reason page, with the target and scan stand-ins.

#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/RecoveryGraph.h"
#include "platform/Language.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/Messages.h"
#include "ui/pages/SelDataLostReasonWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "ui/pages/Tip3StepWnd.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;

namespace {

// Drives the real main window through the first wizard steps, with the shipped layout, English
// texts and skin copied into the test's own program folder. Tiles are pressed with mouse clicks,
// while commands of the other pages are posted to the window in their name. Both ways run the
// posted messages before returning, so the checks that follow see the finished page change.
// Results are read from the file-type page, the banner and the recovery graph.
class WizardPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* name : {"Resource.xml", "English.dat"})
      fs::copy_file(std::string(SELVO_SHIPPED_DIR) + name, dir.file(name));
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "skin", dir.file("skin"), fs::copy_options::recursive);
    SetCurrentLanguageFile(0, "English.dat");
    // The resource manager is shared by the whole process, so pictures cached by an earlier test
    // are dropped before this window loads its own.
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
    before = UiCtrl::GetPrompts();
    UiCtrl::SetPrompts(&prompts);
    window = std::make_unique<CQorUIDlg>(pages);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The window goes first, while the pages and prompts it works with still exist; the previous
    // prompts are then put back before the fixture destroys the scripted ones.
    window.reset();
    UiCtrl::SetPrompts(before);
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
  }
  UiCtrl::SelFileTypeWnd* Page() { return pages.fileType(); }
  // Gives -1 when the page has no such item or it is not a check tile, so a missing tile differs
  // from an unchecked one here, though CheckedTypes leaves out both.
  int Checked(int id) {
    auto* tile = dynamic_cast<UiCtrl::UiCheckBtnWithoutWnd*>(Page()->item(id));
    return tile ? tile->GetCheck() : -1;
  }
  std::vector<int> CheckedTypes() {
    std::vector<int> out;
    for (int id = 100; id <= 106; ++id)
      if (Checked(id) == 1) out.push_back(id);
    return out;
  }
  bool NextEnabled() { return Page()->item(200)->enabled(); }
  // Also presses Next, which is item 200 of the same page.
  void ClickTile(int id) {
    Click(Page(), Centre(Page()->item(id)->GetRect()));
    RunPosted();
  }
  // The id travels in the first message argument and the sending page in the second, as a pointer
  // cast to an integer.
  void Post(int id, QWidget* sender) {
    UiCtrl::PostUiMessage(window.get(), UiCtrl::kWmCommand, static_cast<uintptr_t>(id),
                          reinterpret_cast<intptr_t>(sender));
    RunPosted();
  }
  void Shot(QWidget* w, const char* name) {
    QDir().mkpath(SELVO_SHOTS_DIR);
    w->grab().save(QString(SELVO_SHOTS_DIR) + name);
  }

  ProgramDirOverride dir;
  ScriptedPrompts prompts;
  UiCtrl::IPrompts* before = nullptr;
  WizardPages pages;
  std::unique_ptr<CQorUIDlg> window;
};

TEST_F(WizardPagesTest, TypesChosenOnTheFirstPageReachTheDriverAndHomeBringsAllBack) {
  RecoveryGraph* graph = GetRecoveryGraph();
  EXPECT_EQ(window->currentPage(), Page());
  EXPECT_TRUE(Page()->isVisible());
  EXPECT_FALSE(pages.lossReason()->isVisible());
  EXPECT_EQ(CheckedTypes(), std::vector<int>{100});
  EXPECT_TRUE(NextEnabled());
  EXPECT_EQ(pages.banner()->step(), 0);
  Shot(window.get(), "main-window.png");
  Shot(Page(), "file-type-page-start.png");
  Shot(pages.banner(), "banner-step0.png");

  ClickTile(101);
  ClickTile(104);
  EXPECT_EQ(CheckedTypes(), (std::vector<int>{101, 104}));
  EXPECT_TRUE(NextEnabled());
  Shot(Page(), "file-type-page-two-types.png");

  ClickTile(200);
  // Two tiles give a mask with two bits, 0x0A = 8 + 2. The bits do not follow the ids: counting
  // from 101 would give 0x09.
  EXPECT_EQ(graph->ScanParams.GetFileTypes(), 0x0A);
  QWidget* target = pages.Window(PageRole::Target);
  EXPECT_EQ(window->currentPage(), target);
  EXPECT_TRUE(target->isVisible());
  EXPECT_FALSE(Page()->isVisible());
  EXPECT_EQ(pages.banner()->step(), 2);
  Shot(pages.banner(), "banner-step2.png");

  Post(UiCtrl::kCmdBack, target);
  EXPECT_EQ(window->currentPage(), Page());
  EXPECT_EQ(pages.banner()->step(), 0);
  EXPECT_EQ(CheckedTypes(), (std::vector<int>{101, 104}));

  // On to a scan and home again: all types once more, loss kind 0.
  ClickTile(200);
  // A kind other than 0, so that the 0 read after Home proves a reset.
  graph->nLossKind = 3;
  Post(UiCtrl::kCmdScan, target);
  QWidget* scan = pages.Window(PageRole::Scan);
  EXPECT_EQ(window->currentPage(), scan);
  Post(UiCtrl::kCmdHome, scan);
  EXPECT_EQ(window->currentPage(), Page());
  EXPECT_EQ(CheckedTypes(), std::vector<int>{100});
  EXPECT_TRUE(NextEnabled());
  EXPECT_EQ(graph->nLossKind.load(), 0);
  EXPECT_EQ(pages.banner()->step(), 0);
  EXPECT_TRUE(pages.banner()->isVisible());
}

TEST_F(WizardPagesTest, NothingChosenDisablesNext) {
  ClickTile(100);
  EXPECT_TRUE(CheckedTypes().empty());
  EXPECT_FALSE(NextEnabled());
  Shot(Page(), "file-type-page-none.png");
  // Read just before the click, so the check holds whatever mask the graph already had. This local
  // hides the fixture's saved prompts of the same name.
  const int before = GetRecoveryGraph()->ScanParams.GetFileTypes();
  ClickTile(200);
  EXPECT_EQ(window->currentPage(), Page());
  EXPECT_EQ(GetRecoveryGraph()->ScanParams.GetFileTypes(), before);
  ClickTile(100);
  EXPECT_EQ(CheckedTypes(), std::vector<int>{100});
  EXPECT_TRUE(NextEnabled());
}

}  // namespace
