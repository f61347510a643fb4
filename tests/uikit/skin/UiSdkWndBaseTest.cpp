// The page window base and the item factory: painting, routing, posted commands and the
// layering of every item kind on a page.

#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <typeinfo>
#include <vector>

#include "tests/support/FakeOpener.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/ItemFactory.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/SkinState.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UIPicButton.h"
#include "uikit/skin/UIStaticItem.h"
#include "uikit/skin/UiBtnWithoutWnd.h"
#include "uikit/skin/UiCheckBtn.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"

using namespace UiCtrl;
using namespace testsupport;

// ---- factory ----

TEST(ItemFactory, MakesEveryKindFromOneSection) {
  TestSkin skin;
  skin.WriteResourceXml(R"(<Resource><Body>
    <I id="1" type="2" left="1" top="2" right="101" bottom="82" caption1="TileTop"/>
    <I id="2" type="3" left="3" top="4" right="83" bottom="32" caption="Scan"/>
    <I id="3" type="4" left="5" top="6" right="300" bottom="26" caption="LinkText" url="LinkUrl"/>
    <I id="4" type="5" left="7" top="8" right="300" bottom="28" caption="StaticText"/>
    <I id="5" type="6" left="9" top="10" right="49" bottom="50" normal="940"/>
    <I id="6" type="7" left="11" top="12" right="300" bottom="32" caption="CheckText"/>
    <I id="7" type="9" left="0" top="0" right="10" bottom="10"/>
    <I id="0" type="3" caption="Zero"/>
    <I id="8" type="3" caption="scan"/>
    <I id="9" type="3" caption="Home"/>
    <I id="5" type="7" left="13" top="14" right="300" bottom="34" caption="Later"/>
  </Body></Resource>)");
  QWidget host;  // outlives the items, as a host does
  UiItemMap items;
  EXPECT_EQ(CreateUiItemsFromXml("Missing", nullptr, items, 0), -1);
  EXPECT_TRUE(items.empty());
  ASSERT_EQ(CreateUiItemsFromXml("Body", &host, items, 0), 0);

  struct Want {
    int id, type;
    const std::type_info& cls;
    const char* key;
    WinRect rect;  // r = 0: measured, checked below
  };
  const Want want[] = {
      {1, 2, typeid(UiCheckBtnWithoutWnd), "", {1, 2, 101, 82}},
      {2, 3, typeid(UiBtnWithoutWnd), "Scan", {3, 4, 83, 32}},
      {3, 4, typeid(UILinkItem), "LinkText", {5, 6, 0, 26}},
      {4, 5, typeid(UIStaticItem), "StaticText", {7, 8, 0, 28}},
      {5, 7, typeid(UiCheckBtn), "Later", {13, 14, 300, 34}},  // the later element holds id 5
      {6, 7, typeid(UiCheckBtn), "CheckText", {11, 12, 300, 32}},
      {8, 3, typeid(UiBtnWithoutWnd), "scan", {0, 0, 0, 0}},
      {9, 3, typeid(UiBtnWithoutWnd), "Home", {0, 0, 0, 0}},
  };
  ASSERT_EQ(items.size(), std::size(want));  // no item for type 9 or id 0
  for (const Want& w : want) {
    SCOPED_TRACE(w.id);
    ASSERT_TRUE(items.count(w.id));
    UiItem* item = items.at(w.id).get();
    EXPECT_EQ(typeid(*item), w.cls);
    EXPECT_EQ(item->id(), w.id);
    EXPECT_EQ(item->type(), w.type);
    EXPECT_EQ(item->captionKey(), w.key);
    EXPECT_EQ(item->host(), &host);
    const WinRect r = item->GetRect();
    EXPECT_EQ(r.l, w.rect.l);
    EXPECT_EQ(r.t, w.rect.t);
    EXPECT_EQ(r.b, w.rect.b);
    if (w.rect.r) {
      EXPECT_EQ(r.r, w.rect.r);
    } else if (w.rect.b) {
      EXPECT_GT(r.r, r.l);  // link and static text fit their text
    }
  }
  EXPECT_EQ(static_cast<UiBtnWithoutWnd*>(items.at(2).get())->style(), 2);
  EXPECT_EQ(static_cast<UiBtnWithoutWnd*>(items.at(8).get())->style(), 0);
  EXPECT_EQ(static_cast<UiBtnWithoutWnd*>(items.at(9).get())->style(), 3);
  EXPECT_EQ(PushButtonStyleForCaption(nullptr), 0);
}

TEST(ItemFactory, RebuildingUnderTheMouseForgetsTheHoveredItem) {
  TestSkin skin;
  QWidget window;
  TestPage page(true, false);
  page.Create(&window, 0, 0, 480, 360, true);
  ASSERT_EQ(page.LoadItems("TestPage"), 0);
  UiItem* link = page.item(kPageLink);
  MoveTo(&page, QPoint(link->GetRect().l + 5, 130));
  ASSERT_EQ(page.itemHost().hovered(), link);
  EXPECT_EQ(page.cursor().shape(), Qt::PointingHandCursor);

  ASSERT_EQ(page.LoadItems("TestPage"), 0);  // every item replaced, the old ones deleted
  EXPECT_EQ(page.itemHost().hovered(), nullptr);
  EXPECT_FALSE(page.testAttribute(Qt::WA_SetCursor));  // the deleted link took its hand along
  MoveTo(&page, QPoint(30, 135));
  MoveTo(&page, QPoint(5, 5));
  EXPECT_EQ(page.item(kPageLink)->GetState(), kStateNormal);
  EXPECT_EQ(page.itemHost().hovered(), nullptr);
}

// ---- the page base ----

TEST(PageWindow, CreateOnceAndZeroSize) {
  TestSkin skin;
  QWidget window;
  window.resize(300, 200);
  window.show();

  TestPage empty(true, false);
  EXPECT_EQ(empty.objectName(), "TestPage");
  EXPECT_EQ(empty.Create(&window, 10, 10, 10, 50, true), 0);
  EXPECT_TRUE(empty.isCreated());
  EXPECT_FALSE(empty.hasMemoryDC());
  RunPosted();
  EXPECT_EQ(empty.paints, 0);

  TestPage page(true, false);
  EXPECT_EQ(page.Create(&window, 5, 6, 205, 106, false), 1);
  EXPECT_EQ(page.parentWidget(), &window);
  EXPECT_EQ(page.geometry(), QRect(5, 6, 200, 100));
  EXPECT_FALSE(page.isVisible());  // shown only when asked
  EXPECT_TRUE(page.hasMemoryDC());
  const int sizes = page.sizes;
  QWidget other;
  EXPECT_EQ(page.Create(&other, 0, 0, 50, 50, true), 1);  // only OnSize again
  EXPECT_EQ(page.sizes, sizes + 1);
  EXPECT_EQ(page.parentWidget(), &window);
  EXPECT_EQ(page.geometry(), QRect(5, 6, 200, 100));
  EXPECT_FALSE(page.isVisible());
  page.show();
  page.repaint();
  EXPECT_GT(page.paints, 0);
}

TEST(PageWindow, ClickThroughStatesAndPostedCommands) {
  TestSkin skin;
  PageInWindow w;
  TestPage& page = w.page;
  UiItem* pic = page.item(kPagePicButton);
  const QPoint at = Centre(pic->GetRect());

  Enter(&page, at);
  MoveTo(&page, at);
  EXPECT_EQ(pic->GetState(), kStateOver);
  Press(&page, at);
  EXPECT_EQ(pic->GetState(), kStateClick);
  Leave(&page);
  EXPECT_EQ(pic->GetState(), kStateNormal);

  // A disabled push button: pressing changes nothing and posts nothing.
  UiItem* button = page.item(kPageButton);
  button->Enable(false);
  const QPoint onButton = Centre(button->GetRect());
  MoveTo(&page, onButton);
  EXPECT_EQ(button->GetState(), kStateDisabled);  // hovered, state kept
  Press(&page, onButton);
  Release(&page, onButton);
  EXPECT_EQ(button->GetState(), kStateDisabled);
  RunPosted();
  EXPECT_TRUE(page.commands.empty());

  // Commands are posted: none has arrived when the handlers return, then all in order.
  FakeOpener opener;
  UiItem* link = page.item(kPageLink);
  link->Enable(false);  // a release still reaches the link's own handler
  Click(&page, Centre(page.item(kPageTile)->GetRect()));
  Release(&page, QPoint(page.item(kPageCheckBox)->GetRect().l + 150,
                        page.item(kPageCheckBox)->GetRect().t + 15));
  Release(&page, QPoint(link->GetRect().l + 5, 130));
  Release(&page, at);
  EXPECT_TRUE(page.commands.empty());
  RunPosted();
  const std::vector<Command> want = {{kWmCommand, kPageTile, 0},
                                     {kWmCommand, kPageCheckBox, 1},
                                     {kWmCommand, kPageLink, 0},
                                     {kWmCommand, kPagePicButton, 0}};
  EXPECT_EQ(page.commands, want);
  EXPECT_EQ(opener.addresses, std::vector<std::string>{kPageLinkUrl});

  // Navigation commands go to the parent, with the page as lParam.
  page.PostCommandToParent(200);
  RunPosted();
  ASSERT_EQ(w.window.commands.size(), 1u);
  EXPECT_EQ(w.window.commands[0], (Command{kWmCommand, 200, reinterpret_cast<intptr_t>(&page)}));
}

TEST(PageWindow, WheelAndFocus) {
  TestSkin skin;
  PageInWindow w;
  EXPECT_EQ(w.window.focusWidget(), nullptr);
  Press(&w.page, QPoint(5, 5));
  EXPECT_EQ(w.window.focusWidget(), &w.page);  // focus follows the press, on no item too
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&w.page, &wheel);
  EXPECT_EQ(w.page.wheels, std::vector<int>{-120});
}

// ---- keyboard ----

namespace {
// Dark pixels along the top edge of a rectangle of the page (the focus frame's row).
int DarkOnTopEdge(QWidget& page, const WinRect& r) {
  const QImage shot = page.grab().toImage();
  int dark = 0;
  for (int x = r.l + 1; x < r.r; ++x)
    if (qGray(shot.pixel(x + 1, r.t)) < 100) ++dark;  // the page draws one column to the right
  return dark;
}
}  // namespace

// A page without a mouse: Tab enters it on its first control, the arrows move to the nearest
// control that way, Space presses the focused one, Return the page's main button (a button or
// link that has the focus presses itself), Tab past the last control leaves the page. The focus
// shows as a frame once the keyboard is used, on the focused control only.
TEST(PageKeyboard, TabArrowsSpaceAndReturnDriveTheItems) {
  TestSkin skin;
  FakeOpener opener;
  PageInWindow w;
  TestPage& page = w.page;
  QLineEdit after(&w.window);  // the next widget in the window
  after.setGeometry(0, 340, 100, 20);
  after.show();
  page.SetDefaultItem(kPageButton);
  w.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
  const WinRect tile = page.item(kPageTile)->FocusRect();
  page.setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(page.focusedItem(), page.item(kPageTile));
  EXPECT_FALSE(FocusCuesShown(&page));
  EXPECT_EQ(DarkOnTopEdge(page, tile), 0) << "no frame before the keyboard is used";

  struct Step {
    Qt::Key key;
    int focused;  // after the key
    int command;  // posted by it, 0 for none
  };
  const Step steps[] = {
      {Qt::Key_Right, kPageRadioTile, 0},
      {Qt::Key_Right, kPagePicButton, 0},  // the nearest to the right, across counting double
      {Qt::Key_Up, kPageButton, 0},
      {Qt::Key_Space, kPageButton, kPageButton},
      {Qt::Key_Down, kPagePicButton, 0},
      {Qt::Key_Left, kPageRadioTile, 0},
      {Qt::Key_Space, kPageRadioTile, kPageRadioTile},
      {Qt::Key_Return, kPageRadioTile, kPageButton},  // a tile: the main button
      {Qt::Key_Tab, kPageButton, 0},
      {Qt::Key_Tab, kPageLink, 0},                    // in id order
      {Qt::Key_Enter, kPageLink, kPageLink},          // a link: itself
      {Qt::Key_Up, kPageTile, 0},
      {Qt::Key_Left, kPageTile, 0},  // nothing further left (a link without text is none): it stays
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "key " << s.key << " to " << s.focused);
    page.commands.clear();
    QTest::keyClick(&page, s.key);
    RunPosted();
    ASSERT_TRUE(page.focusedItem());
    EXPECT_EQ(page.focusedItem()->id(), s.focused);
    if (s.command)
      EXPECT_EQ(page.commands, (std::vector<Command>{{kWmCommand, static_cast<uintptr_t>(s.command), 0}}));
    else
      EXPECT_TRUE(page.commands.empty());
  }
  EXPECT_EQ(opener.addresses, std::vector<std::string>{kPageLinkUrl});
  EXPECT_TRUE(FocusCuesShown(&page));
  EXPECT_GT(DarkOnTopEdge(page, tile), 0) << "the focused tile is framed";
  QTest::keyClick(&page, Qt::Key_Right);
  EXPECT_EQ(DarkOnTopEdge(page, tile), 0) << "the frame moved on";

  // Tab walks the controls in id order, then leaves the page; Shift+Tab comes back to its last.
  page.FocusItem(page.item(kPageCheckBox));
  QTest::keyClick(&page, Qt::Key_Tab);
  EXPECT_EQ(page.focusedItem()->id(), kPageBandPicture);
  QTest::keyClick(&page, Qt::Key_Tab);
  EXPECT_TRUE(after.hasFocus());
  QTest::keyClick(&after, Qt::Key_Backtab);
  EXPECT_TRUE(page.hasFocus());
  EXPECT_EQ(page.focusedItem()->id(), kPageBandPicture);

  // Windows with nothing to focus (a group without tiles, a bar whose button is hidden) are no
  // stops, however many follow each other: Tab and Shift+Tab go on past them.
  TestPage empty1(false, false), empty2(false, false);
  for (TestPage* e : {&empty1, &empty2}) e->Create(&w.window, 0, 300, 100, 320, true);
  QWidget::setTabOrder(&page, &empty1);
  QWidget::setTabOrder(&empty1, &empty2);
  QWidget::setTabOrder(&empty2, &after);
  page.FocusItem(page.item(kPageBandPicture));
  QTest::keyClick(&page, Qt::Key_Tab);
  EXPECT_TRUE(after.hasFocus()) << QApplication::focusWidget();
  QTest::keyClick(&after, Qt::Key_Backtab);
  EXPECT_TRUE(page.hasFocus()) << QApplication::focusWidget();
  EXPECT_EQ(page.focusedItem()->id(), kPageBandPicture);

  // A disabled control is passed over, and a disabled main button is pressed by nothing.
  page.item(kPageButton)->Enable(false);
  page.FocusItem(page.item(kPageRadioTile));
  QTest::keyClick(&page, Qt::Key_Tab);
  EXPECT_EQ(page.focusedItem()->id(), kPageLink);
  page.FocusItem(page.item(kPageTile));
  page.commands.clear();
  QTest::keyClick(&page, Qt::Key_Return);
  RunPosted();
  EXPECT_TRUE(page.commands.empty());
}

// ---- pixels ----

namespace {
int Grey(QRgb c) { return qRed(c); }
bool IsGrey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c); }
}  // namespace

TEST(PagePixels, BackgroundBandAndEdges) {
  TestSkin skin;
  QWidget window;
  TestPage tall(true, true), plain(false, false), shortPage(true, false);
  tall.Create(&window, 0, 0, 480, 360, true);
  plain.Create(&window, 0, 0, 200, 100, true);
  shortPage.Create(&window, 0, 0, 300, 200, true);
  window.show();

  const QImage none = plain.grab().toImage();
  for (QPoint p : {QPoint(0, 0), QPoint(100, 50), QPoint(199, 99), QPoint(100, 99)})
    EXPECT_EQ(none.pixel(p) & 0xFFFFFF, 0xFFFFFFu) << p.x() << "," << p.y();

  const QImage t = tall.grab().toImage();
  const int h = 360, w = 480;
  EXPECT_EQ(GetSkinState().footerBandHeight, 80);
  EXPECT_EQ(t.pixel(10, h - 81) & 0xFFFFFF, 0xFFFFFFu);             // above the band: white
  EXPECT_EQ(t.pixel(10, h - 80) & 0xFFFFFF, 0xE6E6E6u);             // separator
  EXPECT_TRUE(IsGrey(t.pixel(10, h - 79)));
  EXPECT_NEAR(Grey(t.pixel(10, h - 79)), 242, 1);
  EXPECT_NEAR(Grey(t.pixel(10, h - 2)), 254, 1);
  for (int y = h - 78; y < h - 1; ++y) EXPECT_GE(Grey(t.pixel(10, y)), Grey(t.pixel(10, y - 1)));
  EXPECT_EQ(t.pixel(10, h - 1) & 0xFFFFFF, 0xFFFFFFu);              // last row
  EXPECT_EQ(t.pixel(0, h - 40) & 0xFFFFFF, 0xFFFFFFu);              // column 0
  EXPECT_EQ(t.pixel(w - 1, h - 40) & 0xFFFFFF, 0xFFFFFFu);          // last column
  EXPECT_NE(t.pixel(1, h - 40) & 0xFFFFFF, 0xFFFFFFu);              // content from x 1
  EXPECT_NE(t.pixel(w - 2, h - 40) & 0xFFFFFF, 0xFFFFFFu);

  // A short page drawn after the tall one keeps the process's 80 rows.
  const QImage s = shortPage.grab().toImage();
  EXPECT_EQ(s.pixel(10, 200 - 80) & 0xFFFFFF, 0xE6E6E6u);
  EXPECT_EQ(s.pixel(10, 200 - 81) & 0xFFFFFF, 0xFFFFFFu);

  QImage g(100, 10, QImage::Format_RGB32);
  g.fill(Qt::black);
  {
    QPainter p(&g);
    EXPECT_EQ(DrawGradientRect(p, WinRect{0, 0, 100, 10}, 0x000000, 0xC8C8C8, false), 1);
  }
  EXPECT_LE(Grey(g.pixel(0, 5)), 2);
  EXPECT_GE(Grey(g.pixel(99, 5)), 197);
  EXPECT_EQ(g.pixel(50, 0), g.pixel(50, 9));  // horizontal: columns are flat
}

TEST(PagePixels, TileLinkAndKeyColours) {
  TestSkin skin;
  PageInWindow w(true);
  TestPage& page = w.page;
  auto shot = [&] { return page.grab().toImage(); };
  auto ref = [](QRgb c) { return fromQColor(QColor(c)); };

  // Drawn one column right of the item rectangle; the tile picture's white margin shows the
  // frame and fill behind it.
  UiItem* tile = page.item(kPageTile);
  const WinRect r = tile->GetRect();
  MoveTo(&page, Centre(r));
  QImage img = shot();
  EXPECT_EQ(img.pixel(r.l, r.t + 5) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(ref(img.pixel(r.l + 1, r.t + 5)), UiCheckBtnWithoutWnd::kOverFrame);
  EXPECT_EQ(ref(img.pixel(r.l + 4, r.t + 4)), UiCheckBtnWithoutWnd::kOverFill);
  EXPECT_EQ(img.pixel(r.l + 1 + 50, r.t + 40), FlatColour(kTileOver));

  Press(&page, Centre(r));
  img = shot();
  EXPECT_EQ(ref(img.pixel(r.l + 1, r.t + 5)), UiCheckBtnWithoutWnd::kPressFrame);
  EXPECT_EQ(ref(img.pixel(r.l + 4, r.t + 4)), UiCheckBtnWithoutWnd::kPressFill);
  EXPECT_EQ(img.pixel(r.l + 1 + 50, r.t + 40), FlatColour(kTilePress));  // checked

  // A checked radio tile keeps the pressed frame with the mouse elsewhere; a checked plain
  // tile does not.
  UiItem* radio = page.item(kPageRadioTile);
  const WinRect rr = radio->GetRect();
  Click(&page, Centre(rr));
  MoveTo(&page, QPoint(5, 250));
  img = shot();
  EXPECT_EQ(radio->GetState(), kStateNormal);
  EXPECT_EQ(ref(img.pixel(rr.l + 1, rr.t + 5)), UiCheckBtnWithoutWnd::kPressFrame);
  EXPECT_EQ(ref(img.pixel(rr.l + 4, rr.t + 4)), UiCheckBtnWithoutWnd::kPressFill);
  EXPECT_EQ(img.pixel(r.l + 1, r.t + 5) & 0xFFFFFF, 0xFFFFFFu);

  // The link's colour by state, read off its underline and glyphs.
  UiItem* link = page.item(kPageLink);
  const WinRect lr = link->GetRect();
  auto countColour = [&](const QImage& i, QRgb c) {
    int n = 0;
    for (int y = lr.t; y < lr.b; ++y)
      for (int x = lr.l + 1; x <= lr.r; ++x) n += (i.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF);
    return n;
  };
  EXPECT_GT(countColour(shot(), qRgb(0, 0, 255)), 10);  // its own colour 0xFF0000 at rest
  MoveTo(&page, QPoint(lr.l + 3, (lr.t + lr.b) / 2));
  img = shot();
  EXPECT_GT(countColour(img, qRgb(0, 138, 255)), 10);
  EXPECT_EQ(countColour(img, qRgb(0, 0, 255)), 0);
  Press(&page, QPoint(lr.l + 3, (lr.t + lr.b) / 2));
  EXPECT_GT(countColour(shot(), qRgb(4, 84, 152)), 10);

  // A white key colour shows what lies behind: the band under the picture button.
  UiItem* band = page.item(kPageBandPicture);
  const WinRect br = band->GetRect();
  img = shot();
  EXPECT_EQ(img.pixel(br.l + 1 + 2, br.t + 2), img.pixel(br.l - 10, br.t + 2));
  EXPECT_NE(img.pixel(br.l + 1 + 2, br.t + 2) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(img.pixel(br.l + 1 + 20, br.t + 20), FlatColour(kPicButtonFirst));
}

// ---- the dialog host ----

TEST(PageItemsInDialog, SameItemsInClientCoordinatesAndDisabledPressReachesTheItem) {
  TestSkin skin;
  PageInWindow w;
  CommandDialog dlg;
  EXPECT_EQ(dlg.LoadSkinSection("TestPage"), 0);
  dlg.setClientSize(480, 360);
  dlg.show();
  ASSERT_EQ(dlg.bodyItems().size(), w.page.items().size());
  for (const auto& [id, item] : w.page.items()) {
    UiItem* other = dlg.bodyItem(id);
    ASSERT_NE(other, nullptr) << id;
    EXPECT_EQ(typeid(*other), typeid(*item)) << id;
    EXPECT_EQ(other->type(), item->type()) << id;
    EXPECT_EQ(other->GetRect(), item->GetRect()) << id;
    EXPECT_EQ(other->host(), &dlg);
  }
  auto* tile = static_cast<UiCheckBtnWithoutWnd*>(dlg.bodyItem(kPageTile));
  tile->Enable(false);
  const QPoint at = Centre(tile->GetRect()) + HomeBaseDialog::clientOrigin();
  Press(&dlg, at);
  EXPECT_EQ(tile->GetCheck(), 1);
  RunPosted();
  EXPECT_EQ(dlg.commands, std::vector<int>{kPageTile});

  // On a page the same press is filtered.
  auto* pageTile = static_cast<UiCheckBtnWithoutWnd*>(w.page.item(kPageTile));
  pageTile->Enable(false);
  Press(&w.page, Centre(pageTile->GetRect()));
  EXPECT_EQ(pageTile->GetCheck(), 0);
}
