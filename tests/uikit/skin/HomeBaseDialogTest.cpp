// The skinned dialog base: routing, keys, geometry and its drawing.

#include <QScreen>
#include <QTest>
#include <QTimer>

#include <QLineEdit>
#include <QApplication>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/FakeOpener.h"
#include "tests/support/Files.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/UiBtnWithoutWnd.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

// Drives a skinned dialog with synthetic mouse and key events and checks its button states,
// commands, geometry and painted pixels. Each test builds a TestSkin from this XML first and a
// dialog second, so the skin outlives the dialog. TestDialog loads the TestBody section while it
// initializes and records the calls that reach its overrides. A click changes a button's look at
// once but posts its command, so tests call RunPosted before they look for the command's effect.
// Caption rectangles are in dialog coordinates, while body rectangles need clientOrigin added.
const char* kBodyXml = R"(<?xml version="1.0"?>
<Resource>
  <PopBaseCaption>
    <Item id="148" left="0" top="0" right="30" bottom="35" normal="1100" over="1101" click="1102" disable="1103"/>
  </PopBaseCaption>
  <HomeCaption>
    <Item id="148" left="0" top="0" right="30" bottom="35" normal="1100" over="1101" click="1102" disable="1103"/>
    <Item id="133" left="0" top="0" right="30" bottom="35" normal="1104" over="1105" click="1106" disable="1107"/>
    <Item id="136" left="0" top="0" right="30" bottom="35" normal="1108" over="1109" click="1110" disable="1111" show="0"/>
    <Item id="139" left="0" top="0" right="30" bottom="35" normal="1112" over="1113" click="1114" disable="1115"/>
  </HomeCaption>
  <TestBody>
    <Size id="0" width="400" height="200"/>
    <Item id="700" type="3" left="10" top="10" right="110" bottom="38" caption="OK"/>
    <Item id="701" type="3" left="10" top="50" right="110" bottom="78" caption="Cancel"/>
  </TestBody>
</Resource>)";

// Keeps the calls it receives in order. The vectors grow until a test clears them, so comparing a
// whole vector also catches an extra or repeated call.
class TestDialog : public HomeBaseDialog {
 public:
  TestDialog(int templateId, QWidget* parent, bool maximizeBox = false)
      : HomeBaseDialog(templateId, parent, maximizeBox) {}
  // The section brings buttons 700 and 701 and the 400 x 200 client size, which replaces a size
  // set before initialization.
  bool OnInitDialog() override {
    HomeBaseDialog::OnInitDialog();
    LoadSkinSection("TestBody");
    return true;
  }
  // Records the id before the base handles it, because the base may close the dialog in response,
  // as it does for kCmdClose.
  void OnCommand(int id) override {
    commands.push_back(id);
    HomeBaseDialog::OnCommand(id);
  }
  // The argument is 1 when the dialog is maximized and 0 when it is restored.
  int OnMaximizeChanged(int maximized) override {
    maximizeCalls.push_back(maximized);
    return 0;
  }
  // Paints the footer strip that the pixel test looks for along the bottom of the body.
  int DrawBackground(QPainter& p) override { return FillDialogFooter(p); }

  std::vector<int> commands;
  std::vector<int> maximizeCalls;
};

// Integer division rounds down: the close button {369, 0, 399, 35} gives (384, 17).
QPoint Centre(const WinRect& r) { return QPoint((r.l + r.r) / 2, (r.t + r.b) / 2); }
// Item 700 has its centre at (60, 24) in the client area; adding the origin turns that into the
// dialog coordinates the mouse helpers take.
QPoint BodyCentre(const UiItem* item) { return Centre(item->GetRect()) + HomeBaseDialog::clientOrigin(); }

}  // namespace

TEST(SkinnedDialogRouting, CaptionButtonStatesAndDeferredCommand) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  dlg.show();
  auto* close = dlg.captionItem(kCmdClose);
  ASSERT_NE(close, nullptr);
  // The dialog is 400 wide and the button 30, so it ends at 399 and leaves the last column to the
  // frame.
  EXPECT_EQ(close->GetRect(), (WinRect{369, 0, 399, 35}));
  const QPoint at = Centre(close->GetRect());

  MoveTo(&dlg, at);
  EXPECT_EQ(close->GetState(), kStateOver);
  EXPECT_EQ(dlg.hoveredCaptionId(), kCmdClose);
  Press(&dlg, at);
  EXPECT_EQ(close->GetState(), kStateClick);
  Release(&dlg, at);
  // The pointer is still on the button after the release, so the look goes back to hover, not to
  // normal.
  EXPECT_EQ(close->GetState(), kStateOver);
  EXPECT_TRUE(dlg.commands.empty());  // posted, runs after the handler
  EXPECT_TRUE(dlg.isVisible());
  RunPosted();
  EXPECT_EQ(dlg.commands, std::vector<int>{kCmdClose});
  EXPECT_EQ(dlg.result(), kIdCancel);
  EXPECT_FALSE(dlg.isVisible());
}

TEST(SkinnedDialogRouting, LeavingAndDisabledCaptionButtons) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  dlg.show();
  auto* close = dlg.captionItem(kCmdClose);
  const QPoint at = Centre(close->GetRect());

  MoveTo(&dlg, at);
  // Same x but y = 100, below the 35-row band: hover has to end on a move inside the same widget,
  // with no leave event.
  MoveTo(&dlg, QPoint(at.x(), 100));  // into the client
  EXPECT_EQ(close->GetState(), kStateNormal);
  EXPECT_EQ(dlg.hoveredCaptionId(), 0);
  MoveTo(&dlg, at);
  Leave(&dlg);  // out of the widget
  EXPECT_EQ(close->GetState(), kStateNormal);
  EXPECT_EQ(dlg.hoveredCaptionId(), 0);

  close->Enable(false);
  // The click goes to the exact spot that worked while the button was enabled, so the missing
  // command comes from the disabled state alone.
  Click(&dlg, at);
  RunPosted();
  EXPECT_TRUE(dlg.commands.empty());
  EXPECT_EQ(close->GetState(), kStateDisabled);
  EXPECT_TRUE(dlg.isVisible());
}

TEST(SkinnedDialogRouting, BodyItemsHoverPressRelease) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  dlg.show();
  UiItem* ok = dlg.bodyItem(700);
  UiItem* cancel = dlg.bodyItem(701);
  ASSERT_TRUE(ok && cancel);

  MoveTo(&dlg, BodyCentre(ok));
  EXPECT_EQ(ok->GetState(), kStateOver);
  Press(&dlg, BodyCentre(ok));
  EXPECT_EQ(ok->GetState(), kStateClick);
  Release(&dlg, BodyCentre(ok));
  EXPECT_TRUE(dlg.commands.empty());
  RunPosted();
  EXPECT_EQ(dlg.commands, std::vector<int>{700});

  MoveTo(&dlg, BodyCentre(cancel));
  EXPECT_EQ(ok->GetState(), kStateNormal);
  EXPECT_EQ(cancel->GetState(), kStateOver);
  // x = 200 is left of the close button, which starts at 369, so no caption button takes over the
  // hover.
  MoveTo(&dlg, QPoint(200, 10));  // onto the band: the body item is left
  EXPECT_EQ(cancel->GetState(), kStateNormal);
  MoveTo(&dlg, BodyCentre(cancel));
  Leave(&dlg);
  EXPECT_EQ(cancel->GetState(), kStateNormal);

  cancel->Enable(false);
  Click(&dlg, BodyCentre(cancel));
  RunPosted();
  // Still the single 700 from the earlier click, since the vector was not cleared.
  EXPECT_EQ(dlg.commands, std::vector<int>{700});  // a disabled push button sends nothing
}

TEST(SkinnedDialogRouting, DragOnTheBandMovesTheWindow) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  dlg.move(100, 100);
  dlg.show();
  const QPoint before = dlg.pos();
  // The press must land on the bare band; on the close button it would press that instead. From
  // (100, 10) to (140, 30) the pointer travels (40, 20), and the window must travel the same.
  Press(&dlg, QPoint(100, 10));
  MoveTo(&dlg, QPoint(140, 30), Qt::LeftButton);
  Release(&dlg, QPoint(140, 30));
  EXPECT_EQ(dlg.pos(), before + QPoint(40, 20));
}

// The keyboard alone: the dialog opens with its default button focused; Tab walks the body's
// buttons and then the caption's, round again; Space and Return press the focused button, Return
// the default one where nothing that presses itself has the focus; Esc presses the cancel button,
// or the caption's close where there is none; the main window never ends by a key. F1 opens only
// web addresses.
TEST(SkinnedDialogKeys, TheKeyboardDrivesTheButtonsAndEscCancels) {
  TestSkin skin(kBodyXml);
  FakeOpener opener;
  TestDialog dlg(227, nullptr);
  dlg.SetDefaultItem(700);
  dlg.show();
  dlg.activateWindow();
  // Key focus needs an active window, and activation may arrive later, so the test waits before it
  // sets the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
  dlg.setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(dlg.focusedItem());
  EXPECT_EQ(dlg.focusedItem()->id(), 700);
  // Starting from 700, Tab goes to 701, on to the caption's close button, then wraps to 700.
  const std::vector<int> tabs = {701, kCmdClose, 700};
  for (int want : tabs) {
    QTest::keyClick(&dlg, Qt::Key_Tab);
    EXPECT_EQ(dlg.focusedItem()->id(), want);
  }
  QTest::keyClick(&dlg, Qt::Key_Backtab);
  EXPECT_EQ(dlg.focusedItem()->id(), kCmdClose);
  QTest::keyClick(&dlg, Qt::Key_Up);  // nothing above the caption
  EXPECT_EQ(dlg.focusedItem()->id(), kCmdClose);
  QTest::keyClick(&dlg, Qt::Key_Down);
  EXPECT_EQ(dlg.focusedItem()->id(), 700);
  QTest::keyClick(&dlg, Qt::Key_Down);
  EXPECT_EQ(dlg.focusedItem()->id(), 701);

  // Inside this test the name hides the mouse helper Press, so mouse presses cannot be sent by
  // that name here.
  struct Press {
    Qt::Key key;
    int focused;
    int command;
  };
  for (const Press& p : {Press{Qt::Key_Space, 701, 701}, Press{Qt::Key_Return, 701, 701},
                         Press{Qt::Key_Enter, 700, 700}}) {
    SCOPED_TRACE(p.key);
    dlg.commands.clear();
    // The arrow sets up the focus for each case. The loop starts on 701, where Down has nowhere
    // further to go, so the first two cases stay there; Up then reaches 700 for the third.
    QTest::keyClick(&dlg, p.focused == 700 ? Qt::Key_Up : Qt::Key_Down);
    ASSERT_EQ(dlg.focusedItem()->id(), p.focused);
    QTest::keyClick(&dlg, p.key);
    RunPosted();
    EXPECT_EQ(dlg.commands, std::vector<int>{p.command});
    EXPECT_TRUE(dlg.isVisible());
  }

  QTest::keyClick(&dlg, Qt::Key_F1);
  EXPECT_EQ(opener.addresses, std::vector<std::string>{"https://help.example/selvo"});
  bool logged = false;
  for (const std::string& l : ReadLines(skin.ownLog()))
    logged |= l.find("[HomeBaseDialog::PreTranslateMessage:0] goto https://help.example/selvo") !=
              std::string::npos;
  EXPECT_TRUE(logged);
  // The address now has a scheme other than a web one. The count must stay at 1; reusing the
  // earlier address would make it 2.
  skin.WriteLanguage("helpUrl=ftp://files.example/help\n");
  QTest::keyClick(&dlg, Qt::Key_F1);
  EXPECT_EQ(opener.addresses.size(), 1u);

  // Esc: the cancel button when the dialog names one, else the close button (Cancel).
  dlg.SetCancelItem(701);
  // Drops the command left by the key loop, so that the comparison below sees Esc's command alone.
  dlg.commands.clear();
  QTest::keyClick(&dlg, Qt::Key_Escape);
  RunPosted();
  EXPECT_EQ(dlg.commands, std::vector<int>{701});
  EXPECT_TRUE(dlg.isVisible());
  // Zero means no cancel item, which sends Esc to the caption's close button and so ends the
  // dialog with kIdCancel.
  dlg.SetCancelItem(0);
  QTest::keyClick(&dlg, Qt::Key_Escape);
  RunPosted();
  EXPECT_EQ(dlg.result(), kIdCancel);
  EXPECT_FALSE(dlg.isVisible());

  // A popup whose close button is hidden (a run that must end by itself) ignores Esc; so does
  // the main window.
  TestDialog running(227, nullptr);
  running.show();
  // Hiding the close button is enough to turn Esc off, since this dialog names no cancel item
  // either.
  running.captionItem(kCmdClose)->Show(false);
  TestDialog home(HomeBaseDialog::kMainTemplate, nullptr);
  home.show();
  for (TestDialog* d : {&running, &home}) {
    QTest::keyClick(d, Qt::Key_Escape);
    RunPosted();
    EXPECT_TRUE(d->isVisible());
  }
}

// A closing dialog hands the keyboard back to the control that had it when it opened, whether
// it was given an owner or not: with no window manager nothing else would.
TEST(SkinnedDialogKeys, AClosingDialogGivesTheFocusBackToTheControlThatHadIt) {
  TestSkin skin(kBodyXml);
  TestDialog main(227, nullptr);
  auto* field = new QLineEdit(&main);
  field->setGeometry(150, 60, 100, 24);
  main.show();
  main.activateWindow();
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000));
  // The second pass has no owner, so the dialog itself has to remember which control had the
  // focus.
  for (QWidget* owner : {static_cast<QWidget*>(&main), static_cast<QWidget*>(nullptr)}) {
    SCOPED_TRACE(owner ? "owned" : "without an owner");
    TestDialog box(227, owner);
    // exec blocks, so the steps are queued beforehand. The first timer moves the focus into the
    // box and the second closes it 50 ms later; without the first, the field might keep the focus
    // and the test would prove nothing.
    QTimer::singleShot(50, &box, [&box] {
      box.activateWindow();
      box.setFocus();
      QTimer::singleShot(50, &box, [&box] { box.done(kIdOk); });
    });
    box.exec();
    // Focus may come back only after some events have run, so the test polls for up to 5 seconds
    // and names the widget holding it on failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
  }
}

TEST(SkinnedDialogKeys, TheWindowManagersCloseIsTheCloseButton) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  dlg.show();
  dlg.close();
  // The close request ends in a posted command just as a click does, so the result is read after
  // the queue has run.
  RunPosted();
  EXPECT_EQ(dlg.result(), kIdCancel);
  EXPECT_FALSE(dlg.isVisible());
}

TEST(SkinnedDialogGeometry, SectionSizeAndCaptionFollowsWidth) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(HomeBaseDialog::kMainTemplate, nullptr);
  // Deliberately differs from the section's size: showing the dialog must replace 600 x 300 but
  // keep the position set next.
  dlg.setClientSize(600, 300);
  dlg.move(30, 40);
  dlg.show();
  EXPECT_EQ(dlg.size(), QSize(400, 235));  // "TestBody" is 400 x 200, the band adds 35
  EXPECT_EQ(dlg.pos(), QPoint(30, 40));
  std::map<int, WinRect> before;
  // Copies the rectangles, because the resize below changes the items themselves.
  for (const auto& [id, item] : dlg.captionItems()) before[id] = item->GetRect();
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before.at(kCmdClose), (WinRect{369, 0, 399, 35}));
  dlg.resize(600, 235);
  // Widening from 400 to 600 shifts each button right by 200 with its size and row unchanged,
  // hidden ones included.
  for (const auto& [id, item] : dlg.captionItems())
    EXPECT_EQ(item->GetRect(), before.at(id).moved(200, 0)) << id;
}

TEST(SkinnedDialogGeometry, MaximizeRestoreAndDoubleClick) {
  TestSkin skin(kBodyXml);
  QWidget parent;
  parent.setGeometry(100, 50, 1200, 900);
  TestDialog dlg(227, &parent, true);
  dlg.show();
  auto* max = dlg.captionItem(kCmdMaximize);
  auto* restore = dlg.captionItem(kCmdRestore);
  ASSERT_TRUE(max && restore);
  EXPECT_EQ(dlg.captionItem(kCmdMinimize), nullptr);  // a popup stops after 136

  Click(&dlg, Centre(max->GetRect()));
  RunPosted();
  EXPECT_EQ(dlg.geometry(), dlg.screen()->availableGeometry());
  EXPECT_EQ(dlg.maximizeCalls, std::vector<int>{1});
  EXPECT_FALSE(max->IsShown());
  EXPECT_TRUE(restore->IsShown());
  EXPECT_TRUE(dlg.maximizedBySkin());

  Click(&dlg, Centre(restore->GetRect()));
  RunPosted();
  // Restoring gives a 1000 x 700 client area centred on the parent, not the 400 x 200 the dialog
  // opened with.
  EXPECT_EQ(dlg.clientSize(), QSize(1000, 700));
  EXPECT_EQ(dlg.geometry().center(), parent.geometry().center());
  EXPECT_EQ(dlg.maximizeCalls, (std::vector<int>{1, 0}));
  EXPECT_TRUE(max->IsShown());

  // A double-click on the bare band toggles the same state as the two buttons, and the result is
  // checked without running posted events here.
  DoubleClick(&dlg, QPoint(100, 10));
  EXPECT_TRUE(dlg.maximizedBySkin());
  DoubleClick(&dlg, QPoint(100, 10));
  EXPECT_FALSE(dlg.maximizedBySkin());
  EXPECT_EQ(dlg.clientSize(), QSize(1000, 700));
}

TEST(SkinnedDialogGeometry, SizeButtonsFollowTheClientWidth) {
  TestSkin skin(kBodyXml);
  struct Case { int clientWidth; bool maxShown; };
  // The two widths sit on either side of the switch: up to 1008 Maximize is offered, from 1009
  // Restore is.
  for (const Case& c : {Case{1008, true}, Case{1009, false}}) {
    TestDialog dlg(HomeBaseDialog::kMainTemplate, nullptr);
    // Must come before setClientSize, since initialization loads the section's 400 x 200 and would
    // overwrite the width under test.
    dlg.EnsureInitialized();
    dlg.setClientSize(c.clientWidth, 700);
    auto* max = dlg.captionItem(kCmdMaximize);
    auto* restore = dlg.captionItem(kCmdRestore);
    EXPECT_FALSE(max->enabled());  // the main window starts with them off
    dlg.UpdateCaptionSizeButtons();
    EXPECT_TRUE(max->enabled());
    EXPECT_TRUE(restore->enabled());
    EXPECT_EQ(max->IsShown() != 0, c.maxShown) << c.clientWidth;
    EXPECT_EQ(restore->IsShown() != 0, !c.maxShown) << c.clientWidth;
    DoubleClick(&dlg, QPoint(100, 10));  // allowed now
    EXPECT_TRUE(dlg.maximizedBySkin());
    // Once the skin has maximized the window, the same call turns both buttons off instead of on.
    dlg.UpdateCaptionSizeButtons();
    EXPECT_FALSE(max->enabled());
    EXPECT_FALSE(restore->enabled());
  }
}

TEST(SkinnedDialogPixels, FrameCaptionBodyFooterAndButtonLooks) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  dlg.show();
  const QImage shot = dlg.grab().toImage();
  const int w = shot.width(), h = shot.height();
  // Guards the coordinates below, which count one image pixel per dialog pixel.
  ASSERT_EQ(QSize(w, h), QSize(400, 235));
  const QRgb frame = qRgb(50, 38, 23), caption = qRgb(39, 48, 57), footer = qRgb(244, 244, 244);
  struct Px { int x, y; QRgb colour; };
  // With h = 235 the body is still white at row 189, the footer runs from 190 to 233, and row 234
  // is the frame. The caption is checked down to its last row, 34.
  for (const Px& p : {Px{0, 0, frame}, Px{w - 1, h / 2, frame}, Px{w / 2, h - 1, frame},
                      Px{5, 10, caption}, Px{w / 2, 34, caption}, Px{w / 2, 36, qRgb(255, 255, 255)},
                      Px{w / 2, h - 46, qRgb(255, 255, 255)}, Px{w / 2, h - 45, footer},
                      Px{w / 2, h - 2, footer}})
    EXPECT_EQ(shot.pixel(p.x, p.y) & 0xFFFFFF, p.colour & 0xFFFFFF) << p.x << "," << p.y;

  auto* close = dlg.captionItem(kCmdClose);
  const QPoint at = Centre(close->GetRect());
  struct Look { int state; int picture; };
  // Each picture is one flat colour, so a single pixel at the button's centre tells which of them
  // was drawn.
  for (const Look& l : {Look{kStateNormal, 1100}, Look{kStateOver, 1101}, Look{kStateClick, 1102}}) {
    close->SetState(l.state);
    EXPECT_EQ(dlg.grab().toImage().pixel(at), FlatColour(l.picture)) << l.state;
  }
  close->Enable(false);
  EXPECT_EQ(dlg.grab().toImage().pixel(at), FlatColour(1103));
}

TEST(SkinnedDialogPixels, LongTitleEndsInEllipsis) {
  TestSkin skin(kBodyXml);
  TestDialog dlg(227, nullptr);
  // Initializes without showing, which is enough to load the title and lay out the caption.
  dlg.EnsureInitialized();
  EXPECT_EQ(dlg.windowTitle(), "Test Caption");
  EXPECT_EQ(dlg.CaptionTitleText(), "Test Caption");
  dlg.setWindowTitle(QString("A very long title ").repeated(10));
  // The repeated title has 180 characters, too many for a 400-pixel caption, so the drawn text is
  // cut and ends in the single ellipsis character.
  EXPECT_TRUE(dlg.CaptionTitleText().endsWith(QChar(0x2026)));
}
