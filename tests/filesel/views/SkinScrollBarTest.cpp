// The skinned scroll bar: thumb geometry on Win32-style inputs, drags, arrows, strips.

#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "filesel/views/SkinScrollBar.h"

namespace {

using namespace FileSelCtrl;

// Checks the scroll bar's arithmetic as plain numbers first, then the same rules through a live
// widget. The number tests feed ranges with an inclusive maximum into the geometry and compare
// thumb length, thumb offset and drag position. The widget tests paint with strips whose colours
// identify cell and state, so a grabbed pixel proves which image was used. Mouse events then drive
// arrows, track and thumb, and the value is read back after each step.
TEST(ScrollGeometry, ThumbLengthsAndOffsets) {
  struct Case {
    const char* what;
    ScrollGeometry g;
    int length, offset;
  } cases[] = {
      {"page 10 of 0-99", {0, 99, 10, 0, -1, 200}, 20, 0},
      {"page 10 of 0-99 at the end", {0, 99, 10, 90, -1, 200}, 20, 180},
      {"page 10 of 0-99 halfway", {0, 99, 10, 45, -1, 200}, 20, 90},
      {"page 1 of 0-9999", {0, 9999, 1, 0, -1, 200}, 6, 0},
      {"the track position wins during a drag", {0, 99, 10, 0, 90, 200}, 20, 180},
      // Ten million rows, 40 per page: 32-bit products would overflow here.
      {"10^7 rows, first", {0, 10000000 + 39, 40, 0, -1, 2000}, 6, 0},
      {"10^7 rows, last", {0, 10000000 + 39, 40, 10000000, -1, 2000}, 6, 1994},
      {"10^7 rows, middle", {0, 10000000 + 39, 40, 5000000, -1, 2000}, 6, 997},
      {"10^7 rows, one before the last", {0, 10000000 + 39, 40, 9999999, -1, 2000}, 6, 1993},
      {"an empty range keeps no offset", {0, 9, 10, 0, -1, 200}, 200, 0},
  };
  // For 0-99 with page 10 the range holds 100 positions, so the thumb is 200 * 10 / 100 = 20 long
  // and travels 180. The last position is 99 - 10 + 1 = 90, hence 45 gives offset 90. Page 1 of
  // 10000 would round to nothing, so the length stops at 6.
  for (const Case& c : cases) {
    EXPECT_EQ(c.g.ThumbLength(), c.length) << c.what;
    EXPECT_EQ(c.g.ThumbOffset(), c.offset) << c.what;
  }
  const ScrollGeometry big{0, 10000000 + 39, 40, 0, -1, 2000};
  // A 6-pixel thumb leaves 2000 - 6 = 1994 pixels of travel for 10000000 positions, so moving 997
  // pixels is exactly half. Offsets round down: position 9999999 gives 1993, not 1994.
  EXPECT_EQ(big.DragPosition(0, 1994, 6), 10000000);
  EXPECT_EQ(big.DragPosition(0, 997, 6), 5000000);
  EXPECT_EQ(big.DragPosition(0, 5000, 6), 10000000) << "clamped to the last position";
  EXPECT_EQ(big.DragPosition(10, -5000, 6), 0) << "clamped to the first";
}

// Columns of cell k coloured (k * 20, 100, 200 - k * 10) in the normal strip, other greens in
// the hover and pressed strips, so a pixel tells which cell of which strip was drawn.
QImage Strip(int t, int green) {
  QImage image(9 * t, t, QImage::Format_RGB32);
  for (int k = 0; k < 9; ++k)
    for (int x = 0; x < t; ++x)
      for (int y = 0; y < t; ++y) image.setPixel(k * t + x, y, qRgb(k * 20, green, 200 - k * 10));
  return image;
}
QRgb CellColour(int cell, int green) { return qRgb(cell * 20, green, 200 - cell * 10); }

class BarTest : public ::testing::Test {
 protected:
  // The range 0 to 90 with page 10 matches the 0-99 cases above, because the scroll bar's maximum
  // is the last position. Two arrows of 9 pixels leave 218 - 18 = 200 for the track.
  void SetUp() override {
    bar_.setStrips(Strip(9, 100), Strip(9, 150), Strip(9, 250), 9);
    bar_.resize(9, 218);  // L = 200
    bar_.setRange(0, 90);
    bar_.setPageStep(10);
    bar_.setSingleStep(1);
    bar_.show();
  }
  // Each call paints the widget anew, so the pixel shows the state after the latest event.
  QRgb Pixel(int x, int y) { return bar_.grab().toImage().pixel(x, y); }
  SkinScrollBar bar_{Qt::Vertical};
};

TEST_F(BarTest, TheSkinsThicknessAndCellsAreUsed) {
  EXPECT_EQ(bar_.width(), 9);
  EXPECT_EQ(bar_.partRect(SkinScrollBar::Thumb), QRect(0, 9, 9, 20));
  // The sample points lie inside the up arrow (0-8), the down arrow (209-217), the thumb (9-28)
  // and the bare track.
  EXPECT_EQ(Pixel(4, 4), CellColour(SkinScrollBar::CellUp, 100));
  EXPECT_EQ(Pixel(4, 213), CellColour(SkinScrollBar::CellDown, 100));
  EXPECT_EQ(Pixel(4, 18), CellColour(SkinScrollBar::CellVThumb, 100));
  EXPECT_EQ(Pixel(4, 100), CellColour(SkinScrollBar::CellVTrack, 100));
  QTest::mouseMove(&bar_, QPoint(4, 4));
  EXPECT_EQ(Pixel(4, 4), CellColour(SkinScrollBar::CellUp, 150)) << "hover strip";
  // The grab must come before the release, while the button still counts as down.
  QTest::mousePress(&bar_, Qt::LeftButton, {}, QPoint(4, 213));
  EXPECT_EQ(Pixel(4, 213), CellColour(SkinScrollBar::CellDown, 250)) << "pressed strip";
  QTest::mouseRelease(&bar_, Qt::LeftButton, {}, QPoint(4, 213));

  SkinScrollBar horizontal(Qt::Horizontal);
  horizontal.setStrips(Strip(9, 100), Strip(9, 150), Strip(9, 250), 9);
  horizontal.resize(218, 9);
  horizontal.setRange(0, 90);
  horizontal.setPageStep(10);
  const QImage h = horizontal.grab().toImage();
  EXPECT_EQ(h.height(), 9);
  EXPECT_EQ(h.pixel(4, 4), CellColour(SkinScrollBar::CellLeft, 100));
  EXPECT_EQ(h.pixel(213, 4), CellColour(SkinScrollBar::CellRight, 100));
  EXPECT_EQ(h.pixel(18, 4), CellColour(SkinScrollBar::CellHThumb, 100));
  EXPECT_EQ(h.pixel(100, 4), CellColour(SkinScrollBar::CellHTrack, 100));
}

TEST_F(BarTest, ArrowsStepOnceTrackPressesDoNothingAndDragsClamp) {
  QSignalSpy changes(&bar_, &QScrollBar::valueChanged);
  QTest::mouseClick(&bar_, Qt::LeftButton, {}, QPoint(4, 213));
  EXPECT_EQ(bar_.value(), 1);
  // Through the window, as the window system delivers a double-click: press, release, press
  // (with the double-click), release.
  QTest::mouseDClick(bar_.windowHandle(), Qt::LeftButton, {}, QPoint(4, 213));
  EXPECT_EQ(bar_.value(), 3) << "a double-click on an arrow steps twice";
  // At value 3 the thumb starts 3 * 180 / 90 = 6 pixels into the track and covers 15 to 34, so 150
  // is bare track.
  QTest::mouseClick(&bar_, Qt::LeftButton, {}, QPoint(4, 150));
  EXPECT_EQ(bar_.value(), 3) << "the track does not page";
  // Value 0 brings the thumb back under the press point at 15.
  bar_.setValue(0);
  changes.clear();

  // Drag the thumb (at 9..28) down past the end, then back up in steps.
  QTest::mousePress(&bar_, Qt::LeftButton, {}, QPoint(4, 15));
  QTest::mouseMove(&bar_, QPoint(4, 115));  // 100 px of 180: position 50
  EXPECT_EQ(bar_.value(), 50);
  QTest::mouseMove(&bar_, QPoint(4, 500));
  EXPECT_EQ(bar_.value(), 90);
  const int reports = changes.count();
  QTest::mouseMove(&bar_, QPoint(4, 600));  // still clamped: nothing new reported
  EXPECT_EQ(changes.count(), reports);
  QTest::mouseMove(&bar_, QPoint(4, -300));
  EXPECT_EQ(bar_.value(), 0);
  QTest::mouseRelease(&bar_, Qt::LeftButton, {}, QPoint(4, -300));
  // A track of -1 means that no drag is running, so the offset follows the value again.
  EXPECT_EQ(bar_.geometryNow().track, -1);
  QTest::mouseDClick(bar_.windowHandle(), Qt::LeftButton, {}, QPoint(4, 15));
  EXPECT_EQ(bar_.value(), 0) << "a double-click on the thumb moves nothing";
}

}  // namespace
