// The main window against fake pages: the command router, devices, keys, exit, the menu and
// the about box, offscreen with the shipped skin.

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "platform/DeviceMonitor.h"
#include "platform/IniFile.h"
#include "platform/Language.h"
#include "platform/ResourceXml.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/ui/support/PipeDeviceSource.h"
#include "ui/app/DeviceWatch.h"
#include "ui/app/QorUIDlg.h"
#include "ui/pages/GuiScanWaiter.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/VersionInfo.h"
#include "ui/dialogs/AboutDlg.h"
#include "uikit/skin/QtPrompts.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;

namespace {

// Drives the real main window and records what it asks of its pages. A test posts a command with
// its sender, or feeds a device event, key press or scripted menu choice; the window answers
// through the page interface, where the fake notes calls as text and keeps the banner step as a
// number. The tests then compare that record, the visible page and the prompts asked. The fixture
// must put the program folder, language and prompts in place before it builds the window, and
// takes them down in reverse. A few table tests check device event mapping without a window.
class FakePages : public MainWindowPages {
 public:
  void Create(QWidget* main, const QRect& banner, const QRect& page, const QRect& scan) override {
    // The order follows the numeric value of PageRole, because Window() indexes the array with it.
    // Indexes 1 to 3 share one rectangle, so only one of those pages can sensibly show at a time;
    // the scan page at index 4 has a rectangle of its own.
    const QRect rects[5] = {banner, page, page, page, scan};
    for (int i = 0; i < 5; ++i) {
      // Parented to the main window, so Qt deletes these widgets with it. The array holds plain
      // pointers that must not be used once the window is gone.
      windows[i] = new QWidget(main);
      windows[i]->setGeometry(rects[i]);
      // Starting hidden means that a page found visible later was shown by the window itself.
      windows[i]->hide();
    }
    edit = new QLineEdit(windows[1]);
  }
  QWidget* Window(PageRole role) override { return windows[static_cast<int>(role)]; }
  // The step stays within 0 to 2: a step forward from 2 remains 2, and a step back from 0 remains
  // 0.
  void BannerNextStep() override { step = std::min(step + 1, 2); }
  void BannerPrevStep() override { step = std::max(step - 1, 0); }
  void ResetTargetGroups() override { calls.push_back("ResetTargetGroups"); }
  void SendCommand(PageRole role, int id) override {
    calls.push_back("Send " + std::to_string(static_cast<int>(role)) + " " + std::to_string(id));
  }
  void StartScan(int kind) override { calls.push_back("StartScan " + std::to_string(kind)); }
  void ResetChoices() override { calls.push_back("ResetChoices"); }
  void ReloadLanguage(PageRole role) override {
    calls.push_back("Reload " + std::to_string(static_cast<int>(role)));
  }
  void CheckLostDevice(int letter) override {
    calls.push_back("CheckLostDevice " + std::to_string(letter));
  }
  void Tip2Quit() override {
    calls.push_back("Tip2Quit");
    // Runs in the middle of the window's shutdown, which lets a test act at a moment it could not
    // reach from outside.
    if (onQuit) onQuit();
  }
  void ClearBrowser() override { calls.push_back("ClearBrowser"); }
  bool HoldsUnsavedResults() override { return unsaved; }

  QWidget* windows[5] = {};
  QLineEdit* edit = nullptr;
  int step = 0;
  std::vector<std::string> calls;
  // Empty by default, so it is tested before the call; calling an empty std::function would throw.
  std::function<void()> onQuit;
  bool unsaved = false;
};

// The shipped skin in a temporary program folder, with the prompts scripted.
class MainWindowTest : public ::testing::Test {
 protected:
  // Works on copies of the shipped files because some tests rewrite English.dat, Resource.xml or
  // Config.dat.
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* name : {"Resource.xml", "English.dat"})
      fs::copy_file(std::string(SELVO_SHIPPED_DIR) + name, dir.file(name));
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "skin", dir.file("skin"),
             fs::copy_options::recursive);
    SetCurrentLanguageFile(0, "English.dat");
    // The picture cache belongs to a singleton that outlives a test, so it is emptied here and
    // again in TearDown to keep pictures from one temporary folder out of the next test.
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
    // The prompts are a global setting. The earlier object is kept so that TearDown can put it
    // back before the scripted one, a member of this fixture, is destroyed.
    before = UiCtrl::GetPrompts();
    UiCtrl::SetPrompts(&prompts);
    window = std::make_unique<CQorUIDlg>(pages);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The window goes first, while the scripted prompts are still installed and the fake pages it
    // refers to still exist.
    window.reset();
    UiCtrl::SetPrompts(before);
    // Fails a test that scripted an answer the window never asked for, so a missing question is
    // noticed as well as a wrong one.
    EXPECT_TRUE(prompts.allAnswered());
    UiCtrl::CUIResourceManager::Instance()->ClearPictureCache();
  }
  // Sends a command the way a page does: the id travels in the first message value and the
  // sender's address in the second. The message is queued, so events are pumped before returning
  // and the caller can check the effect on its next line. A null sender stands for something that
  // is not a page.
  void Post(int id, QWidget* sender) {
    UiCtrl::PostUiMessage(window.get(), UiCtrl::kWmCommand, static_cast<uintptr_t>(id),
                          reinterpret_cast<intptr_t>(sender));
    QApplication::processEvents();
  }
  QWidget* Page(PageRole role) { return pages.Window(role); }
  // Gives the program folder a language list of two usable entries and one whose file lies outside
  // the folder. The caption for German is appended to English.dat, which keeps the shipped
  // strings. The reader of Resource.xml sits in its own block so that the file is closed before it
  // is opened again for writing.
  void WriteSecondLanguage() {
    std::ofstream(dir.file("Deutsch.dat")) << "[string]\ncaption=Bravik Datenrettung\n"
                                             "LangEnglish=Englisch\nLangDeutsch=Deutsch\n";
    std::ofstream(dir.file("English.dat"), std::ios::app) << "LangDeutsch=German\n";
    std::string xml;
    {
      std::ifstream in(dir.file("Resource.xml"));
      xml.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The test's own two languages in place of the shipped six.
    const size_t from = xml.find("<Language>");
    const size_t to = xml.find("</Language>");
    // The replaced range runs from the opening tag up to, but not including, the closing tag. The
    // new text therefore starts with the opening tag and leaves out the closing one. Both tags
    // must exist in the shipped file, or the positions would be meaningless.
    xml.replace(from, to - from,
                "<Language><English Id=\"100\" caption=\"LangEnglish\" file=\"English.dat\"/>"
                "<German Id=\"101\" caption=\"LangDeutsch\" file=\"Deutsch.dat\"/>"
                "<Evil Id=\"102\" caption=\"LangDeutsch\" file=\"../x.dat\"/>");
    std::ofstream(dir.file("Resource.xml")) << xml;
    // The window was already built from the old Resource.xml, so the reset has to follow the
    // rewrite for the new list to be read.
    ResetResourceXmlForTesting();
  }

  ProgramDirOverride dir;
  ScriptedPrompts prompts;
  UiCtrl::IPrompts* before = nullptr;
  FakePages pages;
  // Declared after the pages and prompts, so it is also destroyed before them if TearDown has not
  // already released it.
  std::unique_ptr<CQorUIDlg> window;
};

TEST_F(MainWindowTest, OpensAt1000By700WithTheFileTypePage) {
  EXPECT_EQ(window->clientSize(), QSize(1000, 700));
  // The whole window is 35 pixels taller than its client area, 735 against 700; the caption takes
  // the difference.
  EXPECT_EQ(window->size(), QSize(1000, 735));
  EXPECT_EQ(window->currentPage(), Page(PageRole::FileType));
  EXPECT_TRUE(Page(PageRole::Banner)->isVisible());
  // This form of QRect takes two inclusive corners. Columns 2 to 997 of 0 to 999 leave a two pixel
  // border left and right, and rows up to 732 of 734 leave two at the bottom.
  EXPECT_EQ(Page(PageRole::FileType)->geometry(), QRect(QPoint(2, 105), QPoint(997, 732)));
  // The picture of the first window is taken with the real pages (WizardPagesTest).
  const QImage shot = window->grab().toImage();
  EXPECT_EQ(shot.pixelColor(5, 10), QColor(39, 48, 57));
}

TEST_F(MainWindowTest, RouterSwitchesPagesAndMovesTheBanner) {
  struct Step {
    int command;
    PageRole sender;
    bool fromPage;  // false: sent by something else
    PageRole shown;
    int bannerStep;
  };
  const Step steps[] = {
      {200, PageRole::FileType, true, PageRole::Target, 2},
      {201, PageRole::Banner, false, PageRole::Target, 1},  // not from the target page
      {201, PageRole::Target, true, PageRole::FileType, 0},
      {200, PageRole::Banner, false, PageRole::Target, 1},  // one step only
      {202, PageRole::Banner, false, PageRole::Target, 1},  // only the target page scans
      {202, PageRole::Target, true, PageRole::Scan, 1},
      {204, PageRole::Scan, true, PageRole::Scan, 1},
      {203, PageRole::Scan, true, PageRole::FileType, 0},
  };
  // The window passes this value on as the scan kind, which is why the expected list holds
  // "StartScan 3". It lives in the shared recovery graph, so it is set back to 0 after the loop.
  GetRecoveryGraph()->nLossKind = 3;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    // Rows with fromPage false post a null sender, so the Banner named in them is only a
    // placeholder. The rows build on each other: the first moves the banner from 0 to 2, the
    // second back to 1, the third to 0, and a reordered table would need new expected steps.
    Post(s.command, s.fromPage ? Page(s.sender) : nullptr);
    EXPECT_EQ(window->currentPage(), Page(s.shown));
    EXPECT_TRUE(Page(s.shown)->isVisible());
    EXPECT_EQ(pages.step, s.bannerStep);
  }
  GetRecoveryGraph()->nLossKind = 0;
  const std::vector<std::string> expected = {
      "ResetTargetGroups", "ResetTargetGroups", "StartScan 3", "Send 4 204", "ResetChoices"};
  // Comparing the whole list also proves that the ignored 202, the one without the target page as
  // sender, started no scan.
  EXPECT_EQ(pages.calls, expected);
}

TEST_F(MainWindowTest, DeviceChangeWhileTheTargetIsHiddenRefreshesItOnce) {
  // The file type page is showing, so the target page is hidden. The window only remembers that a
  // refresh is due, but looks for a lost device at once.
  window->OnDeviceChange(UiCtrl::DeviceAction::Remove);
  QApplication::processEvents();
  EXPECT_TRUE(window->targetsRefreshPending());
  EXPECT_EQ(pages.calls, std::vector<std::string>{"CheckLostDevice 0"});
  pages.calls.clear();
  Post(200, Page(PageRole::FileType));
  Post(201, Page(PageRole::Target));
  Post(200, Page(PageRole::FileType));
  int refreshes = 0;
  // Counts by adding the result of the comparison, 0 or 1. "Send 3 203" is command 203 sent to the
  // target page, whose role has the value 3. It must come with the first of the two openings and
  // not again with the second.
  for (const auto& c : pages.calls) refreshes += c == "Send 3 203";
  EXPECT_EQ(refreshes, 1);
  // Visible target page: the refresh is posted at once.
  pages.calls.clear();
  window->OnDeviceChange(UiCtrl::DeviceAction::Change);
  QApplication::processEvents();
  EXPECT_EQ(pages.calls, (std::vector<std::string>{"Send 3 203", "CheckLostDevice 0"}));
}

TEST_F(MainWindowTest, DeviceEventsFromTheMonitorReachTheWindow) {
  PipeDeviceSource source;
  // Declared after the source it reads from, so it is destroyed first.
  DeviceWatch watch(source, *window);
  // Pumps events until at least the given number of page calls is recorded, and gives up after ten
  // seconds. The events have to be processed inside the wait because the window's reactions run on
  // this thread's event loop.
  const auto settle = [&](size_t calls) {
    return testsupport::WaitUntil(
        [&] {
          QApplication::processEvents();
          return pages.calls.size() >= calls;
        },
        std::chrono::seconds(10));
  };
  // An unknown action is dropped; a removal checks the lost device; a change of the nodes too.
  source.Send('x');
  source.Send('r');
  // Waiting here keeps the removal and the change apart; sent together they could fall into one
  // settling period and be handled as one.
  ASSERT_TRUE(settle(1));
  source.Send('c');
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(pages.calls, (std::vector<std::string>{"CheckLostDevice 0", "CheckLostDevice 0"}));
  EXPECT_TRUE(window->targetsRefreshPending());
}

TEST_F(MainWindowTest, ABurstOfDeviceEventsRefreshesTheTargetsOnce) {
  PipeDeviceSource source;
  DeviceWatch watch(source, *window);
  Post(200, Page(PageRole::FileType));  // the target page shows
  // Opening the target page records calls of its own, which must not count as an answer to the
  // burst.
  pages.calls.clear();
  for (int i = 0; i < 10; ++i) source.Send('a');  // a stick's partitions arriving
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        QApplication::processEvents();
        return !pages.calls.empty();
      },
      std::chrono::seconds(10)));
  // Past the settling time nothing more comes.
  testsupport::WaitUntil(
      [&] {
        QApplication::processEvents();
        return false;
      },
      std::chrono::milliseconds(2 * DeviceWatch::kSettleMs));
  // One refresh for ten arrivals. The second wait has a condition that is never true, so it simply
  // pumps events for twice the settling time, long enough for a late refresh to show up. An
  // arrival causes no lost device check.
  EXPECT_EQ(pages.calls, std::vector<std::string>{"Send 3 203"});
}

TEST(DeviceTableTest, TheUdevMonitorOpensWhereUdevIsReachable) {
  BlockDeviceMonitor monitor;
  // Skipped rather than failed, since the socket depends on the machine the test runs on.
  if (!monitor.Start()) GTEST_SKIP() << "no udev netlink socket here (container without udev)";
  EXPECT_GE(monitor.fd(), 0);
  // With no event waiting, Receive has to return None at once instead of blocking.
  EXPECT_EQ(monitor.Receive(), BlockDeviceAction::None);
}

TEST(DeviceTableTest, ReadsUdevActionWords) {
  const std::pair<const char*, BlockDeviceAction> table[] = {
      {"add", BlockDeviceAction::Add},       {"remove", BlockDeviceAction::Remove},
      {"change", BlockDeviceAction::Change}, {"bind", BlockDeviceAction::None},
      {"Add", BlockDeviceAction::None},      {nullptr, BlockDeviceAction::None},
  };
  // The words are matched exactly: "Add" with a capital, "bind", which the program does not use,
  // and a null word all give None.
  for (const auto& [word, action] : table)
    EXPECT_EQ(BlockDeviceActionOf(word), action) << (word ? word : "(null)");
}

TEST(DeviceTableTest, MapsMonitorEventsToPosts) {
  using UiCtrl::DeviceAction;
  EXPECT_EQ(UiCtrl::DeviceEventFor(DeviceAction::Add).event, 0x8000);
  EXPECT_EQ(UiCtrl::DeviceEventFor(DeviceAction::Remove).event, 0x8004);
  // The flags agree with the window tests above, where a removal and a node change lead to a lost
  // device check and an arrival does not.
  EXPECT_TRUE(UiCtrl::DeviceEventFor(DeviceAction::Remove).volumeRemoved);
  EXPECT_EQ(UiCtrl::DeviceEventFor(DeviceAction::Change).event, 7);
  EXPECT_TRUE(UiCtrl::DeviceEventFor(DeviceAction::Change).nodesChanged);
  EXPECT_FALSE(UiCtrl::DeviceEventFor(DeviceAction::Add).volumeRemoved);
}

TEST_F(MainWindowTest, HomeWhileMaximizedRestoresTheCentredWindow) {
  Post(200, Page(PageRole::FileType));
  Post(202, Page(PageRole::Target));
  // Called directly instead of posted, so the window is already maximized when the next line
  // checks it.
  window->OnCommand(UiCtrl::kCmdMaximize);
  ASSERT_TRUE(window->maximizedBySkin());
  const QSize client = window->clientSize();
  // This QRect takes a corner and a size, not two corners as in the first test. A client area of
  // 1200 by 800 would give a scan page of 1196 by 796 at (2, 36).
  EXPECT_EQ(Page(PageRole::Scan)->geometry(),
            QRect(QPoint(2, 36), QSize(client.width() - 4, client.height() - 4)));
  Post(203, Page(PageRole::Scan));
  EXPECT_FALSE(window->maximizedBySkin());
  EXPECT_EQ(window->size(), QSize(1000, 735));
}

// The handler is a plain function pointer, so its counter and its answer are kept in globals. The
// test sets both again for each pass.
int g_keys = 0;
bool g_takeKeys = true;
bool CountKey(void*, int) {
  ++g_keys;
  return g_takeKeys;
}

// Return, Enter and Esc go to the key handler first; what it takes goes no further, what it
// leaves reaches the focused widget. Neither closes the main window.
TEST_F(MainWindowTest, ReturnEnterAndEscGoToTheKeyHandlerAndCloseNothing) {
  for (const bool take : {true, false}) {
    SCOPED_TRACE(take ? "taken" : "left");
    g_keys = 0;
    g_takeKeys = take;
    window->SetKeyHandler(&CountKey, nullptr);
    pages.edit->setFocus();
    pages.edit->setText("x");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
      QTest::keyClick(pages.edit, key);
    // Three keys, three calls: a key that reached the handler twice on its way through the widgets
    // would raise the count.
    EXPECT_EQ(g_keys, 3);
    EXPECT_TRUE(window->isVisible());
  }
}

TEST_F(MainWindowTest, CloseButtonAsksAndYesEndsTheRunWith2) {
  prompts.ExpectMessageBox(2);  // No
  Post(UiCtrl::kCmdClose, nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  prompts.ExpectMessageBox(1);  // Yes
  // A second close while the shutdown pumps events must not end the window under it.
  pages.onQuit = [this] {
    window->close();
    QApplication::processEvents();
  };
  // exec() blocks, so the close command is queued beforehand and runs once its event loop has
  // started.
  QTimer::singleShot(0, window.get(), [this] { Post(UiCtrl::kCmdClose, nullptr); });
  EXPECT_EQ(window->exec(), 2);
  EXPECT_EQ(prompts.calls().back().text, GetLangString("ExitNow"));
  int quits = 0;
  for (const auto& c : pages.calls) quits += c == "Tip2Quit";
  // The hook closes the window again from inside the shutdown; the count shows that this did not
  // start a second one.
  EXPECT_EQ(quits, 1);
}

// The exit question says what an exit would drop, as Home's does, and never stands over a wait
// box: a close asked for during the end-of-scan wait is asked once the wait has ended.
TEST_F(MainWindowTest, TheExitQuestionNamesUnsavedResultsAndWaitsForTheWaitBox) {
  struct Row {
    const char* what;
    bool unsaved;
    const char* key;
  };
  const Row rows[] = {
      {"nothing found, or all of it saved or loaded", false, "ExitNow"},
      {"a scan running, or found files not saved", true, "Sure2ExitScan"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    pages.unsaved = row.unsaved;
    prompts.ExpectMessageBox(2);  // No
    Post(UiCtrl::kCmdClose, nullptr);
    ASSERT_FALSE(prompts.calls().empty());
    EXPECT_EQ(prompts.calls().back().text, GetLangString(row.key));
    EXPECT_TRUE(window->isVisible());
  }
  // Without this check, a text missing from the language file could make both sides of the
  // comparison above empty and let it pass.
  EXPECT_NE(GetLangString("Sure2ExitScan"), "");

  const size_t asked = prompts.calls().size();
  {
    // While this scope lives the program counts as being in a wait. The 300 ms of event processing
    // give the close command time to ask too early, which would raise the number of prompts.
    UiCtrl::GuiScanWaiter::BusyScope finishing;
    Post(UiCtrl::kCmdClose, nullptr);
    QTest::qWait(300);
    EXPECT_EQ(prompts.calls().size(), asked);
  }
  prompts.ExpectMessageBox(2);
  // Polls for up to 5 seconds, 100 rounds of 50 ms, and stops as soon as the postponed question
  // has been asked. The unsaved flag is still true from the last row, hence the text expected
  // below.
  for (int i = 0; i < 100 && prompts.calls().size() == asked; ++i) QTest::qWait(50);
  ASSERT_EQ(prompts.calls().size(), asked + 1);
  EXPECT_EQ(prompts.calls().back().text, GetLangString("Sure2ExitScan"));
}

TEST_F(MainWindowTest, MenuOpensAboutAndOnlyWebAddresses) {
  FakeOpener opener;
  prompts.ExpectPopupMenu(UiCtrl::kMenuHelp);
  prompts.ExpectPopupMenu(UiCtrl::kMenuNews);
  EXPECT_EQ(window->OnClickMenu(), 0);
  EXPECT_EQ(window->OnClickMenu(), 0);
  EXPECT_EQ(opener.addresses,
            (std::vector<std::string>{GetLangString("helpUrl"), GetLangString("VNUrlMenu")}));
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)"}) {
    std::ofstream(dir.file("English.dat"), std::ios::app) << "helpUrl2=" << bad << "\n";
    // Replaces the address behind the Help item, so the next choice of that item meets a scheme
    // that must not be opened. The opener's count staying at 2 shows that neither address got
    // through.
    IniFile::WriteString(dir.file("English.dat"), "string", "helpUrl", bad);
    prompts.ExpectPopupMenu(UiCtrl::kMenuHelp);
    window->OnClickMenu();
  }
  EXPECT_EQ(opener.addresses.size(), 2u);
  const auto menu = prompts.lastMenu();
  ASSERT_GE(menu.size(), 5u);
  EXPECT_EQ(menu[0].id, UiCtrl::kMenuAbout);
  // The six shipped languages, the current one checked and not offered again.
  ASSERT_EQ(menu.back().submenu.size(), 6u);
  EXPECT_EQ(menu.back().submenu[2].text, "Deutsch");
  EXPECT_FALSE(menu.back().submenu[1].disabled);
  EXPECT_TRUE(menu.back().submenu[0].checked);
  EXPECT_TRUE(menu.back().submenu[0].disabled);
}

// The real menu from the caption's menu button at the window's right end: the Language submenu
// opens beside its item, not over the menu, and lists the six languages.
TEST_F(MainWindowTest, LanguageSubmenuOpensBesideTheMenu) {
  UiCtrl::QtPrompts real;
  UiCtrl::SetPrompts(&real);
  QRect menuRect, subRect;
  QImage shot;
  // Set before the menu opens, because OnClickMenu does not return until the menu has closed; the
  // timer fires inside the menu's own event loop.
  QTimer::singleShot(100, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* language = menu->actions().back();
    ASSERT_NE(language->menu(), nullptr);
    // Opened as a user does, by the keyboard: Qt places the submenu.
    menu->setActiveAction(language);
    QTest::keyClick(menu, Qt::Key_Right);
    // Gives the submenu 400 ms to open. The two pointers are captured by value because the outer
    // function has returned by then, while the test's own variables, captured by reference, are
    // still alive.
    QTimer::singleShot(400, [&, menu, language] {
      QMenu* sub = language->menu();
      EXPECT_TRUE(sub->isVisible());
      EXPECT_FALSE(language->text().isEmpty());
      menuRect = menu->geometry();
      subRect = sub->geometry();
      EXPECT_EQ(sub->actions().size(), 6);
      // Both popups where they stand on the screen, in one picture.
      const QRect both = menuRect.united(subRect);
      shot = QImage(both.size(), QImage::Format_RGB32);
      shot.fill(QColor(0x44, 0x39, 0x2F));
      QPainter p(&shot);
      // Turns screen positions into positions in the picture. With the menu at (800, 35) and the
      // submenu at (950, 100), the picture starts at (800, 35) and the submenu is drawn at (150,
      // 65).
      p.drawPixmap(menuRect.topLeft() - both.topLeft(), menu->grab());
      p.drawPixmap(subRect.topLeft() - both.topLeft(), sub->grab());
      p.end();
      sub->close();
      // Closing the menu is what lets the waiting OnClickMenu return.
      menu->close();
    });
  });
  const QPoint button = window->mapToGlobal(QPoint(window->width() - 90, 10));
  QCursor::setPos(button);
  window->OnClickMenu();
  // Put back before the local prompts object goes out of scope and before TearDown checks the
  // scripted ones.
  UiCtrl::SetPrompts(&prompts);
  // The rectangle is filled only by the inner timer, so an empty one means that the popups were
  // never measured.
  ASSERT_FALSE(menuRect.isEmpty());
  // Beside it: at most the two frames touch, no item of the menu is covered.
  EXPECT_GE(subRect.left(), menuRect.right() - 2) << "submenu over the menu";
  shot.save(QString(SELVO_SHOTS_DIR) + "language-menu.png");
}

TEST_F(MainWindowTest, AboutBoxShowsVersionAndElidesLongText) {
  QString shot;
  int okResult = 0;
  // The about box keeps OnClickMenu from returning, so the checks and the press on OK are
  // scheduled first. The box is found among the top level widgets because the test has no pointer
  // to it.
  QTimer::singleShot(200, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* about = qobject_cast<UiDialogs::AboutDlg*>(w); about && about->isVisible()) {
        EXPECT_EQ(about->version(), std::string(UiCtrl::kVersionText));
        about->grab().save(QString(SELVO_SHOTS_DIR) + "about.png");
        // The descriptions wrap one after the other and end above the footer.
        const QFont bold = UiCtrl::CUIResourceManager::Instance()->GetFont(16, 600, false);
        const QFont thin = UiCtrl::CUIResourceManager::Instance()->GetFont(16, 100, false);
        const auto places = UiDialogs::AboutDlg::PlaceTexts(bold, thin, QString::fromStdString(GetLangString("AboutBK")),
                                                            QString::fromStdString(GetLangString("AboutDesc")),
                                                            about->NoticeText());
        EXPECT_LT(places.lead.bottom(), places.description.top());
        EXPECT_LE(places.notice.bottom(), UiDialogs::AboutDlg::kFooterTop);
        // Connected before OK is posted, so the result is caught. If the box never appeared,
        // okResult would stay 0 and the check after the menu call would fail.
        QObject::connect(about, &QDialog::finished, [&](int r) { okResult = r; });
        UiCtrl::PostUiMessage(about, UiCtrl::kWmCommand, UiDialogs::AboutDlg::kOkId);
      }
    }
  });
  prompts.ExpectPopupMenu(UiCtrl::kMenuAbout);
  EXPECT_EQ(window->OnClickMenu(), 0);
  EXPECT_EQ(okResult, UiCtrl::kIdOk);  // closed by its OK button
  const QFont font = UiCtrl::CUIResourceManager::Instance()->GetFont(16, 600, false);
  const QString longText(300, QChar('x'));
  const QString drawn = UiDialogs::AboutDlg::ElidedLine(font, longText, 425);
  EXPECT_TRUE(drawn.endsWith(QChar(0x2026)));
  // A line starting at x 25 and cut to 425 pixels ends at 450 at the latest, and that has to stay
  // within the right text edge.
  EXPECT_LE(25 + QFontMetrics(font).horizontalAdvance(drawn), UiDialogs::AboutDlg::kTextRight);
}

TEST_F(MainWindowTest, LanguageChoiceSwitchesAndStores) {
  WriteSecondLanguage();
  prompts.ExpectPopupMenu(101);
  EXPECT_EQ(window->OnClickMenu(), 0);
  auto menu = prompts.lastMenu();
  ASSERT_EQ(menu.back().submenu.size(), 2u);  // "../x.dat" is not listed
  // This menu was built before the switch, so the caption still comes from the English file.
  EXPECT_EQ(menu.back().submenu[1].text, "German");
  // Id 101 is the second entry of the list, which has index 1.
  EXPECT_EQ(UiCtrl::CLanguageConfig::Instance().GetLanguage(), 1);
  EXPECT_EQ(IniFile::ReadString(dir.file("Config.dat"), "register", "LanguageName"),
            "Deutsch.dat");
  EXPECT_EQ(window->windowTitle(), "Bravik Datenrettung");
  const std::vector<std::string> reloads = {"Reload 0", "Reload 1", "Reload 2", "Reload 3",
                                            "Reload 4"};
  EXPECT_EQ(pages.calls, reloads);
  // The target page is hidden here, so its refresh in the new language is left until it is next
  // opened.
  EXPECT_TRUE(window->targetsRefreshPending());

  prompts.ExpectPopupMenu(102);  // the unlisted file's id
  // An id outside the offered list changes nothing and returns -1, whether it belongs to the
  // dropped entry or to no entry at all.
  EXPECT_EQ(window->OnClickMenu(), -1);
  prompts.ExpectPopupMenu(105);  // past the list
  EXPECT_EQ(window->OnClickMenu(), -1);
  menu = prompts.lastMenu();
  EXPECT_TRUE(menu.back().submenu[1].checked && menu.back().submenu[1].disabled);
  EXPECT_FALSE(menu.back().submenu[0].checked);

  IniFile::WriteString(dir.file("Config.dat"), "register", "CanSwitchLanguage", "0");
  prompts.ExpectPopupMenu(0);
  window->OnClickMenu();
  // With switching turned off in Config.dat the menu has no language submenu, and no other entry
  // carries one either.
  for (const auto& entry : prompts.lastMenu()) EXPECT_TRUE(entry.submenu.empty());
}

}  // namespace

namespace {

TEST_F(MainWindowTest, TheImportButtonLoadsASavedResultWhereTheRouterAllowsIt) {
  UiCtrl::UiItem* button = window->captionItem(299);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->enabled());
  // One row for each outcome of choosing a file. Only the ending of the path counts, in either
  // letter case: "x.rsf.txt" is refused though it contains ".rsf", and "x.RSF" is accepted. The
  // successful load has to be last, because it moves to the scan page, where the button is off.
  struct Case {
    const char* what;
    std::string chosen;
    int loadAnswer;  // 0: no load
    bool succeeded, cancelled;
    const char* box;  // null: none
    bool cleared;
    bool scanPage;
  } cases[] = {
      {"file dialog cancelled", "", 0, false, false, nullptr, false, false},
      {"not a result file", "/tmp/x.rsf.txt", 0, false, false, "InvalidRsf", false, false},
      {"a damaged file", "/tmp/x.rsf", UiCtrl::kIdCancel, false, false, "ImportFailed", true, false},
      {"a cancelled load", "/tmp/x.RSF", UiCtrl::kIdCancel, false, true, nullptr, true, false},
      {"loaded", "/tmp/Dir.rsf/x.rsf", UiCtrl::kIdOk, true, false, nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pages.calls.clear();
    prompts.ExpectOpenFile(c.chosen);
    if (c.loadAnswer) prompts.ExpectScanResult(c.loadAnswer, c.succeeded, c.cancelled);
    if (c.box) prompts.ExpectMessageBox(UiCtrl::kIdOk);
    // Prompts from earlier rows stay in the record, so the search below starts at the first one
    // asked in this row.
    const size_t before = prompts.calls().size();
    Post(299, nullptr);
    EXPECT_TRUE(prompts.allAnswered());
    const auto calls = prompts.calls();
    std::string box, loaded;
    for (size_t i = before; i < calls.size(); ++i) {
      if (calls[i].kind == "MessageBox") box = calls[i].text;
      if (calls[i].kind == "ScanResult") {
        loaded = calls[i].text;
        EXPECT_EQ(calls[i].style, 0);  // a load
      }
    }
    EXPECT_EQ(box, c.box ? GetLangString(c.box) : "");
    EXPECT_EQ(loaded, c.loadAnswer ? c.chosen : "");
    // The browser is emptied only after a load that was started and did not succeed. A refused
    // file never touched it, and a successful load needs its contents.
    EXPECT_EQ(std::count(pages.calls.begin(), pages.calls.end(), "ClearBrowser"), c.cleared ? 1 : 0);
    EXPECT_EQ(window->currentPage() == Page(PageRole::Scan), c.scanPage);
  }
  EXPECT_EQ(prompts.lastFileRequest().filters, std::vector<std::string>{"Scan results (*.rsf)"});
  // On the scan page the button is off, and a press on it does nothing; Home turns it on again.
  EXPECT_FALSE(button->enabled());
  // No answer is scripted for this press, since the window must not get as far as opening the file
  // dialog.
  Post(299, nullptr);
  Post(203, Page(PageRole::Scan));
  EXPECT_TRUE(button->enabled());
  // The target page turns it off, Back on again.
  Post(200, Page(PageRole::FileType));
  EXPECT_FALSE(button->enabled());
  Post(201, Page(PageRole::Target));
  EXPECT_TRUE(button->enabled());
}

}  // namespace
