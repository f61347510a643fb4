// The preview pane's layout: the picture's size in the pane, and what gives way when the pane
// is too low, on signed arithmetic (no picture pushed 2^31 pixels away in a low pane).

#include "filesel/preview/PaneLayout.h"

#include <gtest/gtest.h>

namespace FileSelCtrl {
namespace {

// Feeds hand-built pane sizes to LayoutPane and checks the numbers it returns, with no window
// involved. Pane supplies the common input (text 64 high, columns 80 and 120 wide), and a test
// overwrites a field where it needs another value. In the result, text that gave way shows as a
// label rectangle of zero width, a dropped button as buttonShown false, and a pane left alone as
// laidOut false. Inputs are built afresh for each layout, so no case depends on an earlier one.
PaneLayoutInput Pane(int width, int height, int pictureWidth, int pictureHeight) {
  PaneLayoutInput in;
  in.width = width;
  in.height = height;
  in.textHeight = 64;
  in.labelWidth = 80;
  in.valueWidth = 120;
  // Width alone decides: a zero width means no picture even when a height is passed, as the
  // tiny-pane test does with 0 x 2200.
  in.hasPicture = pictureWidth > 0;
  in.pictureWidth = pictureWidth;
  in.pictureHeight = pictureHeight;
  return in;
}

TEST(PaneLayout, PicturesShrinkIntoTheBoxButAreNeverEnlarged) {
  struct Case {
    const char* what;
    int width, height, pictureWidth, pictureHeight;
    int shownWidth, shownHeight;
  };
  // The expected sizes fit a box 22 narrower than the pane: 297 gives 275, and 275 * 2200 / 2750 =
  // 220. At height 120 the cap is 100, so the width follows as 100 * 2750 / 2200 = 125.
  const Case cases[] = {
      {"2750 x 2200 in 297 x 240", 297, 240, 2750, 2200, 275, 220},
      {"2750 x 2200 in a high pane", 297, 600, 2750, 2200, 275, 220},
      {"100 x 50 at its own size", 297, 600, 100, 50, 100, 50},
      {"a wide pane gives a bigger box", 572, 600, 2750, 2200, 550, 440},
      {"a low pane caps the height at H - 20", 297, 120, 2750, 2200, 125, 100},
      {"no picture: the icon frame", 297, 600, 0, 0, 120, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PaneLayoutResult r = LayoutPane(Pane(c.width, c.height, c.pictureWidth, c.pictureHeight));
    ASSERT_TRUE(r.laidOut);
    EXPECT_EQ(r.picture.width(), c.shownWidth);
    EXPECT_EQ(r.picture.height(), c.shownHeight);
    EXPECT_EQ(r.picture.l, (c.width - c.shownWidth) / 2);
  }
}

TEST(PaneLayout, TheTextGoesFirstThenTheButtonAsThePaneLowers) {
  struct Case {
    int height;
    bool text, button;
  };
  // A 100 x 50 picture, text 64 high, the button band 27 + 30.
  const Case cases[] = {{200, true, true}, {171, true, true}, {170, false, true}, {107, false, true},
                        {106, false, false}, {40, false, false}};
  // Text needs 50 + 57 + 64 = 171, so 170 drops it; the button needs 50 + 57 = 107, so 106 drops
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const PaneLayoutResult r = LayoutPane(Pane(297, c.height, 100, 50));
    ASSERT_TRUE(r.laidOut);
    EXPECT_EQ(r.labels.width() > 0, c.text);
    EXPECT_EQ(r.buttonShown, c.button);
    EXPECT_GE(r.picture.t, 0);
    EXPECT_LE(r.picture.b, c.height);
    if (c.button) {
      EXPECT_EQ(r.buttonY, r.picture.b + 15);
      EXPECT_EQ(r.buttonX, (297 - 85) / 2);
    }
    if (c.text) {
      // The 57 is the whole button band: 15 above the button, 27 for it and 15 below.
      EXPECT_EQ(r.labels.t, r.picture.b + 57);
      EXPECT_EQ(r.labels.height(), 64);
      // The whole stack is centred, not the picture alone: at height 200 the top is (200 - 171) /
      // 2 = 14, at 171 it is 0.
      EXPECT_EQ(r.picture.t, (c.height - (50 + 64 + 57)) / 2);
    }
  }
}

TEST(PaneLayout, ATinyPaneKeepsEverythingInside) {
  for (int pictureWidth : {0, 2750}) {
    // Height less 20 gives -19, 0, 1 and 10 here, so the cap passes through negative and zero.
    for (int height : {1, 20, 21, 30}) {
      SCOPED_TRACE(testing::Message() << "picture " << pictureWidth << ", height " << height);
      const PaneLayoutResult r = LayoutPane(Pane(297, height, pictureWidth, 2200));
      ASSERT_TRUE(r.laidOut);
      EXPECT_GE(r.picture.t, 0);
      EXPECT_LE(r.picture.b, height);
      EXPECT_GE(r.picture.l, 0);
      EXPECT_LE(r.picture.r, 297);
      EXPECT_FALSE(r.buttonShown);
      EXPECT_EQ(r.labels.width(), 0);
    }
  }
  PaneLayoutInput narrow = Pane(10, 300, 2750, 2200);
  const PaneLayoutResult r = LayoutPane(narrow);
  EXPECT_GE(r.picture.l, 0);
  EXPECT_LE(r.picture.r, 10);
}

// The label column stays where it is whatever the values' width (a long name is cut, it never
// moves the labels); only labels wider than the pane start at its edge.
TEST(PaneLayout, TheLabelColumnStaysPutWhateverTheValuesWidth) {
  struct Case {
    const char* what;
    int width, labelWidth, valueWidth;
    int labelsLeft;
  };
  // The 11 and 100 match a block 275 wide, centred: (297 - 275) / 2 and (475 - 275) / 2. At 200
  // that would be negative, so the margin takes over.
  const Case cases[] = {
      {"short values", 297, 80, 120, 11},
      {"a long name", 297, 80, 900, 11},
      {"a wide pane", 475, 80, 120, 100},
      {"a narrow pane keeps a margin", 200, 80, 120, kPaneTextMargin},
      {"labels wider than the pane", 60, 80, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaneLayoutInput in = Pane(c.width, 600, 0, 0);
    in.labelWidth = c.labelWidth;
    in.valueWidth = c.valueWidth;
    const PaneLayoutResult r = LayoutPane(in);
    EXPECT_EQ(r.labels.l, c.labelsLeft);
    EXPECT_EQ(r.values.l, c.labelsLeft + c.labelWidth + (c.labelsLeft == 0 ? 1 : 0));
    EXPECT_EQ(r.values.r, c.width);
  }
}

TEST(PaneLayout, NothingMovesWithoutLabelsOrRoomOrForThePlaceholdersButton) {
  PaneLayoutInput in = Pane(297, 600, 0, 0);
  in.labelsEmpty = true;
  EXPECT_FALSE(LayoutPane(in).laidOut);
  in = Pane(0, 600, 0, 0);
  EXPECT_FALSE(LayoutPane(in).laidOut);
  in = Pane(297, 600, 0, 0);
  // At height 600 the button has room, so only the placeholder flag can hide it.
  in.placeholder = true;
  const PaneLayoutResult r = LayoutPane(in);
  EXPECT_TRUE(r.laidOut);
  EXPECT_FALSE(r.buttonShown);
}

}  // namespace
}  // namespace FileSelCtrl
