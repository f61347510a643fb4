// The skinned message box and the wait tip.

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>
#include <thread>

#include "tests/support/FakeGuiDispatcher.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/FreezeTipDlg.h"
#include "uikit/skin/QorMessageBox.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/QtPrompts.h"
#include "uikit/skin/UiLocale.h"
#include "platform/Language.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

QPoint Centre(const WinRect& r) { return QPoint((r.l + r.r) / 2, (r.t + r.b) / 2); }

void ClickBody(QorMessageBox& box, int id) {
  UiItem* item = box.bodyItem(id);
  ASSERT_NE(item, nullptr) << id;
  ASSERT_TRUE(item->IsShown()) << id;
  Click(&box, Centre(item->GetRect()) + HomeBaseDialog::clientOrigin());
}

void ClickClose(QWidget* w) {
  auto* dlg = static_cast<HomeBaseDialog*>(w);
  Click(dlg, Centre(dlg->captionItem(kCmdClose)->GetRect()));
}

// Runs the box modally; act runs once it is up.
int RunBox(QorMessageBox& box, const std::function<void(QorMessageBox&)>& act) {
  QTimer::singleShot(0, &box, [&] { act(box); });
  return box.exec();
}

bool LogHas(const TestSkin& skin, const std::string& text) {
  for (const std::string& l : ReadLines(skin.ownLog()))
    if (l.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(MessageBox, ButtonsCaptionsAndResults) {
  TestSkin skin;
  struct Case {
    int style;
    int pressed;  // 501, 500 or 148
    const char* okText;  // SetButtonText(501), or null
    int result;
    bool twoButtons;
    const char* okCaption;
    const char* cancelCaption;
  };
  const Case cases[] = {
      {kMbOk | kMbIconInformation, 501, nullptr, 1, false, "OK", "Cancel"},
      {kMbOk, kCmdClose, nullptr, 2, false, "OK", "Cancel"},
      {kMbOkCancel, 500, nullptr, 2, true, "OK", "Cancel"},
      {kMbOkCancel | kMbIconWarning, 501, nullptr, 1, true, "OK", "Cancel"},
      {kMbYesNo, 500, nullptr, 2, true, "Yes", "No"},
      {kMbYesNo, 501, "Stop", 1, true, "Stop", "No"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " pressed " << c.pressed);
    QorMessageBox box(nullptr);
    box.SetMessage("Question?", nullptr, c.style);
    if (c.okText) box.SetButtonText(kCmdMessageBoxOk, c.okText);
    EXPECT_EQ(box.caption(), "Test Caption");
    const int result = RunBox(box, [&](QorMessageBox& b) {
      UiItem* ok = b.bodyItem(kCmdMessageBoxOk);
      UiItem* cancel = b.bodyItem(kCmdMessageBoxCancel);
      EXPECT_STREQ(ok->GetText(), c.okCaption);
      EXPECT_STREQ(cancel->GetText(), c.cancelCaption);
      EXPECT_EQ(cancel->IsShown() != 0, c.twoButtons);
      if (!c.twoButtons) {
        EXPECT_EQ(ok->GetRect(), (WinRect{290, 143, 393, 171}));
      }
      if (c.pressed == kCmdClose)
        ClickClose(&b);
      else
        ClickBody(b, c.pressed);
    });
    EXPECT_EQ(result, c.result);
  }
}

// A box answers the keyboard as a desktop's does: Return the first button (focused as the box
// opens), Esc the second, Tab and Space any; a box with one button takes Esc for it. The window
// manager's close is the second answer.
TEST(MessageBox, KeysAndWindowManagerClose) {
  TestSkin skin;
  struct Case {
    const char* what;
    int style;
    std::vector<Qt::Key> keys;  // none: the window manager closes it
    int result;
  };
  const Case cases[] = {
      {"Yes/No, Return", kMbYesNo, {Qt::Key_Return}, kIdOk},
      {"Yes/No, Esc", kMbYesNo, {Qt::Key_Escape}, kIdCancel},
      {"Yes/No, Tab to No and Space", kMbYesNo, {Qt::Key_Tab, Qt::Key_Space}, kIdCancel},
      {"Yes/No, Tab and back, Enter", kMbYesNo, {Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Enter}, kIdOk},
      {"OK alone, Esc", 0, {Qt::Key_Escape}, kIdOk},
      {"Yes/No, closed", kMbYesNo, {}, kIdCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QorMessageBox box(nullptr);
    box.SetMessage("Question?", "Own caption", c.style);
    EXPECT_EQ(box.caption(), "Own caption");
    const int result = RunBox(box, [&c](QorMessageBox& b) {
      b.activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(&b));
      b.setFocus(Qt::OtherFocusReason);
      for (Qt::Key key : c.keys) QTest::keyClick(&b, key);
      // A key that ended nothing must not leave the run waiting.
      QTimer::singleShot(2000, &b, [&b] { b.done(-1); });
      if (c.keys.empty()) b.close();
    });
    EXPECT_EQ(result, c.result);
  }
}

TEST(MessageBox, TextBoxByLineCount) {
  TestSkin skin;
  QorMessageBox box(nullptr);
  box.SetMessage("One line", nullptr, 0);
  EXPECT_EQ(box.MessageRect(), (WinRect{96, 55, 381, 75}));
  box.SetMessage("First line\nSecond line", nullptr, 0);
  EXPECT_EQ(box.MessageRect(), (WinRect{96, 45, 381, 135}));
}

// A message longer than the text box (a long translation, a path with no blank) makes the box
// taller by what it lacks, every line above the buttons, which move down with the footer.
TEST(MessageBox, ALongMessageMakesTheBoxTaller) {
  TestSkin skin;
  for (const std::string& text : {std::string("1\n2\n3\n4\n5\n6\n7\n8"), "/" + std::string(300, 'x')}) {
    QorMessageBox box(nullptr);
    box.SetMessage(text, nullptr, kMbYesNo);
    box.show();
    const WinRect message = box.MessageRect();
    EXPECT_GT(message.b, 135) << text;
    const QFont font = CUIResourceManager::Instance()->GetFont(17, 100, false);
    EXPECT_LE(QFontMetrics(font).boundingRect(toQRect(message), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                              QString::fromStdString(text)).width(),
              message.r - message.l)
        << text;
    // The footer (and its buttons) moves down past the text and a 10-row margin.
    const int grown = message.b + 10 - 135;
    for (int id : {kCmdMessageBoxOk, kCmdMessageBoxCancel}) {
      ASSERT_NE(box.bodyItem(id), nullptr);
      EXPECT_EQ(box.bodyItem(id)->GetRect().t, 143 + grown) << text;
    }
    EXPECT_EQ(box.clientSize().height(), 180 + grown) << text;
  }
}

TEST(MessageBox, SectionWithoutButtonsStillAnswers) {
  TestSkin skin;
  skin.WriteResourceXml(R"(<Resource><PopBaseCaption>
    <Item id="148" right="30" bottom="35" normal="1100" over="1101" click="1102" disable="1103"/>
    </PopBaseCaption><MessageBox><Size id="0" width="300" height="150"/></MessageBox></Resource>)");
  QorMessageBox box(nullptr);
  box.SetMessage("No buttons", nullptr, kMbYesNo);
  EXPECT_EQ(RunBox(box, [](QorMessageBox& b) {
              EXPECT_EQ(b.clientSize(), QSize(300, 150));
              ClickClose(&b);
            }),
            kIdCancel);
}

TEST(MessageBox, WorkerThreadGetsTheClicksAnswer) {
  TestSkin skin;
  QtPrompts prompts;
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = prompts.MessageBox(nullptr, "From a worker", nullptr, kMbYesNo); });
  // Click Yes once the box is up; the loop ends when the worker has its answer.
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QorMessageBox*>(QApplication::activeModalWidget());
    if (box && box->isVisible() && box->bodyItem(kCmdMessageBoxOk)) {
      ClickBody(*box, kCmdMessageBoxOk);
    }
    if (answer != 0) loop.quit();
  });
  poll.start();
  loop.exec();
  worker.join();
  EXPECT_EQ(answer, kIdOk);
}

TEST(MessageBox, ScriptedPromptsStandInForTheProgramsOwn) {
  ScriptedPrompts scripted;
  IPrompts* program = GetPrompts();
  ASSERT_NE(program, nullptr);  // the skin's start installed the Qt prompts
  SetPrompts(&scripted);
  scripted.ExpectMessageBox(kIdOk);
  std::atomic<int> flag{0};
  scripted.ExpectWaitTip();
  EXPECT_EQ(GetPrompts()->MessageBox(nullptr, "Sure?", nullptr, kMbYesNo), kIdOk);
  EXPECT_EQ(GetPrompts()->WaitTip(nullptr, {3, "Wait4Stoped", "", &flag, {}}), 1);
  EXPECT_TRUE(scripted.allAnswered());
  ASSERT_EQ(scripted.calls().size(), 2u);
  EXPECT_EQ(scripted.calls()[1].text, "Wait4Stoped");
  SetPrompts(program);
}

TEST(MessageBox, GuiThreadCallIsDirect) {
  TestSkin skin;
  FakeGuiDispatcher fake;
  for (bool gui : {true, false}) {
    fake.guiThread = gui;
    fake.blockingCalls = 0;
    QTimer::singleShot(0, [] {
      if (QWidget* w = QApplication::activeModalWidget()) ClickClose(w);
    });
    EXPECT_EQ(ShowMessageBox(nullptr, "Direct?", nullptr, 0), kIdCancel);
    EXPECT_EQ(fake.blockingCalls, gui ? 0 : 1);
  }
}

TEST(MessageBox, SetMessageClosesAnOpenMenu) {
  TestSkin skin;
  QMenu menu;
  menu.addAction("Item");
  menu.popup(QPoint(10, 10));
  ASSERT_TRUE(menu.isVisible());
  QorMessageBox box(nullptr);
  box.SetMessage("Menu closed?", nullptr, 0);
  EXPECT_FALSE(menu.isVisible());
}

// ---- wait tip ----

TEST(WaitTip, EndsWhenTheFlagIsCleared) {
  TestSkin skin;
  {
    std::atomic<int> flag{0};
    FreezeTipDlg tip(nullptr);
    tip.watchedFlag = &flag;
    EXPECT_EQ(tip.exec(), kIdOk);
  }
  {
    std::atomic<int> flag{1};
    FreezeTipDlg tip(nullptr);
    tip.formatNumber = -1;
    tip.watchedFlag = &flag;
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      flag = 0;
    });
    EXPECT_EQ(tip.exec(), kIdOk);
    worker.join();
  }
  EXPECT_TRUE(LogHas(skin, "run to FreezeTipDlg::OnInitDialog 47"));
  EXPECT_TRUE(LogHas(skin, "run to FreezeTipDlg::OnTimer 128"));
}

TEST(WaitTip, TextAndSizeTable) {
  TestSkin skin;
  struct Case { int number; const char* key; const char* text; const char* shown; QSize size; };
  const Case cases[] = {
      {3, "NumberOnly", "", "3", {450, 110}},
      {3, "Wait4Stoped", "", "Stopping, 3 seconds left", {450, 110}},
      {-1, "", "", "Searching", {470, 70}},
      {-1, "", "Own text", "Own text", {470, 70}},
      {3, "BadFormat", "", "%s%n", {450, 110}},
  };
  for (const Case& c : cases) {
    FreezeTipDlg tip(nullptr);
    tip.formatNumber = c.number;
    tip.formatKey = c.key;
    tip.text = c.text;
    tip.OnInitDialog();
    EXPECT_EQ(tip.shownText(), c.shown) << c.key;
    EXPECT_EQ(tip.size(), c.size) << c.key;
  }
  EXPECT_TRUE(LogHas(skin, "\"BadFormat\""));
}

TEST(WaitTip, AnimationTurnsAndNothingClosesIt) {
  TestSkin skin;
  std::atomic<int> flag{1};
  FreezeTipDlg tip(nullptr);
  tip.formatNumber = 3;
  tip.formatKey = "Wait4Stoped";
  tip.watchedFlag = &flag;
  tip.show();
  tip.timer().stop();  // the test ticks
  const QPoint at((tip.pictureRect().l + tip.pictureRect().r) / 2,
                  (tip.pictureRect().t + tip.pictureRect().b) / 2);
  EXPECT_EQ(tip.grab().toImage().pixel(at), FlatColour(kPicSpinnerFirst));
  tip.onTick();
  EXPECT_EQ(tip.frameIndex(), 1);
  EXPECT_EQ(tip.grab().toImage().pixel(at), FlatColour(kPicSpinnerFirst + 1));
  for (int i = 1; i < kSpinnerFrames; ++i) tip.onTick();
  EXPECT_EQ(tip.frameIndex(), 0);
  EXPECT_EQ(tip.grab().toImage().pixel(at), FlatColour(kPicSpinnerFirst));

  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(&tip, key);
  tip.close();
  RunPosted();
  EXPECT_TRUE(tip.isVisible());
  flag = 0;
  tip.onTick();
  EXPECT_FALSE(tip.isVisible());
  EXPECT_EQ(tip.result(), kIdOk);
}

// A modal tip holds every other window: no click reaches one. A tip whose request lets input
// through holds none of them by modality (so a window-manager close reaches them) and drops
// their input except what the request lets through.
TEST(WaitTip, OtherWindowsGetOnlyTheInputTheRequestLetsThrough) {
  TestSkin skin;
  struct Window : QWidget {
    void mousePressEvent(QMouseEvent* e) override { presses.push_back(e->position().toPoint().x()); }
    std::vector<int> presses;
  };
  struct Case {
    const char* what;
    bool letThrough;
    std::vector<int> presses;
  } cases[] = {{"modal", false, {}}, {"only the left band", true, {20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Window other;
    other.resize(200, 100);
    other.show();
    // The window the user works in is the active one when the tip comes up.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    std::atomic<int> flag{1};
    WaitTipRequest request;
    request.text = "Wait";
    request.watchedFlag = &flag;
    if (c.letThrough)
      request.letThrough = [](QObject*, QEvent* e) {
        return e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->position().x() < 50;
      };
    QTimer::singleShot(0, [&] {
      // Through the window system, as a user's clicks come (and modality is applied).
      QTest::mouseClick(other.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
      QTest::mouseClick(other.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 20));
      QTest::keyClick(other.windowHandle(), Qt::Key_A);
      flag = 0;
    });
    QtPrompts prompts;
    EXPECT_EQ(prompts.WaitTip(nullptr, request), kIdOk);
    EXPECT_EQ(other.presses, c.presses);
  }
}

// The main menu opens from the caption's right end: its Language submenu must open beside its
// item, never over the menu.
TEST(PopupMenu, LeavesRoomForTheSubmenuOnTheRight) {
  const QRect screen(0, 0, 1280, 1024);
  struct Case {
    const char* what;
    QPoint at;
    QSize menu;
    int submenu;
    QPoint placed;
  } cases[] = {
      {"room enough", {300, 100}, {200, 150}, 160, {300, 100}},
      {"submenu would leave the screen", {1100, 60}, {200, 150}, 160, {920, 60}},
      {"menu itself at the edge", {1270, 60}, {200, 150}, 0, {1080, 60}},
      {"below the bottom", {300, 1000}, {200, 150}, 0, {300, 874}},
      {"wider than the screen", {10, 10}, {1200, 150}, 200, {0, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UiCtrl::PlaceMenu(c.at, c.menu, c.submenu, screen), c.placed) << c.what;
  }
}

namespace {

// What a file dialog shows as text: its buttons (their tips too), labels and column headings,
// each visible one; and its list's date and size of the one file, and whether every column is
// in sight and as wide as its text.
struct DialogTexts {
  std::vector<QString> texts;
  QString date, size;
  bool datesFit = false;
};

DialogTexts ReadDialog(QFileDialog& dialog, const QString& file) {
  DialogTexts out;
  for (const QString& t : FileDialogTexts(dialog)) out.texts.push_back(t);
  auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!view || !view->model()) return out;
  QAbstractItemModel* model = view->model();
  for (int r = 0; r < model->rowCount(view->rootIndex()); ++r) {
    const QModelIndex name = model->index(r, 0, view->rootIndex());
    if (name.data().toString() != file) continue;
    out.size = model->index(r, 1, view->rootIndex()).data().toString();
    out.date = model->index(r, 3, view->rootIndex()).data().toString();
    const QFontMetrics metrics(view->font());
    out.datesFit = view->header()->length() <= view->viewport()->width() &&
                   view->columnWidth(3) >= metrics.horizontalAdvance(out.date) &&
                   view->columnWidth(3) >= view->header()->sectionSizeHint(3) &&
                   view->columnWidth(1) >= metrics.horizontalAdvance(out.size);
  }
  return out;
}

}  // namespace

// Qt's own file dialogs (Save and Load of scan results) in the chosen language, whatever the
// process's locale: no English button, label or column heading, the date and size in the
// language's own format, each column wide enough for its text.
TEST(FileDialog, SpeaksTheChosenLanguage) {
  TestSkin skin;
  TempDir folder;
  const QString file = QStringLiteral("result.rsf");
  {
    QFile f(QString::fromStdString(folder.file("result.rsf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536, 'x'));
    f.close();
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.setFileTime(QDateTime(QDate(2026, 12, 15), QTime(23, 49, 34)), QFileDevice::FileModificationTime);
  }
  // ("Name" is German too.)
  const QStringList english = {"Open", "Save", "Cancel", "Look in:", "File name:", "Files of type:", "Size",
                               "Type", "Kind", "Date Modified", "Back", "Forward", "Parent Directory",
                               "Create New Folder", "List View", "Detail View"};
  struct Case {
    int language;
    const char* file;
    bool save;
    const char* shot;
  };
  const Case cases[] = {{2, "Deutsch.dat", true, "save-dialog-de.png"},
                        {2, "Deutsch.dat", false, nullptr},
                        {1, "Japanese.dat", true, nullptr},
                        {1, "Japanese.dat", false, "load-dialog-ja.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.save ? " save" : " load"));
    CUIResourceManager::Instance()->SetLanguageFile(c.language, c.file);
    DialogTexts seen;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      seen = ReadDialog(*dialog, file);
      if (!seen.datesFit && waited.elapsed() < 10000) return;  // its folder is read by a thread
      if (c.shot) {
        QDir().mkpath(SELVO_SHOTS_DIR);
        dialog->grab().save(QString(SELVO_SHOTS_DIR) + c.shot);
      }
      poll.stop();
      dialog->reject();
    });
    poll.start();
    FileDialogRequest request;
    request.startDir = folder.path();
    request.filters = {"Scan results (*.rsf)"};
    QtPrompts prompts;
    EXPECT_EQ(c.save ? prompts.SaveFile(nullptr, request) : prompts.OpenFile(nullptr, request), "");
    for (const QString& t : seen.texts) EXPECT_FALSE(english.contains(t)) << "English: " << t.toStdString();
    const QLocale locale = LocaleOfLanguage(c.language);
    EXPECT_EQ(seen.date, DateTimeText(QDateTime(QDate(2026, 12, 15), QTime(23, 49, 34)), locale));
    EXPECT_EQ(seen.size, locale.formattedDataSize(1536));
    EXPECT_TRUE(seen.datesFit) << seen.date.toStdString();
  }
  CUIResourceManager::Instance()->SetLanguageFile(0, "English.dat");
}
