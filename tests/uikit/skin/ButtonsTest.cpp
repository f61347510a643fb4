// Push-button slices and the bitmap button's looks.

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/CMsBtn.h"
#include "uikit/skin/SkinState.h"
#include "uikit/skin/UiBtnWithoutWnd.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

// Draws the button onto white and returns row 5.
QImage DrawButton(UiBtnWithoutWnd& button, int width) {
  // The canvas is 20 columns wider than the button and is handed back whole; the row is picked by
  // RedAt and GreenAt.
  QImage target(width + 20, 40, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter p(&target);
  button.Draw(p);
  return target;
}

// In the test skin's pictures red carries the source column and green the picture number modulo
// 256, so one pixel tells which picture was drawn and from where.
int RedAt(const QImage& image, int x) { return qRed(image.pixel(x, 5)); }
int GreenAt(const QImage& image, int x) { return qGreen(image.pixel(x, 5)); }

}  // namespace

TEST(PushButton, SlicedTiledAndStretched) {
  TestSkin skin;
  UiBtnWithoutWnd wide(0, 0);
  wide.InitFromXml(nullptr, 1, 0, 0, 200, 28, nullptr);
  const QImage drawn = DrawButton(wide, 200);
  EXPECT_EQ(GetSkinState().buttonSliceWidth, 80);
  for (int x = 0; x < 200; ++x) {
    // The first 25 and the last 5 columns are copied once, and source columns 25 to 44 repeat
    // between them: x 44 shows 44, x 45 shows 25 again, and x 195 jumps to 75.
    const int want = x < 25 ? x : x >= 195 ? 75 + (x - 195) : 25 + (x - 25) % 20;
    ASSERT_EQ(RedAt(drawn, x), want) << x;
    ASSERT_EQ(GreenAt(drawn, x), kButtonSetA.secondaryNormal % 256) << x;
  }

  UiBtnWithoutWnd narrow(0, 0);
  narrow.InitFromXml(nullptr, 2, 0, 0, 96, 28, nullptr);
  const QImage stretched = DrawButton(narrow, 96);
  EXPECT_EQ(RedAt(stretched, 0), 0);
  EXPECT_EQ(RedAt(stretched, 95), 79);
  for (int x = 1; x < 96; ++x) EXPECT_GE(RedAt(stretched, x), RedAt(stretched, x - 1));
  int repeats = 0;  // 96 columns from 80: 16 doubled columns, none skipped
  for (int x = 1; x < 96; ++x) repeats += RedAt(stretched, x) == RedAt(stretched, x - 1);
  // The 95 steps less 16 repeats leave 79 rises, and the red value climbs from 0 to 79, so each
  // rise is exactly one column.
  EXPECT_EQ(repeats, 16);
}

// A button lower than its set's slice (a 28-row Back of the 32-row set) keeps the picture's
// bottom edge in its last row.
TEST(PushButton, ASliceAsHighAsTheButtonKeepsItsBottomEdge) {
  ShippedDir skin;  // the generated pictures, with their frames
  UiBtnWithoutWnd back(0, 2);
  back.InitFromXml(nullptr, 1, 0, 0, 200, 28, nullptr);
  QImage target(220, 40, QImage::Format_RGB32);
  target.fill(Qt::white);
  {
    // The inner block ends the painter before the image is read.
    QPainter p(&target);
    back.Draw(p);
  }
  // Fast transformation copies existing pixels instead of blending them, which makes an exact
  // comparison possible.
  const QImage picture = back.CurrentPicture().scaled(120, 28, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  ASSERT_FALSE(picture.isNull());
  // The columns probe the left cap (0 and 10), the tiled middle (30) and the right cap, where 199
  // maps to 115 + 4 = 119.
  for (int x : {0, 10, 30, 199}) {
    const int from = x < 25 ? x : x >= 195 ? 115 + (x - 195) : 25 + (x - 25) % 20;
    EXPECT_EQ(target.pixel(x, 27), picture.pixel(from, 27)) << x;
  }
}

TEST(PushButton, DisabledUsesTheSharedPictureAndLatches) {
  TestSkin skin;
  TiXmlDocument doc;
  doc.Parse(R"(<I normal="920" over="921" click="922" disable="923" caption="Back"/>)");
  UiBtnWithoutWnd own(0, 0);
  own.InitFromXml(nullptr, 1, 0, 0, 96, 28, doc.RootElement());
  EXPECT_EQ(GreenAt(DrawButton(own, 96), 10), 920 % 256);
  own.Enable(false);
  // The layout names 923 as the disabled picture, yet the shared one of the set is drawn; the
  // normal picture above did come from the layout.
  EXPECT_EQ(GreenAt(DrawButton(own, 96), 10), kButtonSetA.secondaryDisabled % 256);

  // Clearing the state left by the first button makes the large button's drawing the only thing
  // that can switch the set.
  ResetSkinStateForTesting();
  UiBtnWithoutWnd large(0, 2);
  large.InitFromXml(nullptr, 2, 0, 0, 200, 32, nullptr);
  DrawButton(large, 200);
  EXPECT_EQ(GetSkinState().buttonSliceWidth, 120);
  // It is built with the same arguments as the first button but shows set B: the set lives in the
  // shared skin state, so the order in which buttons are drawn matters.
  UiBtnWithoutWnd later(0, 0);  // after a style-2 button: set B
  later.InitFromXml(nullptr, 3, 0, 0, 96, 28, nullptr);
  DrawButton(later, 96);
  EXPECT_EQ(GetSkinState().buttonSliceWidth, 120);
  EXPECT_EQ(qGreen(later.CurrentPicture().pixel(0, 0)), kButtonSetB.secondaryNormal % 256);
}

TEST(PushButton, ReleasePostsItsCommandOnlyWhenEnabled) {
  TestSkin skin;
  struct Host : QWidget {
    std::vector<int> commands;
    bool event(QEvent* e) override {
      // The button's id arrives in wParam. Returning true keeps these events from QWidget, which
      // handles the rest.
      if (e->type() == UiMessageEvent::eventType()) {
        auto* m = static_cast<UiMessageEvent*>(e);
        if (m->msg == kWmCommand) commands.push_back(static_cast<int>(m->wParam));
        return true;
      }
      return QWidget::event(e);
    }
  } host;
  UiBtnWithoutWnd button(0, 0);
  button.InitFromXml(&host, 7, 0, 0, 50, 20, nullptr);
  button.OnMouseLBtnUp({});
  EXPECT_TRUE(host.commands.empty());  // posted, not sent
  RunPosted();
  EXPECT_EQ(host.commands, std::vector<int>{7});
  button.Enable(false);
  button.OnMouseLBtnUp({});
  RunPosted();
  // The list still holds the single 7, so the disabled release posted nothing.
  EXPECT_EQ(host.commands, std::vector<int>{7});
}

// ---- bitmap button ----

TEST(BitmapButton, FourLooks) {
  TestSkin skin;
  CMsBtn button;
  button.resize(18, 18);
  // The four rectangles give edges, not sizes: each look is an 18 pixel wide quarter of the strip,
  // with test colours 910 to 913 from left to right.
  button.SetBitmap(kQuarterStrip, {0, 0, 18, 18}, {18, 0, 36, 18}, {36, 0, 54, 18},
                   {54, 0, 72, 18});
  button.show();
  const QPoint at(9, 9);
  auto look = [&] { return button.grab().toImage().pixel(at); };
  EXPECT_EQ(button.CurrentLook(), CMsBtn::kLookNormal);
  EXPECT_EQ(look(), FlatColour(910));
  Enter(&button, at);
  // The tick is called by hand so the hover look does not depend on a timer firing in time.
  button.onHoverTick();
  EXPECT_EQ(button.CurrentLook(), CMsBtn::kLookHover);
  EXPECT_EQ(look(), FlatColour(911));
  QTest::mousePress(&button, Qt::LeftButton, {}, at);
  EXPECT_EQ(look(), FlatColour(912));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, at);
  // The pointer is still over the button after the release, so it returns to the hover look and
  // not to normal.
  EXPECT_EQ(look(), FlatColour(911));
  Leave(&button);
  EXPECT_EQ(look(), FlatColour(910));
  button.setEnabled(false);
  EXPECT_EQ(look(), FlatColour(913));

  // Without a bitmap the button fills itself with the palette's button colour.
  CMsBtn plain;
  plain.resize(18, 18);
  plain.show();
  EXPECT_EQ(QColor(plain.grab().toImage().pixel(at)), plain.palette().color(QPalette::Button));
}

TEST(BitmapButton, CheckBoxModeTogglesWithoutHover) {
  TestSkin skin;
  QWidget parent;
  CMsBtn box(&parent, true);
  box.resize(18, 18);
  box.SetBitmap(kQuarterStrip, {0, 0, 18, 18}, {18, 0, 36, 18}, {36, 0, 54, 18},
                {54, 0, 72, 18});
  parent.show();
  QSignalSpy clicks(&box, &QAbstractButton::clicked);
  const QPoint at(9, 9);
  Enter(&box, at);
  // The same enter and tick that gave the hover look above leave a check box at normal.
  box.onHoverTick();
  EXPECT_EQ(box.CurrentLook(), CMsBtn::kLookNormal);
  // The pressed look serves as the checked state and outlasts the click, so three clicks end on
  // pressed. Each one still emits clicked.
  for (CMsBtn::Look want : {CMsBtn::kLookPressed, CMsBtn::kLookNormal, CMsBtn::kLookPressed}) {
    QTest::mouseClick(&box, Qt::LeftButton, {}, at);
    EXPECT_EQ(box.CurrentLook(), want);
    EXPECT_EQ(box.grab().toImage().pixel(at), FlatColour(want == CMsBtn::kLookPressed ? 912 : 910));
  }
  EXPECT_EQ(clicks.count(), 3);
}
